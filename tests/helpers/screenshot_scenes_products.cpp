#include "tests/helpers/screenshot_scenes.hpp"

namespace shots {

std::vector<Scene> products_scenes() { return {}; }

}  // namespace shots

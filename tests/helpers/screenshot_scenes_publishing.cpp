#include "tests/helpers/screenshot_scenes.hpp"

namespace shots {

std::vector<Scene> publishing_scenes() { return {}; }

}  // namespace shots

#include "tests/helpers/screenshot_scenes.hpp"

namespace shots {

std::vector<Scene> settings_scenes() { return {}; }

}  // namespace shots

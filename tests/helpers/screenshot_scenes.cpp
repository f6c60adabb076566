#include "tests/helpers/screenshot_scenes.hpp"

#include "tests/support/memory_vault.hpp"

namespace shots {

using namespace vtrv;

World::World(std::filesystem::path dir) : dir_(std::move(dir)) {}

World::~World() = default;

ui::AppEnvironment World::environment(SecureStore& store) {
  ui::AppEnvironment environment{.paths = config::AppPaths::in(dir_ / "Vitrova"), .store = &store};
  // Links and folders are never opened while pictures are taken.
  environment.opener = {.start = [](const QString&, const QStringList&) { return true; },
                        .browse = [](const QUrl&) { return true; }};
  return environment;
}

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> list = {
      {.name = "main",
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         window.show_view("products");
         return nullptr;
       }},
      {.name = "main-minimum",
       .size = {1020, 700},
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         window.show_view("products");
         return nullptr;
       }},
  };
  return list;
}

}  // namespace shots

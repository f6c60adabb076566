/*
 * Gathers the scenes of the four parts into one list and supplies the environment a window runs in
 * while its picture is taken. The list is built on the first call to scenes() and shared
 * afterwards, while each environment is made on request from a World's folder and the caller's
 * store.
 */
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
  static const std::vector<Scene> list = [] {
    std::vector<Scene> all;
    // This order is the order of the pictures, so a new part has to be added here to be taken at
    // all.
    for (auto part : {shell_scenes, settings_scenes, products_scenes, publishing_scenes}) {
      for (auto& scene : part()) {
        // Each part returns a fresh vector that lives until the inner loop ends, so its scenes can
        // be moved out instead of copying their strings and callbacks.
        all.push_back(std::move(scene));
      }
    }
    return all;
  }();
  return list;
}

std::vector<Scene> shell_scenes() {
  return {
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
}

}  // namespace shots

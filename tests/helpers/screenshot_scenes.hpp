#pragma once
// The scenes of the documentation screenshots: each puts the real main window
// into one state worth showing. The world around it (the data folder and any
// loopback fakes a scene needs) is made afresh for every picture.

#include "app/config/config.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/ui/app_window.hpp"

#include <QSize>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shots {

// The outside world of one picture.
class World {
public:
  explicit World(std::filesystem::path dir);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A window environment in this world's data folder; the store outlives it.
  vtrv::ui::AppEnvironment environment(vtrv::SecureStore& store);
  const std::filesystem::path& dir() const { return dir_; }
  // Keeps an object (a loopback fake server, say) alive until the picture
  // has been taken.
  void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

private:
  std::filesystem::path dir_;
  std::vector<std::shared_ptr<void>> kept_;
};

struct Scene {
  std::string name;
  QSize size{1180, 800};
  // Changes the settings before the window loads them (optional).
  std::function<void(vtrv::config::Settings&)> prepare_settings;
  // Points the window's outside world at the world's fakes (optional).
  std::function<void(vtrv::ui::AppEnvironment&, World&)> prepare_environment;
  // Drives the shown window into the scene; returns the widget to grab (the
  // main window when null).
  std::function<QWidget*(vtrv::ui::AppWindow&, World&)> drive;
  // How long the window gets to finish jobs and paint before the grab.
  int settle_ms = 300;
  // Closes what the scene opened beside the main window (optional).
  std::function<void(vtrv::ui::AppWindow&)> cleanup;
};

// Every scene, in the order the pictures are taken.
const std::vector<Scene>& scenes();

// The scenes of each part of the program, one file each.
std::vector<Scene> shell_scenes();
std::vector<Scene> settings_scenes();
std::vector<Scene> products_scenes();
std::vector<Scene> publishing_scenes();

}  // namespace shots

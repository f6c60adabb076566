// Makes the screenshots of the documentation: the real main window in a
// scratch data folder, driven into each scene, in the light and the dark
// appearance, grabbed as PNG files. `scripts/screenshots` runs it under Xvfb so
// that the platform, fonts and window decorations are a real desktop's.
//
// Usage: vitrova_screenshots <output folder> [scene name ...]
#include "app/config/config.hpp"
#include "app/content/images.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/theme.hpp"

#include "tests/helpers/screenshot_scenes.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vtrv;

// Runs the event loop for a while, so that jobs deliver and the window paints.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [scene ...]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::set<std::string> wanted;
  for (int i = 2; i < argc; ++i) {
    wanted.insert(argv[i]);
  }
  std::filesystem::create_directories(out);

  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  content::start_image_library();

  // A seller's laptop: a 1366 × 768 screen under a 40-pixel panel. Every
  // scene drawn at the default size is taken once more at the size the
  // window opens at there, to show that nothing is cut off.
  const QRect laptop(0, 0, 1366, 728);
  const QSize laptop_size = ui::place_window(laptop, std::nullopt).geometry.size();
  struct Variant {
    const char* appearance;
    std::string suffix;
    bool on_laptop;
  };

  int written = 0;
  for (const auto& scene : shots::scenes()) {
    if (!wanted.empty() && wanted.count(scene.name) == 0) {
      continue;
    }
    std::vector<Variant> variants = {{"light", "-light", false}, {"dark", "-dark", false}};
    if (scene.size == QSize(ui::DEFAULT_WINDOW_WIDTH, ui::DEFAULT_WINDOW_HEIGHT)) {
      variants.push_back({"light", "-1366x768-light", true});
    }
    for (const Variant& variant : variants) {
      const char* appearance = variant.appearance;
      test::TempDir dir;
      SecureStore store(std::make_shared<test::MemoryVault>());
      shots::World world(dir.path());
      ui::AppEnvironment environment = world.environment(store);
      if (scene.prepare_environment) {
        scene.prepare_environment(environment, world);
      }
      if (variant.on_laptop) {
        environment.available_geometry = [laptop] { return laptop; };
      }
      {
        // The appearance is part of the settings the window loads.
        config::Settings settings = config::Settings::load(environment.paths, store);
        settings.appearance = appearance;
        if (scene.prepare_settings) {
          scene.prepare_settings(settings);
        }
        settings.save(environment.paths, store);
      }
      auto window = std::make_unique<ui::AppWindow>(std::move(environment));
      window->resize(variant.on_laptop ? laptop_size : scene.size);
      window->show();
      settle(150);
      QWidget* target = scene.drive(*window, world);
      settle(scene.settle_ms);
      if (target == nullptr) {
        target = window.get();
      }
      const QPixmap pixmap = target->grab();
      const std::string file = (out / (scene.name + variant.suffix + ".png")).string();
      if (!pixmap.save(QString::fromStdString(file), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", file.c_str());
        return 1;
      }
      std::printf("%s (%dx%d)\n", file.c_str(), pixmap.width(), pixmap.height());
      ++written;
      if (scene.cleanup) {
        scene.cleanup(*window);
      }
      window->hide();
      window.reset();
      settle(50);
    }
  }
  if (written == 0) {
    std::fprintf(stderr, "no scene matched\n");
    return 1;
  }
  return 0;
}

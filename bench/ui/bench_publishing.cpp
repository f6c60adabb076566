// The publishing screens in the real main window (on the display scripts/bench
// provides, else Qt's offscreen platform):
// how long after the last change the compose screen's preview is on screen
// (the preview wait, the render on a worker, the scaling, the delivery and the
// painting), and how long the history screen takes to show its first page of
// a 100,000-row history.
#include "app/config/config.hpp"
#include "app/content/images.hpp"
#include "app/content/render.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_view.hpp"

#include "tests/support/memory_vault.hpp"
#include "tests/support/product_photos.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench/services/history_rows.hpp"

namespace {

using namespace vtrv;
using Clock = std::chrono::steady_clock;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/vitrova-bench-ui-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Turns the event loop until `done` holds, sleeping while nothing happens so
// that the measurement leaves the cores to the work it measures.
template <class Done>
void spin(Done done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// Notes when a widget has been painted.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted = true;
    }
    return false;
  }
};

std::unique_ptr<ui::AppWindow> open_window(const config::AppPaths& paths, SecureStore& store,
                                           content::FetchFunction fetch = {}) {
  ui::AppEnvironment environment{.paths = paths, .store = &store};
  environment.fetch_image = std::move(fetch);
  environment.opener = {.start = [](const QString&, const QStringList&) { return true; },
                        .browse = [](const QUrl&) { return true; }};
  auto window = std::make_unique<ui::AppWindow>(std::move(environment));
  window->show();
  QApplication::processEvents();
  return window;
}

// --- the compose screen's preview ---------------------------------------------

struct ComposeWorld {
  TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path / "Vitrova");
  SecureStore store{std::make_shared<test::MemoryVault>()};
  // A photo of the fake catalogue at its full size.
  std::string jpeg = test::draw_photo_jpeg({.shape = test::Shape::sweater, .colour = {128, 28, 44}}, test::PHOTO_WIDTH,
                                           test::PHOTO_HEIGHT);
  std::unique_ptr<ui::AppWindow> window;
  ui::ComposeView* compose = nullptr;
  int shown = 0;

  ComposeWorld() {
    window = open_window(paths, store, [this](const std::string&) { return jpeg; });
    compose = window->compose_view();
    QObject::connect(compose, &ui::ComposeView::preview_shown, [this] { ++shown; });
    models::Product product{
        .title = "Kadın Örme Triko Kazak Bordo", .brand = "Örnek Moda", .sale_price = 899.9, .list_price = 1249.9};
    product.images = {"https://cdn.example/kazak-1.jpg", "https://cdn.example/kazak-2.jpg"};
    window->open_composer(product);
    // The first render downloads the photo into the cache; every one after
    // that reads it from there, as the compose screen does.
    spin([this] { return shown > 0; });
  }

  // Milliseconds from the change to the picture on screen.
  double measure(QAbstractButton* change) {
    PaintWatch watch;
    QWidget* preview = compose->findChild<QLabel*>(QStringLiteral("preview"));
    preview->installEventFilter(&watch);
    const int before = shown;
    const auto start = Clock::now();
    change->click();
    spin([&] { return shown > before; });
    spin([&] { return watch.painted && !compose->preview_pending(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    preview->removeEventFilter(&watch);
    spin([&] { return !window->runner().busy(); });
    return ms;
  }
};

std::unique_ptr<ComposeWorld> g_compose;
ComposeWorld& compose_world() {
  if (!g_compose) {
    g_compose = std::make_unique<ComposeWorld>();
  }
  return *g_compose;
}

// A toggle of an image (or a step, or a load): 50 ms wait, then the render.
void BM_PreviewAfterImageToggle(benchmark::State& state) {
  ComposeWorld& world = compose_world();
  auto* toggle = world.compose->findChild<QCheckBox*>(QStringLiteral("image_2"));
  for (auto _ : state) {
    state.SetIterationTime(world.measure(toggle) / 1000.0);
  }
}
BENCHMARK(BM_PreviewAfterImageToggle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// An aspect change: 350 ms wait (a quick series ends in one render), then the render.
void BM_PreviewAfterAspectChange(benchmark::State& state) {
  ComposeWorld& world = compose_world();
  auto* square = world.compose->findChild<QPushButton*>(QStringLiteral("aspect_0"));
  auto* portrait = world.compose->findChild<QPushButton*>(QStringLiteral("aspect_1"));
  bool flip = false;
  for (auto _ : state) {
    state.SetIterationTime(world.measure((flip = !flip) ? square : portrait) / 1000.0);
  }
}
BENCHMARK(BM_PreviewAfterAspectChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The worker's part alone: render_preview of the cached photo at 330 wide.
void BM_RenderPreviewOnly(benchmark::State& state) {
  ComposeWorld& world = compose_world();
  const models::Product product{.title = "Kadın Örme Triko Kazak Bordo", .sale_price = 899.9, .list_price = 1249.9};
  const content::ImageStore store = world.window->image_store();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        content::render_preview("https://cdn.example/kazak-1.jpg", product, store, {}, ui::ComposeView::PREVIEW_WIDTH));
  }
}
BENCHMARK(BM_RenderPreviewOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- the history screen --------------------------------------------------------

constexpr int ROWS = 100'000;

struct HistoryWorld {
  TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path / "Vitrova");
  SecureStore store{std::make_shared<test::MemoryVault>()};
  std::unique_ptr<ui::AppWindow> window;

  HistoryWorld() {
    std::filesystem::create_directories(paths.history_db.parent_path());
    services::History history(paths.history_db);
    bench::fill_history(history, ROWS, 60'000);
    window = open_window(paths, store);
  }

  // Milliseconds from the navigation click to the page painted (the first
  // row is painted in the same pass as the rest of the visible page).
  double open_history() {
    window->show_view("products");
    QApplication::processEvents();
    auto* first = window->findChild<QFrame*>(QStringLiteral("history_row_1"));
    PaintWatch watch;
    first->installEventFilter(&watch);
    const auto start = Clock::now();
    window->nav_button("history")->click();
    spin([&] { return watch.painted; });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    first->removeEventFilter(&watch);
    return ms;
  }
};

std::unique_ptr<HistoryWorld> g_history;
HistoryWorld& history_world() {
  if (!g_history) {
    g_history = std::make_unique<HistoryWorld>();
  }
  return *g_history;
}

// Raising "Geçmiş": count, the first page from the database, the pooled rows
// refilled, laid out and painted.
void BM_HistoryFirstPage(benchmark::State& state) {
  HistoryWorld& world = history_world();
  for (auto _ : state) {
    state.SetIterationTime(world.open_history() / 1000.0);
  }
}
BENCHMARK(BM_HistoryFirstPage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same for a history screen that has never been shown: its 20 rows are
// built first.
void BM_HistoryFirstPageColdScreen(benchmark::State& state) {
  HistoryWorld& world = history_world();
  auto* stack = world.window->findChild<QStackedWidget*>(QStringLiteral("screens"));
  for (auto _ : state) {
    const auto start = Clock::now();
    auto* view = new ui::HistoryView(stack, *world.window);
    stack->addWidget(view);
    stack->setCurrentWidget(view);
    auto* first = view->findChild<QFrame*>(QStringLiteral("history_row_1"));
    PaintWatch watch;
    first->installEventFilter(&watch);
    spin([&] { return watch.painted; });
    state.SetIterationTime(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 1000.0);
    first->removeEventFilter(&watch);
    state.PauseTiming();
    stack->removeWidget(view);
    delete view;
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HistoryFirstPageColdScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  content::start_image_library();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The windows are torn down while the application still exists.
  g_compose.reset();
  g_history.reset();
  return 0;
}

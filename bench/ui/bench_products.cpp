// The products screen with 50,000 products loaded: applying a filter and
// drawing its first page must take under 30 ms on the interface thread, and
// paging back and forth must create no widget once the row pool has grown.
// Runs the real screen in the real main window on Qt's offscreen platform.
//
// A catalogue load through the screen from a loopback seller API (5,000 and
// 50,000 products) shows what the interface thread spends on it: its own CPU
// time over the whole load and the number of progress reports it received,
// which follow the load's duration, not its product count.
//
// The kept list: reading 50,000 products back from catalogue.db, the worker's
// part of showing it at start.
#include "app/services/catalogue_store.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/product_filter.hpp"
#include "app/ui/products_view.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_seller_api.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/quiet_prompter.hpp"
#include "tests/support/temp_dir.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace vtrv;

constexpr std::size_t CATALOGUE_SIZE = 50'000;
constexpr int HISTORY_ROWS = 300;

// One window for every case: a catalogue of 50,000 products shown, a history
// of a few hundred posts, pictures that never arrive (no image is fetched).
struct Screen {
  Screen() {
    ui::AppEnvironment environment{.paths = config::AppPaths::in(dir.path()),
                                   .store = &store,
                                   .prompter = std::make_unique<test::QuietPrompter>()};
    environment.fetch_image = [](const std::string&) -> std::string { throw std::runtime_error("yok"); };
    window = std::make_unique<ui::AppWindow>(std::move(environment));
    window->resize(1180, 800);
    window->show();
    view = window->products_view();
    const auto products = test::FakeCatalogue({.count = CATALOGUE_SIZE}).products();
    for (int i = 0; i < HISTORY_ROWS; ++i) {
      window->history().record(products[static_cast<std::size_t>(i) * 97], "graph", "ok", 1, "");
    }
    view->replace_products(products);
    QApplication::processEvents();
  }
  void settle() {
    QApplication::processEvents();
    window->repaint();
  }

  test::TempDir dir;
  SecureStore store{std::make_shared<test::MemoryVault>()};
  std::unique_ptr<ui::AppWindow> window;
  ui::ProductsView* view = nullptr;
};

Screen& screen() {
  static Screen s;
  return s;
}

// Two filters taken in turn, so that every apply really changes the list:
// two search words, a brand, only discounted, by price descending; and the
// whole list by discount.
void set_filter(ui::ProductFilterPanel& panel, bool narrow) {
  panel.reset_controls();
  if (narrow) {
    panel.search()->setText(QString::fromUtf8("kadin gomlek"));
    panel.brand_menu()->setCurrentText(QStringLiteral("Linora"));
    panel.discounted()->setChecked(true);
    panel.sort_menu()->setCurrentText(QStringLiteral("Fiyat (azalan)"));
  } else {
    panel.sort_menu()->setCurrentText(QString::fromUtf8("İndirim oranı"));
  }
}

// Applies the two filters in turn; with `paint`, the layout and the painting
// of the whole window that follow in the same turn of the event loop count too.
void apply_filters(benchmark::State& state, bool paint) {
  Screen& s = screen();
  bool narrow = true;
  for (auto _ : state) {
    state.PauseTiming();
    set_filter(*s.view->filter_panel(), narrow);
    narrow = !narrow;
    s.settle();
    state.ResumeTiming();
    s.view->apply_filters();
    if (paint) {
      s.settle();
    }
  }
  state.counters["matched"] = static_cast<double>(s.view->matched_count());
  s.settle();
}

// Filter applied and page drawn: what the "Filtrele" click costs before the
// event loop takes over.
void BM_ApplyFilterAndRenderPage(benchmark::State& state) {
  apply_filters(state, false);
}
BENCHMARK(BM_ApplyFilterAndRenderPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ApplyFilterRenderLayoutAndPaint(benchmark::State& state) {
  apply_filters(state, true);
}
BENCHMARK(BM_ApplyFilterRenderLayoutAndPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A page turn over the whole list, and how many widgets it created.
void BM_TurnPage(benchmark::State& state) {
  Screen& s = screen();
  s.view->filter_panel()->reset_controls();
  s.view->apply_filters();
  s.view->set_page(0);
  s.settle();
  const auto before = s.window->findChildren<QWidget*>().size();
  int page = 0;
  for (auto _ : state) {
    page = page == 0 ? 1 : 0;
    s.view->set_page(page);
    s.settle();
  }
  state.counters["widgets_created"] =
      static_cast<double>(s.window->findChildren<QWidget*>().size()) - static_cast<double>(before);
}
BENCHMARK(BM_TurnPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The whole load as the user starts it: the button pressed, the event loop
// left to run until the list is there. Counts the interface thread's CPU
// time over the whole load, the final list included.
void BM_LoadThroughTheScreen(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  test::FakeSellerApi api{"Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg=="};
  api.v1_products = test::FakeCatalogue({.count = count, .unapproved_every = 0}).records();
  api.start();
  test::TempDir dir;
  SecureStore store{std::make_shared<test::MemoryVault>()};
  ui::AppEnvironment environment{
      .paths = config::AppPaths::in(dir.path()), .store = &store, .prompter = std::make_unique<test::QuietPrompter>()};
  environment.fetch_image = [](const std::string&) -> std::string { throw std::runtime_error("yok"); };
  auto window = std::make_unique<ui::AppWindow>(std::move(environment));
  auto& settings = window->settings();
  settings.trendyol_seller_id = "612345";
  settings.set_secret("trendyol_api_key", "ty-api-key-0001");
  settings.set_secret("trendyol_api_secret", "ty-api-secret-0002");
  settings.trendyol_base_url = api.gateway_base();
  window->settings_changed();
  window->resize(1180, 800);
  window->show();
  ui::ProductsView* view = window->products_view();
  QApplication::processEvents();

  double ui_ms = 0;
  std::size_t deliveries = 0;
  for (auto _ : state) {
    const std::size_t delivered = view->progress_deliveries();
    const double cpu = thread_cpu_ms();
    view->load_products();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!view->loading()) {
        loop.quit();
      }
    });
    poll.start(5);
    loop.exec();
    ui_ms += thread_cpu_ms() - cpu;
    deliveries += view->progress_deliveries() - delivered;
    if (view->products().size() != count) {
      state.SkipWithError("wrong product count");
      break;
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ui_cpu_ms"] = ui_ms / iterations;
  state.counters["progress_deliveries"] = static_cast<double>(deliveries) / iterations;
  state.counters["pages"] = static_cast<double>((count + 99) / 100);
}
BENCHMARK(BM_LoadThroughTheScreen)
    ->Arg(5'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Reading the kept list of 50,000 products, as the start does on a worker.
void BM_ReadKeptCatalogue50000(benchmark::State& state) {
  test::TempDir dir;
  const services::CatalogueStore store(dir / "catalogue.db");
  store.save_load(test::FakeCatalogue({.count = CATALOGUE_SIZE}).products(),
                  {.loaded_at = std::chrono::system_clock::now()});
  std::size_t count = 0;
  for (auto _ : state) {
    count = store.read().products.size();
  }
  state.counters["products"] = static_cast<double>(count);
}
BENCHMARK(BM_ReadKeptCatalogue50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

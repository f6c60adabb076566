// A fresh page of the product list against the image CDN on loopback, with
// 50 ms added to every request as a real connection adds it: the time until
// all 20 pictures show, and the bytes downloaded for them. The list asks the
// CDN for small variants; the full-image case is what it did before, for
// comparison; both again over a 20 Mbit/s line, where the bytes show. Each
// round starts with an empty disk cache and a new window.
#include "app/ui/app_window.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/task_runner.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/quiet_prompter.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>

namespace {

using namespace vtrv;
using namespace std::chrono_literals;

constexpr std::size_t PAGE = 20;

struct Market {
  Market() {
    cdn.start();
    for (const auto& product : catalogue.products()) {
      if (!product.images.empty() && products.size() < PAGE) {
        products.push_back(product);
      }
    }
    // The CDN has its pictures ready, as a real one does: the rounds measure
    // the network and the screen, not the drawing of the fake's photos.
    std::vector<std::string> urls;
    for (const auto& product : products) {
      const std::string& source = product.images.front();
      urls.push_back(source);
      urls.push_back(catalogue.cdn_origin() + "/mnresize/120/160" + source.substr(catalogue.cdn_origin().size()));
    }
    cdn.prepare(urls);
    cdn.set_latency(50ms);
  }
  test::FakeCatalogue catalogue{{.count = 40, .imageless_every = 0}};
  test::FakeImageCdn cdn{catalogue};
  std::vector<models::Product> products;
};

Market& market() {
  static Market m;
  return m;
}

bool all_shown(ui::ProductsView& view) {
  for (ui::ProductRow* row : view.row_pool()) {
    if (!row->isHidden() && row->thumb()->pixmap().isNull()) {
      return false;
    }
  }
  return true;
}

// `bandwidth` in bytes per second, 0 for loopback speed.
void fresh_page(benchmark::State& state, bool variants, std::size_t bandwidth) {
  Market& m = market();
  m.cdn.set_bandwidth(bandwidth);
  std::size_t bytes = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    test::TempDir dir;
    SecureStore store(std::make_shared<test::MemoryVault>());
    ui::AppEnvironment environment{.paths = config::AppPaths::in(dir.path()),
                                   .store = &store,
                                   .prompter = std::make_unique<test::QuietPrompter>()};
    // Without the CDN's origin the list takes every picture whole.
    environment.origins.image_cdn = variants ? m.catalogue.cdn_origin() : std::string("https://cdn.elsewhere.test");
    environment.fetch_image = m.cdn.fetch();
    ui::AppWindow window(std::move(environment));
    window.resize(1180, 800);
    window.show();
    QApplication::processEvents();
    m.cdn.reset_counts();

    QElapsedTimer timer;
    timer.start();
    ui::ProductsView& view = *window.products_view();
    view.replace_products(m.products);
    while (!all_shown(view)) {
      // Sleeps until the next event (the task runner's timer at the latest),
      // so the loop leaves the cores to the worker as the real one does.
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    bytes = m.cdn.counts().bytes;
    requests = m.cdn.counts().requests;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["requests"] = static_cast<double>(requests);
}

// A line of 20 Mbit/s, a common home connection.
constexpr std::size_t HOME_LINE = 20'000'000 / 8;

void BM_FreshPageFromSmallVariants(benchmark::State& state) { fresh_page(state, true, 0); }
BENCHMARK(BM_FreshPageFromSmallVariants)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FreshPageFromFullImages(benchmark::State& state) { fresh_page(state, false, 0); }
BENCHMARK(BM_FreshPageFromFullImages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FreshPageFromSmallVariantsAt20Mbits(benchmark::State& state) { fresh_page(state, true, HOME_LINE); }
BENCHMARK(BM_FreshPageFromSmallVariantsAt20Mbits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FreshPageFromFullImagesAt20Mbits(benchmark::State& state) { fresh_page(state, false, HOME_LINE); }
BENCHMARK(BM_FreshPageFromFullImagesAt20Mbits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  content::start_image_library();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

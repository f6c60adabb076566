// The history store on a history of 100,000 attempts: the product list asks
// for every posted key at each redraw, the history screen reads its first
// page, and the compose screen and the batch look up one product at a time.
#include "app/services/history.hpp"

#include "bench/services/history_rows.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using vtrv::models::Product;
using vtrv::services::History;

constexpr int ROWS = 100'000;
// Products attempted more than once (retries, reposts) share a key.
constexpr int PRODUCTS = 60'000;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<History> history;

  Fixture() {
    char pattern[] = "/tmp/vitrova-bench-history-XXXXXX";
    dir = mkdtemp(pattern);
    history = std::make_unique<History>(dir / "history.db");
    vtrv::bench::fill_history(*history, ROWS, PRODUCTS);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_PostedKeys(benchmark::State& state) {
  const History& history = *fixture().history;
  std::size_t keys = 0;
  for (auto _ : state) {
    keys = history.posted_keys().size();
    benchmark::DoNotOptimize(keys);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_PostedKeys)->Unit(benchmark::kMillisecond);

void BM_FirstPage(benchmark::State& state) {
  const History& history = *fixture().history;
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.page(0, 20));
  }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

void BM_LastPage(benchmark::State& state) {
  const History& history = *fixture().history;
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.page(ROWS - 20, 20));
  }
}
BENCHMARK(BM_LastPage)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  const History& history = *fixture().history;
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.count());
  }
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

void BM_AlreadyPostedByBarcode(benchmark::State& state) {
  const History& history = *fixture().history;
  Product product{.title = "x", .barcode = "86912345" + std::to_string(1234)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.already_posted(product));
  }
}
BENCHMARK(BM_AlreadyPostedByBarcode)->Unit(benchmark::kMillisecond);

void BM_AlreadyPostedByLink(benchmark::State& state) {
  const History& history = *fixture().history;
  Product product{.title = "x",
                  .url = "https://www.trendyol.com/ornek-moda/kadin-orme-triko-kazak-p-" + std::to_string(100001238)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.already_posted(product));
  }
}
BENCHMARK(BM_AlreadyPostedByLink)->Unit(benchmark::kMillisecond);

void BM_AlreadyPostedNeverPosted(benchmark::State& state) {
  const History& history = *fixture().history;
  Product product{.title = "x", .barcode = "0000000000000"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.already_posted(product));
  }
}
BENCHMARK(BM_AlreadyPostedNeverPosted)->Unit(benchmark::kMillisecond);

// Once per file: a history.db written before the speed indexes existed gains
// them when the program next opens it.
void BM_OpenFileWithoutSpeedIndexes(benchmark::State& state) {
  const auto path = fixture().history->path();
  for (auto _ : state) {
    state.PauseTiming();
    {
      SQLite::Database db(path, SQLite::OPEN_READWRITE);
      db.exec("DROP INDEX idx_posts_status_keys; DROP INDEX idx_posts_product_url;");
    }
    state.ResumeTiming();
    History reopened(path);
    benchmark::DoNotOptimize(reopened);
  }
}
BENCHMARK(BM_OpenFileWithoutSpeedIndexes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Open(benchmark::State& state) {
  const auto path = fixture().history->path();
  for (auto _ : state) {
    History reopened(path);
    benchmark::DoNotOptimize(reopened);
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Record(benchmark::State& state) {
  const History& history = *fixture().history;
  Product product{.title = "Kazak", .barcode = "8690000000001", .url = "https://www.trendyol.com/x-p-1"};
  const std::string caption = caption_for(1);
  for (auto _ : state) {
    history.record(product, "graph", "ok", 3, caption, "1789", "https://www.instagram.com/p/x/");
  }
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

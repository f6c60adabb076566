// The history store on a history of 100,000 attempts: the product list asks
// for every posted key at each redraw, the history screen reads its first
// page, and the compose screen and the batch look up one product at a time.
#include "app/services/history.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using vtrv::models::Product;
using vtrv::services::History;

// Rows 60,000 to 99,999 repeat products 0 to 39,999, so those have two attempts each and the
// remaining 20,000 products have one.
constexpr int ROWS = 100'000;
// Products attempted more than once (retries, reposts) share a key.
constexpr int PRODUCTS = 60'000;

// The text depends on the product number alone, so repeated attempts at a product carry the same
// caption. The Turkish letters in the 30 tags take more than one byte each in UTF-8.
std::string caption_for(int product) {
  std::string caption = "Kadın Örme Triko Kazak Bordo - Ürün " + std::to_string(product) +
                        "\n\n%25 indirim! Fiyat: 1.249,90 TL\nMarka: Örnek Moda\n\nSipariş için: "
                        "https://www.trendyol.com/ornek-moda/kadin-orme-triko-kazak-p-" +
                        std::to_string(100000000 + product) + "\n\n";
  for (int i = 0; i < 30; ++i) {
    caption += "#etiket" + std::to_string(i) + "ğüşıöç ";
  }
  return caption;
}

// Row i: product i % PRODUCTS; most have a barcode, some only a link (read
// from a product page), a few only a title; one attempt in five failed.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<History> history;

  Fixture() {
    char pattern[] = "/tmp/vitrova-bench-history-XXXXXX";
    // `mkdtemp` replaces the X characters in place, which is why the pattern is a writable array.
    dir = mkdtemp(pattern);
    // Must come before the direct connection below: that one is opened without the create flag and
    // inserts into a `posts` table it does not make itself.
    history = std::make_unique<History>(dir / "history.db");
    SQLite::Database db(history->path(), SQLite::OPEN_READWRITE);
    // One transaction for all the rows; otherwise SQLite would commit each insert separately,
    // which is far slower. An exception before the commit rolls everything back.
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db,
                             "INSERT INTO posts (created_at, title, barcode, product_url, backend, status, "
                             "media_id, permalink, image_count, caption, error) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < ROWS; ++i) {
      const int product = i % PRODUCTS;
      // Rows 0, 5, 10 and so on fail. As 60,000 divides by 5, both attempts at a repeated product
      // have the same outcome: product 5 fails in rows 5 and 60,005, so it has no successful row.
      const bool ok = i % 5 != 0;
      insert.bind(1, "2025-03-05T11:07:00+00:00");
      insert.bind(2, "Kadın Örme Triko Kazak Bordo - Ürün " + std::to_string(product));
      // Products ending in 0 to 7 get a barcode, those ending in 8 or 9 an empty string.
      insert.bind(3, product % 10 < 8 ? "86912345" + std::to_string(product) : std::string());
      // Only numbers ending in 99 lack a link. They end in 9, so they have no barcode either and
      // are left with just a title.
      insert.bind(4, product % 100 != 99 ? "https://www.trendyol.com/ornek-moda/kadin-orme-triko-kazak-p-" +
                                               std::to_string(100000000 + product)
                                         : std::string());
      insert.bind(5, i % 2 ? "graph" : "private");
      insert.bind(6, ok ? "ok" : "error");
      insert.bind(7, ok ? "1789" + std::to_string(1000000 + i) : std::string());
      insert.bind(8, ok ? "https://www.instagram.com/p/C" + std::to_string(i) + "xYz/" : std::string());
      insert.bind(9, 1 + i % 10);
      insert.bind(10, caption_for(product));
      insert.bind(11, ok ? std::string()
                         : "Instagram API hatası (9004): Only photo or video can be accepted as media type. "
                           "https://graph.facebook.com/v25.0/me?access_token=***");
      insert.exec();
      // A statement that has been run must be reset before SQLite accepts new values for it. Every
      // parameter is bound again in each round, so nothing carries over from the last row.
      insert.reset();
    }
    transaction.commit();
  }
  ~Fixture() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Built on the first call and shared by every benchmark in the process. Each benchmark calls it
// before its timed loop, so the cost of filling the store is not measured. Changes made by one
// benchmark remain for those that run later.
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
  // Reports how many keys the last call returned, so that a time can be read against the size of
  // its result.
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
    // Starts at 99,980, the far end of the rows the fixture inserted.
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
  // Product 1234 ends in 4, so it has a barcode, and its row 1234 is a successful one (1234 % 5 is
  // 4).
  Product product{.title = "x", .barcode = "86912345" + std::to_string(1234)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.already_posted(product));
  }
}
BENCHMARK(BM_AlreadyPostedByBarcode)->Unit(benchmark::kMillisecond);

void BM_AlreadyPostedByLink(benchmark::State& state) {
  const History& history = *fixture().history;
  // This is the link of product 1238. It ends in 8, so its rows hold no barcode, and row 1238
  // succeeded (1238 % 5 is 3).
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
    // Dropping the indexes is preparation and stays out of the measured time. The inner block
    // closes this connection before the clock resumes and the store is opened.
    state.PauseTiming();
    {
      SQLite::Database db(path, SQLite::OPEN_READWRITE);
      // There is no `IF EXISTS`, so each round relies on the previous opening having created both
      // indexes again.
      db.exec("DROP INDEX idx_posts_status_keys; DROP INDEX idx_posts_product_url;");
    }
    state.ResumeTiming();
    History reopened(path);
    benchmark::DoNotOptimize(reopened);
  }
}
BENCHMARK(BM_OpenFileWithoutSpeedIndexes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The counterpart of the benchmark above with the indexes left in place; the difference between
// the two is the cost of building them. Closing the store at the end of each round is timed too.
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
// A fixed count limits how often the shared store is written to. Registered last, it runs after
// the reading benchmarks in the default order, so they are measured without its records.
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

// The products screen re-applies its filter over the whole catalogue on every
// redraw; the target is under 10 ms for 50,000 products on one core.
#include "app/services/catalog.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vtrv::catalog::CatalogIndex;
using vtrv::catalog::ProductFilter;
using vtrv::models::Product;

constexpr std::size_t CATALOGUE_SIZE = 50'000;

// A small deterministic generator, so every run filters the same catalogue.
class Random {
public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) { return items[next() % N]; }

private:
  std::uint32_t state_ = 2463534242u;
};

constexpr std::array<const char*, 24> WORDS = {
    "Kadın",  "Erkek",  "Çocuk",   "Süet",    "Deri",   "Bot",    "Ayakkabı", "Elbise",
    "Çiçekli", "Pamuklu", "Keten",  "Gömlek", "Pantolon", "Çanta", "Şal",      "Kazak",
    "Örme",   "Günlük", "Spor",    "Klasik",  "Siyah",  "Beyaz",  "Lacivert", "Yeşil"};
constexpr std::array<const char*, 8> CATEGORY_WORDS = {"Ayakkabı", "Giyim", "Aksesuar", "Çanta",
                                                      "Bot",      "Elbise", "Gömlek",   "Ev"};
constexpr std::array<const char*, 6> DESCRIPTION = {
    "Yumuşak dokulu, günlük kullanıma uygun bir üründür. ", "Ürünümüz %100 pamuktan üretilmiştir. ",
    "Makinede 30 derecede yıkanabilir. ", "Modelin üzerindeki ürün S bedendir. ",
    "<p>Kargoya verilmeden önce kalite kontrolünden geçer.</p> ", "İade ve değişim 15 gün içinde yapılabilir. "};

std::vector<Product> make_catalogue() {
  Random random;
  std::vector<Product> products;
  products.reserve(CATALOGUE_SIZE);
  for (std::size_t i = 0; i < CATALOGUE_SIZE; ++i) {
    Product p;
    for (int w = 0; w < 5; ++w) {
      p.title += std::string(w ? " " : "") + random.pick(WORDS);
    }
    p.brand = "Marka " + std::to_string(random.next() % 400);
    p.category = std::string(random.pick(CATEGORY_WORDS)) + " " + random.pick(CATEGORY_WORDS);
    p.barcode = "869" + std::to_string(1'000'000'000 + i);
    p.stock_code = "STK-" + std::to_string(i);
    p.product_main_id = "PM" + std::to_string(i / 3);
    for (int s = 0; s < 6; ++s) {
      p.description += random.pick(DESCRIPTION);
    }
    p.sale_price = 50.0 + (random.next() % 500'000) / 100.0;
    p.list_price = random.next() % 2 ? p.sale_price * 1.25 : 0.0;
    p.quantity = static_cast<long long>(random.next() % 40) - 5;
    p.images = {"https://cdn.dsmcdn.com/ty" + std::to_string(i) + "/a.jpg"};
    p.url = "https://www.trendyol.com/marka/urun-p-" + std::to_string(i);
    products.push_back(std::move(p));
  }
  return products;
}

const std::vector<Product>& catalogue() {
  static const std::vector<Product> products = make_catalogue();
  return products;
}

const CatalogIndex& index() {
  static const CatalogIndex prepared(catalogue());
  return prepared;
}

// The stated case: two words, a brand, only discounted, price descending.
const ProductFilter TARGET{.query = "kadin suet", .brand = "MARKA 17", .only_discounted = true,
                           .sort = "price_desc"};

void BM_ApplyPrepared(benchmark::State& state) {
  const CatalogIndex& prepared = index();
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto rows = TARGET.apply(prepared);
    kept = rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ApplyPrepared)->Unit(benchmark::kMillisecond);

// Harder than the stated case: the text search runs over every product.
void BM_ApplyPreparedQueryOnly(benchmark::State& state) {
  const CatalogIndex& prepared = index();
  const ProductFilter filter{.query = "kadin suet", .sort = "price_desc"};
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto rows = filter.apply(prepared);
    kept = rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ApplyPreparedQueryOnly)->Unit(benchmark::kMillisecond);

// A word found nowhere: every haystack is searched to its end.
void BM_ApplyPreparedNoMatch(benchmark::State& state) {
  const CatalogIndex& prepared = index();
  const ProductFilter filter{.query = "zzqx"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.apply(prepared).data());
  }
}
BENCHMARK(BM_ApplyPreparedNoMatch)->Unit(benchmark::kMillisecond);

void BM_SortByTitle(benchmark::State& state) {
  const CatalogIndex& prepared = index();
  const ProductFilter filter{.sort = "title"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.apply(prepared).data());
  }
}
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond);

// Once per catalogue load.
void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    CatalogIndex prepared(catalogue());
    benchmark::DoNotOptimize(prepared.size());
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// Without the prepared index every call folds the products again.
void BM_ApplyPlainList(benchmark::State& state) {
  const std::vector<Product>& products = catalogue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TARGET.apply(products).data());
  }
}
BENCHMARK(BM_ApplyPlainList)->Unit(benchmark::kMillisecond);

}  // namespace

// The price and stock check that runs before every post: one lookup by
// barcode in a catalogue of 5,000 products on the loopback seller API, each
// check with its own client (a new connection), as the compose screen and the
// batch make it. The counters say how many requests one check costs.
#include "app/services/freshness.hpp"

#include "tests/support/fake_seller_api.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
constexpr int PRODUCTS = 5'000;

vtrv::test::FakeSellerApi& fake_api() {
  static auto* api = [] {
    auto* a = new vtrv::test::FakeSellerApi(AUTHORIZATION);
    a->v1_products = vtrv::test::make_v1_products(VITROVA_TEST_DATA, PRODUCTS);
    a->start();
    return a;
  }();
  return *api;
}

void BM_FreshnessCheck(benchmark::State& state) {
  auto& api = fake_api();
  vtrv::config::Settings settings;
  settings.trendyol_seller_id = "612345";
  settings.secrets["trendyol_api_key"] = "ty-api-key-0001";
  settings.secrets["trendyol_api_secret"] = "ty-api-secret-0002";
  settings.trendyol_base_url = api.gateway_base();
  vtrv::services::FreshnessOptions options;
  options.origins.seller_api_gateway = api.origin();
  vtrv::models::Product product{.title = "Ürün", .barcode = "8690000004321", .sale_price = 1.0};
  const std::size_t before = api.requests().size();
  for (auto _ : state) {
    const auto fresh = vtrv::services::check_freshness(product, settings, options);
    if (!fresh.verified()) {
      state.SkipWithError(fresh.cause.c_str());
      break;
    }
    benchmark::DoNotOptimize(fresh.product.sale_price);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["requests_per_check"] = static_cast<double>(api.requests().size() - before) / iterations;
}
BENCHMARK(BM_FreshnessCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

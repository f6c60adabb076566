// Loading 500 products (ten pages of 50) from a loopback seller API through
// fetch_products, and a whole catalogue of 50,000 products (500 pages of 100,
// the last 400 by page token) through load_catalogue, the way the products
// screen loads one. The fake server's own share is measured separately: the
// same pages fetched raw on one connection, without decoding or mapping.
#include "app/net/http_client.hpp"
#include "app/trendyol/api_client.hpp"

#include "tests/support/fake_seller_api.hpp"

#include <benchmark/benchmark.h>

#include <set>

namespace {

constexpr const char* SELLER = "612345";
constexpr const char* KEY = "ty-api-key-0001";
constexpr const char* SECRET = "ty-api-secret-0002";
constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
constexpr int PRODUCTS = 500;
constexpr int PAGE_SIZE = 50;

vtrv::test::FakeSellerApi& fake_api() {
  static auto* api = [] {
    auto* a = new vtrv::test::FakeSellerApi(AUTHORIZATION);
    a->v1_products = vtrv::test::make_v1_products(VITROVA_TEST_DATA, PRODUCTS);
    a->start();
    return a;
  }();
  return *api;
}

void BM_FetchProducts500(benchmark::State& state) {
  auto& api = fake_api();
  const std::size_t before = api.requests().size();
  std::size_t connections = 0;
  for (auto _ : state) {
    const std::size_t first = api.requests().size();
    vtrv::trendyol::TrendyolClient client(SELLER, KEY, SECRET, {.base_url = api.gateway_base()});
    const auto products = client.fetch_products({.page_size = PAGE_SIZE, .limit = PRODUCTS});
    client.close();
    if (products.size() != static_cast<std::size_t>(PRODUCTS)) {
      state.SkipWithError("wrong product count");
      break;
    }
    benchmark::DoNotOptimize(products.data());
    std::set<int> ports;
    const auto seen = api.requests();
    for (std::size_t i = first; i < seen.size(); ++i) {
      ports.insert(seen[i].remote_port);
    }
    connections += ports.size();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["requests_per_load"] = static_cast<double>(api.requests().size() - before) / iterations;
  state.counters["connections_per_load"] = static_cast<double>(connections) / iterations;
  state.counters["products_per_s"] =
      benchmark::Counter(static_cast<double>(PRODUCTS) * iterations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchProducts500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ten page bodies as the fake server sends them, fetched once.
const std::vector<std::string>& raw_pages() {
  static const std::vector<std::string> pages = [] {
    auto& api = fake_api();
    vtrv::http::Client client;
    client.set_default_headers({{"Authorization", AUTHORIZATION}, {"User-Agent", "612345 - SelfIntegration"}});
    std::vector<std::string> out;
    for (int page = 0; page < PRODUCTS / PAGE_SIZE; ++page) {
      out.push_back(client
                        .perform({.url = api.gateway_base() + "/sellers/612345/products?page=" + std::to_string(page) +
                                         "&size=" + std::to_string(PAGE_SIZE)})
                        .body);
    }
    return out;
  }();
  return pages;
}

// The client's own share without any network: decoding the ten pages and
// mapping every record.
void BM_DecodeAndMapTenPages(benchmark::State& state) {
  const auto& pages = raw_pages();
  for (auto _ : state) {
    std::vector<vtrv::models::Product> products;
    for (const auto& body : pages) {
      const auto data = nlohmann::json::parse(body);
      for (const auto& record : data["content"]) {
        products.push_back(vtrv::models::from_api(record));
      }
    }
    benchmark::DoNotOptimize(products.data());
  }
}
BENCHMARK(BM_DecodeAndMapTenPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same ten pages as raw bytes: what the fake server and the transport cost.
void BM_FakeServerTenPagesRaw(benchmark::State& state) {
  auto& api = fake_api();
  for (auto _ : state) {
    vtrv::http::Client client;
    client.set_default_headers({{"Authorization", AUTHORIZATION}, {"User-Agent", "612345 - SelfIntegration"}});
    std::size_t bytes = 0;
    for (int page = 0; page < PRODUCTS / PAGE_SIZE; ++page) {
      const auto r =
          client.perform({.url = api.gateway_base() + "/sellers/612345/products?page=" + std::to_string(page) +
                                 "&size=" + std::to_string(PAGE_SIZE)});
      bytes += r.body.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FakeServerTenPagesRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The whole catalogue ----------------------------------------------------------

constexpr int CATALOGUE = 50'000;

vtrv::test::FakeSellerApi& large_api() {
  static auto* api = [] {
    auto* a = new vtrv::test::FakeSellerApi(AUTHORIZATION);
    a->v1_products = vtrv::test::make_v1_products(VITROVA_TEST_DATA, CATALOGUE);
    a->start();
    return a;
  }();
  return *api;
}

// Every page of the approved list as raw bytes, by number inside the window
// and by the token of the previous page beyond it: the fake's and the
// transport's share of a load. Returns the bytes.
std::size_t raw_catalogue(vtrv::test::FakeSellerApi& api) {
  vtrv::http::Client client;
  client.set_default_headers({{"Authorization", AUTHORIZATION}, {"User-Agent", "612345 - SelfIntegration"}});
  const std::string url = api.gateway_base() + "/sellers/612345/products/approved?size=100";
  std::size_t bytes = 0;
  std::string token;
  for (int page = 0; page < CATALOGUE / 100; ++page) {
    const std::string query = page < 100 ? "&page=" + std::to_string(page) : "&nextPageToken=" + token;
    const auto r = client.perform({.url = url + query});
    bytes += r.body.size();
    const auto at = r.body.find("\"nextPageToken\":\"");
    if (at != std::string::npos) {
      const auto from = at + 16;
      token = r.body.substr(from, r.body.find('"', from) - from);
    }
  }
  return bytes;
}

void BM_LoadCatalogue50000(benchmark::State& state) {
  auto& api = large_api();
  const std::size_t before = api.requests().size();
  for (auto _ : state) {
    vtrv::trendyol::TrendyolClient client(SELLER, KEY, SECRET, {.base_url = api.gateway_base()});
    const auto load = client.load_catalogue();
    client.close();
    if (load.products.size() != static_cast<std::size_t>(CATALOGUE) || !load.complete()) {
      state.SkipWithError("wrong product count");
      break;
    }
    benchmark::DoNotOptimize(load.products.data());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["requests_per_load"] = static_cast<double>(api.requests().size() - before) / iterations;
  state.counters["products_per_s"] =
      benchmark::Counter(static_cast<double>(CATALOGUE) * iterations, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadCatalogue50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fake's share of the load above: the same 500 pages as raw bytes.
void BM_FakeServerCatalogue50000Raw(benchmark::State& state) {
  auto& api = large_api();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = raw_catalogue(api);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MB_per_load"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FakeServerCatalogue50000Raw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

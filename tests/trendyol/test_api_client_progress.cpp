// A catalogue load reports how far it is as pages arrive.
#include "app/trendyol/api_client.hpp"

#include "tests/support/fake_seller_api.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

namespace vtrv::trendyol {
namespace {

using json = nlohmann::json;

constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";

class ApiProgressTest : public ::testing::Test {
protected:
  std::vector<std::size_t> fetch(FetchQuery query, std::size_t* got = nullptr) {
    api.start();
    TrendyolClient client("612345", "ty-api-key-0001", "ty-api-secret-0002", {.base_url = api.gateway_base()});
    std::vector<std::size_t> reported;
    query.on_progress = [&](std::size_t received) { reported.push_back(received); };
    const auto products = client.fetch_products(std::move(query));
    if (got != nullptr) {
      *got = products.size();
    }
    return reported;
  }
  test::FakeSellerApi api{AUTHORIZATION};
};

TEST_F(ApiProgressTest, EveryPageReportsTheProductsSoFarUpToTheLimit) {
  api.v1_products = test::make_v1_products(VITROVA_TEST_DATA, 230);
  std::size_t got = 0;
  EXPECT_EQ(fetch({.page_size = 50, .limit = 120}, &got), (std::vector<std::size_t>{50, 100, 120}));
  EXPECT_EQ(got, 120U);
  EXPECT_EQ(api.requests().size(), 3U);
}

TEST_F(ApiProgressTest, TheLastShortPageAndSkippedRecordsCountAsReceived) {
  auto records = test::make_v1_products(VITROVA_TEST_DATA, 75);
  records[10]["title"] = json::array({"kırık"});  // fails to map: skipped, not counted
  api.v1_products = records;
  std::size_t got = 0;
  EXPECT_EQ(fetch({.page_size = 50}, &got), (std::vector<std::size_t>{49, 74}));
  EXPECT_EQ(got, 74U);
}

}  // namespace
}  // namespace vtrv::trendyol

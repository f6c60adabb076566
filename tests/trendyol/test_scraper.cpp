#include "app/trendyol/scraper.hpp"

#include "app/base/text.hpp"
#include "app/logging/security.hpp"
#include "app/trendyol/html_entities.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtrv::trendyol {
namespace {

using json = nlohmann::json;
using models::Product;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* LINK = "https://www.trendyol.com/linora/kadin-keten-karisimli-oversize-gomlek-bej-p-845120337";
constexpr const char* CDN = "https://cdn.dsmcdn.com";

std::string page(const std::string& name) {
  return test::read_text(std::string(VITROVA_TEST_DATA) + "/pages/" + name);
}

// The ScrapeError message of parsing `html`, or "" when it parses.
std::string scrape_error(std::string_view html) {
  try {
    parse_product_page(html, LINK);
  } catch (const ScrapeError& e) {
    return e.what();
  }
  return {};
}

std::string wrap_state(const std::string& state) {
  return "<html><body><script>window.__PRODUCT_DETAIL_APP_INITIAL_STATE__=" + state + ";</script></body></html>";
}

std::string ld_script(const std::string& block) {
  return "<script type=\"application/ld+json\">" + block + "</script>";
}

// --- Tiers over realistic pages ----------------------------------------------

TEST(ScraperPages, LegacyEmbeddedState) {
  const Product p = parse_product_page(page("initial_state.html"), std::string(LINK) + "?merchantId=612345&v=M");
  EXPECT_EQ(p.title, "Kadın Keten Karışımlı Oversize Gömlek Bej");
  // Relative paths get the CDN origin; the repeated first image is kept once.
  EXPECT_THAT(p.images,
              ElementsAre("https://cdn.dsmcdn.com/ty1602/prod/QC/20250701/10/2f8c4e1a-7b3d-3c5e-9a1f-6d2e8b4c0a17/1_org_zoom.jpg",
                          "https://cdn.dsmcdn.com/ty1603/prod/QC/20250701/10/2f8c4e1a-7b3d-3c5e-9a1f-6d2e8b4c0a17/2_org_zoom.jpg"));
  EXPECT_EQ(p.brand, "Linora");
  EXPECT_EQ(p.category, "Gömlek");
  EXPECT_EQ(p.barcode, "8684512033712");
  EXPECT_EQ(p.product_main_id, "612000451");
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);
  EXPECT_DOUBLE_EQ(p.list_price, 1299.9);
  EXPECT_EQ(p.discount_percent(), 31);
  EXPECT_EQ(p.description, "%55 keten, %45 viskon. Model 1.75 m boyunda ve M beden giymektedir.");
  EXPECT_EQ(p.url, LINK);
  EXPECT_EQ(p.source, "link");
  EXPECT_EQ(p.currency, "TL");
}

TEST(ScraperPages, LegacyStateFollowedByMoreStatementsInItsScript) {
  // ";window.TYPageName=..." after the object, a "};" inside a string, and
  // text prices with a decimal comma.
  const Product p = parse_product_page(page("initial_state_trailing.html"), LINK);
  EXPECT_EQ(p.title, "Seramik Kupa 2'li Set \"Sabah\" 350 ml");
  EXPECT_EQ(p.brand, "Sera Ev");
  EXPECT_EQ(p.category, "Kupa & Bardak");
  EXPECT_EQ(p.product_main_id, "731554210");  // no group id: the content id
  EXPECT_DOUBLE_EQ(p.sale_price, 249.9);       // discountedPrice null: sellingPrice
  EXPECT_DOUBLE_EQ(p.list_price, 349.9);       // originalPrice null: marketPrice
  EXPECT_EQ(p.description, "Bulaşık makinesinde yıkanabilir. Mikrodalgaya uygundur: {\"watt\": 800};");
  ASSERT_EQ(p.images.size(), 1u);
}

TEST(ScraperPages, EmbeddedStateWinsOverJsonLd) {
  const Product p = parse_product_page(page("state_and_json_ld.html"), LINK);
  EXPECT_EQ(p.title, "Kadın Keten Karışımlı Oversize Gömlek Bej");
  EXPECT_THAT(p.images, ElementsAre(std::string(CDN) +
                                    "/ty1602/prod/QC/20250701/10/2f8c4e1a-7b3d-3c5e-9a1f-6d2e8b4c0a17/1_org_zoom.jpg"));
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);  // discountedPrice of value 0 falls back to sellingPrice
  EXPECT_DOUBLE_EQ(p.list_price, 1299.9);
  EXPECT_EQ(p.product_main_id, "612000451");
  EXPECT_TRUE(p.has_discount());
  EXPECT_EQ(p.description, "");
}

TEST(ScraperPages, CurrentEnvoyStateReadsTheBuyBoxPrices) {
  const Product p = parse_product_page(page("envoy.html"), LINK);
  EXPECT_EQ(p.title, "Kadın Keten Karışımlı Oversize Gömlek Bej");  // not the JSON-LD or meta title
  EXPECT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.brand, "Linora");
  EXPECT_EQ(p.category, "Gömlek");
  EXPECT_EQ(p.barcode, "8684512033712");
  EXPECT_EQ(p.product_main_id, "845120337");
  // The selling price, never the members-only coupon price (799.90) nor the JSON-LD offer.
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);
  EXPECT_DOUBLE_EQ(p.list_price, 1299.9);
}

TEST(ScraperPages, JsonLdOnly) {
  const Product p = parse_product_page(page("json_ld.html"), LINK);
  // Upper-case tag, a quoted ">" in another attribute, an invalid block
  // skipped, the second node of a list, later nodes and blocks ignored.
  EXPECT_EQ(p.title, "Kuzey Outdoor Erkek Su Geçirmez Mont & Yağmurluk");
  EXPECT_THAT(p.images,
              ElementsAre("https://cdn.dsmcdn.com/ty1502/prod/QC/20250506/15/8b1dae47-bd8a-31a9-ab15-b17b2fd20211/1_org_zoom.jpg",
                          "https://cdn.dsmcdn.com/ty1502/prod/QC/20250506/15/8b1dae47-bd8a-31a9-ab15-b17b2fd20211/2_org_zoom.jpg"));
  EXPECT_EQ(p.brand, "Kuzey Outdoor");
  EXPECT_EQ(p.category, "Mont");
  EXPECT_EQ(p.barcode, "702233114");
  EXPECT_EQ(p.description, "Rüzgar ve su geçirmez. Kapüşonlu");
  EXPECT_DOUBLE_EQ(p.sale_price, 1499.0);
  EXPECT_DOUBLE_EQ(p.list_price, 0.0);
  EXPECT_FALSE(p.has_discount());
  EXPECT_EQ(p.product_main_id, "");
}

TEST(ScraperPages, MetaTagsOnly) {
  // The JSON-LD nodes typed ["Product"] and "ProductGroup" are not products.
  const Product p = parse_product_page(page("meta_tags.html"), LINK);
  EXPECT_EQ(p.title, "Pamuk Dokuma Çocuk Tişörtü & Şort Takımı");
  EXPECT_THAT(p.images, ElementsAre("https://cdn.dsmcdn.com/ty1783/prod/QC_ENRICHMENT/20251103/21/"
                                    "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/1_org_zoom.jpg?w=1200&h=1800"));
  EXPECT_EQ(p.description,
            "Pamuk Dokuma yorumlarını inceleyin, Trendyol'a özel indirimli fiyata satın alın. \"Yeni sezon\"");
  EXPECT_DOUBLE_EQ(p.sale_price, 349.9);
  EXPECT_EQ(p.brand, "");
  EXPECT_EQ(p.barcode, "");
}

TEST(ScraperPages, InvalidJsonOnlyMakesItsTierYieldNothing) {
  const Product p = parse_product_page(page("broken_json.html"), LINK);
  EXPECT_EQ(p.title, "Ada Kozmetik Nemlendirici Krem 50 ml");
  EXPECT_EQ(p.brand, "Ada Kozmetik");
  EXPECT_DOUBLE_EQ(p.sale_price, 189.5);
  EXPECT_THAT(p.images, ElementsAre("https://cdn.dsmcdn.com/ty1000391/product/media/images/prod/PIM/20260425/10/"
                                    "11223344-5566-4778-8899-aabbccddeeff/1_org_zoom.jpg"));
}

TEST(ScraperPages, ChallengePageHasNoProduct) {
  EXPECT_EQ(scrape_error(page("challenge.html")), PRODUCT_NOT_FOUND);
  EXPECT_EQ(scrape_error(""), PRODUCT_NOT_FOUND);
}

TEST(ScraperPages, WrongNodeTypeFailsWithItsFieldNamed) {
  const std::string message = scrape_error(page("wrong_types.html"));
  EXPECT_THAT(message, HasSubstr("\"product.brand\""));
  EXPECT_THAT(message, HasSubstr("beklenmeyen türde"));
}

// --- Tier rules ---------------------------------------------------------------

TEST(ScraperTiers, StateProductWithoutImagesIsNotCompletedFromJsonLd) {
  const std::string html =
      wrap_state(R"({"product":{"name":"Görselsiz","images":[]}})") +
      ld_script(R"({"@type":"Product","name":"LD","image":"https://cdn.dsmcdn.com/a.jpg"})");
  EXPECT_EQ(scrape_error(html), NO_IMAGES);
}

TEST(ScraperTiers, EmptyOrMissingProductFallsThrough) {
  const std::string ld = ld_script(R"({"@type":"Product","name":"LD","image":"/a.jpg"})");
  for (const char* state : {R"({"product":null})", R"({"product":{}})", R"({"other":1})"}) {
    EXPECT_EQ(parse_product_page(wrap_state(state) + ld, LINK).title, "LD") << state;
  }
}

TEST(ScraperTiers, InitialStateNeedsAssignmentAndBrace) {
  const std::string body = R"({"product":{"name":"Durum","images":["/a.jpg"]}})";
  struct Case {
    std::string html;
    bool found;
  };
  const Case cases[] = {
      {"<script>if(window.__PRODUCT_DETAIL_APP_INITIAL_STATE__){}</script><script>window.__PRODUCT_DETAIL_APP_INITIAL_STATE__ =\n " +
           body + "</script>",
       true},
      {"<script>window.__PRODUCT_DETAIL_APP_INITIAL_STATE__ == " + body + "</script>", false},
      {"<script>window.__product_detail_app_initial_state__=" + body + "</script>", false},
      {"<script>window.__PRODUCT_DETAIL_APP_INITIAL_STATE__=" + body.substr(0, body.size() - 1) + "</script>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::read_initial_state(c.html, CDN).has_value(), c.found) << c.html;
  }
}

TEST(ScraperTiers, EnvoyStateInSingleQuotesAndWithoutPrices) {
  const auto p = detail::read_envoy_state(
      R"(<script>window['__envoy__SHARED_PROPS'] = {"product":{"id":"77","name":"Ürün","images":["a.jpg"]}}</script>)", CDN);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->images, std::vector<std::string>{"https://cdn.dsmcdn.com/a.jpg"});
  EXPECT_EQ(p->sale_price, 0);
  EXPECT_EQ(p->product_main_id, "77");
}

TEST(ScraperTiers, JsonLdRules) {
  struct Case {
    const char* name;
    std::string html;
    const char* title;  // null: the tier yields nothing
  };
  const Case cases[] = {
      {"second node of a list", ld_script(R"([{"@type":"Offer"},{"@type":"Product","name":"İkinci"}])"), "İkinci"},
      {"type as a list", ld_script(R"({"@type":["Product"],"name":"X"})"), nullptr},
      {"type in another case", ld_script(R"({"@type":"product","name":"X"})"), nullptr},
      {"non-object entries skipped", ld_script(R"([1,"Product",null,{"@type":"Product","name":"Y"}])"), "Y"},
      {"single quotes, any case", "<ScRiPt Type='APPLICATION/LD+JSON'>{\"@type\":\"Product\",\"name\":\"Z\"}</sCrIpT>",
       "Z"},
      {"unquoted type is not seen", "<script type=application/ld+json>{\"@type\":\"Product\",\"name\":\"Q\"}</script>",
       nullptr},
      {"other script type", "<script type=\"application/json\">{\"@type\":\"Product\",\"name\":\"Q\"}</script>", nullptr},
      {"no closing tag", "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"Q\"}", nullptr},
      {"Unicode white space around the block",
       ld_script("\xC2\xA0\n {\"@type\":\"Product\",\"name\":\"W\"}\t\xE3\x80\x80"), "W"},
      {"first valid block wins",
       ld_script("{\"@type\":\"Product\",") + ld_script(R"({"@type":"Product","name":"A"})") +
           ld_script(R"({"@type":"Product","name":"B"})"),
       "A"},
  };
  for (const auto& c : cases) {
    const auto p = detail::read_json_ld(c.html, CDN);
    if (c.title == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.name;
    } else {
      ASSERT_TRUE(p.has_value()) << c.name;
      EXPECT_EQ(p->title, c.title) << c.name;
    }
  }
}

TEST(ScraperTiers, JsonLdFieldForms) {
  const auto p = detail::read_json_ld(
      ld_script(R"({"@type":"Product","name":" A ","brand":"Düz Marka","category":{"name":"Kategori"},)"
                R"("image":{"@type":"ImageObject","contentUrl":["/x/1.jpg",null,"/x/2.jpg"]},)"
                R"("offers":[],"mpn":12345})"),
      CDN);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->title, "A");
  EXPECT_EQ(p->brand, "Düz Marka");
  EXPECT_EQ(p->category, "Kategori");
  EXPECT_THAT(p->images, ElementsAre("https://cdn.dsmcdn.com/x/1.jpg", "https://cdn.dsmcdn.com/x/2.jpg"));
  EXPECT_EQ(p->sale_price, 0);  // an empty offer list is no offer
  EXPECT_EQ(p->barcode, "12345");
}

TEST(ScraperTiers, MetaTagRules) {
  struct Case {
    const char* name;
    const char* html;
    const char* title;  // null: the tier yields nothing
    const char* image;
  };
  const Case cases[] = {
      {"title without image", R"(<meta property="og:title" content="Başlık">)", nullptr, nullptr},
      {"image without title", R"(<meta property="og:image" content="https://x.example/a.jpg">)", nullptr, nullptr},
      {"content before property", R"(<meta content="B" property="og:title"><meta content="/a.jpg" property="og:image">)",
       nullptr, nullptr},
      {"twitter names", R"(<meta name="twitter:title" content="T"><meta name="twitter:image" content="/a.jpg">)", "T",
       "https://cdn.dsmcdn.com/a.jpg"},
      {"later tag replaces",
       R"(<meta property="og:title" content="Eski"><meta property="og:image" content="/a.jpg"><meta property="og:title" content="Yeni">)",
       "Yeni", "https://cdn.dsmcdn.com/a.jpg"},
      {"empty og:title falls back",
       R"(<meta property="og:title" content=""><meta name="twitter:title" content="T"><meta property="og:image" content="/a.jpg">)",
       "T", "https://cdn.dsmcdn.com/a.jpg"},
      {"not a meta tag", R"(<metadata property="og:title" content="T"><metadata property="og:image" content="/a.jpg">)",
       nullptr, nullptr},
      {"attribute references in the image address",
       R"(<meta property="og:title" content="T"><meta property="og:image" content="/a.jpg?x=1&amp;copy=2&copy=3">)",
       "T", "https://cdn.dsmcdn.com/a.jpg?x=1&copy=2&copy=3"},
  };
  for (const auto& c : cases) {
    const auto p = detail::read_meta_tags(c.html, CDN);
    if (c.title == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.name;
    } else {
      ASSERT_TRUE(p.has_value()) << c.name;
      EXPECT_EQ(p->title, c.title) << c.name;
      EXPECT_THAT(p->images, ElementsAre(c.image)) << c.name;
    }
  }
}

TEST(ScraperTiers, MetaTitlesLoseTheSiteName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Keten Gömlek - Trendyol", "Keten Gömlek"},
      {"Keten Gömlek – Trendyol", "Keten Gömlek"},
      {"Keten Gömlek — Trendyol", "Keten Gömlek"},
      {"Keten Gömlek | Trendyol", "Keten Gömlek"},
      {"Keten Gömlek | trendyol.com", "Keten Gömlek"},
      {"Keten Gömlek -Trendyol", "Keten Gömlek"},
      {"Keten Gömlek Fiyatı, Yorumları - Trendyol", "Keten Gömlek"},
      // The name alone, or a name that merely ends in the word, stays.
      {"Trendyol", "Trendyol"},
      {"- Trendyol", "- Trendyol"},
      {"Trendyol Keten Gömlek", "Trendyol Keten Gömlek"},
      {"Keten Gömlek Trendyol", "Keten Gömlek Trendyol"},
      {"Keten Gömlek - Trendyolcu", "Keten Gömlek - Trendyolcu"},
      {"Keten Gömlek Fiyatı, Yorumları", "Keten Gömlek Fiyatı, Yorumları"},
  };
  for (const auto& [title, expected] : cases) {
    const std::string html = std::string(R"(<meta property="og:title" content=")") + title +
                             R"("><meta property="og:image" content="/a.jpg">)";
    const auto p = detail::read_meta_tags(html, CDN);
    ASSERT_TRUE(p.has_value()) << title;
    EXPECT_EQ(p->title, expected) << title;
  }
}

TEST(ScraperTiers, UnexpectedTypesAreRefused) {
  struct Case {
    const char* field;
    std::string html;
  };
  const Case cases[] = {
      {"product", wrap_state(R"({"product":"metin"})")},
      {"product.brand", wrap_state(R"({"product":{"name":"A","brand":["Marka"],"images":["/a.jpg"]}})")},
      {"product.category", wrap_state(R"({"product":{"name":"A","category":"Gömlek","images":["/a.jpg"]}})")},
      {"product.price", wrap_state(R"({"product":{"name":"A","price":899.9,"images":["/a.jpg"]}})")},
      {"product.price.discountedPrice",
       wrap_state(R"({"product":{"name":"A","price":{"discountedPrice":[1]},"images":["/a.jpg"]}})")},
      {"product.images", wrap_state(R"({"product":{"name":"A","images":"/a.jpg"}})")},
      {"product.images", wrap_state(R"({"product":{"name":"A","images":[{"url":"/a.jpg"}]}})")},
      {"product.contentDescriptions",
       wrap_state(R"({"product":{"name":"A","images":["/a.jpg"],"contentDescriptions":[42]}})")},
      {"product.contentDescriptions.description",
       wrap_state(R"({"product":{"name":"A","images":["/a.jpg"],"contentDescriptions":[{"description":{"x":1}}]}})")},
      {"product.name", wrap_state(R"({"product":{"name":{"tr":"A"},"images":["/a.jpg"]}})")},
      {"product.barcode", wrap_state(R"({"product":{"name":"A","barcode":true,"images":["/a.jpg"]}})")},
      {"winnerVariant.price.sellingPrice",
       R"(<script>window["__envoy__SHARED_PROPS"]={"product":{"name":"A","images":["/a.jpg"],"merchantListing":{"winnerVariant":{"price":{"sellingPrice":{"value":[899.9]}}}}}}</script>)"},
      {"offers", ld_script(R"({"@type":"Product","name":"A","image":"/a.jpg","offers":"899.90"})")},
      {"image", ld_script(R"({"@type":"Product","name":"A","image":42})")},
      {"brand", ld_script(R"({"@type":"Product","name":"A","image":"/a.jpg","brand":["X"]})")},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(scrape_error(c.html), HasSubstr(std::string("\"").append(c.field).append("\" alanı beklenmeyen türde"))) << c.html;
  }
}

TEST(ScraperTiers, PageBytesAreRepairedAndNeverCrash) {
  // Every byte that starts no well-formed UTF-8 sequence becomes U+FFFD, as
  // everywhere else in the program: stray bytes, a cut sequence, an overlong
  // form, an encoded surrogate, a value above U+10FFFF.
  const std::string raw_title = "Kaz\xFF\xFE" "ak \xE2\x82" "A \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF0\x9F\x98\x80 ğ";
  const std::string html =
      "<meta property=\"og:title\" content=\"" + raw_title + "\"><meta property=\"og:image\" content=\"/a.jpg\">";
  const std::string title = parse_product_page(html, LINK).title;
  EXPECT_EQ(title, text::repair_utf8(raw_title));
  EXPECT_TRUE(text::is_valid_utf8(title));

  const std::string deep(100000, '[');
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) {
      s += "{\"a\":";
    }
    return s;
  }();
  const std::string adversarial[] = {
      wrap_state("{\"product\":" + deep),
      wrap_state(deep_objects + "1" + std::string(5000, '}')),
      ld_script(deep + std::string(100000, ']')),
      ld_script("[" + deep_objects + "1" + std::string(5000, '}') + "]"),
      "<script type=\"application/ld+json\">" + std::string(20000, '<') + "<meta property='og:title' content=\"",
      "<meta " + std::string(100000, '/') + "property=\"og:title\"",
  };
  for (const auto& input : adversarial) {
    EXPECT_EQ(scrape_error(input), PRODUCT_NOT_FOUND);
  }
  EXPECT_EQ(detail::clean(std::string(50000, '&') + "#x" + std::string(50000, '9')),
            std::string(49999, '&') + "\xEF\xBF\xBD");

  // 12 MiB of junk seeded with fragments of every tier's markers: mostly
  // ASCII (as pages are), with a stray high byte now and then.
  const std::string fragments[] = {"<script type=\"application/ld+json\">", "</script>", "<meta property=\"og:title\" ",
                                   "content=\"", "__PRODUCT_DETAIL_APP_INITIAL_STATE__={", "window[\"__envoy__SHARED_PROPS\"]=",
                                   "{\"product\":{", "\"", "&amp", "&#x1F600;", "\\", "[", "{", "\xC3\xBC", "\xFF"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::string junk;
  junk.reserve(MAX_PAGE_BYTES + 64);
  while (junk.size() < MAX_PAGE_BYTES) {
    const std::uint64_t r = next();
    if (r % 16 == 0) {
      junk += fragments[(r >> 8) % std::size(fragments)];
    } else {
      for (int k = 1; k < 8; ++k) {
        junk += static_cast<char>(0x20 + ((r >> (8 * k)) & 0xFF) % 0x5F);
      }
    }
  }
  EXPECT_FALSE(scrape_error(junk).empty());  // no product, and above all no crash or hang

  // And 1 MiB of bytes of every value.
  junk.clear();
  while (junk.size() < 1024 * 1024) {
    const std::uint64_t r = next();
    for (int k = 0; k < 8; ++k) {
      junk += static_cast<char>((r >> (8 * k)) & 0xFF);
    }
  }
  const std::string error = scrape_error(junk);
  EXPECT_FALSE(error.empty());  // no product, and above all no crash or hang
}

// --- Messages and the download ------------------------------------------------

TEST(ScraperFetch, SendsThePageRequestAndStoresTheLinkWithoutQuery) {
  std::string asked_url;
  PageRequest asked;
  FetchOptions options;
  options.timeout = std::chrono::seconds(7);
  options.download = [&](const std::string& url, const PageRequest& request) {
    asked_url = url;
    asked = request;
    return page("initial_state.html");
  };
  const Product p = fetch_product_from_url("  " + std::string(LINK) + "?boutiqueId=61&merchantId=612345 \n", options);
  EXPECT_EQ(asked_url, std::string(LINK) + "?boutiqueId=61&merchantId=612345");
  EXPECT_EQ(asked.max_bytes, 12'582'912u);
  EXPECT_EQ(asked.timeout, std::chrono::seconds(7));
  EXPECT_TRUE(asked.trendyol);
  const std::pair<std::string, std::string> expected_headers[] = {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
       "Safari/537.36"},
      {"Accept-Language", "tr-TR,tr;q=0.9"},
      {"Accept", "text/html,application/xhtml+xml"},
  };
  ASSERT_EQ(asked.headers.size(), std::size(expected_headers));
  for (std::size_t i = 0; i < asked.headers.size(); ++i) {
    EXPECT_EQ(asked.headers[i].name, expected_headers[i].first);
    EXPECT_EQ(asked.headers[i].value, expected_headers[i].second);
  }
  EXPECT_EQ(p.url, LINK);
  EXPECT_EQ(p.source, "link");
  EXPECT_EQ(page_request().timeout, std::chrono::seconds(25));
}

TEST(ScraperFetch, AShortLinkIsStoredAsTheMarketplaceAddressItLeadsTo) {
  const auto fetch = [](const std::string& link, const std::string& final_url) {
    FetchOptions options;
    options.download = [final_url](const std::string&, const PageRequest&) {
      return Page(page("initial_state.html"), final_url);
    };
    return fetch_product_from_url(link, options).url;
  };
  // The same product pasted as a short link and as its page: one address.
  EXPECT_EQ(fetch("https://ty.gl/reiy8y5PbUVRy", std::string(LINK) + "?boutiqueId=61&merchantId=612345"), LINK);
  EXPECT_EQ(fetch("https://tyml.gl/a1b2", std::string(LINK) + "?boutiqueId=61"), LINK);
  EXPECT_EQ(fetch(std::string(LINK) + "?merchantId=612345", ""), LINK);
  // A marketplace link keeps the address as entered, wherever it led.
  EXPECT_EQ(fetch(LINK, "https://m.trendyol.com/linora/x-p-845120337"), LINK);
  EXPECT_EQ(fetch("https://ty.gl/abc", ""), "https://ty.gl/abc");
}

TEST(ScraperFetch, DownloadFailuresBecomeRedactedScrapeErrors) {
  security::clear_secrets();
  security::register_secrets({"gizli-anahtar-123"});
  struct Case {
    std::function<std::string()> fail;
    const char* message;
  };
  const Case cases[] = {
      {[]() -> std::string { throw std::invalid_argument("Bu bir Trendyol linki değil."); },
       "Sayfa alınamadı: Bu bir Trendyol linki değil."},
      {[]() -> std::string { throw std::runtime_error("Yalnızca geçerli, genel erişimli https:// adresleri kullanılabilir."); },
       "Sayfa alınamadı: Yalnızca geçerli, genel erişimli https:// adresleri kullanılabilir."},
      {[]() -> std::string { throw std::runtime_error("403 Forbidden for url: https://www.trendyol.com/x?key=abc"); },
       "Sayfa alınamadı: 403 Forbidden for url: https://www.trendyol.com/x?key=***"},
      {[]() -> std::string { throw std::runtime_error("vekil gizli-anahtar-123 reddedildi"); },
       "Sayfa alınamadı: vekil *** reddedildi"},
      {[]() -> std::string { throw 42; }, "Sayfa alınamadı: bilinmeyen hata."},
  };
  for (const auto& c : cases) {
    FetchOptions options;
    options.download = [&](const std::string&, const PageRequest&) { return c.fail(); };
    try {
      fetch_product_from_url(LINK, options);
      ADD_FAILURE() << c.message;
    } catch (const ScrapeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  security::clear_secrets();
}

TEST(ScraperFetch, PageFailuresKeepTheirMessages) {
  const auto fetch = [](std::string body) {
    FetchOptions options;
    options.download = [body](const std::string&, const PageRequest&) { return body; };
    try {
      fetch_product_from_url(LINK, options);
    } catch (const ScrapeError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(fetch(page("challenge.html")),
            "Ürün bilgisi okunamadı. Trendyol sayfa yapısını değiştirmiş olabilir; Satıcı API'sini kullanmayı deneyin.");
  EXPECT_EQ(fetch(wrap_state(R"({"product":{"name":"A"}})")), "Üründe görsel bulunamadı.");

}

TEST(FetchProductFromUrl, TheGuardedDownloadRefusesOtherDomainsBeforeAnyTraffic) {
  for (const char* link : {"https://example.com/urun-p-1", "http://www.trendyol.com/urun-p-1",
                           "https://trendyol.com.example.net/urun-p-1"}) {
    try {
      fetch_product_from_url(link, FetchOptions{});
      ADD_FAILURE() << link;
    } catch (const ScrapeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Sayfa alınamadı: ", 0), 0u) << e.what();
    }
  }
}

// --- Price values and cleaning ------------------------------------------------

TEST(ScraperPriceValue, Cases) {
  struct Case {
    const char* json_text;  // null: the member is missing
    double expected;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"null", 0},
      {"899.9", 899.9},
      {"1299", 1299},
      {"\"1299,90\"", 1299.9},
      {"\"1.299,90\"", 0},
      {"\" 34997.00 \"", 34997},
      {"\"1e3\"", 1000},
      {"\"+5\"", 5},
      {"\"-5\"", -5},
      {"\"\"", 0},
      {"\"abc\"", 0},
      {"\"12 TL\"", 0},
      {"\"inf\"", 0},
      {"\"nan\"", 0},
      {"\"0x1A\"", 0},
      {"false", 0},
      {"{}", 0},
      {"{\"value\":899.9,\"amount\":1}", 899.9},
      {"{\"value\":0,\"amount\":\"5,5\"}", 5.5},
      {"{\"value\":null,\"amount\":7}", 7},
      {"{\"value\":\"0\",\"amount\":7}", 0},  // the text "0" is a value, and it reads as 0
      {"{\"text\":\"899,90 TL\"}", 0},
  };
  for (const auto& c : cases) {
    if (c.json_text == nullptr) {
      EXPECT_EQ(detail::price_value(nullptr), 0);
      continue;
    }
    const json node = json::parse(c.json_text);
    EXPECT_DOUBLE_EQ(detail::price_value(&node), c.expected) << c.json_text;
  }
  for (const char* bad : {"true", "[1]", "{\"value\":[1]}", "{\"amount\":{\"x\":1}}"}) {
    const json node = json::parse(bad);
    EXPECT_THROW(detail::price_value(&node, "fiyat"), ScrapeError) << bad;
  }
}

TEST(ScraperClean, CharacterReferencesTagsAndWhiteSpace) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Kupa &amp; Bardak", "Kupa & Bardak"},
      {"Trendyol&#39;a &#x27;özel&#X27;", "Trendyol'a 'özel'"},
      {"&uuml;&Ouml;&ccedil;&scedil;&inodot;&Idot;", "üÖçşıİ"},
      {"&uuml &copy2026 &amp", "ü ©2026 &"},                     // legacy names need no semicolon
      {"&notit; &notin;", "¬it; ∉"},                              // longest legacy prefix; full name wins
      {"&NotEqualTilde; &fjlig;", "\xE2\x89\x82\xCC\xB8 fj"},     // two code points
      {"&CounterClockwiseContourIntegral;", "∳"},                 // the longest name
      {"&bogus; & &; &#; &#x; &#xZ; a&b", "&bogus; & &; &#; &#x; &#xZ; a&b"},
      {"&#304;&#x131;&#8364;", "İı€"},
      {"&#128;&#x99;&#150;", "€™–"},                              // Windows-1252 in numeric references
      {"a&#0;b&#xD800;c&#x110000;d&#99999999999999999999;", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD"},
      {"a&#1;b&#x7F;c&#xFFFF;d&#x81;e", "abcde"},                  // controls and noncharacters dropped
      {"&#65&#66;", "AB"},
      {"&lt;b&gt;kalın&lt;/b&gt; yazı", "kalın yazı"},            // escaped markup goes too
      {"<p>Satır 1</p>\n\t<ul><li>Satır 2</li></ul>", "Satır 1 Satır 2"},
      {"a <> b < c", "a <> b < c"},
      {"a&nbsp;&nbsp;b\xE2\x80\x83" "c", "a b c"},                // Unicode white space collapses
      {"  \n  ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::clean(c.input), c.expected) << c.input;
  }
}

TEST(ScraperClean, AttributeValuesKeepQueryParameters) {
  EXPECT_EQ(detail::decode_character_references("?a=1&copy=2&amp;b=3&copy;&notit", true), "?a=1&copy=2&b=3©&notit");
  EXPECT_EQ(detail::decode_character_references("?a=1&copy=2&notit", false), "?a=1©=2¬it");
}

TEST(ScraperClean, NamedReferenceTableIsTheFullHtml5Set) {
  const auto table = html::named_references();
  ASSERT_EQ(table.size(), 2231u);
  std::size_t legacy = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      ASSERT_LT(table[i - 1].name, table[i].name);
    }
    ASSERT_FALSE(table[i].value.empty());
    if (table[i].name.back() != ';') {
      ++legacy;
      // Every legacy name also exists with its semicolon, with the same value.
      const std::string with_semicolon = std::string(table[i].name) + ";";
      const auto* value = html::find_named_reference(with_semicolon);
      ASSERT_NE(value, nullptr) << with_semicolon;
      EXPECT_EQ(*value, table[i].value);
    }
  }
  EXPECT_EQ(legacy, 106u);
  EXPECT_EQ(html::find_named_reference("hellip"), nullptr);  // only with its semicolon
  ASSERT_NE(html::find_named_reference("hellip;"), nullptr);
  EXPECT_EQ(*html::find_named_reference("hellip;"), "…");
}

}  // namespace
}  // namespace vtrv::trendyol

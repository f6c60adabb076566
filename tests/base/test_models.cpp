/*
 * Pins down how a loosely typed seller record becomes a Product and how its values are then shown.
 * Tables of inputs and expected results cover the price notation, the number reading and the
 * address rules one by one; the from_api tests then check them together on whole records. Wrongly
 * typed text or list fields raise ModelError, while an unusable price becomes 0, which the price
 * texts show as nothing. The locale test changes the environment and the thread's locale and must
 * put both back for the tests that follow.
 */
#include "app/base/models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <limits>
#include <string>

namespace vtrv::models {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// The origin expected in front of relative image addresses when the caller gives none.
constexpr const char* CDN = "https://cdn.dsmcdn.com";

// Dots group the thousands, a comma precedes exactly two decimals, and the currency follows after
// a space. 0.004 rounds to zero but is still a price, so it gives "0,00 TL" and not the empty text
// of the next test.
TEST(FormatPrice, WritesTurkishNotation) {
  const struct {
    double value;
    const char* currency;
    const char* expected;
  } cases[] = {
      {1234.5, "TL", "1.234,50 TL"},
      {0.5, "TL", "0,50 TL"},
      {999.999, "TL", "1.000,00 TL"},  // the rounding carries into the grouped part
      {999.994, "TL", "999,99 TL"},
      {100, "TL", "100,00 TL"},
      {1234567.891, "TL", "1.234.567,89 TL"},
      {1000000, "TL", "1.000.000,00 TL"},
      {0.004, "TL", "0,00 TL"},
      {12.5, "", "12,50"},  // no currency leaves no trailing space
      {12.5, "USD", "12,50 USD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_price(c.value, c.currency), c.expected) << c.value;
  }
}

// Zero, negative and non-finite values all mean that there is no price. NaN needs care in any
// change here: every ordered comparison with it is false, so a check for `value <= 0` alone would
// let it through.
TEST(FormatPrice, NothingForNoPrice) {
  for (double value : {0.0, -0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(format_price(value), "") << value;
  }
}

// 1e300 has 301 digits before the comma, and grouping adds 100 dots, so the text is far longer
// than a buffer sized for ordinary prices would hold.
TEST(FormatPrice, HugeValuesAreWrittenWhole) {
  const std::string text = format_price(1e300);
  EXPECT_THAT(text, ::testing::StartsWith("1.000.000."));
  EXPECT_THAT(text, ::testing::EndsWith(",00 TL"));
}

// A desktop process runs under the user's locale; a comma as the decimal
// point there must not change the program's own notation or number reading.
TEST(FormatPrice, IgnoresTheProcessLocale) {
  // ./test compiles tr_TR.UTF-8 into a scratch folder (VITROVA_TEST_LOCALES),
  // so the test does not depend on the machine's installed locales.
  const char* compiled = std::getenv("VITROVA_TEST_LOCALES");
  // glibc looks for locales in LOCPATH, so it has to be set before newlocale is called; it is
  // removed again once the search is over.
  if (compiled != nullptr) {
    setenv("LOCPATH", compiled, 1);
  }
  locale_t comma = nullptr;
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    // newlocale returns null for a locale that is not installed, and the first name that works
    // ends the search. The mask limits the change to number notation.
    if ((comma = newlocale(LC_NUMERIC_MASK, name, nullptr)) != nullptr) {
      break;
    }
  }
  unsetenv("LOCPATH");
  if (comma == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // uselocale switches the calling thread only. Both results are taken under the comma locale and
  // compared after the old one is back, so a failing check cannot leave the thread switched; the
  // locale may be freed only once it is no longer in use.
  const locale_t previous = uselocale(comma);
  const std::string price = format_price(1234.5);
  const double parsed = to_float(json("12.5"));
  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(price, "1.234,50 TL");
  EXPECT_EQ(parsed, 12.5);
}

// Blanks are dropped even inside the number, so " 1 000 " is 1000, and one comma may stand for the
// decimal point. What does not parse as a whole gives 0 and no exception: "12abc" is not 12, and
// "1e400", too large for a double, is not infinity.
TEST(ToFloat, ReadsLooselyTypedNumbers) {
  const struct {
    json value;
    double expected;
  } cases[] = {
      {json(), 0},
      {json(12), 12},
      {json(-3), -3},
      {json(12.75), 12.75},
      {json(true), 0},  // a flag is no number
      {json(false), 0},
      {json("12,5"), 12.5},
      {json("12.5"), 12.5},
      {json(" 1 000 "), 1000},
      {json("+4"), 4},
      {json("1e3"), 1000},
      {json("\t7\n"), 7},
      {json("1.234,50"), 0},  // both separators: does not parse
      {json("abc"), 0},
      {json(""), 0},
      {json("12abc"), 0},
      {json("0x10"), 0},
      {json("+-4"), 0},
      {json("1e400"), 0},
      {json::array({1}), 0},
      {json::object({{"a", 1}}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_float(c.value), c.expected) << c.value.dump();
  }
}

Product priced(double list_price, double sale_price) {
  Product p{.title = "x"};
  p.list_price = list_price;
  p.sale_price = sale_price;
  return p;
}

// The percentage is (list - sale) / list * 100, with exact halves going to the even neighbour: 8
// down to 5 is 37.5 and gives 38, while 8 down to 3 is 62.5 and gives 62. A missing price on
// either side, or a sale price not below the list price, gives 0.
TEST(ProductDiscount, RoundsHalfToEven) {
  const struct {
    double list_price;
    double sale_price;
    int expected;
  } cases[] = {
      {100, 87.5, 12},  // 12.5 exactly: to the even neighbour
      {100, 86.5, 14},  // 13.5
      {8, 5, 38},       // 37.5 exactly
      {8, 3, 62},       // 62.5 exactly
      {8, 1, 88},       // 87.5 exactly
      {100, 75, 25},
      {100, 99.6, 0},   // below half a per cent: no discount
      {100, 100, 0},
      {100, 120, 0},
      {0, 50, 0},
      {100, 0, 0},
      {-10, -20, 0},
  };
  for (const auto& c : cases) {
    const Product p = priced(c.list_price, c.sale_price);
    EXPECT_EQ(p.discount_percent(), c.expected) << c.list_price << " / " << c.sale_price;
    // has_discount follows the rounded figure: 100 down to 99.6 is 0.4 per cent, rounds to 0 and
    // counts as none.
    EXPECT_EQ(p.has_discount(), c.expected > 0);
  }
}

// The fields are filled from the weakest to the strongest, so each new one must take over from the
// last.
TEST(ProductKey, BarcodeThenLinkThenTitle) {
  Product p{.title = "Bot"};
  EXPECT_EQ(p.key(), "Bot");
  p.url = "https://www.trendyol.com/a/b-p-1";
  EXPECT_EQ(p.key(), "https://www.trendyol.com/a/b-p-1");
  p.barcode = "869";
  EXPECT_EQ(p.key(), "869");
}

TEST(ProductRecord, PriceTextsAndDictionary) {
  Product p{.title = "Bot", .images = {"a", "b"}, .brand = "Lale"};
  p.sale_price = 1234.5;
  p.list_price = 0;
  p.currency = "€";
  EXPECT_EQ(p.price_text(), "1.234,50 €");
  EXPECT_EQ(p.list_price_text(), "");

  // The order of the keys is compared too, so to_dict has to return a json type that keeps
  // insertion order; the default one would sort them and put "barcode" first.
  const auto dict = p.to_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "images", "brand", "category", "barcode", "stock_code",
                                            "product_main_id", "sale_price", "list_price", "quantity", "currency",
                                            "url", "description", "source"}));
  EXPECT_EQ(dict["images"], json::array({"a", "b"}));
  EXPECT_EQ(dict["sale_price"], 1234.5);
  // Nothing above sets the source, so this is the field's default.
  EXPECT_EQ(dict["source"], "api");
}

// Surrounding blanks go first. An address with a lower-case http or https scheme then stays as it
// is, one starting with "//" gets "https:", and the rest is put behind the CDN origin with exactly
// one slash between. An empty address stays empty and does not become the bare origin.
TEST(NormalizeImageUrl, MakesAddressesAbsolute) {
  const struct {
    const char* in;
    std::string expected;
  } cases[] = {
      {"/ty123/product/a.jpg", std::string(CDN) + "/ty123/product/a.jpg"},
      {"ty123/product/a.jpg", std::string(CDN) + "/ty123/product/a.jpg"},
      {"//img.example.com/a.jpg", "https://img.example.com/a.jpg"},
      {"https://img.example.com/a.jpg", "https://img.example.com/a.jpg"},
      {"http://img.example.com/a.jpg", "http://img.example.com/a.jpg"},  // not upgraded
      {"  /a.jpg \n", std::string(CDN) + "/a.jpg"},
      {"HTTPS://img.example.com/a.jpg", std::string(CDN) + "/HTTPS://img.example.com/a.jpg"},  // case-sensitive
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_image_url(c.in), c.expected) << c.in;
  }
  // The second argument replaces the default origin for relative addresses.
  EXPECT_EQ(normalize_image_url("/a.jpg", "http://127.0.0.1:8080"), "http://127.0.0.1:8080/a.jpg");
}

TEST(FromApi, MapsASellerRecord) {
  const json raw = json::parse(R"({
    "title": "  Kadın Süet Bot ",
    "brand": " Lale Moda ",
    "categoryName": "",
    "pimCategoryName": "Bot",
    "barcode": 8690000000001,
    "stockCode": " STK-1 ",
    "productMainId": 4711,
    "salePrice": "899,90",
    "listPrice": 1199.9,
    "quantity": 12.9,
    "productUrl": "",
    "url": " https://www.trendyol.com/lale/bot-p-1 ",
    "description": " Yumuşak süet. ",
    "currency": "USD",
    "images": [
      {"url": "/ty1/a.jpg"},
      {"imageUrl": "https://cdn.example.com/b.jpg"},
      "ty1/c.jpg",
      {"url": "", "imageUrl": "//cdn.example.com/d.jpg"},
      "/ty1/a.jpg",
      {"url": "https://cdn.dsmcdn.com/ty1/a.jpg"},
      {"other": "x"},
      null,
      "  "
    ]
  })");
  // The nine image entries come down to four: two repeat the first address once normalised, and
  // the object without an address, the null and the blank text are skipped. The fourth entry has
  // an empty "url", so its "imageUrl" is used.
  const Product p = from_api(raw);
  EXPECT_EQ(p.title, "Kadın Süet Bot");
  EXPECT_EQ(p.brand, "Lale Moda");
  EXPECT_EQ(p.category, "Bot");
  // Numeric identifiers are accepted and become their plain digits as text.
  EXPECT_EQ(p.barcode, "8690000000001");
  EXPECT_EQ(p.stock_code, "STK-1");
  EXPECT_EQ(p.product_main_id, "4711");
  EXPECT_DOUBLE_EQ(p.sale_price, 899.9);
  EXPECT_DOUBLE_EQ(p.list_price, 1199.9);
  // The fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(p.quantity, 12);
  EXPECT_EQ(p.url, "https://www.trendyol.com/lale/bot-p-1");
  EXPECT_EQ(p.description, "Yumuşak süet.");
  // The record says "USD", but its currency is not taken over.
  EXPECT_EQ(p.currency, "TL");
  EXPECT_EQ(p.source, "api");
  // Record order; a second occurrence of the same normalised address is dropped.
  EXPECT_EQ(p.images, (std::vector<std::string>{std::string(CDN) + "/ty1/a.jpg", "https://cdn.example.com/b.jpg",
                                                std::string(CDN) + "/ty1/c.jpg", "https://cdn.example.com/d.jpg"}));
}

// null, false, 0 and empty text count as absent in a text field and raise no error. Where both
// names of a field are filled, "categoryName" wins over "pimCategoryName" and "productUrl" over
// "url".
TEST(FromApi, EmptyValuesFallBackOrStayEmpty) {
  const Product p = from_api(json::parse(R"({
    "title": null, "brand": false, "categoryName": "Elbise", "pimCategoryName": "Giyim",
    "barcode": 0, "stockCode": "", "quantity": "12", "productUrl": "https://a.example/p", "url": "https://b.example/p",
    "description": 0, "images": []
  })"));
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.brand, "");
  EXPECT_EQ(p.category, "Elbise");
  EXPECT_EQ(p.barcode, "");
  EXPECT_EQ(p.quantity, 12);
  EXPECT_EQ(p.url, "https://a.example/p");
  EXPECT_TRUE(p.images.empty());
  // The barcode 0 was read as absent, so the key falls back to the link.
  EXPECT_EQ(p.key(), "https://a.example/p");

  const Product bare = from_api(json::object());
  EXPECT_EQ(bare.quantity, 0);
  EXPECT_EQ(bare.sale_price, 0);
  EXPECT_EQ(bare.key(), "");
}

TEST(FromApi, ASingleAddressCountsAsAListOfOne) {
  const Product p = from_api(json{{"title", "x"}, {"images", "/ty1/a.jpg"}});
  EXPECT_EQ(p.images, std::vector<std::string>{std::string(CDN) + "/ty1/a.jpg"});
}

// "nan" and "inf" can pass for numbers in a text parser, yet must not reach a Product as prices. A
// quantity is stricter: the same texts there are refused, as the next test shows.
TEST(FromApi, UnusablePricesBecomeNoPrice) {
  const Product p = from_api(json{{"title", "x"}, {"salePrice", "nan"}, {"listPrice", "inf"}});
  EXPECT_EQ(p.sale_price, 0);
  EXPECT_EQ(p.list_price, 0);
  EXPECT_EQ(p.price_text(), "");
  // A flag in a price or stock field is no number either.
  const Product flags = from_api(json{{"title", "x"}, {"salePrice", true}, {"listPrice", false}, {"quantity", true}});
  EXPECT_EQ(flags.sale_price, 0);
  EXPECT_EQ(flags.list_price, 0);
  EXPECT_EQ(flags.quantity, 0);
}

// The message has to name the field at fault as the record spells it. With an empty "url" and a
// wrong "imageUrl" the second is blamed, since the first only passes the search on.
TEST(FromApi, RefusesUnusableTypesWithATurkishMessage) {
  const struct {
    json raw;
    const char* mentions;
  } cases[] = {
      {json{{"title", 5}}, "\"title\" alanı metin değil"},
      {json{{"brand", json::object({{"name", "Lale"}})}}, "\"brand\" alanı metin değil"},
      {json{{"categoryName", json::array({"a"})}}, "\"categoryName\" alanı metin değil"},
      {json{{"pimCategoryName", true}}, "\"pimCategoryName\" alanı metin değil"},
      {json{{"productUrl", 3.5}}, "\"productUrl\" alanı metin değil"},
      {json{{"url", json::array({1})}}, "\"url\" alanı metin değil"},
      {json{{"description", 42}}, "\"description\" alanı metin değil"},
      {json{{"images", json::array({json{{"url", 7}}})}}, "\"url\" alanı metin değil"},
      {json{{"images", json::array({json{{"url", ""}, {"imageUrl", true}}})}}, "\"imageUrl\" alanı metin değil"},
      {json{{"images", 5}}, "\"images\" alanı bir liste değil"},
      {json{{"images", json::object({{"url", "/a.jpg"}})}}, "\"images\" alanı bir liste değil"},
      {json{{"barcode", json::array({1})}}, "\"barcode\" alanı metin ya da sayı değil"},
      {json{{"stockCode", json::object({{"a", 1}})}}, "\"stockCode\" alanı metin ya da sayı değil"},
      {json{{"productMainId", json::array({"x"})}}, "\"productMainId\" alanı metin ya da sayı değil"},
      {json{{"images", json::array({"/a.jpg", json::array({"/b.jpg"})})}}, "\"images\" listesinde adres olmayan"},
      {json{{"quantity", "inf"}}, "\"quantity\" alanı bir tam sayıya çevrilemiyor"},
      {json{{"quantity", "nan"}}, "\"quantity\" alanı bir tam sayıya çevrilemiyor"},
      {json{{"quantity", 1e300}}, "\"quantity\" alanı bir tam sayıya çevrilemiyor"},
      {json::array({1, 2}), "JSON nesnesi değil"},
      {json("text"), "JSON nesnesi değil"},
  };
  for (const auto& c : cases) {
    try {
      from_api(c.raw);
      // Reached only when from_api accepted the record. Any exception other than ModelError leaves
      // the test and fails it, so json's own type errors must not escape.
      ADD_FAILURE() << "accepted " << c.raw.dump();
    } catch (const ModelError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.mentions)) << c.raw.dump();
    }
  }
}

// Emptiness is judged before type: [] and {} pass as a missing title although neither is text,
// while a list holding one text is refused.
TEST(FromApi, ATitleThatIsNotTextIsRefusedUnlessItIsEmpty) {
  const struct {
    json title;
    bool refused;
  } cases[] = {
      {json::array({"Süet Bot"}), true},
      {json::object({{"tr", "Süet Bot"}}), true},
      {true, true},
      {12.5, true},
      {json::array(), false},
      {json::object(), false},
      {nullptr, false},
      {false, false},
      {0, false},
      {"", false},
  };
  for (const auto& c : cases) {
    const json raw = {{"title", c.title}, {"barcode", "869"}, {"images", json::array({"/a.jpg"})}};
    if (c.refused) {
      try {
        from_api(raw);
        ADD_FAILURE() << "accepted " << c.title.dump();
      } catch (const ModelError& error) {
        EXPECT_THAT(error.what(), HasSubstr("\"title\" alanı metin değil")) << c.title.dump();
      }
    } else {
      const Product p = from_api(raw);
      EXPECT_EQ(p.title, "") << c.title.dump();
      // An absent title must not cost the rest of the record.
      EXPECT_EQ(p.barcode, "869") << c.title.dump();
    }
  }
}

TEST(FromApi, DeepOrLongValuesNeitherCrashNorStall) {
  // Built by the parser and moved, never copied: copying a json value this
  // deep would itself exhaust the stack.
  auto deep = [] {
    // The nesting is 20000 levels, enough to exhaust the stack in code that recurses once per
    // level.
    const std::size_t depth = 20000;
    return json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  auto record = [](const char* name, json value) {
    json raw = json::object();
    raw["title"] = "x";
    // `value` is a named parameter, so without the move it would be copied here, level by level.
    raw[name] = std::move(value);
    return raw;
  };
  EXPECT_EQ(to_float(deep()), 0);
  // Prices and quantities read a list as 0, whereas the text and image fields below refuse it. The
  // deep title is a list holding a list, so it does not pass as empty.
  EXPECT_EQ(from_api(record("salePrice", deep())).sale_price, 0);
  EXPECT_EQ(from_api(record("quantity", deep())).quantity, 0);
  EXPECT_THROW(from_api(record("barcode", deep())), ModelError);
  EXPECT_THROW(from_api(record("title", deep())), ModelError);
  EXPECT_THROW(from_api(record("images", json::array({"/a.jpg", deep()}))), ModelError);

  // Many addresses, duplicates among them.
  json images = json::array();
  // Entries 0 to 1999 are new and the last 1000 repeat 0 to 999, so 2000 remain, and the last one
  // kept is 1999.
  for (int i = 0; i < 3000; ++i) {
    images.push_back("/ty/" + std::to_string(i % 2000) + ".jpg");
  }
  const Product many = from_api(json{{"images", images}});
  ASSERT_EQ(many.images.size(), 2000u);
  EXPECT_EQ(many.images.back(), std::string(CDN) + "/ty/1999.jpg");
}

TEST(FromApi, RepairsInvalidUtf8) {
  json raw = json::object();
  // 0xC3 opens a two-byte sequence that the blank breaks off, 0xFF never occurs in UTF-8, and the
  // 0x80 below is a continuation byte with no start. Each becomes one U+FFFD. The values are
  // assigned directly because json::parse would reject such bytes.
  raw["title"] = std::string("Bot \xC3 \xFF");
  raw["images"] = json::array({std::string("/a\xFF.jpg")});
  raw["barcode"] = std::string("86\x80");
  const Product p = from_api(raw);
  EXPECT_EQ(p.title, "Bot \uFFFD \uFFFD");
  EXPECT_EQ(p.barcode, "86\uFFFD");
  EXPECT_EQ(p.images, std::vector<std::string>{std::string(CDN) + "/a\uFFFD.jpg"});
}

}  // namespace
}  // namespace vtrv::models

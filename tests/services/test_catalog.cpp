/*
 * Checks the catalogue's text and number handling through its public functions, from folding
 * single strings up to filtering and sorting whole product lists. Folding comes first because the
 * later expectations rest on it: the haystack, word matching, brand and category comparison and
 * title order all work on folded text. Filter and sort cases go through titles(), which applies
 * one filter to a plain list and to a CatalogIndex and demands the same products in the same
 * order. Most tests are tables of inputs and expected results, and expected product order is part
 * of what they check. The products are built in memory, and the posted test is a lambda or is left
 * empty.
 */
#include "app/services/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vtrv::catalog {
namespace {

using models::Product;
using ::testing::ElementsAre;

// The replacement has to come before lower-casing: Unicode lower-casing alone turns "İ" into "i"
// plus a combining dot and leaves "ı" as it is, so "KADIN" and "kadın" would not meet at "kadin".
// Letters outside the Turkish set are lower-cased but keep their accents, as "É" does.
TEST(Fold, ReplacesTurkishLettersThenLowerCases) {
  EXPECT_EQ(fold("ÇçĞğİıÖöŞşÜüÂâÎîÛû"), "ccggiioossuuaaiiuu");
  EXPECT_EQ(fold("KADIN Süet"), "kadin suet");
  EXPECT_EQ(fold("İPEK"), "ipek");  // not "i" with a combining dot
  EXPECT_EQ(fold("ÉLAN Ω"), "élan ω");
  EXPECT_EQ(fold(""), "");
  // A byte that cannot be UTF-8 becomes one replacement character instead of being dropped or
  // raising an error.
  EXPECT_EQ(fold("a\xFF"), "a\uFFFD");
}

// Quantity, category and images are not parameters, so tests that depend on them set them on the
// returned product. A price left at 0 stands for no price in the filter cases.
Product product(std::string title, std::string brand = "", double sale_price = 0, double list_price = 0) {
  Product p{.title = std::move(title), .brand = std::move(brand)};
  p.sale_price = sale_price;
  p.list_price = list_price;
  return p;
}

// The image and the link are filled in here so that their absence from the result proves they are
// left out.
TEST(Haystack, JoinsTheSearchedFieldsInOrder) {
  Product p{.title = "Ürün", .images = {"img"}, .brand = "Marka", .category = "Kategori", .barcode = "Barkod",
            .stock_code = "Stok", .product_main_id = "No", .url = "https://x", .description = "Açıklama"};
  EXPECT_EQ(haystack(p), "urun marka kategori barkod stok no aciklama");
  // Separators stay even when fields are empty: seven fields give six spaces. A change in the
  // number of searched fields changes this string too.
  EXPECT_EQ(haystack(product("")), "      ");
}

// A query is folded and split on whitespace, and each word is looked for separately as a
// substring. "süet   KADIN" therefore becomes "suet" and "kadin", both present. A query without
// words has nothing that can fail, so it matches.
TEST(Matches, FoldedWordsAnywhereInTheSearchedFields) {
  Product bot = product("Kadın Süet Bot", "Lale");
  bot.barcode = "8690001";
  bot.description = "Hakiki DERİ taban";
  const struct {
    const char* query;
    bool expected;
  } cases[] = {
      {"kadin suet", true},
      {"SÜET", true},
      {"süet   KADIN", true},  // order does not matter
      {"lale 8690001", true},  // one word in the brand, one in the barcode
      {"deri", true},          // the description is searched
      {"ot", true},            // inside a longer word
      {"kadin terlik", false}, // every word must be found
      {"", true},
      {"   \t ", true},
      {"url", false},          // the link is not searched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(bot, c.query), c.expected) << c.query;
  }
}

// "\xC3" opens a two-byte sequence that "\x28" cannot complete, so the title folds to text holding
// U+FFFD, and the lone "\xFE" of the query folds to the same character. The second query is valid
// UTF-8 for "çizme", which the product does not contain.
TEST(Matches, SurvivesInvalidText) {
  const Product broken = product("Bot \xC3\x28", "\xFF");
  EXPECT_TRUE(matches(broken, "\xFE"));  // both sides read as U+FFFD
  EXPECT_FALSE(matches(broken, "\xC3\xA7izme"));
}

TEST(ProductFilter, IsActiveWhenAnyFieldDiffers) {
  EXPECT_FALSE(ProductFilter{}.is_active());
  // A query of nothing but whitespace restricts nothing, so it counts as unset.
  EXPECT_FALSE(ProductFilter{.query = "  \t"}.is_active());
  // Each entry sets exactly one field, so every field must be enough to make the filter active.
  // The price limits need a state for "unset" that is distinct from 0.
  const ProductFilter active[] = {
      {.query = "bot"},
      {.brand = "Lale"},
      {.category = "Bot"},
      {.status = std::string(POSTED)},
      {.only_discounted = true},
      {.only_in_stock = true},
      {.only_with_images = true},
      {.min_price = 0.0},  // 0 counts as set
      {.max_price = 0.0},
      {.sort = std::string(SORT_TITLE)},
  };
  for (const ProductFilter& filter : active) {
    EXPECT_TRUE(filter.is_active());
  }
}

// Runs the filter over the plain list and over a prepared catalogue; both
// must agree, and the titles of the kept products are returned.
std::vector<std::string> titles(const ProductFilter& filter, const std::vector<Product>& products,
                                const IsPosted& is_posted = {}) {
  std::vector<std::string> plain;
  // This overload yields the products themselves, while the one for the index yields positions
  // that must be looked up in that index.
  for (const Product& p : filter.apply(products, is_posted)) {
    plain.push_back(p.title);
  }
  // The index is built anew on each call, and is_posted is handed to both runs, so a callback that
  // records its calls sees a surviving product once per run.
  const CatalogIndex index(products);
  std::vector<std::string> indexed;
  for (std::size_t i : filter.apply(index, is_posted)) {
    indexed.push_back(index[i].title);
  }
  // A non-fatal check is needed here because the ASSERT_ macros only work in functions returning
  // void. The caller still gets the plain result to compare.
  EXPECT_EQ(plain, indexed) << "the prepared catalogue disagrees with the plain list";
  return plain;
}

// Four products chosen so that each filter separates them: they differ in price, stock, images,
// discount and spelling of brand and category. The constructor runs again for every test, so
// changes to the list do not leak between tests.
class FilterCatalogue : public ::testing::Test {
protected:
  FilterCatalogue() {
    Product a = product("Kadın Süet Bot", "Lale Moda", 900, 1200);
    a.category = "Bot";
    a.quantity = 3;
    a.images = {"https://cdn.example/a.jpg"};
    Product b = product("Erkek Deri Ayakkabı", "NIKE", 1500);
    b.category = "Ayakkabı";
    b.quantity = 0;
    b.images = {"https://cdn.example/b.jpg"};
    // The padded lower-case brand must group with "NIKE" above, and the missing price exercises
    // both price limits.
    Product c = product("Çocuk Bot", " nike ", 0);
    c.category = "bot";
    // Negative stock must be treated like zero by the in-stock filter.
    c.quantity = -2;
    Product d = product("Zeytin Yağı", "", 250, 250.5);  // 0.2 % off: no discount
    d.quantity = 10;
    products = {a, b, c, d};
  }
  std::vector<Product> products;
};

TEST_F(FilterCatalogue, EachTestKeepsWhatItShould) {
  // Expected titles stand in input order, since none of these filters sets a sort. Fields combine
  // with "and": the last row's query keeps the first and third products, its brand keeps only the
  // third, and the stock of -2 removes that one too.
  const struct {
    ProductFilter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"Kadın Süet Bot", "Erkek Deri Ayakkabı", "Çocuk Bot", "Zeytin Yağı"}},
      {{.query = "BOT"}, {"Kadın Süet Bot", "Çocuk Bot"}},
      {{.brand = "Nike"}, {"Erkek Deri Ayakkabı", "Çocuk Bot"}},  // folded and trimmed
      {{.brand = "lale moda"}, {"Kadın Süet Bot"}},
      {{.category = "BOT"}, {"Kadın Süet Bot", "Çocuk Bot"}},
      {{.only_discounted = true}, {"Kadın Süet Bot"}},
      {{.only_in_stock = true}, {"Kadın Süet Bot", "Zeytin Yağı"}},
      {{.only_with_images = true}, {"Kadın Süet Bot", "Erkek Deri Ayakkabı"}},
      {{.min_price = 0.0}, {"Kadın Süet Bot", "Erkek Deri Ayakkabı", "Çocuk Bot", "Zeytin Yağı"}},
      {{.min_price = 0.01}, {"Kadın Süet Bot", "Erkek Deri Ayakkabı", "Zeytin Yağı"}},  // no price: dropped
      {{.max_price = 900.0}, {"Kadın Süet Bot", "Çocuk Bot", "Zeytin Yağı"}},           // no price: kept
      {{.min_price = 250.0, .max_price = 900.0}, {"Kadın Süet Bot", "Zeytin Yağı"}},      // both ends included
      {{.query = "bot", .brand = "nike", .only_in_stock = true}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(c.filter, products), c.expected) << c.filter.query << "|" << c.filter.brand;
  }
}

TEST_F(FilterCatalogue, StatusAsksThePostedTestLast) {
  std::vector<std::string> asked;
  // Records every product the filter asks about, so the test can see when the callback is reached
  // and not just what it decides.
  const IsPosted is_posted = [&asked](const Product& p) {
    asked.push_back(p.title);
    return p.title == "Erkek Deri Ayakkabı";
  };
  EXPECT_THAT(titles({.status = std::string(POSTED)}, products, is_posted), ElementsAre("Erkek Deri Ayakkabı"));
  EXPECT_THAT(titles({.status = std::string(UNPOSTED)}, products, is_posted),
              ElementsAre("Kadın Süet Bot", "Çocuk Bot", "Zeytin Yağı"));

  // Products dropped by an earlier test are never asked about.
  asked.clear();
  // Only the recorded calls matter here, so the returned titles are ignored.
  titles({.status = std::string(POSTED), .only_in_stock = true}, products, is_posted);
  // Compared as a set because titles() filters twice and each title is recorded twice. The other
  // two products have stock 0 and -2 and fall out before the posted test.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
            (std::set<std::string>{"Kadın Süet Bot", "Zeytin Yağı"}));

  // "all" never asks.
  asked.clear();
  titles({}, products, is_posted);
  EXPECT_TRUE(asked.empty());
}

// With no posted test given, every product counts as not posted: "posted" keeps none and
// "unposted" keeps all four. An unknown status filters nothing out.
TEST_F(FilterCatalogue, StatusWithoutAPostedTest) {
  EXPECT_TRUE(titles({.status = std::string(POSTED)}, products).empty());
  EXPECT_EQ(titles({.status = std::string(UNPOSTED)}, products).size(), 4u);
  EXPECT_EQ(titles({.status = "odd"}, products, [](const Product&) { return true; }).size(), 4u);
}

// Descending orders may not be made by reversing an ascending result. Reversing a, b1, b2, c would
// give c, b2, b1, a and swap the equal pair, whereas c, b1, b2, a is expected. An unknown sort
// value leaves the input order alone.
TEST(ProductFilterSort, EveryOrderIsStable) {
  // The discount comes from both prices: 300 against 400 is 25 percent off, and a list price of 0
  // counts as no discount.
  auto item = [](std::string title, double price, double list_price, long long quantity) {
    Product p = product(std::move(title), "", price, list_price);
    p.quantity = quantity;
    return p;
  };
  // Pairs of equal keys in every order; their input order must survive.
  const std::vector<Product> products = {
      item("b1", 100, 200, 5), item("a", 50, 0, 7), item("b2", 100, 200, 5), item("c", 300, 400, 1),
  };
  const struct {
    std::string_view sort;
    std::vector<std::string> expected;
  } cases[] = {
      {SORT_DEFAULT, {"b1", "a", "b2", "c"}},
      {SORT_PRICE_ASC, {"a", "b1", "b2", "c"}},
      {SORT_PRICE_DESC, {"c", "b1", "b2", "a"}},
      {SORT_DISCOUNT, {"b1", "b2", "c", "a"}},  // 50, 50, 25, 0
      {SORT_STOCK, {"a", "b1", "b2", "c"}},
      {"unknown", {"b1", "a", "b2", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles({.sort = std::string(c.sort)}, products), c.expected) << c.sort;
  }
}

TEST(ProductFilterSort, TitleOrderComparesFoldedCodePoints) {
  // "bot" and "BOT" fold to the same key and so keep their input order, while "ılık" sorts as
  // "ilik", between "canta" and "zeytin".
  const std::vector<Product> products = {product("Zeytin"), product("élan"), product("Çanta"), product("bot"),
                                         product("BOT"), product("ılık")};
  // "élan" begins with U+00E9, after every ASCII letter; "Çanta" folds to "canta".
  EXPECT_EQ(titles({.sort = std::string(SORT_TITLE)}, products),
            (std::vector<std::string>{"bot", "BOT", "Çanta", "ılık", "Zeytin", "élan"}));
}

// NaN compares false with everything, so a plain "less than" would give the sort an inconsistent
// order, which is undefined behaviour for the standard algorithms. The expected results place NaN
// below every number: first when ascending, last when descending, with "n" and "m" keeping their
// input order.
TEST(ProductFilterSort, PricesThatAreNotNumbersStillSort) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Product> products = {product("a", "", 5), product("n", "", nan), product("b", "", 1),
                                         product("m", "", nan)};
  EXPECT_EQ(titles({.sort = std::string(SORT_PRICE_ASC)}, products), (std::vector<std::string>{"n", "m", "b", "a"}));
  EXPECT_EQ(titles({.sort = std::string(SORT_PRICE_DESC)}, products),
            (std::vector<std::string>{"a", "b", "n", "m"}));
}

TEST(CatalogIndex, HoldsTheFoldedTexts) {
  Product p = product("Kadın Bot", "  LALE ", 80, 100);
  p.category = " Ayakkabı ";
  const CatalogIndex index({p});
  // Stops the test before folded(0) is read if the index came out empty.
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.folded(0).haystack, haystack(p));
  EXPECT_EQ(index.folded(0).brand, "lale");
  EXPECT_EQ(index.folded(0).category, "ayakkabi");
  EXPECT_EQ(index.folded(0).title, "kadin bot");
  // 80 against a list price of 100 is 20 percent off.
  EXPECT_EQ(index.folded(0).discount_percent, 20);
  EXPECT_TRUE(ProductFilter{}.apply(CatalogIndex{}).empty());
}

// Ranks number the distinct folded titles without gaps: a is 0, both spellings of b are 1, and c
// is 2 rather than 3. Equal ranks let a stable sort keep the input order of such titles.
TEST(CatalogIndex, EqualTitlesShareARank) {
  const CatalogIndex index({product("b"), product("Ç"), product("B"), product("a")});
  std::vector<std::size_t> ranks;
  for (std::size_t i = 0; i < index.size(); ++i) {
    ranks.push_back(index.folded(i).title_rank);
  }
  EXPECT_THAT(ranks, ElementsAre(1u, 2u, 1u, 0u));
}

// Names are trimmed, blank ones are skipped, and the first spelling met stands for its group, so
// "Nike" wins over "NIKE". Sorting uses the folded form; by raw bytes "adidas" would follow "Zara"
// and "Çelik" would come last.
TEST(BrandsAndCategories, FirstSpellingOfEachFoldedNameSorted) {
  std::vector<Product> products = {product("1", "Nike"), product("2", "NIKE"), product("3", "  nike "),
                                   product("4", "Zara"), product("5", "Çelik"), product("6", "  "),
                                   product("7", ""),     product("8", "adidas")};
  products[0].category = " Bot ";
  products[1].category = "ayakkabı";
  products[2].category = "AYAKKABI";
  EXPECT_THAT(brands(products), ElementsAre("adidas", "Çelik", "Nike", "Zara"));
  EXPECT_THAT(categories(products), ElementsAre("ayakkabı", "Bot"));
  EXPECT_TRUE(brands({}).empty());
}

// A comma settles the notation: dots are then grouping and the comma is the decimal mark, so
// "1,234.50" loses its dot and reads as 1.23450. Without a comma, dots group thousands only if the
// first group has one to three digits and is not a lone 0, and each later group has exactly three.
// Signs other than on zero, exponents, hex and words yield no value.
TEST(ParsePrice, ReadsBothNotations) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"1.234,50", 1234.5},
      {"1234.5", 1234.5},
      {"1.234", 1234.0},  // a dot before exactly three digits groups thousands
      {"1.500", 1500.0},
      {"1.500,50", 1500.5},
      {"1500,5", 1500.5},
      {"1 500", 1500.0},
      {"1\u00A0500", 1500.0},  // no-break space
      {"1\u202F500,25", 1500.25},
      {"1.234.567", 1234567.0},
      {"1500.5", 1500.5},  // a single dot before other than three digits is a decimal point
      {"1.5", 1.5},
      {"1.50", 1.5},
      {"1.5000", 1.5},
      {"1500.500", 1500.5},  // a first group of four digits is no thousands grouping
      {"0.500", 0.5},
      {"1.500 TL", 1500.0},
      {"1.500tl", 1500.0},
      {"₺1.500,50", 1500.5},
      {"1500 ₺", 1500.0},
      {"1.23.456", std::nullopt},
      {"1..5", std::nullopt},
      {"TL", std::nullopt},
      {"₺", std::nullopt},
      {".", std::nullopt},
      {"1.500 TLX", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1,234.50", 1.2345},  // the comma makes it Turkish notation
      {" 1 234,5 ", 1234.5},
      {"0", 0.0},
      {"-0", 0.0},
      {"12,", 12.0},
      {"-5", std::nullopt},
      {"kırk", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1,2,3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = parse_price(c.text);
    // Must be fatal, since the lines below dereference both optionals on the strength of this
    // agreement.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
      // Needed for "-0": negative zero equals 0.0, so the comparison above would not notice a
      // surviving sign.
      EXPECT_FALSE(std::signbit(*got)) << c.text;
    }
  }
}

// Accepts a single leading sign and then the same notation as prices, so "-1.500,5" is -1500.5.
// "-5" is a value here, although parse_price refuses it.
TEST(ReadNumber, KeepsTheSignAndReadsCounts) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"-5", -5.0},          {"+3.600", 3600.0},  {"-1.500,5", -1500.5}, {" 60 ", 60.0},
      {"--5", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = read_number(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    }
  }
}

// Pins values, labels and their order together, so reordering a table fails the test just as
// rewording does.
TEST(Labels, MenuTablesAndSearchHint) {
  std::vector<std::string> status;
  for (const Choice& c : STATUS_LABELS) {
    status.push_back(std::string(c.value) + "=" + std::string(c.label));
  }
  EXPECT_THAT(status, ElementsAre("all=Tümü", "unposted=Paylaşılmamış", "posted=Paylaşılmış"));
  std::vector<std::string> sorts;
  for (const Choice& c : SORT_LABELS) {
    sorts.push_back(std::string(c.value) + "=" + std::string(c.label));
  }
  EXPECT_THAT(sorts, ElementsAre("default=Varsayılan sıra", "title=Ada göre (A-Z)", "price_asc=Fiyat (artan)",
                                 "price_desc=Fiyat (azalan)", "discount=İndirim oranı", "stock=Stok (azalan)"));
  EXPECT_EQ(ANY, "(hepsi)");

  std::string hint;
  for (const SearchField& field : SEARCH_FIELDS) {
    hint += (hint.empty() ? "" : ", ") + std::string(field.label);
  }
  // The first check ties the hint to the labels in SEARCH_FIELDS, so a field added to the table
  // must appear in the hint. The second fixes the wording itself, which the first would let change
  // as long as both sides changed together.
  EXPECT_EQ(SEARCH_HINT, hint);
  EXPECT_EQ(SEARCH_HINT, "ürün adı, marka, kategori, barkod, stok kodu, ürün no, açıklama");
}

}  // namespace
}  // namespace vtrv::catalog

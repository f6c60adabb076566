/*
 * Checks the way from a product and a template to a finished caption or alt text, and the helpers
 * on that way. Placeholders are replaced one after the other in a fixed order, and the text is
 * tidied and cut at a limit counted in code points. Hashtags come from a list of fixed tags
 * followed by ones derived from the product. Many tests run a table of inputs and exact results,
 * and pass the input or a name to the failure message. dress and boots supply products, and the
 * tests set prices on their own copies.
 */
#include "app/content/caption.hpp"

#include "app/base/text.hpp"
#include "app/config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtrv::content {
namespace {

using models::Product;
using ::testing::ElementsAre;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(NormalizeToken, PlainLowerCaseLettersAndDigits) {
  // Letters after a hex escape stand in a literal of their own: in one piece, the a and b after
  // \xFF would be read as more hex digits.
  const struct {
    const char* word;
    const char* expected;
  } cases[] = {
      {"Deri Çanta", "dericanta"},
      {"İPEK", "ipek"},
      {"#Alışveriş!", "alisveris"},
      {"ĞÜŞÖÇI ğüşöçı", "gusociguso" "ci"},
      {"Café", "caf"},         // other accented letters disappear
      {"日本", ""},
      {"ÂLÂ", "l"},            // â is not one of the twelve letters
      {"\u212A", "k"},         // the Kelvin sign lower-cases to an ASCII k
      {"a_b-1 2", "ab12"},
      {"", ""},
      {"\xFF" "ab\xC3", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_token(c.word), c.expected) << c.word;
  }
}

Product dress() {
  return Product{.title = "Kadın Çiçekli Elbise 2024 Model", .brand = "Lale Moda", .category = "Kadın Elbise"};
}

TEST(SuggestHashtags, WorkedExamples) {
  // After the three fixed tags come the brand, the whole category, single words, and last the
  // title's first two words joined. 2024 and Model give no tag, so only six of the eight allowed
  // appear.
  EXPECT_EQ(suggest_hashtags(dress(), 8, "#trendyol #indirim #alışveriş"),
            "#trendyol #indirim #alisveris #lalemoda #kadinelbise #kadin #elbise #cicekli #kadincicekli");
  // The count limits the automatic tags alone: three fixed and three automatic make six.
  EXPECT_EQ(suggest_hashtags(dress(), 3, "#trendyol #indirim #alışveriş"),
            "#trendyol #indirim #alisveris #lalemoda #kadinelbise #kadin");
}

// A word that makes no tag by itself can still go into the compound: 2 and Adet are both dropped,
// yet #2adet appears.
TEST(SuggestHashtags, Cases) {
  const struct {
    const char* name;
    Product product;
    int count;
    const char* fixed;
    const char* expected;
  } cases[] = {
      {"fixed duplicates after normalising", Product{.title = ""}, 8, "#Trendyol, trendyol ,#İndirim",
       "#trendyol #indirim"},
      {"fixed tags take no other rule", Product{.title = ""}, 8, "#ve ##12,x", "#ve #12 #x"},
      {"count 0 gives the fixed tags only", dress(), 0, "#trendyol", "#trendyol"},
      {"a negative count counts as 0", dress(), -3, "#trendyol", "#trendyol"},
      {"brand and category may already fill the list", dress(), 1, "", "#lalemoda"},
      {"an automatic tag already fixed is skipped", dress(), 2, "#LaleModa", "#lalemoda #kadinelbise #kadin"},
      {"no brand, no category", Product{.title = "2 Adet Çanta"}, 8, "", "#canta #2adet"},
      {"one title word: no compound", Product{.title = "Çanta"}, 8, "", "#canta"},
      {"non-Turkish accents", Product{.title = "Café 日本"}, 8, "", "#caf"},
      {"compound skips empty words", Product{.title = "日本 Deri ** Çanta"}, 8, "", "#deri #canta #dericanta"},
      {"digits and stop words", Product{.title = "Renkli Premium 1234 Set İçin Ürün"}, 8, "", "#renklipremium"},
      {"nothing at all", Product{.title = ""}, 8, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggest_hashtags(c.product, c.count, c.fixed), c.expected) << c.name;
  }
}

TEST(SuggestHashtags, NeverMoreThanThirtyAndFixedTagsWin) {
  std::string fixed;
  // Two more than the limit of 30, so the last two fixed tags must go.
  for (int i = 1; i <= 32; ++i) {
    fixed += "#sabit" + std::to_string(i) + " ";
  }
  const std::string line = suggest_hashtags(dress(), 30, fixed);
  EXPECT_EQ(count_hashtags(line), 30u);
  EXPECT_THAT(line, ::testing::StartsWith("#sabit1 #sabit2 "));
  EXPECT_THAT(line, ::testing::EndsWith(" #sabit30"));

  // 27 fixed tags leave room for three, although 30 automatic ones are asked for.
  const std::string mixed =
      suggest_hashtags(dress(), 30, "#a #b #c #d #e #f #g #h #i #j #k #l #m #n #o #p #q #r #s #t #u #v #w #x #y #z #aa");
  EXPECT_EQ(count_hashtags(mixed), 30u);
  EXPECT_THAT(mixed, ::testing::EndsWith("#aa #lalemoda #kadinelbise #kadin"));
}

Product boots() {
  Product p{.title = "Kadın Süet Bot", .brand = "Lale", .category = "Bot"};
  p.url = "https://www.trendyol.com/lale/bot-p-1";
  p.barcode = "8690001";
  p.quantity = 3;
  return p;
}

TEST(BuildCaption, DefaultTemplateWithoutDiscount) {
  Product p = boots();
  // No list price is set, so {discount_line} is empty and takes no line of its own.
  p.sale_price = 899.9;
  EXPECT_EQ(build_caption(p, config::DEFAULT_CAPTION_TEMPLATE, "#trendyol", 8),
            "Kadın Süet Bot\n\nFiyat: 899,90 TL\nMarka: Lale\n\nSipariş için: https://www.trendyol.com/lale/bot-p-1"
            "\n\n#trendyol #lale #bot #kadin #suet #kadinsuet");
}

TEST(BuildCaption, DiscountLineStandsAbovePrice) {
  Product p = boots();
  p.sale_price = 900;
  // 1200 down to 900 is 300 off, a quarter of the list price, hence %25. The discount line brings
  // its own line break.
  p.list_price = 1200;
  EXPECT_EQ(build_caption(p, config::DEFAULT_CAPTION_TEMPLATE, "", 0),
            "Kadın Süet Bot\n\n\U0001F525 %25 indirim!\nFiyat: 900,00 TL\nMarka: Lale\n\n"
            "Sipariş için: https://www.trendyol.com/lale/bot-p-1");
}

TEST(BuildCaption, NoPriceLeavesNoTrailingSpace) {
  const std::string caption = build_caption(boots(), config::DEFAULT_CAPTION_TEMPLATE, "", 0);
  EXPECT_EQ(caption, "Kadın Süet Bot\n\nFiyat:\nMarka: Lale\n\nSipariş için: https://www.trendyol.com/lale/bot-p-1");
}

TEST(BuildCaption, EveryPlaceholder) {
  Product p = boots();
  p.sale_price = 900;
  p.list_price = 1200;
  p.description = "<p>Hakiki\n\n süet</p>";
  const struct {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"{title}", "Kadın Süet Bot"},
      {"{brand}", "Lale"},
      {"{category}", "Bot"},
      {"{price}", "900,00 TL"},
      {"{list_price}", "1.200,00 TL"},
      {"{discount}", "%25"},
      {"[{discount_line}]", "[\U0001F525 %25 indirim!\n]"},
      {"{url}", "https://www.trendyol.com/lale/bot-p-1"},
      {"{barcode}", "8690001"},
      {"{stock}", "3"},
      {"{description}", "Hakiki süet"},
      {"{hashtags}", "#lale #bot #kadin #suet #kadinsuet"},
      {"{other} {TITLE} {title", "{other} {TITLE} {title"},
  };
  for (const auto& c : cases) {
    // Called without fixed tags or a count, so {hashtags} shows the defaults: no fixed tag and all
    // five derived ones.
    EXPECT_EQ(build_caption(p, c.tmpl), c.expected) << c.tmpl;
  }

  // Stock is a number and shows as 0 where the others are empty.
  Product bare{.title = "X"};
  EXPECT_EQ(build_caption(bare, "[{price}|{list_price}|{discount}|{discount_line}|{url}|{stock}|{description}]"),
            "[|||||0|]");
}

TEST(BuildCaption, InsertedValuesExpandLaterPlaceholdersOnly) {
  Product p{.title = "{brand} ürünü", .brand = "{title}", .category = "Bot"};
  // The title brings "{brand}", which is expanded; the brand brings "{title}",
  // which was already replaced and stays.
  EXPECT_EQ(build_caption(p, "{title}"), "{title} ürünü");
  // {hashtags} is replaced last, so it is expanded wherever an earlier value brings it in.
  p.description = "{hashtags}";
  EXPECT_EQ(build_caption(p, "{description}", "#x", 0), "#x");
}

// White space goes at the ends of lines and of the caption but stays within a line, and a line of
// nothing but spaces or tabs counts as empty.
TEST(BuildCaption, TidiesBlankLinesAndEnds) {
  const Product p{.title = "T"};
  const struct {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"a\n\n\n\n\n\nb", "a\n\nb"},  // five empty lines become one
      {"a \t \nb  c\t", "a\nb  c"},
      {"a  \n \n\t\n  \nb", "a\n\nb"},
      {"  \n\t{discount_line}{price}\n \n", ""},
      {"", ""},
      {"\n\n{title}\n\n", "T"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_caption(p, c.tmpl), c.expected) << c.tmpl;
  }
}

TEST(BuildCaption, CutsAtTheLimitInCodePoints) {
  const Product p{.title = "T"};
  // ş takes two bytes, so this is 4,400 bytes long and would be cut if bytes were counted.
  const std::string exact = repeat("ş", MAX_CAPTION);
  EXPECT_EQ(build_caption(p, exact), exact);

  const std::string cut = build_caption(p, repeat("ş", MAX_CAPTION + 1));
  EXPECT_EQ(cut, repeat("ş", MAX_CAPTION - 1) + "…");
  EXPECT_EQ(text::length(cut), MAX_CAPTION);

  // The last of the 2,199 kept characters are spaces: they go before the "…".
  const std::string spaced = build_caption(p, repeat("\U0001F525", MAX_CAPTION - 3) + "  " + "yy");
  EXPECT_EQ(spaced, repeat("\U0001F525", MAX_CAPTION - 3) + "…");
}

TEST(BuildCaption, ValuesThatMultiplyStayBounded) {
  // In full this would be 2000 * 2000 * 2000 * 500 = 4 * 10^12 copies of the category's letter, so
  // the expansion has to stop early instead of cutting a finished text.
  Product p{.title = repeat("{brand}", 2000), .brand = repeat("{category}", 2000), .category = repeat("ç ", 500)};
  const std::string caption = build_caption(p, repeat("{title}", 2000));
  EXPECT_EQ(text::length(caption), MAX_CAPTION);
  EXPECT_THAT(caption, ::testing::StartsWith("ç ç ç"));
  EXPECT_THAT(caption, ::testing::EndsWith("ç…"));
}

TEST(BuildCaption, RepairsInvalidText) {
  Product p{.title = "Bot\xC3", .brand = "\xFF"};
  const std::string caption = build_caption(p, "{title} {brand} \xE2\x82", "#\xFF" "a", 8);
  EXPECT_TRUE(text::is_valid_utf8(caption));
  // Each stray byte becomes one U+FFFD: the two bytes of the cut-off sequence at the end of the
  // template give two.
  EXPECT_EQ(caption, "Bot\uFFFD \uFFFD \uFFFD\uFFFD");
}

TEST(BuildAltText, FillsTheCaptionPlaceholdersOnOneLine) {
  const Product bag{
      .title = "Deri Çanta", .brand = "Lale Moda", .category = "Çanta", .sale_price = 899.9, .list_price = 1199.9};
  const Product unpriced{.title = "Deri Çanta", .brand = "Lale Moda"};
  const std::string default_template{config::DEFAULT_ALT_TEXT_TEMPLATE};
  const struct {
    // A reference, so the products must be named variables that outlive the table.
    const Product& product;
    std::string template_text;
    std::string expected;
  } cases[] = {
      {bag, default_template, "Lale Moda Deri Çanta, 899,90 TL"},
      // No price: no lone comma at the end.
      {unpriced, default_template, "Lale Moda Deri Çanta"},
      // The discount line's break and the template's own lines fold into spaces.
      {bag, "{discount_line}{title}\n\n  {category}  ({discount})", "🔥 %25 indirim! Deri Çanta Çanta (%25)"},
      {bag, "{brand} {hashtags}", "Lale Moda #trendyol #lalemoda"},
      {bag, "", ""},
      {unpriced, ", {price} ", ""},
  };
  for (const auto& c : cases) {
    // One automatic tag is allowed, which is why the brand follows #trendyol and the category does
    // not.
    EXPECT_EQ(build_alt_text(c.product, c.template_text, "#trendyol", 1), c.expected) << c.template_text;
  }
}

TEST(BuildAltText, IsCutToAThousandCharactersBetweenTwoOfThem) {
  const Product p{.title = repeat("ş", 1200)};
  const std::string alt = build_alt_text(p, "{title}");
  EXPECT_EQ(text::length(alt), MAX_ALT_TEXT);
  // Cut without an ellipsis, unlike a caption.
  EXPECT_EQ(alt, repeat("ş", 1000));
}

TEST(CountHashtags, HashFollowedByWordCharacters) {
  // What stands before the # does not matter, so a#b counts. Letters of other scripts and the
  // underscore are word characters, while an emoji or an invalid byte is not.
  const struct {
    const char* caption;
    std::size_t expected;
  } cases[] = {
      {"#a#b", 2},     {"# a", 0},  {"#alışveriş", 1}, {"", 0},      {"#_", 1},         {"##a", 1},
      {"#123 #x1", 2}, {"a#b", 1},  {"#ş", 1},         {"#🔥 #", 0}, {"#\xFF" "a", 0}, {"#日本 #Ω", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_hashtags(c.caption), c.expected) << c.caption;
  }
}

TEST(ValidateCaption, LimitsAndMessages) {
  std::string tags;
  for (int i = 0; i < 30; ++i) {
    tags += "#t" + std::to_string(i) + " ";
  }
  // The tags take 10 * 4 + 20 * 5 = 140 characters, and 2,060 emoji fill the rest.
  const std::string at_limit = tags + repeat("\U0001F525", MAX_CAPTION - text::length(tags));
  ASSERT_EQ(text::length(at_limit), MAX_CAPTION);
  EXPECT_TRUE(validate_caption(at_limit).empty());

  EXPECT_THAT(validate_caption(at_limit + "x"), ElementsAre("Açıklama 2201 karakter; sınır 2200."));
  EXPECT_THAT(validate_caption(tags + "#fazla"), ElementsAre("31 hashtag var; Instagram en fazla 30 kabul eder."));
  EXPECT_THAT(validate_caption(at_limit + "#x"),
              ElementsAre("Açıklama 2202 karakter; sınır 2200.", "31 hashtag var; Instagram en fazla 30 kabul eder."));
  EXPECT_TRUE(validate_caption("").empty());
}

TEST(Shorten, PlainSingleLine) {
  // A tag runs from its first opening bracket to the next closing one and turns into a space; in
  // the doubled case the last closing bracket is left over.
  const struct {
    const char* text;
    std::size_t limit;
    const char* expected;
  } cases[] = {
      {"<b>Kalın</b>  yazı\n\nikinci\tsatır ", 300, "Kalın yazı ikinci satır"},
      {"x<br/>y", 300, "x y"},
      {"a<b\nc>d", 300, "a d"},    // a tag may span lines
      {"a < b", 300, "a < b"},     // no closing bracket: not a tag
      {"a <> b", 300, "a <> b"},   // nothing inside: not a tag
      {"<<b>>", 300, ">"},
      {"abcdef", 5, "abcd…"},
      {"abc def", 5, "abc…"},      // white space before the cut is dropped
      {"abcde", 5, "abcde"},
      {"çşğüöı", 4, "çşğ…"},
      {"abc", 0, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::shorten(c.text, c.limit), c.expected) << c.text;
  }
  const std::string description = repeat("<p>Uzun açıklama satırı</p>\n", 100);
  const std::string line = detail::shorten(description, 300);
  // May be shorter than 300, because white space before the cut is dropped.
  EXPECT_LE(text::length(line), 300u);
  EXPECT_THAT(line, ::testing::EndsWith("…"));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('<'), std::string::npos);
}

// The order is part of the behaviour: a value can only bring in placeholders that stand later in
// this list.
TEST(Placeholders, OrderOfReplacement) {
  EXPECT_THAT(PLACEHOLDERS, ElementsAre("{title}", "{brand}", "{category}", "{price}", "{list_price}", "{discount}",
                                        "{discount_line}", "{url}", "{barcode}", "{stock}", "{description}",
                                        "{hashtags}"));
  EXPECT_EQ(MAX_CAPTION, 2200u);
  EXPECT_EQ(MAX_HASHTAGS, 30u);
}

}  // namespace
}  // namespace vtrv::content

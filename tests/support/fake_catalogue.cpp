/*
 * Makes up a shop catalogue from a seed and serves its photos and product pages from two loopback
 * HTTP servers. The catalogue's constructor writes the product records and fills two lookup
 * tables, from photo path to drawing and from page path to record, which the image server and the
 * storefront then answer from. fetch and page_download give out download functions that take the
 * public addresses written in the records, refuse others, and send the request to the loopback
 * server instead. Each server has its own mutex_ for what tests change or read while requests are
 * running.
 */
#include "tests/support/fake_catalogue.hpp"

#include "app/net/safe_http.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vtrv::test {
namespace {

using nlohmann::json;

// A small deterministic generator: the same seed gives the same catalogue.
class Random {
public:
  // A xorshift state of 0 would stay 0 for ever, so the lowest bit is set. Seeds 2 and 3 therefore
  // give the same sequence.
  explicit Random(std::uint32_t seed) : state_(seed | 1u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // For n of 0 no number is drawn, so the sequence does not move on.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
  // 0 never holds; 100 or more always does.
  bool percent(unsigned p) { return next() % 100 < p; }
  // From 0 to 0.999999, in steps of a millionth; 1 is not reached.
  double unit() { return (next() % 1'000'000) / 1'000'000.0; }
  // The list must not be empty. The constructor tests for that with genders, the one list in
  // kinds() that can be.
  template <class T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
  std::uint32_t state_;
};

// The name goes into titles and attributes, the code into stockCode and the rgb into the photo, so
// a product's text and its pictures agree.
struct Colour {
  const char* name;
  const char* code;
  Rgb rgb;
};

// Kind::colours refers to these by position: add new ones at the end, or the existing kinds change
// colour.
const std::vector<Colour> COLOURS = {
    {"Siyah", "SYH", {34, 34, 38}},     {"Beyaz", "BYZ", {238, 238, 234}},  {"Bej", "BEJ", {210, 190, 158}},
    {"Lacivert", "LCV", {33, 46, 86}},  {"Kırmızı", "KRM", {178, 34, 40}},  {"Yeşil", "YSL", {48, 108, 70}},
    {"Haki", "HAK", {112, 110, 72}},    {"Pembe", "PMB", {228, 146, 168}},  {"Mavi", "MAV", {62, 112, 182}},
    {"Kahverengi", "KHV", {112, 74, 46}}, {"Gri", "GRI", {138, 140, 144}},  {"Hardal", "HRD", {204, 156, 40}},
    {"Bordo", "BRD", {112, 26, 40}},    {"Ekru", "EKR", {232, 224, 204}},
};

// The choices from which the constructor puts together products of one sort. The lists are drawn
// from at random, and the price range bounds the base price before it is rounded.
struct Kind {
  Shape shape;
  const char* category;
  int pim_category;
  const char* code;
  const char* noun;
  std::vector<const char*> styles;
  // Empty for goods without a gender: the title then leaves it out and the record says "Unisex".
  std::vector<const char*> genders;
  double min_price;
  double max_price;
  std::vector<const char*> brands;
  // Needs at least three different entries, since a model may ask for three distinct colours and
  // the constructor draws until it has them.
  std::vector<std::size_t> colours;  // indexes into COLOURS
  bool colour_in_title = true;
  std::vector<const char*> materials;
};

const std::vector<Kind>& kinds() {
  // Picked by position, so adding, removing or reordering entries changes what a given seed
  // produces.
  static const std::vector<Kind> list = {
      {Shape::tshirt, "Tişört", 597, "TST", "Tişört",
       {"Basic", "Oversize", "Bisiklet Yaka", "Baskılı", "Slim Fit", "Polo Yaka"},
       {"Kadın", "Erkek", "Unisex"}, 149.9, 599.9,
       {"Ege Pamuk", "Poyraz", "Linora", "Bade"}, {0, 1, 2, 3, 5, 8, 10, 13},
       true, {"%100 pamuk", "%95 pamuk, %5 elastan", "organik pamuk"}},
      {Shape::shirt, "Gömlek", 604, "GML", "Gömlek",
       {"Keten Karışımlı", "Oversize", "Poplin", "Çizgili", "Uzun Kollu", "Slim Fit"},
       {"Kadın", "Erkek"}, 399.9, 1299.9,
       {"Linora", "Lale", "Nazende", "Poyraz"}, {1, 2, 3, 8, 13, 6},
       true, {"%55 keten, %45 viskon", "%100 pamuk poplin", "%70 pamuk, %30 polyester"}},
      {Shape::sweater, "Kazak", 1120, "KZK", "Kazak",
       {"Triko", "Balıkçı Yaka", "Yün Karışımlı", "Örgü Desenli", "V Yaka"},
       {"Kadın", "Erkek"}, 349.9, 1499.9,
       {"Nazende", "Bade", "Ege Pamuk"}, {2, 13, 12, 6, 10, 11, 3},
       true, {"%30 yün, %70 akrilik", "%100 akrilik", "%50 pamuk, %50 akrilik"}},
      {Shape::dress, "Elbise", 56, "ELB", "Elbise",
       {"Çiçek Desenli", "Saten", "Midi Boy", "Askılı", "Kruvaze", "Keten"},
       {"Kadın"}, 449.9, 1899.9,
       {"Lale", "Nazende", "Linora"}, {0, 4, 7, 5, 3, 13, 12},
       true, {"%100 viskon", "%100 polyester saten", "%100 keten"}},
      {Shape::trousers, "Pantolon", 70, "PNT", "Pantolon",
       {"Yüksek Bel", "Palazzo", "Kumaş", "Kargo", "Jogger", "Wide Leg"},
       {"Kadın", "Erkek"}, 399.9, 1199.9,
       {"Poyraz", "Linora", "Bade"}, {0, 3, 2, 6, 10, 13},
       true, {"%98 pamuk, %2 elastan", "%65 polyester, %35 viskon", "%100 keten"}},
      {Shape::sneaker, "Spor Ayakkabı", 109, "SPA", "Spor Ayakkabı",
       {"Günlük", "Hafif Tabanlı", "Koşu", "Deri", "Süet Detaylı"},
       {"Kadın", "Erkek", "Unisex"}, 799.9, 3499.9,
       {"Atlas Spor", "Kuzey Deri", "Poyraz"}, {1, 0, 3, 10, 4, 8},
       true, {"suni deri ve file", "hakiki deri", "süet ve tekstil"}},
      {Shape::boot, "Bot", 1025, "BOT", "Bot",
       {"Süet", "Hakiki Deri", "Fermuarlı", "Kalın Tabanlı", "Chelsea"},
       {"Kadın", "Erkek"}, 1199.9, 4299.9,
       {"Kuzey Deri", "Lale", "Atlas Spor"}, {0, 9, 2, 12, 6},
       true, {"hakiki süet", "hakiki deri", "suni deri"}},
      {Shape::bag, "Omuz Çantası", 1201, "CNT", "Omuz Çantası",
       {"Deri Görünümlü", "Hasır", "Büyük Boy", "Zincir Askılı", "Mini"},
       {"Kadın"}, 299.9, 2499.9,
       {"Ada Çanta", "Kuzey Deri", "Lale"}, {0, 9, 2, 4, 12, 13, 7},
       true, {"suni deri", "hakiki deri", "doğal hasır"}},
      {Shape::watch, "Kol Saati", 1134, "SAT", "Kol Saati",
       {"Deri Kordonlu", "Çelik Görünümlü", "Minimal", "Kronograf Görünümlü"},
       {"Kadın", "Erkek", "Unisex"}, 899.9, 5999.9,
       {"Zamanda", "Sedir"}, {0, 9, 3, 12, 2},
       true, {"paslanmaz çelik kasa, deri kordon", "mineral cam, deri kordon"}},
      {Shape::mug, "Kupa", 3012, "KUP", "Kupa 350 ml",
       {"Seramik", "El Yapımı", "Porselen", "Mat Sırlı"},
       {}, 89.9, 349.9,
       {"Safran Home", "Kırlangıç"}, {1, 5, 8, 11, 7, 0, 13},
       true, {"seramik", "porselen", "el yapımı seramik"}},
      {Shape::perfume, "Parfüm", 1356, "PRF", "Eau de Parfüm 100 ml",
       {"Çiçeksi", "Odunsu", "Ferah", "Oryantal", "Baharatlı"},
       {"Kadın", "Erkek", "Unisex"}, 499.9, 2999.9,
       {"Misk ve Amber", "Nehir"}, {7, 11, 2, 12, 8},
       false, {"çiçeksi ve meyveli notalar", "odunsu ve amber notalar", "narenciye ve misk notaları"}},
      {Shape::hat, "Şapka", 1302, "SPK", "Şapka",
       {"Beyzbol", "Nakışlı", "Kot", "Pamuklu", "Ayarlanabilir"},
       {"Unisex", "Kadın", "Erkek"}, 149.9, 499.9,
       {"Atlas Spor", "Poyraz", "Ege Pamuk"}, {0, 1, 3, 2, 6, 4},
       true, {"%100 pamuk", "pamuklu gabardin", "denim"}},
  };
  return list;
}

const std::vector<const char*> CARE = {
    "30 derecede makinede yıkanabilir.", "Ters yüz edilerek ütülenmelidir.",
    "Kuru temizleme önerilir.", "Nemli bezle silinerek temizlenebilir.", "Doğrudan güneş ışığından koruyun.",
};
const std::vector<const char*> DETAIL = {
    "Modelin üzerindeki ürün M bedendir.", "Günlük kullanıma uygundur.", "Kutusunda, faturalı gönderilir.",
    "Hediye paketi seçeneği vardır.", "Stoktan aynı gün kargoya verilir.",
};

// A lower-case ASCII slug, as the marketplace writes its links.
std::string slug(std::string_view text) {
  // These letters take two bytes each in UTF-8, so they are matched as sequences before the text
  // is looked at byte by byte. "Kırmızı Tişört" becomes "kirmizi-tisort".
  static const std::vector<std::pair<std::string_view, char>> letters = {
      {"ç", 'c'}, {"Ç", 'c'}, {"ğ", 'g'}, {"Ğ", 'g'}, {"ı", 'i'}, {"İ", 'i'},
      {"ö", 'o'}, {"Ö", 'o'}, {"ş", 's'}, {"Ş", 's'}, {"ü", 'u'}, {"Ü", 'u'},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : letters) {
      if (text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (replaced) {
      continue;
    }
    const char c = text[i++];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!out.empty() && out.back() != '-') {
      // A run of other characters gives one hyphen, and none at the start: "%100 pamuk" becomes
      // "100-pamuk".
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') {
    out.pop_back();
  }
  return out;
}

// A valid EAN-13 in the range given to Turkey.
std::string barcode(std::uint64_t serial) {
  char digits[16];
  // The modulo keeps the serial to nine digits, so the text is exactly the twelve that the check
  // digit is worked out from.
  std::snprintf(digits, sizeof digits, "868%09llu", static_cast<unsigned long long>(serial % 1'000'000'000ULL));
  int sum = 0;
  for (int i = 0; i < 12; ++i) {
    sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  // Weights 1 and 3 alternate from the left. Serial 7003 gives 868000007003 with the sum 8 + 18 +
  // 8 + 7 + 9 = 50; 10 - 0 is 10, which the outer modulo turns into the check digit 0.
  return std::string(digits, 12) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string hex(Random& random, int length) {
  static const char* DIGITS = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    out += DIGITS[random.below(16)];
  }
  return out;
}

// Goes through slug so that Turkish letters turn into ASCII ones first: "Kırlangıç" cut to 3 gives
// "KIR". Digits and hyphens are passed over, and a text with too few letters gives a shorter
// result.
std::string upper_ascii(std::string_view text, std::size_t length) {
  std::string out;
  for (char c : slug(text)) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (out.size() == length) {
      break;
    }
  }
  return out;
}

// A price as sellers set them: a round figure less ten kuruş (899,90).
double shop_price(double value) { return std::max(9.9, std::floor(value / 10.0) * 10.0 + 9.9); }

std::string join_title(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Skipped so that a missing gender or colour leaves no double or leading space.
    if (part.empty()) {
      continue;
    }
    if (!out.empty()) {
      out += ' ';
    }
    out += part;
  }
  return out;
}

std::string number_text(double value) {
  char text[32];
  // Two decimals in every case: 899.9 is written "899.90".
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Covers element text and double-quoted attributes, the two places where page() puts such
      // text; single quotes pass unchanged.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The public address every fake host name resolves to.
std::optional<std::vector<safe_http::IpAddress>> public_address(const std::string&, int) {
  return std::vector{*safe_http::IpAddress::parse("93.184.216.34")};
}

// A GET function that sends addresses below `origin` to the loopback server
// instead (its port is read at each call: the server may start later).
safe_http::GetFunction redirected_get(std::string origin, const FakeServer* server) {
  // Keeps only a pointer to the server, which must therefore outlive the returned function.
  return [origin = std::move(origin), server](const std::string& url, const safe_http::GetOptions& options) {
    // rfind from position 0 tests for a prefix. Throwing on other addresses keeps a test from
    // reaching the real network unnoticed.
    if (url.rfind(origin, 0) != 0) {
      throw std::runtime_error("unexpected address " + url);
    }
    return safe_http::detail::loopback_get(server->origin() + url.substr(origin.size()), options);
  };
}

}  // namespace

// --- The catalogue -----------------------------------------------------------

FakeCatalogue::FakeCatalogue(CatalogueOptions options) : options_(std::move(options)) {
  // One generator feeds the whole catalogue, so a draw added, removed or skipped here changes
  // every product after it for the same seed.
  Random random(options_.seed);
  const auto& all_kinds = kinds();
  std::size_t model = 0;
  records_.reserve(options_.count);
  while (records_.size() < options_.count) {
    const Kind& kind = all_kinds[random.below(all_kinds.size())];
    const std::string brand = random.pick(kind.brands);
    const std::string gender = kind.genders.empty() ? std::string() : random.pick(kind.genders);
    std::string style = random.pick(kind.styles);
    // The second draw may repeat the first style; the title then has it once, so a little under 30
    // percent carry two.
    if (random.percent(30)) {
      const std::string second = random.pick(kind.styles);
      if (second != style) {
        style += " " + second;
      }
    }
    const std::string material = random.pick(kind.materials);
    // Drawn once per model, so its colours share one list price and one discount.
    const double list_base = kind.min_price + (kind.max_price - kind.min_price) * random.unit();
    // Either no discount or 10 to 50 percent, as below(41) gives 0 to 40.
    const int discount = random.percent(45) ? 10 + static_cast<int>(random.below(41)) : 0;
    // The first model of "Ege Pamuk" T-shirts would be "EGE-TST-2025-1000". All colours of a model
    // carry this id, which ties them together as variants.
    const std::string main_id = upper_ascii(brand, 3) + "-" + kind.code + "-" + std::to_string(2025) + "-" +
                                std::to_string(1000 + model);
    const std::size_t colour_count = 1 + random.below(3);
    std::vector<std::size_t> colours;
    // A colour drawn twice is thrown away and drawn again, so the model gets exactly colour_count
    // different ones.
    while (colours.size() < colour_count) {
      const std::size_t c = random.pick(kind.colours);
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) {
        colours.push_back(c);
      }
    }
    for (std::size_t c : colours) {
      // The limit can fall in the middle of a model, which then ends with fewer colours than were
      // drawn for it.
      if (records_.size() == options_.count) {
        break;
      }
      const std::size_t i = records_.size();
      const Colour& colour = COLOURS[c];
      const std::string title = join_title(
          {gender, style, kind.noun, kind.colour_in_title ? std::string(colour.name) : std::string()});
      // shop_price brings the base to the ten it lies in, plus 9.90: 437.20 becomes 439.90.
      const double list_price = shop_price(list_base);
      // Taking off 10 first makes up for the 9.90 that shop_price adds, so the result stays below
      // the exact reduced price. 439.90 less 20 percent is 351.92; 341.92 is then set as 349.90.
      const double sale_price = discount > 0 ? shop_price(list_price * (100 - discount) / 100.0 - 10) : list_price;
      // Unique within a catalogue, since i is: 845000000, 845000013, 845000026 and so on.
      const long long content_id = 845'000'000LL + static_cast<long long>(i) * 13;
      // Seeds next to each other are 1000 serials apart, so their barcodes differ as long as
      // neither catalogue has more than 1000 records.
      const std::string code = barcode(options_.seed * 1000ULL + i);

      json images = json::array();
      // With imageless_every at 10, records 9, 19, 29 have no pictures; 0 turns this off. Such a
      // record also skips the draws below, so the setting changes the products that follow it too.
      const bool imageless = options_.imageless_every > 0 && i % options_.imageless_every == options_.imageless_every - 1;
      if (!imageless) {
        // Eight percent get five photos, the others one to four.
        const std::size_t count = random.percent(8) ? 5 : 1 + random.below(4);
        const std::string folder = "/prod/QC/2025" + std::to_string(1001 + random.below(28) + 100 * random.below(3)) +
                                   "/" + std::to_string(8 + random.below(12)) + "/" + hex(random, 8) + "-" +
                                   hex(random, 4) + "-" + hex(random, 4) + "-" + hex(random, 4) + "-" +
                                   hex(random, 12) + "/";
        for (std::size_t k = 0; k < count; ++k) {
          const std::string path =
              "/ty" + std::to_string(1500 + random.below(400)) + folder + std::to_string(k + 1) + "_org_zoom.jpg";
          // Stored under the path alone, which is what the image server gets to see, while the
          // record holds the full public address. Photos of one product share shape and colour and
          // differ in view and grain.
          photos_[path] = PhotoSpec{.shape = kind.shape,
                                    .colour = colour.rgb,
                                    .view = static_cast<int>(k),
                                    .grain_seed = random.next()};
          images.push_back({{"url", options_.cdn_origin + path}});
        }
      }

      std::string description = "<p>" + std::string(1, static_cast<char>(std::toupper(material[0]))) +
                                material.substr(1) + ". " + random.pick(DETAIL) + " " + random.pick(CARE) + "</p>";
      // Built by appending: GCC 12 misreports `"/" + std::string` at -O3 (-Wrestrict).
      std::string page_path = "/";
      // Gives, for instance, "/ege-pamuk/kadin-basic-tisort-siyah-p-845000000". The content id at
      // the end keeps two products with the same title apart.
      page_path += slug(brand);
      page_path += "/";
      page_path += slug(title);
      page_path += "-p-";
      page_path += std::to_string(content_id);
      pages_[page_path] = i;
      // Twelve percent are out of stock. onSale below and the availability on the product page
      // both follow from this number.
      const long long quantity = random.percent(12) ? 0 : 1 + static_cast<long long>(random.below(150));
      // stockCode is cut from main_id at the first hyphen from position 4 on, which relies on the
      // brand part being three letters: "EGE-TST-2025-1000" in "SYH" gives "EGE-TST-SYH-1000".
      // "approved" counts as imageless_every does: every n-th record is false, and 0 approves them
      // all.
      records_.push_back({
          {"id", hex(random, 32)},
          {"approved", options_.unapproved_every == 0 || i % options_.unapproved_every != options_.unapproved_every - 1},
          {"archived", false},
          {"onSale", quantity > 0},
          {"locked", false},
          {"blacklisted", false},
          {"rejected", false},
          {"productCode", content_id},
          {"productContentId", content_id},
          {"supplierId", 612345},
          {"gender", gender.empty() ? "Unisex" : gender},
          {"brand", brand},
          {"brandId", 2'045'000 + static_cast<int>(brand.size() * 37 + static_cast<unsigned char>(brand[0]))},
          {"barcode", code},
          {"title", title},
          {"categoryName", kind.category},
          {"pimCategoryId", kind.pim_category},
          {"productMainId", main_id},
          {"description", description},
          {"stockUnitType", "Adet"},
          {"quantity", quantity},
          {"listPrice", list_price},
          {"salePrice", sale_price},
          {"vatRate", 20},
          {"dimensionalWeight", 1},
          {"stockCode", main_id.substr(0, main_id.find('-', 4)) + "-" + colour.code + "-" + std::to_string(1000 + model)},
          {"images", images},
          {"attributes", json::array({{{"attributeId", 47}, {"attributeName", "Renk"}, {"attributeValue", colour.name}}})},
          {"productUrl", std::string(STOREFRONT_ORIGIN) + page_path + "?merchantId=612345"},
          {"hasActiveCampaign", discount > 0},
          {"version", 2},
          {"color", colour.name},
      });
    }
    // Moves on per model, not per record, so the colours of a model share the number in their
    // codes.
    ++model;
  }
}

std::vector<models::Product> FakeCatalogue::products(bool approved_only) const {
  std::vector<models::Product> out;
  out.reserve(records_.size());
  for (const auto& record : records_) {
    if (!approved_only || record["approved"].get<bool>()) {
      out.push_back(models::from_api(record, options_.cdn_origin));
    }
  }
  return out;
}

const PhotoSpec* FakeCatalogue::photo(std::string_view path) const {
  // An unknown path gives null. The pointer leads into photos_, which is filled in the constructor
  // and not changed by the other methods here, so it holds as long as the catalogue does.
  const auto found = photos_.find(std::string(path));
  return found == photos_.end() ? nullptr : &found->second;
}

std::string FakeCatalogue::page_url(std::size_t index) const {
  // An index past the last record throws, as at() checks it. The query with the merchant id is cut
  // off, which leaves the form pages_ is keyed by, with the origin in front.
  const std::string url = records_.at(index).at("productUrl").get<std::string>();
  return url.substr(0, url.find('?'));
}

std::optional<std::string> FakeCatalogue::page(std::string_view path, std::optional<double> sale_price) const {
  // The query is ignored, so the productUrl of a record and its page_url lead to the same page.
  const auto found = pages_.find(std::string(path.substr(0, path.find('?'))));
  if (found == pages_.end()) {
    return std::nullopt;
  }
  // The reads with [] below need every key to be there, as a constant json object does not add
  // missing ones; the constructor writes them all.
  const json& r = records_[found->second];
  const std::string name = r["brand"].get<std::string>() + " " + r["title"].get<std::string>();
  json image = json::array();
  for (const auto& entry : r["images"]) {
    image.push_back(entry["url"]);
  }
  // The product as schema.org JSON-LD. A given sale_price replaces the record's own for this page
  // alone, and the price is written as text with two decimals.
  const json node = {
      {"@context", "https://schema.org"},
      {"@type", "Product"},
      {"@id", page_url(found->second)},
      {"name", name},
      {"image", image},
      {"description", "Ürün açıklaması: " + r["title"].get<std::string>()},
      {"sku", std::to_string(r["productContentId"].get<long long>())},
      {"brand", {{"@type", "Brand"}, {"name", r["brand"]}}},
      {"category", r["categoryName"]},
      {"offers",
       {{"@type", "Offer"},
        {"url", page_url(found->second)},
        {"price", number_text(sale_price.value_or(r["salePrice"].get<double>()))},
        {"priceCurrency", "TRY"},
        {"availability",
         r["quantity"].get<long long>() > 0 ? "https://schema.org/InStock" : "https://schema.org/OutOfStock"}}},
  };
  std::string html = "<!DOCTYPE html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>" + escape_html(name) +
                     " Fiyatı, Yorumları</title>\n";
  html += "<meta property=\"og:title\" content=\"" + escape_html(name) + "\">\n";
  // Products without photos get no og:image tag, and an empty "image" list in the JSON.
  if (!image.empty()) {
    html += "<meta property=\"og:image\" content=\"" + escape_html(image[0].get<std::string>()) + "\">\n";
  }
  // Not passed through escape_html: entities are not decoded inside a script element, so "&quot;"
  // would break the JSON.
  html += "<script type=\"application/ld+json\">" + node.dump() + "</script>\n";
  html += "</head><body><div id=\"product-detail-app\"><h1>" + escape_html(name) + "</h1></div></body></html>\n";
  return html;
}

// --- The image CDN -------------------------------------------------------------

FakeImageCdn::FakeImageCdn(const FakeCatalogue& catalogue) : catalogue_(catalogue) {
  auto& s = server_.server();
  // Without this, small writes could be held back by the network stack and add delays on top of
  // those serve makes on purpose.
  s.set_tcp_nodelay(true);
  // Matches every path; serve sorts out what is a photo, a resized photo or an error.
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

// Stopped before the members are destroyed, since request handlers still running use them.
FakeImageCdn::~FakeImageCdn() { server_.stop(); }

// Takes the photo's own path, without origin or resize prefix, and so refuses that photo in every
// size.
void FakeImageCdn::fail_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  failing_.insert(path);
}

CdnCounts FakeImageCdn::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<std::string> FakeImageCdn::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void FakeImageCdn::reset_counts() {
  std::lock_guard lock(mutex_);
  // Clears the tallies alone: drawn pictures stay cached and failing paths keep failing.
  counts_ = {};
  requested_.clear();
}

// Splits a request target into the photo's path and the box it is to fit.
// "/mnresize/400/-/ty1500/a.jpg" gives "/ty1500/a.jpg" with the box 400 by 0, where 0 stands for a
// side left open by "-". Without the prefix there is no box, and a malformed one gives nothing.
std::optional<FakeImageCdn::Target> FakeImageCdn::parse_target(std::string_view target) {
  target = target.substr(0, target.find('?'));
  constexpr std::string_view PREFIX = "/mnresize/";
  if (target.substr(0, PREFIX.size()) != PREFIX) {
    return Target{std::string(target), std::nullopt};
  }
  std::string_view rest = target.substr(PREFIX.size());
  int box[2] = {0, 0};
  for (int& side : box) {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) {
      return std::nullopt;
    }
    const std::string_view value = rest.substr(0, slash);
    if (value != "-") {
      try {
        // Text without a leading number and numbers too large for an int both throw, and both make
        // the target invalid.
        side = std::stoi(std::string(value));
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (side <= 0 || side > 4000) {
        return std::nullopt;
      }
    }
    rest = rest.substr(slash);
    rest.remove_prefix(1);
  }
  // The loop took off the slash after the second side; it is put back because the catalogue's
  // photo paths start with one.
  return Target{"/" + std::string(rest), std::pair{box[0], box[1]}};
}

// Draws a photo at the size asked for, or takes it from drawn_ when that was done before. Gives
// nothing for a path the catalogue does not know. Takes mutex_ itself, so callers must not hold
// it.
std::optional<std::string> FakeImageCdn::picture(const Target& target) {
  const PhotoSpec* spec = catalogue_.photo(target.path);
  if (spec == nullptr) {
    return std::nullopt;
  }
  int width = PHOTO_WIDTH;
  int height = PHOTO_HEIGHT;
  if (target.variant) {
    // Fitted inside the box, never enlarged.
    const auto [w, h] = *target.variant;
    // Starting at 1 is what rules out enlarging. The smaller of the two ratios wins, so both sides
    // fit and the proportions stay; a side of 0 sets no limit.
    double scale = 1.0;
    if (w > 0) {
      scale = std::min(scale, static_cast<double>(w) / PHOTO_WIDTH);
    }
    if (h > 0) {
      scale = std::min(scale, static_cast<double>(h) / PHOTO_HEIGHT);
    }
    // A very narrow box could round a side down to 0, which is no picture, hence at least one
    // pixel.
    width = std::max(1, static_cast<int>(std::lround(PHOTO_WIDTH * scale)));
    height = std::max(1, static_cast<int>(std::lround(PHOTO_HEIGHT * scale)));
  }
  const std::string key = target.path + "|" + std::to_string(width) + "x" + std::to_string(height);
  {
    std::lock_guard lock(mutex_);
    if (const auto found = drawn_.find(key); found != drawn_.end()) {
      return found->second;
    }
  }
  // Small variants are saved at a lower quality, as CDNs do.
  std::string jpeg = draw_photo_jpeg(*spec, width, height, target.variant ? 80 : 90);
  // The lock was let go while drawing, so others are not held up. If two threads drew the same
  // picture, emplace keeps the first and both return that one.
  std::lock_guard lock(mutex_);
  return drawn_.emplace(key, std::move(jpeg)).first->second;
}

// Draws the pictures ahead of time, so that later requests are not slowed by it. Addresses outside
// the CDN and targets that cannot be parsed are passed over; the tallies do not change.
void FakeImageCdn::prepare(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (url.rfind(catalogue_.cdn_origin(), 0) != 0) {
      continue;
    }
    if (const auto target = parse_target(url.substr(catalogue_.cdn_origin().size()))) {
      picture(*target);
    }
  }
}

void FakeImageCdn::serve(const httplib::Request& req, httplib::Response& res) {
  // Slept before any lock is taken, so parallel requests wait side by side and not one after
  // another.
  if (const auto wait = latency_.load(); wait.count() > 0) {
    std::this_thread::sleep_for(wait);
  }
  const auto target = parse_target(req.target);
  // fail_variants_ refuses every resized picture while the full ones are still served.
  bool refused = !target || (target->variant && fail_variants_);
  if (target && !refused) {
    std::lock_guard lock(mutex_);
    refused = failing_.count(target->path) > 0;
  }
  // `refused` is true whenever there is no target, so *target is read only when it holds one. The
  // lock from the step above is released by now, as picture locks mutex_ again.
  std::optional<std::string> body = refused ? std::nullopt : picture(*target);
  // The time the body would take at `rate` bytes a second: 50,000 bytes at 1,000,000 make 50,000
  // microseconds, or 50 ms. Each request waits by itself, so parallel ones do not share the rate.
  if (const std::size_t rate = bandwidth_.load(); body && rate > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(body->size() * 1'000'000 / rate));
  }
  // Tallied after the waits, so a request shows up in counts() only when its answer is about to go
  // out.
  std::lock_guard lock(mutex_);
  requested_.push_back(req.target);
  ++counts_.requests;
  // A target that could not be parsed is counted as a full request.
  if (target && target->variant) {
    ++counts_.variant_requests;
  } else {
    ++counts_.full_requests;
  }
  if (!body) {
    ++counts_.failed_requests;
    res.status = 404;
    res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
    return;
  }
  // Failed requests have returned by here, so the byte counts cover pictures only.
  counts_.bytes += body->size();
  (target->variant ? counts_.variant_bytes : counts_.full_bytes) += body->size();
  res.set_header("Cache-Control", "public, max-age=31536000");
  res.set_content(std::move(*body), "image/jpeg");
}

content::FetchFunction FakeImageCdn::fetch() const {
  // Holds a pointer to server_, so the function must not be used after this object is gone.
  return [get = redirected_get(catalogue_.cdn_origin(), &server_)](const std::string& url) {
    // Uses the real download code with the limits and headers of `content`; only the transport and
    // the name lookup are replaced.
    return safe_http::download(url, {.get = get,
                                     .max_bytes = content::MAX_DOWNLOAD_BYTES,
                                     .timeout = std::chrono::seconds(content::DOWNLOAD_TIMEOUT_SECONDS),
                                     .headers = {{"User-Agent", std::string(content::DOWNLOAD_USER_AGENT)}},
                                     .resolve = public_address});
  };
}

// --- The storefront -------------------------------------------------------------

FakeStorefront::FakeStorefront(const FakeCatalogue& catalogue) : catalogue_(catalogue) {
  server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Counted before the page is looked up, so requests that end in a 404 are included.
    ++requests_;
    std::optional<double> price;
    {
      std::lock_guard lock(mutex_);
      // Looked up without the query, the same form in which set_price stores it.
      if (const auto found = prices_.find(req.target.substr(0, req.target.find('?'))); found != prices_.end()) {
        price = found->second;
      }
    }
    // With no price set, page() falls back to the record's salePrice.
    if (const auto html = catalogue_.page(req.target, price)) {
      res.set_content(*html, "text/html; charset=utf-8");
      return;
    }
    res.status = 404;
    res.set_content("<html><body>Aradığınız sayfa bulunamadı.</body></html>", "text/html; charset=utf-8");
  });
}

FakeStorefront::~FakeStorefront() { server_.stop(); }

void FakeStorefront::set_price(const std::string& page_url, double sale_price) {
  // Expects an address as page_url() gives it: the origin is cut off by its length, without
  // comparing it.
  const std::string path = page_url.substr(STOREFRONT_ORIGIN.size());
  std::lock_guard lock(mutex_);
  // Pages served from now on show this price, while the catalogue's records keep theirs, as when a
  // shop changes a price after the product list was read.
  prices_[path.substr(0, path.find('?'))] = sale_price;
}

trendyol::PageDownloader FakeStorefront::page_download() const {
  return [get = redirected_get(std::string(STOREFRONT_ORIGIN), &server_)](
             const std::string& url, const trendyol::PageRequest& request) {
    // Size limit, time-out and headers come from each request, so the caller's own settings are
    // put to use; this object must outlive the returned function.
    return safe_http::download(url, {.get = get,
                                     .max_bytes = request.max_bytes,
                                     .timeout = request.timeout,
                                     .headers = request.headers,
                                     .trendyol = request.trendyol,
                                     .resolve = public_address});
  };
}

}  // namespace vtrv::test

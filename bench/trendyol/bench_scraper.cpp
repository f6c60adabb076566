// Reading a product page runs once per pasted link, on pages of about 1.5 MB
// (long inline scripts, markup, a large embedded state); the target is under
// 20 ms for such a page.
#include "app/trendyol/scraper.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using vtrv::trendyol::parse_product_page;

// Passed with each page, the junk one included. The number at its end, 845120337, also occurs in
// both kinds of filler, so the page text holds it outside the product state too.
constexpr const char* LINK = "https://www.trendyol.com/linora/kadin-keten-karisimli-oversize-gomlek-bej-p-845120337";
constexpr std::size_t PAGE_SIZE = 1'500'000;

// Binary mode keeps the bytes as stored. A missing file throws while pages() is being built,
// before run() enters its try block, so it cannot pass for a ScrapeError.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VITROVA_TEST_DATA) + "/pages/" + name, std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing fixture " + name);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Between `begin` and `end` of `text` (markers included).
std::string between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  // The search for `end` starts at `from`, so closing markers earlier in the text are skipped. If
  // `begin` was not found, this search starts at npos and fails as well, and the check below
  // catches both.
  const std::size_t to = text.find(end, from);
  if (from == std::string::npos || to == std::string::npos) {
    throw std::runtime_error("fixture lacks " + begin);
  }
  // The length counts the end marker: with `begin` at 10 and a 9-character "</script>" at 50, 49
  // characters are copied, 10 to 58.
  return text.substr(from, to + end.size() - from);
}

// Minified script as the storefront bundles it: braces, strings with escaped
// quotes, comparisons with "<", no "</script>" inside.
std::string script_filler(std::size_t bytes, std::mt19937& random) {
  static const char* const pieces[] = {
      "function(e,t,n){\"use strict\";var r=n(4271),o=n.n(r);",
      "if(e.length<t){return o()(e,{key:\"pdp-\"+t,value:'a\\'b'})}",
      "window.dataLayer=window.dataLayer||[];dataLayer.push({event:\"pdp_view\",ecommerce:{detail:{products:[{id:\"845120337\"}]}}});",
      "for(var i=0;i<a.length;i++){s+=a[i]<<2|0;}",
      "e.exports={name:\"ProductDetail\",props:{\"__experiment\":\"B\"},render:function(){return this.$el}};",
      "var u=/[\\u0300-\\u036f]/g,c=\"&amp;&lt;&gt;\".replace(u,\"\");",
  };
  std::string out;
  // Filling stops with the first piece that reaches `bytes`, so the result overshoots by less than
  // one piece. The spare 256 bytes cover that without a reallocation.
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    // The raw generator output is used because the standard fixes the mt19937 sequence, while the
    // results of its distributions may differ between libraries.
    out += pieces[random() % std::size(pieces)];
  }
  return out;
}

// Storefront markup: nested blocks, attributes with quotes, Turkish text with
// character references.
std::string markup_filler(std::size_t bytes, std::mt19937& random) {
  static const char* const pieces[] = {
      "<div class=\"product-card\" data-id=\"845120337\" data-track='{\"list\":\"reco\"}'><a href=\"/linora/kadin-gomlek-p-1\">",
      "<img loading=\"lazy\" src=\"https://cdn.dsmcdn.com/mnresize/200/300/ty1602/prod/QC/1_org_zoom.jpg\" alt=\"Gömlek\">",
      "<span class=\"prc-box-dscntd\">899,90 TL</span><span class=\"prc-box-orgnl\">1.299,90 TL</span></a></div>",
      "<p class=\"review\">Kumaşı çok güzel, kalıbı tam &amp; rahat. Tavsiye ederim&nbsp;&#128077;</p>",
      "<li class=\"detail-attr-item\"><span>Materyal</span><b>%55 Keten</b></li>",
      "<svg viewBox=\"0 0 24 24\"><path d=\"M12 2L2 7l10 5 10-5-10-5z\"/></svg>",
  };
  std::string out;
  out.reserve(bytes + 256);
  while (out.size() < bytes) {
    out += pieces[random() % std::size(pieces)];
  }
  return out;
}

// A state object of realistic size: the fixture's product with many variants,
// attributes and other sellers.
std::string large_state(const std::string& state_script) {
  // Starts with a comma because the text is spliced in behind the last member of an existing
  // object. Within the arrays the comma goes before each item but the first, since JSON allows no
  // trailing one.
  std::string extra = ",\"attributes\":[";
  for (int i = 0; i < 400; ++i) {
    extra += i ? "," : "";
    extra += std::string("{\"key\":{\"name\":\"Özellik ") + std::to_string(i) +
             "\",\"id\":" + std::to_string(i) + "},\"value\":{\"name\":\"Değer &amp; açıklama " + std::to_string(i) +
             "\",\"id\":" + std::to_string(1000 + i) + "},\"starred\":false}";
  }
  extra += "],\"otherMerchants\":[";
  for (int i = 0; i < 300; ++i) {
    extra += i ? "," : "";
    extra += std::string("{\"merchant\":{\"id\":") + std::to_string(600000 + i) +
             ",\"name\":\"Satıcı " + std::to_string(i) +
             "\"},\"price\":{\"sellingPrice\":{\"text\":\"919,90 TL\",\"value\":919.9},\"originalPrice\":{\"text\":\"1.299,90 "
             "TL\",\"value\":1299.9}},\"deliveryInformation\":{\"deliveryDate\":\"2 gün içinde\"}}";
  }
  extra += "]";
  // Insert the extra members just before the product node closes ("}};").
  std::string out = state_script;
  // The last "}};" is taken, so a state ending in "1}};" becomes
  // "1,"attributes":[...],"otherMerchants":[...]}};". Without that ending, insert() gets npos and
  // throws std::out_of_range.
  const std::size_t end = out.rfind("}};");
  out.insert(end, extra);
  return out;
}

struct Pages {
  std::string full;       // legacy state, JSON-LD and meta tags
  std::string envoy;      // current embedded state only
  std::string meta_only;  // every tier scans the whole page
  std::string junk;       // 12 MiB of random bytes
};

// Built once, on the first call, and shared by the four benchmarks. Running just one of them still
// builds all four pages.
const Pages& pages() {
  static const Pages p = [] {
    // One generator with a fixed seed feeds all the pages in turn, so runs are comparable.
    // Changing the size or order of one page also changes the filler of those built after it.
    std::mt19937 random(2026);
    const std::string legacy = fixture("initial_state.html");
    const std::string both = fixture("state_and_json_ld.html");
    const std::string head_tags = between(both, "<meta property=\"og:title\"", "</script>");  // meta + JSON-LD
    // Stops at the image tag, ahead of the JSON-LD that head_tags runs on to include.
    const std::string meta_tags = between(both, "<meta property=\"og:title\"", "1_org_zoom.jpg\">");
    const std::string state = large_state(between(legacy, "<script type=\"application/javascript\">", "</script>"));
    const std::string envoy_state = between(fixture("envoy.html"), "<script>window[\"__envoy__SHARED_PROPS\"]", "</script>");

    const auto build = [&](const std::string& head, const std::string& body_state) {
      std::string page = "<!DOCTYPE html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Linora Kadın Keten Gömlek "
                         "Bej Fiyatı, Yorumları - Trendyol</title>" +
                         head;
      // Long inline scripts and markup make up most of a real page.
      const std::size_t filler = PAGE_SIZE > page.size() + body_state.size() ? PAGE_SIZE - page.size() - body_state.size() : 0;
      page += "<script>" + script_filler(filler * 2 / 5, random) + "</script></head><body>";
      page += markup_filler(filler * 2 / 5, random);
      // The state comes after about four fifths of the filler. With 1,000,000 bytes of filler,
      // 400,000 of script and 400,000 of markup precede it, and 100,000 of script follow.
      page += body_state;
      page += "<script>" + script_filler(filler / 10, random) + "</script>";
      // Measured from the page as it now stands, so earlier overshoots do not add up. The 20 bytes
      // leave room for the 14 of the closing tags.
      page += markup_filler(PAGE_SIZE > page.size() + 20 ? PAGE_SIZE - page.size() - 20 : 0, random);
      page += "</body></html>";
      return page;
    };
    Pages out;
    out.full = build(head_tags, state);
    out.envoy = build("", envoy_state);
    out.meta_only = build(meta_tags, "");
    out.junk.reserve(vtrv::trendyol::MAX_PAGE_BYTES);
    while (out.junk.size() < vtrv::trendyol::MAX_PAGE_BYTES) {
      out.junk += static_cast<char>(random() % 256);
    }
    return out;
  }();
  return p;
}

// A ScrapeError is the expected result when `expect_product` is false, so the cost of throwing and
// catching it is part of that time. Other exceptions are not caught here.
void run(benchmark::State& state, const std::string& page, bool expect_product) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(parse_product_page(page, LINK));
      if (!expect_product) {
        state.SkipWithError("junk gave a product");
      }
    } catch (const vtrv::trendyol::ScrapeError&) {
      if (expect_product) {
        state.SkipWithError("no product");
      }
    }
  }
  state.counters["page_bytes"] = static_cast<double>(page.size());
  // Total bytes over all iterations, from which the library reports throughput: 100 rounds of a
  // 1,500,000-byte page count as 150,000,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// The argument pages() is evaluated before run() starts its loop, so building the pages is not
// timed.
void BM_ParsePage_AllTiers(benchmark::State& state) { run(state, pages().full, true); }
void BM_ParsePage_EnvoyState(benchmark::State& state) { run(state, pages().envoy, true); }
void BM_ParsePage_MetaTagsOnly(benchmark::State& state) { run(state, pages().meta_only, true); }
void BM_ParsePage_Junk12MiB(benchmark::State& state) { run(state, pages().junk, false); }

BENCHMARK(BM_ParsePage_AllTiers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePage_EnvoyState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePage_MetaTagsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePage_Junk12MiB)->Unit(benchmark::kMillisecond);

}  // namespace

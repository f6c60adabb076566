// build_caption runs for every compose preview and every post of a batch.
#include "app/config/config.hpp"
#include "app/content/caption.hpp"

#include <benchmark/benchmark.h>

namespace {

using vtrv::models::Product;

// Fills the fields the captions draw on, with a sale price below the list price. The benchmarks
// build it before their loops, so making it is not timed.
Product typical_product() {
  Product p;
  p.title = "Kadın Çiçekli Desenli Midi Boy Viskon Elbise 2024 Yaz Koleksiyonu";
  p.brand = "Lale Moda";
  p.category = "Kadın Elbise";
  p.barcode = "8690000123456";
  p.sale_price = 899.9;
  p.list_price = 1199.9;
  p.quantity = 14;
  p.url = "https://www.trendyol.com/lale-moda/kadin-cicekli-elbise-p-123456789";
  // Six HTML paragraphs, so the description is long and contains markup.
  for (int i = 0; i < 6; ++i) {
    p.description += "<p>Yumuşak dokulu viskon kumaştan üretilmiştir. Makinede 30 derecede yıkanabilir.</p>\n";
  }
  return p;
}

void BM_BuildCaptionDefaultTemplate(benchmark::State& state) {
  const Product p = typical_product();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vtrv::content::build_caption(p, vtrv::config::DEFAULT_CAPTION_TEMPLATE, "#trendyol #indirim #alışveriş", 8));
  }
}
BENCHMARK(BM_BuildCaptionDefaultTemplate)->Unit(benchmark::kMicrosecond);

void BM_BuildCaptionWithDescription(benchmark::State& state) {
  const Product p = typical_product();
  // The default template with the description and stock placeholders added, joined once outside
  // the loop. Comparing this benchmark with the one above shows what those two fields add.
  const std::string tmpl = std::string(vtrv::config::DEFAULT_CAPTION_TEMPLATE) + "\n\n{description}\n\nStok: {stock}";
  for (auto _ : state) {
    benchmark::DoNotOptimize(vtrv::content::build_caption(p, tmpl, "#trendyol #indirim #alışveriş", 8));
  }
}
BENCHMARK(BM_BuildCaptionWithDescription)->Unit(benchmark::kMicrosecond);

void BM_ValidateCaption(benchmark::State& state) {
  // Built once before the loop, so that only `validate_caption` is measured.
  const std::string caption =
      vtrv::content::build_caption(typical_product(), vtrv::config::DEFAULT_CAPTION_TEMPLATE, "#trendyol", 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vtrv::content::validate_caption(caption));
  }
}
BENCHMARK(BM_ValidateCaption)->Unit(benchmark::kMicrosecond);

}  // namespace

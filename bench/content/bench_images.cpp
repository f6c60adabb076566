// Post image rendering is the program's hottest path: a batch renders up to
// ten images per product. Inputs are synthetic photos (gradient, shapes and
// grain, so that JPEG decoding costs what a real photo costs) already in the
// full-image cache, as they are after their first download.
//
// A post render is measured whole, as it is published (render_post_jpeg, what
// build_post_images writes): decoding, fitting, the template and the JPEG
// encoding at quality 92 with optimised tables.
//
// Targets (medians on a 2-core machine): the post render 4:5 with the
// template from 1200 x 1800 at half the time of the renderer that drew the
// whole canvas before coding it (52 ms, so <= 26 ms), no small picture
// (500 x 500 WebP, 800 x 800 PNG with alpha) slower than that, and from
// 3000 x 4000 no slower than before (103 ms); build_post_images of five
// images <= 400 ms; thumbnail 60 x 80 < 15 ms from 1200 x 1800 and < 50 ms
// from 3000 x 4000; an image bomb under
// the pixel limit refused in < 50 ms and the heaviest JPEG still accepted
// (64 scans at 5000 x 5000) decoded in < 2 s; peak resident memory < 200 MB.
//
// The 3000 x 4000 photo is a 3.7 MB JPEG at quality 90 without chroma
// subsampling (libvips' choice at that quality): as dense as a phone photo.
#include "app/content/images.hpp"
#include "app/content/render.hpp"
#include "tests/content/image_bombs.hpp"
#include "tests/content/product_photo.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>


namespace fs = std::filesystem;
using namespace vtrv::content;
using namespace vtrv::content::testing;

namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::string from_blob(VipsBlob* blob) {
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(reinterpret_cast<VipsArea*>(blob));
  return bytes;
}

std::string webp(const RgbImage& image) {
  return from_blob(as_vips(image).webpsave_buffer(vips::VImage::option()->set("Q", 85)));
}

// An opaque alpha channel: the PNG still carries it, and it is dropped on load.
std::string png_with_alpha(const RgbImage& image) {
  const vips::VImage rgb = as_vips(image);
  const vips::VImage alpha = (vips::VImage::black(image.width, image.height) + 255).cast(VIPS_FORMAT_UCHAR);
  return from_blob(rgb.bandjoin(alpha).pngsave_buffer());
}

struct Fixture {
  fs::path root;
  ImageStore store;
  std::string small_url = "https://cdn.bench.example/product-1200x1800.jpg";
  std::string phone_url = "https://cdn.bench.example/phone-3000x4000.jpg";
  std::string webp_url = "https://cdn.bench.example/small-500x500.webp";
  std::string png_url = "https://cdn.bench.example/alpha-800x800.png";
  std::string scans_url = "https://cdn.bench.example/progressive-64-scans-5000x5000.jpg";
  std::string scan_bomb;
  std::string frame_bomb;
  std::vector<std::string> five;
  std::string bomb;
  vtrv::models::Product product;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vitrova-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = pattern;
    fs::create_directories(root / "cache");
    store = {root / "cache", [](const std::string& url) -> std::string {
               throw std::runtime_error("benchmark inputs are cached; unexpected download of " + url);
             }};
    // The inputs are made in a child process, so that building the
    // full-size pixels does not count in this process's peak memory.
    const pid_t child = fork();
    if (child == 0) {
      const std::string small = encode_jpeg(synthetic_photo(1200, 1800), 90);
      const std::string phone = encode_jpeg(synthetic_photo(3000, 4000), 90);
      write(image_cache_file(store.cache_dir, small_url), small);
      write(image_cache_file(store.cache_dir, phone_url), phone);
      for (int i = 1; i <= 5; ++i) {
        write(image_cache_file(store.cache_dir, "https://cdn.bench.example/carousel-" + std::to_string(i) + ".jpg"),
              small);
      }
      write(image_cache_file(store.cache_dir, webp_url), webp(synthetic_photo(500, 500)));
      write(image_cache_file(store.cache_dir, png_url), png_with_alpha(synthetic_photo(800, 800)));
      const RgbImage largest = synthetic_photo(5000, 5000);
      write(image_cache_file(store.cache_dir, scans_url), progressive_jpeg(largest, banded_scan_script()));
      write(root / "scan-bomb.jpg", progressive_jpeg(largest, longest_scan_script(3)));
      write(root / "frame-bomb.webp", animated_webp(10'000));
      std::printf("inputs: 1200x1800 JPEG %zu KB, 3000x4000 JPEG %zu KB\n", small.size() / 1024, phone.size() / 1024);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("could not make the benchmark inputs");
    }
    for (int i = 1; i <= 5; ++i) {
      five.push_back("https://cdn.bench.example/carousel-" + std::to_string(i) + ".jpg");
    }
    const std::string bomb_path = std::string(VITROVA_TEST_DATA) + "/images/bomb-6000x5000.png";
    bomb = read(bomb_path);
    scan_bomb = read(root / "scan-bomb.jpg");
    frame_bomb = read(root / "frame-bomb.webp");
    product.title = "Kadın Hakiki Deri Büyük Boy Omuz Çantası Fermuarlı Çok Bölmeli";
    product.sale_price = 1249.9;
    product.list_price = 1699.9;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void write(const fs::path& path, const std::string& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  static std::string read(const fs::path& path) {
    std::string data(fs::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const std::size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    data.resize(got);
    return data;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// CPU time of the whole process (every libvips worker included), so the
// figure means something even while other programs load the machine.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Wall-clock and process CPU milliseconds per image, and the peak resident
// memory of the process so far.
class Meter {
public:
  explicit Meter(benchmark::State& state, int images_per_iteration = 1)
      : state_(state), images_(images_per_iteration), wall_(std::chrono::steady_clock::now()),
        cpu_(process_cpu_ms()) {}
  ~Meter() {
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count();
    const double images = static_cast<double>(state_.iterations()) * images_;
    if (images > 0) {
      state_.counters["wall_ms_per_image"] = wall / images;
      state_.counters["cpu_ms_per_image"] = (process_cpu_ms() - cpu_) / images;
    }
    state_.counters["peak_rss_MB"] = peak_rss_mb();
  }

private:
  benchmark::State& state_;
  int images_;
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// Refusing a 6000 x 5000 image must cost no pixel memory: run first, so its
// peak figure is the process's before any rendering.
void BM_RefuseOversizedHeader(benchmark::State& state) {
  const std::string& bomb = fixture().bomb;
  Meter meter(state);
  for (auto _ : state) {
    try {
      detail::decode(bomb);
      state.SkipWithError("the oversized image was decoded");
    } catch (const ImageError&) {
    }
  }
}
BENCHMARK(BM_RefuseOversizedHeader)->Unit(benchmark::kMillisecond)->UseRealTime();

// One post image as published: the JPEG build_post_images writes.
void render_post(benchmark::State& state, const std::string& url, const RenderOptions& options) {
  Fixture& f = fixture();
  Meter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_post_jpeg(url, f.product, f.store, options));
  }
}

const RenderOptions FOUR_FIVE{.aspect = "4:5", .use_template = true, .watermark = "@vitrova.magaza"};

void BM_RenderPost_4x5_Template_1200x1800(benchmark::State& state) {
  render_post(state, fixture().small_url, FOUR_FIVE);
}
BENCHMARK(BM_RenderPost_4x5_Template_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPost_4x5_Template_500x500_Webp(benchmark::State& state) {
  render_post(state, fixture().webp_url, FOUR_FIVE);
}
BENCHMARK(BM_RenderPost_4x5_Template_500x500_Webp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPost_4x5_Template_800x800_PngAlpha(benchmark::State& state) {
  render_post(state, fixture().png_url, FOUR_FIVE);
}
BENCHMARK(BM_RenderPost_4x5_Template_800x800_PngAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPost_4x5_Template_3000x4000(benchmark::State& state) {
  render_post(state, fixture().phone_url, FOUR_FIVE);
}
BENCHMARK(BM_RenderPost_4x5_Template_3000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPost_1x1_Template_1200x1800(benchmark::State& state) {
  render_post(state, fixture().small_url, {.aspect = "1:1", .use_template = true, .watermark = "@vitrova.magaza"});
}
BENCHMARK(BM_RenderPost_1x1_Template_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPost_9x16_NoTemplate_1200x1800(benchmark::State& state) {
  render_post(state, fixture().small_url, {.aspect = "9:16", .use_template = false});
}
BENCHMARK(BM_RenderPost_9x16_NoTemplate_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

// render_single alone (the preview's part), for comparison with older figures.
void BM_RenderSingle_4x5_Template_1200x1800(benchmark::State& state) {
  Fixture& f = fixture();
  Meter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_single(f.small_url, f.product, f.store, FOUR_FIVE));
  }
}
BENCHMARK(BM_RenderSingle_4x5_Template_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildPostImages_Five_4x5(benchmark::State& state) {
  Fixture& f = fixture();
  const RenderOptions options{.aspect = "4:5", .use_template = true, .watermark = "@vitrova.magaza"};
  Meter meter(state, 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_post_images(f.product, f.five, f.root / "output", f.store, options, 10));
  }
}
BENCHMARK(BM_BuildPostImages_Five_4x5)->Unit(benchmark::kMillisecond)->UseRealTime();

void thumbnail_60x80(benchmark::State& state, const std::string& url) {
  Fixture& f = fixture();
  const fs::path cached = thumbnail_cache_file(f.store.cache_dir, url, {60, 80});
  Meter meter(state);
  for (auto _ : state) {
    // Removing the cached thumbnail costs microseconds; pausing the timer
    // would cost more than that.
    fs::remove(cached);
    benchmark::DoNotOptimize(thumbnail(url, f.store, {60, 80}));
  }
}

void BM_Thumbnail_60x80_1200x1800(benchmark::State& state) { thumbnail_60x80(state, fixture().small_url); }
BENCHMARK(BM_Thumbnail_60x80_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail_60x80_3000x4000(benchmark::State& state) { thumbnail_60x80(state, fixture().phone_url); }
BENCHMARK(BM_Thumbnail_60x80_3000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail_60x80_FromThumbnailCache(benchmark::State& state) {
  Fixture& f = fixture();
  thumbnail(f.small_url, f.store, {60, 80});
  Meter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(thumbnail(f.small_url, f.store, {60, 80}));
  }
}
BENCHMARK(BM_Thumbnail_60x80_FromThumbnailCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// Image bombs under the pixel limit: refused from the file's structure.
void refuse(benchmark::State& state, const std::string& bytes) {
  Meter meter(state);
  for (auto _ : state) {
    try {
      detail::decode(bytes);
      state.SkipWithError("the image bomb was decoded");
    } catch (const ImageError&) {
    }
  }
}

void BM_Refuse_Jpeg569Scans_5000x5000(benchmark::State& state) { refuse(state, fixture().scan_bomb); }
BENCHMARK(BM_Refuse_Jpeg569Scans_5000x5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Refuse_Webp10000Frames(benchmark::State& state) { refuse(state, fixture().frame_bomb); }
BENCHMARK(BM_Refuse_Webp10000Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heaviest JPEG still accepted, rendered as a post.
void BM_RenderPost_4x5_Jpeg64Scans_5000x5000(benchmark::State& state) {
  render_post(state, fixture().scans_url, FOUR_FIVE);
}
BENCHMARK(BM_RenderPost_4x5_Jpeg64Scans_5000x5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

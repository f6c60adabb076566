// Post image rendering is the program's hottest path: a batch renders up to
// ten images per product. Inputs are synthetic photos (gradient, shapes and
// grain, so that JPEG decoding costs what a real photo costs) already in the
// full-image cache, as they are after their first download.
//
// Targets (medians on a 2-core machine): render_single 4:5 with the template
// <= 80 ms from 1200 x 1800 and <= 150 ms from 3000 x 4000; build_post_images
// of five images <= 400 ms; thumbnail 60 x 80 < 15 ms from 1200 x 1800 and
// < 40 ms from 3000 x 4000; peak resident memory < 200 MB.
//
// The 3000 x 4000 photo is a 3.7 MB JPEG at quality 90 without chroma
// subsampling (libvips' choice at that quality): as dense as a phone photo.
#include "app/content/images.hpp"
#include "app/content/render.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace fs = std::filesystem;
using namespace vtrv::content;

namespace {

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

RgbImage synthetic_photo(int width, int height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>((seed >> 24) % 25) - 12;
      const bool bag = x > width / 5 && x < width * 4 / 5 && y > height * 2 / 5 && y < height * 4 / 5;
      int r = bag ? 190 - y * 60 / height : 235 - x * 20 / width;
      int g = bag ? 80 + x * 30 / width : 228 - y * 10 / height;
      int b = bag ? 50 : 220 + y * 20 / height;
      if ((x / 40 + y / 40) % 7 == 0) {
        r -= 25;
        g -= 25;
      }
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0, 255));
    }
  }
  return image;
}

struct Fixture {
  fs::path root;
  ImageStore store;
  std::string small_url = "https://cdn.bench.example/product-1200x1800.jpg";
  std::string phone_url = "https://cdn.bench.example/phone-3000x4000.jpg";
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

void render_4x5(benchmark::State& state, const std::string& url) {
  Fixture& f = fixture();
  const RenderOptions options{.aspect = "4:5", .use_template = true, .watermark = "@vitrova.magaza"};
  Meter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_single(url, f.product, f.store, options));
  }
}

void BM_RenderSingle_4x5_Template_1200x1800(benchmark::State& state) { render_4x5(state, fixture().small_url); }
BENCHMARK(BM_RenderSingle_4x5_Template_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderSingle_4x5_Template_3000x4000(benchmark::State& state) { render_4x5(state, fixture().phone_url); }
BENCHMARK(BM_RenderSingle_4x5_Template_3000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderSingle_9x16_NoTemplate_1200x1800(benchmark::State& state) {
  Fixture& f = fixture();
  Meter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_single(f.small_url, f.product, f.store, {.aspect = "9:16", .use_template = false}));
  }
}
BENCHMARK(BM_RenderSingle_9x16_NoTemplate_1200x1800)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

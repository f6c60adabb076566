#include "app/content/compose.hpp"

#include "app/content/resample.hpp"
#include "app/content/vector_clones.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vtrv::content::compose {
namespace {

// The background is blurred anyway, so it is made from a copy this many times
// smaller than the canvas and enlarged as each row is painted: a Gaussian of
// 40 pixels leaves nothing that an eighth of the resolution could not hold.
constexpr int BACKGROUND_REDUCTION = 8;
constexpr double BLUR_SIGMA = 40.0;
constexpr double BACKGROUND_BRIGHTNESS = 0.55;
constexpr int GRADIENT_MAX_ALPHA = 232;
constexpr double GRADIENT_EXPONENT = 1.5;

// The background at 1/8 of the canvas: the cover region of the foreground
// averaged into the small grid, blurred with a Gaussian of 40 canvas pixels
// (5 small ones) and darkened to 55 %. It is made a grid row at a time, as
// soon as the foreground rows under it are known, and enlarged bilinearly
// row by row while the canvas is painted.
class Backdrop {
 public:
  Backdrop(Size canvas, Size fg) : fg_(fg) {
    const int W = canvas.width;
    const int H = canvas.height;
    small_ = {std::max(1, (W + BACKGROUND_REDUCTION - 1) / BACKGROUND_REDUCTION),
              std::max(1, (H + BACKGROUND_REDUCTION - 1) / BACKGROUND_REDUCTION)};
    const double fw = fg.width;
    const double fh = fg.height;
    // The foreground is the whole image at one scale, so the region of the
    // image that covers the canvas is the same region of the foreground.
    const double cover = std::max(small_.width / fw, small_.height / fh);
    const double region_w = std::min(fw, small_.width / cover);
    const double region_h = std::min(fh, small_.height / cover);
    const double left = (fw - region_w) / 2;
    const double top = (fh - region_h) / 2;
    // Each small pixel averages the foreground pixels of its block (at least one).
    auto bounds = [](double start, double step, int i, int limit) {
      int a = static_cast<int>(std::floor(start + step * i));
      int b = static_cast<int>(std::ceil(start + step * (i + 1)));
      a = std::clamp(a, 0, limit - 1);
      b = std::clamp(b, a + 1, limit);
      return std::pair{a, b};
    };
    for (int j = 0; j < small_.height; ++j) {
      block_rows_.push_back(bounds(top, region_h / small_.height, j, fg.height));
    }
    for (int i = 0; i < small_.width; ++i) {
      block_columns_.push_back(bounds(left, region_w / small_.width, i, fg.width));
    }
    // Separable Gaussian, edges extended.
    const double sigma = BLUR_SIGMA * small_.width / W;
    radius_ = static_cast<int>(std::ceil(3 * sigma));
    kernel_.resize(static_cast<std::size_t>(2 * radius_ + 1));
    float total = 0;
    for (int k = -radius_; k <= radius_; ++k) {
      kernel_[static_cast<std::size_t>(k + radius_)] = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
      total += kernel_[static_cast<std::size_t>(k + radius_)];
    }
    for (auto& k : kernel_) k /= total;
    const std::size_t cells = static_cast<std::size_t>(small_.width) * small_.height * 3;
    across_.resize(cells);
    background_.resize(cells);
    grid_row_.resize(static_cast<std::size_t>(small_.width) * 3);
    columns_.resize(static_cast<std::size_t>(fg.width) * 3);
    xs_ = taps(W, small_.width);
    ys_ = taps(H, small_.height);
    mixed_.resize(static_cast<std::size_t>(small_.width) * 3);
  }

  // Makes every background row the first `fg_rows` rows of the foreground
  // (rows of fg.width pixels at `fg`) allow.
  void advance(const std::uint8_t* fg, int fg_rows) {
    while (grid_rows_ < small_.height && block_rows_[static_cast<std::size_t>(grid_rows_)].second <= fg_rows) {
      average_row(fg, grid_rows_);
      blur_across(grid_rows_);
      ++grid_rows_;
    }
    while (blurred_ < small_.height && std::min(blurred_ + radius_, small_.height - 1) < grid_rows_) {
      blur_down(blurred_);
      ++blurred_;
    }
  }

  // Whether canvas row y can be painted.
  bool ready(int y) const { return ys_[static_cast<std::size_t>(y)].i1 < blurred_; }

  // Mixes the two background rows under canvas row y; then `fill` paints
  // columns of that row.
  void prepare(int y) {
    const Tap& t = ys_[static_cast<std::size_t>(y)];
    const std::size_t stride = static_cast<std::size_t>(small_.width) * 3;
    const float* top = &background_[static_cast<std::size_t>(t.i0) * stride];
    const float* bottom = &background_[static_cast<std::size_t>(t.i1) * stride];
    for (std::size_t k = 0; k < mixed_.size(); ++k) {
      mixed_[k] = top[k] + (bottom[k] - top[k]) * t.w;
    }
  }

  void fill(std::uint8_t* line, int from, int to) const {
    for (int x = from; x < to; ++x) {
      const Tap& t = xs_[static_cast<std::size_t>(x)];
      const float* a = &mixed_[static_cast<std::size_t>(t.i0) * 3];
      const float* b = &mixed_[static_cast<std::size_t>(t.i1) * 3];
      std::uint8_t* o = &line[static_cast<std::size_t>(x) * 3];
      for (int c = 0; c < 3; ++c) {
        // Rounded to the nearest level (the values are never negative).
        o[c] = static_cast<std::uint8_t>(a[c] + (b[c] - a[c]) * t.w + 0.5F);
      }
    }
  }

 private:
  struct Tap {
    int i0, i1;
    float w;
  };

  static std::vector<Tap> taps(int out_size, int in_size) {
    std::vector<Tap> t(static_cast<std::size_t>(out_size));
    for (int x = 0; x < out_size; ++x) {
      const double pos = std::clamp((x + 0.5) * in_size / out_size - 0.5, 0.0, in_size - 1.0);
      const int i0 = static_cast<int>(pos);
      t[static_cast<std::size_t>(x)] = {i0, std::min(i0 + 1, in_size - 1), static_cast<float>(pos - i0)};
    }
    return t;
  }

  // Grid row j: the block's rows summed column by column (a plain run of
  // additions the compiler vectorises), then each block's columns.
  void average_row(const std::uint8_t* fg, int j) {
    const auto [y0, y1] = block_rows_[static_cast<std::size_t>(j)];
    const std::size_t row_bytes = static_cast<std::size_t>(fg_.width) * 3;
    std::fill(columns_.begin(), columns_.end(), 0U);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = fg + static_cast<std::size_t>(y) * row_bytes;
      std::uint32_t* c = columns_.data();
      for (std::size_t k = 0; k < row_bytes; ++k) {
        c[k] += p[k];
      }
    }
    for (int i = 0; i < small_.width; ++i) {
      const auto [x0, x1] = block_columns_[static_cast<std::size_t>(i)];
      std::uint32_t sum[3] = {0, 0, 0};
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t* c = &columns_[static_cast<std::size_t>(x) * 3];
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
      }
      const float n = static_cast<float>((y1 - y0) * (x1 - x0));
      float* out = &grid_row_[static_cast<std::size_t>(i) * 3];
      out[0] = sum[0] / n;
      out[1] = sum[1] / n;
      out[2] = sum[2] / n;
    }
  }

  void blur_across(int j) {
    float* o = &across_[static_cast<std::size_t>(j) * small_.width * 3];
    for (int i = 0; i < small_.width; ++i) {
      float acc[3] = {0, 0, 0};
      for (int k = -radius_; k <= radius_; ++k) {
        const float* p = &grid_row_[static_cast<std::size_t>(std::clamp(i + k, 0, small_.width - 1)) * 3];
        const float w = kernel_[static_cast<std::size_t>(k + radius_)];
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
      }
      o[i * 3] = acc[0];
      o[i * 3 + 1] = acc[1];
      o[i * 3 + 2] = acc[2];
    }
  }

  void blur_down(int j) {
    const auto gain = static_cast<float>(BACKGROUND_BRIGHTNESS);
    float* o = &background_[static_cast<std::size_t>(j) * small_.width * 3];
    for (int i = 0; i < small_.width; ++i) {
      float acc[3] = {0, 0, 0};
      for (int k = -radius_; k <= radius_; ++k) {
        const int y = std::clamp(j + k, 0, small_.height - 1);
        const float* p = &across_[(static_cast<std::size_t>(y) * small_.width + i) * 3];
        const float w = kernel_[static_cast<std::size_t>(k + radius_)];
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
      }
      o[i * 3] = acc[0] * gain;
      o[i * 3 + 1] = acc[1] * gain;
      o[i * 3 + 2] = acc[2] * gain;
    }
  }

  Size fg_;
  Size small_;
  std::vector<std::pair<int, int>> block_rows_;
  std::vector<std::pair<int, int>> block_columns_;
  int radius_ = 0;
  std::vector<float> kernel_;
  std::vector<std::uint32_t> columns_;
  std::vector<float> grid_row_;
  std::vector<float> across_;      // grid rows blurred across
  std::vector<float> background_;  // and down, darkened
  std::vector<Tap> xs_;
  std::vector<Tap> ys_;
  std::vector<float> mixed_;
  int grid_rows_ = 0;
  int blurred_ = 0;
};

// The canvas made from decoded rows: they are resized into the foreground
// (or decoded straight into it when they have its size), the background
// follows the foreground, and each canvas row is painted once everything
// under it is known. One thread at a time.
class Composer {
 public:
  Composer(Size decoded, Size original, Size canvas, const Output& output)
      : canvas_(canvas),
        decoded_(decoded),
        fg_(foreground_size(original, canvas)),
        backdrop_(canvas, fg_),
        output_(output) {
    fg_x_ = (canvas.width - fg_.width) / 2;
    fg_y_ = (canvas.height - fg_.height) / 2;
    foreground_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(fg_.width) * fg_.height * 3);
    if (decoded != fg_) {
      resampler_.emplace(decoded, fg_);
    }
    if (output.jpeg != nullptr) {
      line_.resize(static_cast<std::size_t>(canvas.width) * 3);
    }
  }

  // Where the decoded rows go when they need no resizing: the foreground.
  std::uint8_t* direct() { return resampler_ ? nullptr : foreground_.get(); }

  // Takes the next `count` decoded rows (already in place for direct()).
  void feed(const std::uint8_t* rows, int count) {
    if (resampler_) {
      const std::size_t length = static_cast<std::size_t>(fg_.width) * 3;
      resampler_->push(rows, static_cast<std::size_t>(decoded_.width) * 3, count,
                       [this, length](int y, const std::uint8_t* row) {
                         std::memcpy(foreground_.get() + static_cast<std::size_t>(y) * length, row, length);
                         fg_rows_ = y + 1;
                       });
    } else {
      fg_rows_ = std::min(fg_.height, fg_rows_ + count);
    }
    backdrop_.advance(foreground_.get(), fg_rows_);
  }

  // Paints up to `most` of the rows that can be painted now.
  void paint(const Overlay* overlay, int most) {
    for (int end = painted_ + most; painted_ < end && paintable(); ++painted_) {
      paint_row(painted_, overlay);
    }
  }

  // Whether the next row can be painted.
  bool paintable() const { return painted_ < canvas_.height && can_paint(painted_); }

  int painted() const { return painted_; }

 private:
  bool in_foreground(int y) const { return y >= fg_y_ && y < fg_y_ + fg_.height; }

  bool can_paint(int y) const {
    if (in_foreground(y) && y - fg_y_ >= fg_rows_) {
      return false;
    }
    const bool covered = in_foreground(y) && fg_.width == canvas_.width;
    return covered || backdrop_.ready(y);
  }

  void paint_row(int y, const Overlay* overlay) {
    const int W = canvas_.width;
    std::uint8_t* line =
        output_.rgb != nullptr ? output_.rgb->pixels.data() + static_cast<std::size_t>(y) * W * 3 : line_.data();
    const bool covered = in_foreground(y) && fg_.width == W;
    if (!covered) {
      backdrop_.prepare(y);
    }
    if (in_foreground(y)) {
      backdrop_.fill(line, 0, fg_x_);
      std::memcpy(line + static_cast<std::size_t>(fg_x_) * 3,
                  foreground_.get() + static_cast<std::size_t>(y - fg_y_) * fg_.width * 3,
                  static_cast<std::size_t>(fg_.width) * 3);
      backdrop_.fill(line, fg_x_ + fg_.width, W);
    } else {
      backdrop_.fill(line, 0, W);
    }
    if (overlay != nullptr) {
      lay_over(*overlay, y, W, canvas_.height, line);
    }
    if (output_.jpeg != nullptr) {
      output_.jpeg->put_row(y, line);
    }
  }

  Size canvas_;
  Size decoded_;
  Size fg_;
  int fg_x_ = 0;
  int fg_y_ = 0;
  Backdrop backdrop_;
  Output output_;
  std::optional<RowResampler> resampler_;
  std::unique_ptr<std::uint8_t[]> foreground_;  // written row by row before use
  std::vector<std::uint8_t> line_;
  int fg_rows_ = 0;
  int painted_ = 0;
};

// Rows decoded between two looks at the shared state, the decoded rows kept
// for resizing (a ring: they are used while they are still in the cache),
// and the fewest rows worth handing to a plane's coder before the last ones.
constexpr int DECODE_CHUNK = 32;
constexpr int COMPOSE_CHUNK = 64;
// Rows painted in one step: finished rows are handed to the coders this often.
constexpr int PAINT_CHUNK = 32;
constexpr int DECODE_RING = 4 * DECODE_CHUNK;
constexpr int CODE_CHUNK = 4 * PostJpegWriter::ROW_GROUP;

// The work of one canvas shared by two threads. The calling thread decodes;
// every other step (the overlay, the composing, each plane's coding) is
// taken by whichever thread is free, one thread per step at a time, and
// handed over under the mutex.
class Pipeline {
 public:
  Pipeline(vipsimg::Rows& rows, Size original, Size canvas, const OverlayMaker& make_overlay, const Output& output)
      : rows_(rows),
        canvas_(canvas),
        make_overlay_(make_overlay),
        output_(output),
        composer_(rows.size(), original, canvas, output) {
    const Size size = rows.size();
    target_ = composer_.direct();
    ring_rows_ = size.height;
    if (target_ == nullptr) {
      ring_rows_ = std::min(size.height, DECODE_RING);
      decoded_pixels_.resize(static_cast<std::size_t>(size.width) * ring_rows_ * 3);
      target_ = decoded_pixels_.data();
    }
    overlay_done_ = !make_overlay_;
    const bool coding = output.jpeg != nullptr;
    for (std::size_t i = 0; i < code_done_.size(); ++i) {
      code_done_[i] = !coding;
    }
  }

  void run() {
    std::thread helper;
    try {
      helper = std::thread([this] { help(); });
    } catch (const std::system_error&) {
      // No thread to be had: the calling thread does all of it.
    }
    decode();
    help();
    if (helper.joinable()) {
      helper.join();
    }
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  enum class Step { none, overlay, compose, code_y, code_cb, code_cr };

  void decode() {
    const Size size = rows_.size();
    const std::size_t stride = static_cast<std::size_t>(size.width) * 3;
    try {
      int done = 0;
      while (done < size.height) {
        int room = 0;
        {
          std::unique_lock lock(mutex_);
          // A full ring is emptied by composing, here if no one else is;
          // meanwhile this thread takes any other step there is.
          while (!error_ && done - fed_ >= ring_rows_) {
            const Step step = pick();
            if (step == Step::none) {
              changed_.wait(lock);
              continue;
            }
            perform(step, lock);
            changed_.notify_all();
          }
          if (error_) {
            return;
          }
          room = ring_rows_ - (done - fed_);
        }
        const int at = done % ring_rows_;
        const int rows = rows_.read(target_ + static_cast<std::size_t>(at) * stride,
                                    std::min({DECODE_CHUNK, ring_rows_ - at, size.height - done, room}));
        if (rows <= 0) {
          throw ImageError(ImageError::Kind::unreadable, std::string(DAMAGED_MESSAGE));
        }
        done += rows;
        const std::lock_guard lock(mutex_);
        decoded_ = done;
        changed_.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    if (!error_) {
      error_ = error;
    }
    changed_.notify_all();
  }

  bool all_done() const {
    return overlay_done_ && painted_ == canvas_.height &&
           std::all_of(code_done_.begin(), code_done_.end(), [](bool done) { return done; });
  }

  // The next step this thread may take, marked busy; under the mutex.
  Step pick() {
    if (!overlay_done_ && !overlay_busy_) {
      overlay_busy_ = true;
      return Step::overlay;
    }
    // The composer is read here only while no thread is composing.
    if (!compose_busy_ && (fed_ < decoded_ || (overlay_done_ && composer_.paintable()))) {
      compose_busy_ = true;
      return Step::compose;
    }
    // The plane with the most rows waiting.
    int best = -1;
    int waiting = 0;
    for (int i = 0; i < PostJpegWriter::PLANES; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (code_done_[k] || code_busy_[k]) {
        continue;
      }
      const int rows = painted_ - coded_[k];
      const bool last = painted_ == canvas_.height;
      if ((rows >= CODE_CHUNK || last) && rows >= waiting) {
        best = i;
        waiting = rows;
      }
    }
    if (best >= 0) {
      code_busy_[static_cast<std::size_t>(best)] = true;
      return static_cast<Step>(static_cast<int>(Step::code_y) + best);
    }
    return Step::none;
  }

  void help() {
    std::unique_lock lock(mutex_);
    while (!error_ && !all_done()) {
      const Step step = pick();
      if (step == Step::none) {
        changed_.wait(lock);
        continue;
      }
      try {
        perform(step, lock);
      } catch (...) {
        if (!error_) {
          error_ = std::current_exception();
        }
      }
      changed_.notify_all();
    }
  }

  // Runs `work` without the mutex (held on entry and on return), then
  // `release` with it; rethrows what `work` threw once both have run.
  template <class Work, class Release>
  static void unlocked(std::unique_lock<std::mutex>& lock, Work&& work, Release&& release) {
    lock.unlock();
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    release();
    if (error) {
      std::rethrow_exception(error);
    }
  }

  // Performs a step without the mutex, which is held on entry and on return.
  void perform(Step step, std::unique_lock<std::mutex>& lock) {
    switch (step) {
      case Step::overlay: {
        std::optional<Overlay> overlay;
        unlocked(
            lock, [&] { overlay.emplace(make_overlay_()); }, [this] { overlay_busy_ = false; });
        overlay_ = std::move(*overlay);
        overlay_done_ = true;
        return;
      }
      case Step::compose: {
        // Decoded rows are taken on at once (they free the ring); rows are
        // painted once the overlay is there.
        const int from = fed_;
        const int to = std::min({decoded_, from + COMPOSE_CHUNK, (from / ring_rows_ + 1) * ring_rows_});
        const bool paint = overlay_done_;
        const Overlay* overlay = make_overlay_ ? &overlay_ : nullptr;
        unlocked(
            lock,
            [&] {
              const std::size_t stride = static_cast<std::size_t>(rows_.size().width) * 3;
              if (to > from) {
                composer_.feed(target_ + static_cast<std::size_t>(from % ring_rows_) * stride, to - from);
              }
              if (paint) {
                composer_.paint(overlay, PAINT_CHUNK);
              }
            },
            [this] { compose_busy_ = false; });
        fed_ = to;
        painted_ = composer_.painted();
        if (paint && fed_ == rows_.size().height && painted_ < canvas_.height && !composer_.paintable()) {
          // Every row under the canvas is known: nothing may be left unpainted.
          throw ImageError(ImageError::Kind::unreadable, "Görsel yerleştirilemedi.");
        }
        return;
      }
      case Step::code_y:
      case Step::code_cb:
      case Step::code_cr: {
        const int plane = static_cast<int>(step) - static_cast<int>(Step::code_y);
        const auto k = static_cast<std::size_t>(plane);
        const int rows = painted_;
        unlocked(
            lock, [&] { output_.jpeg->code(plane, rows); }, [this, k] { code_busy_[k] = false; });
        coded_[k] = output_.jpeg->coded(plane);
        code_done_[k] = output_.jpeg->finished(plane);
        return;
      }
      case Step::none:
        return;
    }
  }

  vipsimg::Rows& rows_;
  Size canvas_;
  const OverlayMaker& make_overlay_;
  Output output_;
  Composer composer_;
  std::vector<std::uint8_t> decoded_pixels_;
  std::uint8_t* target_ = nullptr;
  int ring_rows_ = 0;
  Overlay overlay_;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::exception_ptr error_;
  int decoded_ = 0;
  bool overlay_done_ = false;
  bool overlay_busy_ = false;
  bool compose_busy_ = false;
  int fed_ = 0;
  int painted_ = 0;
  std::array<bool, PostJpegWriter::PLANES> code_busy_{};
  std::array<bool, PostJpegWriter::PLANES> code_done_{};
  std::array<int, PostJpegWriter::PLANES> coded_{};
};

// Each byte times keep / 255, rounded.
VECTOR_CLONES
void darken(std::uint8_t* row, std::size_t length, int keep) {
  for (std::size_t i = 0; i < length; ++i) {
    row[i] = static_cast<std::uint8_t>((row[i] * keep + 127) / 255);
  }
}

}  // namespace

void lay_over(const Overlay& overlay, int y, int width, int height, std::uint8_t* row) {
  const int band_top = height - overlay.gradient_height;
  if (overlay.gradient_height > 0 && y >= band_top) {
    const double last = std::max(1, overlay.gradient_height - 1);
    // Black at the row's opacity composited over the pixel keeps (255 - a) / 255 of it.
    int alpha = static_cast<int>(GRADIENT_MAX_ALPHA * std::pow((y - band_top) / last, GRADIENT_EXPONENT));
    if (overlay.shade_alpha > 0 && y >= overlay.shade_top - overlay.shade_ramp) {
      const double share = y >= overlay.shade_top
                               ? 1.0
                               : static_cast<double>(y - (overlay.shade_top - overlay.shade_ramp)) / overlay.shade_ramp;
      alpha = std::max(alpha, static_cast<int>(std::lround(overlay.shade_alpha * share)));
    }
    const int keep = 255 - alpha;
    if (keep != 255) {
      darken(row, static_cast<std::size_t>(width) * 3, keep);
    }
  }
  if (!overlay.inked[static_cast<std::size_t>(y)]) {
    return;
  }
  cairo_surface_t* surface = overlay.surface.get();
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto* px = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = px[x];
    if (p == 0) {
      continue;
    }
    const std::uint32_t rest = 255 - (p >> 24);
    std::uint8_t* q = row + static_cast<std::size_t>(x) * 3;
    q[0] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + (q[0] * rest + 127) / 255);
    q[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + (q[1] * rest + 127) / 255);
    q[2] = static_cast<std::uint8_t>((p & 0xFF) + (q[2] * rest + 127) / 255);
  }
}

Size foreground_size(Size original, Size canvas) {
  const double w = original.width;
  const double h = original.height;
  const double scale = std::min(canvas.width / w, canvas.height / h);
  return {std::max(1, static_cast<int>(w * scale)), std::max(1, static_cast<int>(h * scale))};
}

void draw(vipsimg::Rows& rows, Size original, Size canvas, const OverlayMaker& make_overlay, const Output& output) {
  const Size size = rows.size();
  if (size.width <= 0 || size.height <= 0 || original.width <= 0 || original.height <= 0) {
    throw ImageError(ImageError::Kind::unreadable, std::string(DAMAGED_MESSAGE));
  }
  if (output.rgb != nullptr) {
    *output.rgb = RgbImage{canvas.width, canvas.height,
                           std::vector<std::uint8_t>(static_cast<std::size_t>(canvas.width) * canvas.height * 3)};
  }
  Pipeline pipeline(rows, original, canvas, make_overlay, output);
  pipeline.run();
}

}  // namespace vtrv::content::compose

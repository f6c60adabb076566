#pragma once
// TrueType fonts for post images: the program's own font folder first, then
// the usual system locations, and a built-in stroke font as the last resort.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// cairo's handle types, declared here so that users of this header need no
// cairo include path.
typedef struct _cairo cairo_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;

namespace vtrv::content {

// At most this many (size, weight) pairs stay loaded.
inline constexpr std::size_t FONT_MEMO_SIZE = 64;

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

// The inked area of a text placed with its pen at x = 0 and the top of its
// line box (the ascender line) at y = 0; y grows downwards. All zero for a
// text without ink.
struct InkBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// One face at one pixel size. Read-only once built, so one object may be used
// from any number of threads at once.
class Font {
public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The pen advance of the whole text.
  double advance(std::string_view text) const;
  InkBox ink_box(std::string_view text) const;
  // Distance from the top of the line box to the baseline.
  double ascent() const { return ascent_; }
  int size() const { return size_; }
  // The file the face came from; empty for the built-in stroke font.
  const std::filesystem::path& file() const { return file_; }
  bool is_truetype() const { return !file_.empty(); }

  // Draws `text` with its pen at `x` and the top of its line box at `y`,
  // blended over what is there. Invalid UTF-8 is drawn repaired.
  void draw(cairo_t* cr, double x, double y, std::string_view text, Rgba colour) const;

  // A TrueType file at `size` pixels; nullptr when the file cannot be read or
  // is no scalable font.
  static std::unique_ptr<Font> load(const std::filesystem::path& file, int size);
  // The stroke font built into the program: digits, Latin capitals (small
  // letters and Turkish letters are drawn as their plain capitals) and common
  // punctuation. It needs no file, so it can always be drawn.
  static std::unique_ptr<Font> builtin(int size);

private:
  Font(cairo_scaled_font_t* font, int size, std::filesystem::path file);
  cairo_scaled_font_t* font_;
  int size_;
  double ascent_;
  std::filesystem::path file_;
};

// Where fonts are looked for.
struct FontSearch {
  // The program's own folder (files ending in ".ttf" or ".ttc"; a name with
  // "bold" in it is a bold face). It need not exist.
  std::filesystem::path font_dir;
  // System files tried after the folder, per weight, in order.
  std::vector<std::filesystem::path> system_bold;
  std::vector<std::filesystem::path> system_regular;

  // app/assets/fonts of the program's resources and the running platform's list.
  static FontSearch standard();
};

enum class Platform { macos, windows, other };
Platform current_platform();
// The fixed system candidates of a platform for one weight.
std::vector<std::filesystem::path> system_font_candidates(Platform platform, bool bold);

// Every candidate for a weight in the order tried: the folder's bold faces
// then all its fonts (bold), or its other fonts then its bold faces
// (regular), each group sorted by path; then the system list.
std::vector<std::filesystem::path> font_candidates(const FontSearch& search, bool bold);

// Fonts by (size, weight), the least recently used dropped first past the
// capacity. Any thread.
class FontBook {
public:
  explicit FontBook(FontSearch search, std::size_t capacity = FONT_MEMO_SIZE);

  // The first candidate that loads at `size` pixels, else the built-in font.
  // Never fails. Any thread.
  std::shared_ptr<const Font> get(int size, bool bold = false);
  // True when a bold-weight candidate file exists. Any thread.
  bool has_truetype() const;
  // How many pairs are memoised now. Any thread.
  std::size_t memo_size() const;

private:
  struct Entry {
    int size;
    bool bold;
    std::shared_ptr<const Font> font;
  };
  FontSearch search_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<Entry> memo_;  // most recently used last
};

// The process-wide book over `FontSearch::standard()`.
FontBook& default_fonts();
std::shared_ptr<const Font> get_font(int size, bool bold = false);
bool has_truetype();

}  // namespace vtrv::content

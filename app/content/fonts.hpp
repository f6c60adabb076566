#pragma once
// Fonts for post images: the program's own font folder first, then the usual
// system locations, then fontconfig's own sans-serif face, and a built-in
// stroke font only on a machine without any usable font. Text is laid out by
// Pango (HarfBuzz shaping: kerning, ligatures, joined Arabic letters), and
// characters the chosen face lacks come from other installed fonts (emoji
// from an emoji font when there is one).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// cairo's and Pango's handle types, declared here so that users of this
// header need no cairo or Pango include path.
typedef struct _cairo cairo_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _PangoFontDescription PangoFontDescription;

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

// A font file opened for layout, shared by every size of it (fonts.cpp).
struct FontFace;

// One face at one pixel size. Read-only once built, so one object may be used
// from any number of threads at once (Pango itself is not thread-safe: every
// layout runs under one process-wide lock).
class Font {
public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The pen advance of the whole text as laid out (kerning included).
  double advance(std::string_view text) const;
  InkBox ink_box(std::string_view text) const;
  // Distance from the top of the line box to the baseline.
  double ascent() const { return ascent_; }
  int size() const { return size_; }
  // The file the face came from; empty for the built-in stroke font.
  const std::filesystem::path& file() const { return file_; }
  bool is_truetype() const { return !file_.empty(); }

  // Draws `text` on one line with its pen at `x` and the top of its line box
  // at `y`, blended over what is there. Invalid UTF-8 is drawn repaired.
  void draw(cairo_t* cr, double x, double y, std::string_view text, Rgba colour) const;

  // A scalable font file at `size` pixels; nullptr when the file cannot be
  // read or is no scalable font. With `fallback`, characters the file lacks
  // are drawn from the other installed fonts; without it, as the file's own
  // missing-glyph box.
  static std::unique_ptr<Font> load(const std::filesystem::path& file, int size, bool fallback = true);
  // The same at another size, sharing the opened file.
  static std::unique_ptr<Font> load(const std::shared_ptr<FontFace>& face, int size);
  // fontconfig's best sans-serif face of the weight; nullptr on a machine
  // with no font at all.
  static std::unique_ptr<Font> system(int size, bool bold);
  // The stroke font built into the program: digits, Latin capitals (small
  // letters and Turkish letters are drawn as their plain capitals) and common
  // punctuation. It needs no file, so it can always be drawn.
  static std::unique_ptr<Font> builtin(int size);

private:
  Font(std::shared_ptr<FontFace> face, PangoFontDescription* description, int size);
  Font(cairo_scaled_font_t* stroke, int size);
  std::shared_ptr<FontFace> face_;
  PangoFontDescription* description_ = nullptr;
  cairo_scaled_font_t* stroke_ = nullptr;  // the built-in font only
  int size_;
  double ascent_ = 0;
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
  // Other installed fonts (fontconfig) draw what the chosen face lacks, and
  // fontconfig's sans-serif face stands in when no candidate loads. Off, only
  // the candidates and the built-in font are used (a machine without fonts).
  bool fallback = true;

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

  // The first candidate that loads at `size` pixels, else fontconfig's
  // sans-serif face, else the built-in font. Never fails. Any thread.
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
  std::shared_ptr<FontFace> face_for(const std::filesystem::path& file);

  FontSearch search_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<Entry> memo_;  // most recently used last
  // Every file opened so far, by path: all sizes share one opened file.
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<FontFace>>> faces_;
};

// The process-wide book over `FontSearch::standard()`.
FontBook& default_fonts();
std::shared_ptr<const Font> get_font(int size, bool bold = false);
bool has_truetype();

}  // namespace vtrv::content

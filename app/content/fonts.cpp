#include "app/content/fonts.hpp"

#include "app/config.hpp"
#include "app/text.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace vtrv::content {
namespace {

// One FreeType library for the process. FT_New_Face and FT_Done_Face change
// the library's face list, which is not thread-safe, so both run under the
// mutex; cairo locks each face itself while it reads glyphs from it. The
// library is never freed: faces still owned by cairo may be released during
// exit.
struct FreeType {
  FT_Library library = nullptr;
  std::mutex mutex;
};

FreeType& freetype() {
  static FreeType* ft = [] {
    auto* created = new FreeType;
    if (FT_Init_FreeType(&created->library) != 0) {
      created->library = nullptr;
    }
    return created;
  }();
  return *ft;
}

const cairo_user_data_key_t FACE_KEY{};

void release_face(void* face) {
  auto& ft = freetype();
  std::lock_guard lock(ft.mutex);
  FT_Done_Face(static_cast<FT_Face>(face));
}

// Whole-pixel hinting would move pen positions away from the advance widths
// the layout is computed with; grey antialiasing keeps colour fringes out of
// the JPEG files.
cairo_scaled_font_t* make_scaled_font(cairo_font_face_t* face, int size) {
  cairo_matrix_t font_matrix;
  cairo_matrix_t ctm;
  cairo_matrix_init_scale(&font_matrix, size, size);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  return scaled;
}

// --- The built-in stroke font -------------------------------------------
// Each glyph is a set of polylines on a grid 4 wide and 6 high (0 at the cap
// line, 6 on the baseline, 7 below it); a polyline is a run of "xy" digit
// pairs and polylines are separated by spaces.

struct StrokeGlyph {
  char32_t code;
  const char* strokes;
};

constexpr std::array<StrokeGlyph, 60> STROKE_GLYPHS{{
    {U'0', "0040460600 0640"}, {U'1', "112026 1636"},       {U'2', "004043030646"},
    {U'3', "00404606 0343"},   {U'4', "000343 4046"},       {U'5', "4000033344453606"},
    {U'6', "400006464303"},    {U'7', "004016"},            {U'8', "0040460600 0343"},
    {U'9', "430300404606"},    {U'A', "0602204246 0444"},   {U'B', "06003041423344453606 0333"},
    {U'C', "40000646"},        {U'D', "00304145360600"},    {U'E', "40000646 0333"},
    {U'F', "400006 0333"},     {U'G', "400006464323"},      {U'H', "0006 4046 0343"},
    {U'I', "0040 2026 0646"},  {U'J', "4045361605"},        {U'K', "0006 400346"},
    {U'L', "000646"},          {U'M', "0600234046"},        {U'N', "06004640"},
    {U'O', "0040460600"},      {U'P', "0600404303"},        {U'Q', "0040460600 2446"},
    {U'R', "0600404303 1346"}, {U'S', "400003434606"},      {U'T', "0040 2026"},
    {U'U', "00064640"},        {U'V', "002640"},            {U'W', "0016233640"},
    {U'X', "0046 4006"},       {U'Y', "002340 2326"},       {U'Z', "00400646"},
    {U'.', "2526"},            {U',', "2517"},              {U':', "2122 2526"},
    {U';', "2122 2517"},       {U'-', "1333"},              {U'_', "0747"},
    {U'+', "1333 2224"},       {U'=', "1232 1434"},         {U'%', "0640 0010110100 3545463635"},
    {U'/', "0640"},            {U'!', "2024 2526"},         {U'?', "0040422223 2526"},
    {U'(', "301336"},          {U')', "103316"},            {U'\'', "2021"},
    {U'"', "1011 3031"},       {U'#', "1016 3036 0242 0444"}, {U'*', "2024 0143 0341"},
    {U'<', "400346"},          {U'>', "004306"},            {U'\u2026', "0506 2526 4546"},
    {U'&', "4606002242 0346"}, {U'@', "4202242442 4000060646"}, {U'$', "400003434606 2027"},
}};
// Drawn for every character the font does not have.
constexpr const char* MISSING_GLYPH = "0040460600 0046";
constexpr double GRID = 0.12;         // one grid step, in ems
constexpr double SIDE_BEARING = 0.09;  // space left of the strokes
constexpr double ADVANCE = 0.66;       // pen advance of every glyph
constexpr unsigned long SPACE_GLYPH = 32;
constexpr unsigned long MISSING_GLYPH_INDEX = 1;

char32_t stroke_key(char32_t c) {
  switch (c) {
    case U'ç': case U'Ç': return U'C';
    case U'ğ': case U'Ğ': return U'G';
    case U'ı': case U'İ': return U'I';
    case U'ö': case U'Ö': return U'O';
    case U'ş': case U'Ş': return U'S';
    case U'ü': case U'Ü': return U'U';
    case U'â': case U'Â': return U'A';
    case U'î': case U'Î': return U'I';
    case U'û': case U'Û': return U'U';
    default: break;
  }
  if (c >= U'a' && c <= U'z') {
    return c - U'a' + U'A';
  }
  return c;
}

const char* strokes_for(unsigned long glyph) {
  for (const auto& g : STROKE_GLYPHS) {
    if (g.code == glyph) {
      return g.strokes;
    }
  }
  return MISSING_GLYPH;
}

cairo_status_t stroke_init(cairo_scaled_font_t*, cairo_t*, cairo_font_extents_t* extents) {
  extents->ascent = 0.9;
  extents->descent = 0.25;
  extents->height = 1.15;
  extents->max_x_advance = ADVANCE;
  extents->max_y_advance = 0;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t stroke_unicode_to_glyph(cairo_scaled_font_t*, unsigned long unicode, unsigned long* glyph) {
  const char32_t key = stroke_key(static_cast<char32_t>(unicode));
  if (text::is_space(key)) {
    *glyph = SPACE_GLYPH;
    return CAIRO_STATUS_SUCCESS;
  }
  const bool known = std::any_of(STROKE_GLYPHS.begin(), STROKE_GLYPHS.end(),
                                 [&](const StrokeGlyph& g) { return g.code == key; });
  *glyph = known ? key : MISSING_GLYPH_INDEX;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t stroke_render(cairo_scaled_font_t*, unsigned long glyph, cairo_t* cr,
                             cairo_text_extents_t* extents) {
  extents->x_advance = ADVANCE;
  if (glyph == SPACE_GLYPH) {
    return CAIRO_STATUS_SUCCESS;
  }
  cairo_set_line_width(cr, 0.09);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const std::string_view strokes = strokes_for(glyph);
  bool first = true;
  for (std::size_t i = 0; i < strokes.size();) {
    if (strokes[i] == ' ') {
      first = true;
      ++i;
      continue;
    }
    const double x = SIDE_BEARING + (strokes[i] - '0') * GRID;
    const double y = (strokes[i + 1] - '6') * GRID;
    if (first) {
      cairo_move_to(cr, x, y);
      first = false;
    } else {
      cairo_line_to(cr, x, y);
    }
    i += 2;
  }
  cairo_stroke(cr);
  return CAIRO_STATUS_SUCCESS;
}

cairo_font_face_t* stroke_face() {
  static cairo_font_face_t* face = [] {
    cairo_font_face_t* created = cairo_user_font_face_create();
    cairo_user_font_face_set_init_func(created, stroke_init);
    cairo_user_font_face_set_unicode_to_glyph_func(created, stroke_unicode_to_glyph);
    cairo_user_font_face_set_render_glyph_func(created, stroke_render);
    return created;
  }();
  return face;
}

// --- Candidates ------------------------------------------------------------

bool is_font_file(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf" || ext == ".ttc";
}

bool is_bold_face(const fs::path& path) {
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("bold") != std::string::npos;
}

std::vector<fs::path> folder_fonts(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) {
    return found;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_font_file(it->path()) && it->is_regular_file(ec)) {
      found.push_back(it->path());
    }
  }
  // Byte order of UTF-8 paths is code-point order.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  return found;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// --- Font ------------------------------------------------------------------

Font::Font(cairo_scaled_font_t* font, int size, fs::path file)
    : font_(font), size_(size), ascent_(0), file_(std::move(file)) {
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(font_, &extents);
  ascent_ = extents.ascent;
}

Font::~Font() { cairo_scaled_font_destroy(font_); }

double Font::advance(std::string_view s) const {
  const std::string valid = text::repair_utf8(s);
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font_, valid.c_str(), &extents);
  return extents.x_advance;
}

InkBox Font::ink_box(std::string_view s) const {
  const std::string valid = text::repair_utf8(s);
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font_, valid.c_str(), &extents);
  if (extents.width <= 0 && extents.height <= 0) {
    return {};
  }
  const double top = ascent_ + extents.y_bearing;
  return {extents.x_bearing, top, extents.x_bearing + extents.width, top + extents.height};
}

void Font::draw(cairo_t* cr, double x, double y, std::string_view s, Rgba colour) const {
  const std::string valid = text::repair_utf8(s);
  cairo_set_scaled_font(cr, font_);
  cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0);
  cairo_move_to(cr, x, y + ascent_);
  cairo_show_text(cr, valid.c_str());
}

std::unique_ptr<Font> Font::load(const fs::path& file, int size) {
  auto& ft = freetype();
  FT_Face face = nullptr;
  {
    std::lock_guard lock(ft.mutex);
    if (ft.library == nullptr || FT_New_Face(ft.library, file.c_str(), 0, &face) != 0) {
      return nullptr;
    }
  }
  if (!FT_IS_SCALABLE(face)) {
    release_face(face);
    return nullptr;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(cairo_face, &FACE_KEY, face, release_face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo_face);
    release_face(face);
    return nullptr;
  }
  // From here cairo owns the face and releases it with its last reference.
  cairo_scaled_font_t* scaled = make_scaled_font(cairo_face, size);
  cairo_font_face_destroy(cairo_face);
  // A damaged file can open and still fail on its glyphs: measure once so
  // such a font is refused here rather than leaving a canvas in an error state.
  cairo_text_extents_t probe;
  cairo_scaled_font_text_extents(scaled, "Ag\xC4\xB0\xC5\x9F", &probe);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(scaled);
    return nullptr;
  }
  return std::unique_ptr<Font>(new Font(scaled, size, file));
}

std::unique_ptr<Font> Font::builtin(int size) {
  cairo_scaled_font_t* scaled = make_scaled_font(stroke_face(), std::max(1, size));
  return std::unique_ptr<Font>(new Font(scaled, size, {}));
}

// --- Candidates and the memo --------------------------------------------------

Platform current_platform() {
#if defined(__APPLE__)
  return Platform::macos;
#elif defined(_WIN32)
  return Platform::windows;
#else
  return Platform::other;
#endif
}

std::vector<fs::path> system_font_candidates(Platform platform, bool bold) {
  switch (platform) {
    case Platform::macos:
      if (bold) {
        return {"/System/Library/Fonts/Supplemental/Arial Bold.ttf", "/System/Library/Fonts/Supplemental/Arial.ttf",
                "/System/Library/Fonts/Helvetica.ttc", "/Library/Fonts/Arial Bold.ttf", "/Library/Fonts/Arial.ttf"};
      }
      return {"/System/Library/Fonts/Supplemental/Arial.ttf", "/System/Library/Fonts/Helvetica.ttc",
              "/Library/Fonts/Arial.ttf", "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
              "/Library/Fonts/Arial Bold.ttf"};
    case Platform::windows:
      if (bold) {
        return {"C:/Windows/Fonts/segoeuib.ttf", "C:/Windows/Fonts/arialbd.ttf", "C:/Windows/Fonts/segoeui.ttf",
                "C:/Windows/Fonts/arial.ttf",    "C:/Windows/Fonts/tahomabd.ttf", "C:/Windows/Fonts/tahoma.ttf"};
      }
      return {"C:/Windows/Fonts/segoeui.ttf",  "C:/Windows/Fonts/arial.ttf",   "C:/Windows/Fonts/tahoma.ttf",
              "C:/Windows/Fonts/segoeuib.ttf", "C:/Windows/Fonts/arialbd.ttf", "C:/Windows/Fonts/tahomabd.ttf"};
    case Platform::other:
      break;
  }
  if (bold) {
    return {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"};
  }
  return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
          "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"};
}

FontSearch FontSearch::standard() {
  const Platform platform = current_platform();
  return {config::resource_path("app/assets/fonts"), system_font_candidates(platform, true),
          system_font_candidates(platform, false)};
}

std::vector<fs::path> font_candidates(const FontSearch& search, bool bold) {
  const std::vector<fs::path> all = folder_fonts(search.font_dir);
  std::vector<fs::path> bold_faces;
  std::vector<fs::path> others;
  for (const auto& path : all) {
    (is_bold_face(path) ? bold_faces : others).push_back(path);
  }
  std::vector<fs::path> result;
  auto append = [&](const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
      if (std::find(result.begin(), result.end(), path) == result.end()) {
        result.push_back(path);
      }
    }
  };
  if (bold) {
    append(bold_faces);
    append(all);
    append(search.system_bold);
  } else {
    append(others);
    append(bold_faces);
    append(search.system_regular);
  }
  return result;
}

FontBook::FontBook(FontSearch search, std::size_t capacity)
    : search_(std::move(search)), capacity_(std::max<std::size_t>(1, capacity)) {}

std::shared_ptr<const Font> FontBook::get(int size, bool bold) {
  size = std::max(1, size);
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(memo_.begin(), memo_.end(), [&](const Entry& e) { return e.size == size && e.bold == bold; });
    if (it != memo_.end()) {
      Entry hit = std::move(*it);
      memo_.erase(it);
      memo_.push_back(hit);
      return hit.font;
    }
  }
  // Loading reads files: done outside the lock. Two threads asking for the
  // same new pair both load it; the first one stored wins.
  std::shared_ptr<const Font> font;
  for (const auto& candidate : font_candidates(search_, bold)) {
    if (!file_exists(candidate)) {
      continue;
    }
    if (auto loaded = Font::load(candidate, size)) {
      font = std::move(loaded);
      break;
    }
  }
  if (!font) {
    font = Font::builtin(size);
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(memo_.begin(), memo_.end(), [&](const Entry& e) { return e.size == size && e.bold == bold; });
  if (it != memo_.end()) {
    return it->font;
  }
  memo_.push_back({size, bold, font});
  if (memo_.size() > capacity_) {
    memo_.erase(memo_.begin());
  }
  return font;
}

bool FontBook::has_truetype() const {
  const auto candidates = font_candidates(search_, true);
  return std::any_of(candidates.begin(), candidates.end(), file_exists);
}

std::size_t FontBook::memo_size() const {
  std::lock_guard lock(mutex_);
  return memo_.size();
}

FontBook& default_fonts() {
  static FontBook book(FontSearch::standard());
  return book;
}

std::shared_ptr<const Font> get_font(int size, bool bold) { return default_fonts().get(size, bold); }

bool has_truetype() { return default_fonts().has_truetype(); }

}  // namespace vtrv::content

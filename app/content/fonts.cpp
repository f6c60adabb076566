#include "app/content/fonts.hpp"

#include "app/base/text.hpp"
#include "app/config/config.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace vtrv::content {

// One font file opened for layout: a Pango font map over a fontconfig set of
// its own (the file, plus every installed font when falling back), whose
// every lookup is pinned to the file, so the file draws whatever it has and
// fontconfig picks the fonts for the rest. Shared by all sizes of the file.
// Used only under pango_lock().
struct FontFace {
  FcConfig* config = nullptr;
  PangoFontMap* map = nullptr;
  PangoContext* context = nullptr;
  std::string file;  // empty: no file pinned (fontconfig's own choice)
  std::string family;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  PangoStyle style = PANGO_STYLE_NORMAL;
  PangoStretch stretch = PANGO_STRETCH_NORMAL;

  FontFace() = default;
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace();
};

namespace {

// Pango's font maps, contexts and layouts are not thread-safe, and renders run
// on several threads: every use of them is serialised here. Text is a small
// part of a render, so the wait is short. Recursive: a face may be released
// while the lock is held.
std::recursive_mutex& pango_lock() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

}  // namespace

FontFace::~FontFace() {
  std::lock_guard lock(pango_lock());
  if (context != nullptr) g_object_unref(context);
    if (map != nullptr) g_object_unref(map);
  if (config != nullptr) FcConfigDestroy(config);
}

namespace {

// Whole-pixel hinting would move pen positions away from the advance widths
// the layout is computed with; grey antialiasing keeps colour fringes out of
// the JPEG files.
cairo_font_options_t* make_font_options() {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  return options;
}

cairo_scaled_font_t* make_scaled_font(cairo_font_face_t* face, int size) {
  cairo_matrix_t font_matrix;
  cairo_matrix_t ctm;
  cairo_matrix_init_scale(&font_matrix, size, size);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = make_font_options();
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  return scaled;
}

// Every pattern the face's font map looks up names the face's file: fontconfig
// ranks a font whose file matches above all other properties, so the file
// comes first and the other fonts follow in fontconfig's usual order.
void pin_file(FcPattern* pattern, gpointer data) {
  const auto* face = static_cast<const FontFace*>(data);
  FcPatternDel(pattern, FC_FILE);
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face->file.c_str()));
}

PangoStyle style_of(int slant) {
  if (slant >= FC_SLANT_OBLIQUE) return PANGO_STYLE_OBLIQUE;
  if (slant >= FC_SLANT_ITALIC) return PANGO_STYLE_ITALIC;
  return PANGO_STYLE_NORMAL;
}

PangoStretch stretch_of(int width) {
  struct Step {
    int width;
    PangoStretch stretch;
  };
  static constexpr std::array<Step, 8> STEPS{{{FC_WIDTH_ULTRACONDENSED, PANGO_STRETCH_ULTRA_CONDENSED},
                                              {FC_WIDTH_EXTRACONDENSED, PANGO_STRETCH_EXTRA_CONDENSED},
                                              {FC_WIDTH_CONDENSED, PANGO_STRETCH_CONDENSED},
                                              {FC_WIDTH_SEMICONDENSED, PANGO_STRETCH_SEMI_CONDENSED},
                                              {FC_WIDTH_NORMAL, PANGO_STRETCH_NORMAL},
                                              {FC_WIDTH_SEMIEXPANDED, PANGO_STRETCH_SEMI_EXPANDED},
                                              {FC_WIDTH_EXPANDED, PANGO_STRETCH_EXPANDED},
                                              {FC_WIDTH_EXTRAEXPANDED, PANGO_STRETCH_EXTRA_EXPANDED}}};
  for (const auto& step : STEPS) {
    if (width <= step.width) return step.stretch;
  }
  return PANGO_STRETCH_ULTRA_EXPANDED;
}

// The font map, context and layout options of a face whose config is set.
// Takes ownership of `face->config`.
bool finish_face(FontFace& face) {
  face.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (face.map == nullptr) {
    return false;
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(face.map), face.config);
  if (!face.file.empty()) {
    pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(face.map), pin_file, &face, nullptr);
  }
  face.context = pango_font_map_create_context(face.map);
  cairo_font_options_t* options = make_font_options();
  pango_cairo_context_set_font_options(face.context, options);
  cairo_font_options_destroy(options);
  // Glyphs stay where the shaper puts them, between whole pixels too, so
  // that what is drawn is exactly what was measured.
  pango_context_set_round_glyph_positions(face.context, FALSE);
  return true;
}

// A file as a face, or nullptr when fontconfig cannot read it as a font.
std::shared_ptr<FontFace> open_face(const fs::path& file, bool fallback) {
  int count = 0;
  FcPattern* query = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
  if (query == nullptr) {
    return nullptr;
  }
  auto face = std::make_shared<FontFace>();
  FcChar8* family = nullptr;
  FcBool scalable = FcFalse;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  int width = FC_WIDTH_NORMAL;
  const bool named = FcPatternGetString(query, FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr;
  FcPatternGetBool(query, FC_SCALABLE, 0, &scalable);
  FcPatternGetInteger(query, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(query, FC_SLANT, 0, &slant);
  FcPatternGetInteger(query, FC_WIDTH, 0, &width);
  if (named) {
    face->family = reinterpret_cast<const char*>(family);
  }
  FcPatternDestroy(query);
  if (!named || !scalable) {
    return nullptr;
  }
  face->file = file.string();
  face->weight = static_cast<PangoWeight>(FcWeightToOpenType(weight));
  face->style = style_of(slant);
  face->stretch = stretch_of(width);
  // With fallback, the installed fonts as fontconfig configures them, plus
  // the file (which may lie outside every font folder); without, the file alone.
  face->config = fallback ? FcInitLoadConfigAndFonts() : FcConfigCreate();
  if (face->config == nullptr ||
      FcConfigAppFontAddFile(face->config, reinterpret_cast<const FcChar8*>(face->file.c_str())) == FcFalse ||
      !finish_face(*face)) {
    return nullptr;
  }
  return face;
}

PangoFontDescription* describe(const FontFace& face, int size) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, face.family.c_str());
  pango_font_description_set_weight(description, face.weight);
  pango_font_description_set_style(description, face.style);
  pango_font_description_set_stretch(description, face.stretch);
  // The size of the em in pixels, as a font matrix of `size` gives it.
  pango_font_description_set_absolute_size(description, static_cast<double>(size) * PANGO_SCALE);
  return description;
}

// One line of text, ready to measure or draw. Under pango_lock() only.
struct Layout {
  PangoLayout* layout;
  explicit Layout(const FontFace& face, const PangoFontDescription* description, std::string_view text)
      : layout(pango_layout_new(face.context)) {
    pango_layout_set_font_description(layout, description);
    // A line break in a watermark stays on the line, as a visible glyph.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const std::string valid = text::repair_utf8(text);
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() { g_object_unref(layout); }
  double baseline() const { return pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE); }
};

// Whether the first character of `probe` is drawn from the face's own file: a
// damaged file can be read by fontconfig and still fail in the shaper.
bool draws_from_file(const FontFace& face, const PangoFontDescription* description) {
  Layout probe(face, description, "Ag\xC4\xB0\xC5\x9F");
  PangoLayoutIter* iter = pango_layout_get_iter(probe.layout);
  PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
  bool ok = false;
  if (run != nullptr && run->item->analysis.font != nullptr && PANGO_IS_FC_FONT(run->item->analysis.font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
    FcChar8* file = nullptr;
    ok = pattern != nullptr && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch && file != nullptr &&
         face.file == reinterpret_cast<const char*>(file);
  }
  pango_layout_iter_free(iter);
  return ok;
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

Font::Font(std::shared_ptr<FontFace> face, PangoFontDescription* description, int size)
    : face_(std::move(face)), description_(description), size_(size), file_(face_->file) {
  // The face's own ascent: fallback fonts with taller glyphs (emoji) do not
  // move the line box.
  PangoFont* font = pango_font_map_load_font(face_->map, face_->context, description_);
  if (font != nullptr) {
    PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
    ascent_ = pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    g_object_unref(font);
  }
}

Font::Font(cairo_scaled_font_t* stroke, int size) : stroke_(stroke), size_(size) {
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(stroke_, &extents);
  ascent_ = extents.ascent;
}

Font::~Font() {
  if (stroke_ != nullptr) {
    cairo_scaled_font_destroy(stroke_);
  }
  if (description_ != nullptr) {
    pango_font_description_free(description_);
  }
}

double Font::advance(std::string_view s) const {
  if (stroke_ != nullptr) {
    const std::string valid = text::repair_utf8(s);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(stroke_, valid.c_str(), &extents);
    return extents.x_advance;
  }
  std::lock_guard lock(pango_lock());
  Layout layout(*face_, description_, s);
  PangoRectangle logical;
  pango_layout_get_extents(layout.layout, nullptr, &logical);
  return logical.width / static_cast<double>(PANGO_SCALE);
}

InkBox Font::ink_box(std::string_view s) const {
  if (stroke_ != nullptr) {
    const std::string valid = text::repair_utf8(s);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(stroke_, valid.c_str(), &extents);
    if (extents.width <= 0 && extents.height <= 0) {
      return {};
    }
    const double top = ascent_ + extents.y_bearing;
    return {extents.x_bearing, top, extents.x_bearing + extents.width, top + extents.height};
  }
  std::lock_guard lock(pango_lock());
  Layout layout(*face_, description_, s);
  PangoRectangle ink;
  pango_layout_get_extents(layout.layout, &ink, nullptr);
  if (ink.width <= 0 && ink.height <= 0) {
    return {};
  }
  constexpr double SCALE = PANGO_SCALE;
  // The layout's own top is its tallest font's ascender line; the box is
  // measured from this face's.
  const double top = ink.y / SCALE - layout.baseline() + ascent_;
  return {ink.x / SCALE, top, (ink.x + ink.width) / SCALE, top + ink.height / SCALE};
}

void Font::draw(cairo_t* cr, double x, double y, std::string_view s, Rgba colour) const {
  cairo_save(cr);
  cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0);
  if (stroke_ != nullptr) {
    const std::string valid = text::repair_utf8(s);
    cairo_set_scaled_font(cr, stroke_);
    cairo_move_to(cr, x, y + ascent_);
    cairo_show_text(cr, valid.c_str());
  } else {
    std::lock_guard lock(pango_lock());
    Layout layout(*face_, description_, s);
    cairo_move_to(cr, x, y + ascent_ - layout.baseline());
    pango_cairo_show_layout(cr, layout.layout);
  }
  cairo_restore(cr);
}

std::unique_ptr<Font> Font::load(const std::shared_ptr<FontFace>& face, int size) {
  if (!face) {
    return nullptr;
  }
  size = std::max(1, size);
  std::lock_guard lock(pango_lock());
  PangoFontDescription* description = describe(*face, size);
  if (!face->file.empty() && !draws_from_file(*face, description)) {
    pango_font_description_free(description);
    return nullptr;
  }
  return std::unique_ptr<Font>(new Font(face, description, size));
}

std::unique_ptr<Font> Font::load(const fs::path& file, int size, bool fallback) {
  std::lock_guard lock(pango_lock());
  return load(open_face(file, fallback), size);
}

std::unique_ptr<Font> Font::system(int size, bool bold) {
  std::lock_guard lock(pango_lock());
  auto face = std::make_shared<FontFace>();
  {
    face->config = FcInitLoadConfigAndFonts();
    if (face->config == nullptr) {
      return nullptr;
    }
    const FcFontSet* fonts = FcConfigGetFonts(face->config, FcSetSystem);
    if (fonts == nullptr || fonts->nfont == 0 || !finish_face(*face)) {
      return nullptr;
    }
    face->family = "sans-serif";
    face->weight = bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL;
  }
  auto font = load(face, size);
  if (font) {
    // Name the file fontconfig chose for the face's own letters.
    Layout probe(*face, font->description_, "A");
    PangoLayoutIter* iter = pango_layout_get_iter(probe.layout);
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (run != nullptr && PANGO_IS_FC_FONT(run->item->analysis.font)) {
      FcChar8* file = nullptr;
      FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
      if (pattern != nullptr && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        font->file_ = reinterpret_cast<const char*>(file);
      }
    }
    pango_layout_iter_free(iter);
    if (font->file_.empty()) {
      return nullptr;
    }
  }
  return font;
}

std::unique_ptr<Font> Font::builtin(int size) {
  return std::unique_ptr<Font>(new Font(make_scaled_font(stroke_face(), std::max(1, size)), size));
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
    if (auto loaded = Font::load(face_for(candidate), size)) {
      font = std::move(loaded);
      break;
    }
  }
  if (!font && search_.fallback) {
    font = Font::system(size, bold);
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

std::shared_ptr<FontFace> FontBook::face_for(const fs::path& file) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, face] : faces_) {
      if (path == file) {
        return face;
      }
    }
  }
  std::shared_ptr<FontFace> face;
  {
    std::lock_guard lock(pango_lock());
    face = open_face(file, search_.fallback);
  }
  if (face) {
    // Two threads may have opened the same file: the first one kept wins.
    std::lock_guard lock(mutex_);
    for (const auto& [path, kept] : faces_) {
      if (path == file) {
        return kept;
      }
    }
    faces_.emplace_back(file, face);
  }
  return face;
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

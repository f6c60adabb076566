/*
 * Checks how font files are listed, picked and kept in memory, and how a loaded font measures and
 * draws text. FontSearch says where to look, FontBook turns that search into a font per size and
 * weight, and Font::load opens one file directly. The candidate tests compare paths and need no
 * fonts installed. Tests that open DejaVu faces skip themselves when those files are absent, so a
 * green run on a bare machine covers less. Folders and books are local to their test, which lets
 * the tests run in any order.
 */
#include "app/content/fonts.hpp"
#include "tests/support/temp_dir.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;

namespace {

// This path is also the expected front of the bold list for Platform::other, so moving it breaks
// that test too.
const fs::path DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Both weights must be there, since FontFolder copies the two files and copy_file throws when a
// source is missing.
bool have_dejavu() { return fs::exists(DEJAVU_BOLD) && fs::exists(DEJAVU); }

// A folder with copies of the two DejaVu faces under other names.
struct FontFolder {
  vtrv::test::TempDir dir;
  // Call have_dejavu() before building this fixture; without the fonts the constructor throws
  // instead of skipping.
  FontFolder() {
    fs::copy_file(DEJAVU_BOLD, dir / "Sans-Bold.ttf");
    fs::copy_file(DEJAVU, dir / "Sans-Regular.ttf");
  }
  // The same list becomes the bold and the regular system fallback. With the default empty list,
  // the folder comes first and no listed system path follows it.
  FontSearch search(std::vector<fs::path> system = {}) const { return {dir.path(), system, system}; }
};

TEST(FontCandidates, FolderFacesComeFirstByWeightThenTheSystemList) {
  vtrv::test::TempDir dir;
  // The names are written out of order and hold no font data, so the expected lists rest on name
  // and extension alone, with sorting inside each weight.
  for (const char* name : {"b-Regular.ttf", "a-BOLD.ttc", "c-Bold.ttf", "notes.txt", "d.TTF"}) {
    vtrv::test::write_text(dir / name, "x");
  }
  const FontSearch search{dir.path(), {"/sys/bold.ttf"}, {"/sys/regular.ttf"}};
  // BOLD and TTF match in either case, notes.txt drops out, and d.TTF, which names no weight, is
  // grouped with the regular faces.
  EXPECT_EQ(font_candidates(search, true),
            (std::vector<fs::path>{dir / "a-BOLD.ttc", dir / "c-Bold.ttf", dir / "b-Regular.ttf", dir / "d.TTF",
                                   "/sys/bold.ttf"}));
  // Asking for regular swaps the two folder groups. Bold files stay in the list as a later choice,
  // still ahead of the system path.
  EXPECT_EQ(font_candidates(search, false),
            (std::vector<fs::path>{dir / "b-Regular.ttf", dir / "d.TTF", dir / "a-BOLD.ttc", dir / "c-Bold.ttf",
                                   "/sys/regular.ttf"}));
}

TEST(FontCandidates, MissingFolderLeavesTheSystemList) {
  const FontSearch search{"/nonexistent/fonts", {"/sys/b.ttf"}, {"/sys/r.ttf"}};
  EXPECT_EQ(font_candidates(search, true), std::vector<fs::path>{"/sys/b.ttf"});
  // The platform is an argument, so the three lists can be checked on whatever machine runs the
  // test. Just the first entry is fixed here; the rest may change freely.
  EXPECT_EQ(system_font_candidates(Platform::other, true).front(), DEJAVU_BOLD);
  EXPECT_EQ(system_font_candidates(Platform::macos, false).front(), "/System/Library/Fonts/Supplemental/Arial.ttf");
  EXPECT_EQ(system_font_candidates(Platform::windows, true).front(), "C:/Windows/Fonts/segoeuib.ttf");
}

TEST(FontBook, EachWeightUsesItsOwnFaceFromTheFolder) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  FontFolder folder;
  FontBook book(folder.search());
  EXPECT_EQ(book.get(40, true)->file(), folder.dir / "Sans-Bold.ttf");
  EXPECT_EQ(book.get(40, false)->file(), folder.dir / "Sans-Regular.ttf");
  EXPECT_TRUE(book.has_truetype());
}

TEST(FontBook, DamagedFilesAreSkipped) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  FontFolder folder;
  // Both bad names sort before Sans-Bold.ttf, so the book has to get past them before it reaches
  // the good file.
  vtrv::test::write_text(folder.dir / "A-Bold.ttf", "not a font at all");
  vtrv::test::write_text(folder.dir / "Empty-Bold.ttf", "");
  FontBook book(folder.search());
  EXPECT_EQ(book.get(30, true)->file(), folder.dir / "Sans-Bold.ttf");
}

TEST(FontBook, WithoutAnyCandidateTheBuiltInFontStillDraws) {
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "Broken-Bold.ttf", "garbage");
  // A machine without fonts: no fontconfig face to fall back to either.
  FontBook book(FontSearch{dir / "missing", {"/nonexistent/a.ttf"}, {"/nonexistent/b.ttf"}, false});
  EXPECT_FALSE(book.has_truetype());
  const auto font = book.get(50, true);
  EXPECT_FALSE(font->is_truetype());
  // The limits are loose lower bounds: they show that Turkish text has width and height without
  // fixing the exact stroke shapes.
  EXPECT_GT(font->advance("Fiyat için tıklayın"), 100);
  const InkBox ink = font->ink_box("%25 İNDİRİM");
  EXPECT_GT(ink.bottom - ink.top, 20);
  EXPECT_GT(ink.right - ink.left, 100);
  // Characters it has no strokes for still take their place.
  EXPECT_GT(font->advance("\xF0\x9F\x94\xA5 \xD8\xAD"), 0);
}

TEST(FontBook, ExistingButDamagedCandidateCountsForHasTruetype) {
  // has_truetype answers "is a file there", as the settings screen asks it.
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "Broken-Bold.ttf", "garbage");
  // With the fourth value false, fontconfig cannot step in, so a file that fails to load leads
  // straight to the built-in font.
  FontBook book(FontSearch{dir.path(), {}, {}, false});
  EXPECT_TRUE(book.has_truetype());
  EXPECT_FALSE(book.get(20, true)->is_truetype());
}

TEST(FontBook, WithoutCandidatesFontconfigsSansSerifComesBeforeTheBuiltInFont) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  // The fourth value is left at its default here, which lets fontconfig offer a face once the
  // listed paths turn out not to exist.
  FontBook book(FontSearch{"/nonexistent", {"/nonexistent/a.ttf"}, {"/nonexistent/b.ttf"}});
  const auto bold = book.get(40, true);
  ASSERT_TRUE(bold->is_truetype());
  // Which face fontconfig picks depends on the machine, so the test asks for an existing file and
  // not for a particular name.
  EXPECT_TRUE(fs::exists(bold->file())) << bold->file();
  EXPECT_GT(bold->advance("Kadın Çanta"), 100);
  EXPECT_TRUE(book.get(40, false)->is_truetype());
}

TEST(FontBook, MemoKeepsTheMostRecentlyUsedPairs) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  FontBook book(FontSearch{"", {DEJAVU_BOLD}, {DEJAVU}}, 3);
  // Holding f10 and f11 keeps the old fonts alive after the memo drops them. A reloaded font
  // therefore cannot land at the same address and make the pointer comparisons below meaningless.
  const auto f10 = book.get(10);
  const auto f11 = book.get(11);
  book.get(12);
  EXPECT_EQ(book.get(10).get(), f10.get());  // refreshes 10
  // Use order before this call is 11, 12, 10. With room for 3, adding 13 pushes out 11 and leaves
  // 12, 10, 13.
  book.get(13);                              // drops 11, the least recent
  EXPECT_EQ(book.memo_size(), 3U);
  EXPECT_EQ(book.get(10).get(), f10.get());
  EXPECT_NE(book.get(11).get(), f11.get());
  // Weight is part of the key.
  EXPECT_NE(book.get(10, true).get(), book.get(10, false).get());
}

TEST(FontBook, SharedByThreads) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  // Seven sizes in two weights make 14 pairs for 4 places, so fonts are dropped and loaded again
  // while other threads still use theirs.
  FontBook book(FontSearch{"", {DEJAVU_BOLD}, {DEJAVU}}, 4);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the book
    // and the counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // For example t = 3 and i = 5 give 20 + 8 % 7 = 21 in regular weight, so threads ask for
        // overlapping pairs in different orders.
        const auto font = book.get(20 + (i + t) % 7, (i % 2) == 0);
        if (font->advance("Kadın Çanta") <= 0 || !font->is_truetype()) {
          ++failures;
        }
      }
    });
  }
  // The threads hold references to locals, so they must end before the counter is judged and
  // before the book is destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(book.memo_size(), 4U);
}

TEST(Font, MeasuresFromTheAscenderLine) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  const auto font = Font::load(DEJAVU_BOLD, 100);
  ASSERT_NE(font, nullptr);
  const InkBox a = font->ink_box("A");
  // A capital stands on the baseline: its ink ends at the ascent.
  EXPECT_NEAR(a.bottom, font->ascent(), 0.5);
  // Heights count downwards from the ascender line, so a positive top means that the capital
  // starts below that line.
  EXPECT_GT(a.top, 0);
  // A descender goes below it; an accent on a capital reaches higher.
  EXPECT_GT(font->ink_box("g").bottom, font->ascent() + 10);
  // A smaller top is higher up: the dot must raise the ink by more than 5 units over a plain A.
  EXPECT_LT(font->ink_box("İ").top, a.top - 5);
  EXPECT_EQ(font->ink_box("   ").bottom, 0);
  // Font::load reports a missing or unreadable file with a null pointer and no exception, so
  // callers must test the result.
  EXPECT_EQ(Font::load("/nonexistent.ttf", 10), nullptr);
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "Broken.ttf", "not a font");
  EXPECT_EQ(Font::load(dir / "Broken.ttf", 10), nullptr);
}

TEST(Font, KernedAsAShaperLaysItOut) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  const auto font = Font::load(DEJAVU_BOLD, 100);
  ASSERT_NE(font, nullptr);
  // DejaVu Sans Bold kerns "To": the pair is narrower than its letters apart.
  EXPECT_LT(font->advance("To"), font->advance("T") + font->advance("o") - 5);
  // A pair without kerning adds up to its separate letters, which shows that the narrower "To" is
  // not a general rounding effect.
  EXPECT_NEAR(font->advance("AB"), font->advance("A") + font->advance("B"), 0.01);
  // Arabic letters join: their joined forms are not the isolated ones.
  const char* word = "\xD8\xAD\xD9\x82\xD9\x8A\xD8\xA8\xD8\xA9";  // حقيبة
  // Each literal is one two-byte UTF-8 letter. Measured alone it takes its isolated form, which
  // gives the sum to compare the joined word with.
  const double apart = font->advance("\xD8\xAD") + font->advance("\xD9\x82") + font->advance("\xD9\x8A") +
                       font->advance("\xD8\xA8") + font->advance("\xD8\xA9");
  EXPECT_GT(std::abs(font->advance(word) - apart), 5);
}

TEST(Font, TheFolderFileIsDrawnEvenWhenItSharesAFamilyWithASystemFont) {
  const fs::path condensed = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
  if (!have_dejavu() || !fs::exists(condensed)) GTEST_SKIP() << "DejaVu fonts are not installed";
  // The condensed face is "DejaVu Sans" too; drawn by family alone it could
  // come out as the installed normal-width face.
  vtrv::test::TempDir dir;
  fs::copy_file(condensed, dir / "Brand-Bold.ttf");
  FontBook book(FontSearch{dir.path(), {DEJAVU_BOLD}, {DEJAVU}});
  const auto font = book.get(60, true);
  EXPECT_EQ(font->file(), dir / "Brand-Bold.ttf");
  // file() proves which file was chosen, but not which face was drawn. The width does: the
  // condensed face must come out under 95% of the normal one.
  EXPECT_LT(font->advance("Kadın Omuz Çantası"), Font::load(DEJAVU_BOLD, 60)->advance("Kadın Omuz Çantası") * 0.95);
}

// The number of pixels of `text` drawn in white on black, and of those with a
// colour (not grey).
std::pair<int, int> drawn_pixels(const Font& font, const std::string& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 160);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  font.draw(cr, 10, 10, text, {255, 255, 255, 255});
  // Cairo may hold back drawing, so the surface has to be flushed before its bytes are read
  // directly.
  cairo_surface_flush(surface);
  int inked = 0;
  int coloured = 0;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 400; ++x) {
      // Rows are stride bytes apart, which cairo decides. On a little-endian machine bytes 0 to 2
      // are blue, green and red, and byte 3, the alpha, is ignored.
      const unsigned char* p = data + y * stride + x * 4;
      if (p[0] > 40 || p[1] > 40 || p[2] > 40) ++inked;
      // Neighbouring channels must differ by more than 30: 100, 75, 50 still counts as grey, while
      // 100, 60, 60 counts as coloured.
      if (std::abs(p[0] - p[1]) > 30 || std::abs(p[1] - p[2]) > 30) ++coloured;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return {inked, coloured};
}

bool have_emoji_font() {
  for (const char* path : {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", "/System/Library/Fonts/Apple Color Emoji.ttc"})
    if (fs::exists(path)) return true;
  return false;
}

TEST(Font, EmojiComeFromAnEmojiFontOrAreTheFontsMissingGlyphBox) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  const std::string fire = "\xF0\x9F\x94\xA5";
  // Without fallback fonts: DejaVu's own box, drawn and measured, no crash.
  const auto alone = Font::load(DEJAVU_BOLD, 60, false);
  ASSERT_NE(alone, nullptr);
  EXPECT_GT(alone->advance(fire), 10);
  EXPECT_GT(drawn_pixels(*alone, fire).first, 50);
  EXPECT_EQ(drawn_pixels(*alone, fire).second, 0);
  // The checks above have already run by now; a skip here gives up just the colour half of the
  // test.
  if (!have_emoji_font()) GTEST_SKIP() << "no emoji font is installed";
  const auto font = Font::load(DEJAVU_BOLD, 60);
  EXPECT_GT(drawn_pixels(*font, fire).second, 200);
  // With fallback on, ordinary letters must still come out grey. Colour-fringed antialiasing would
  // show up here as well.
  EXPECT_EQ(drawn_pixels(*font, "Çanta").second, 0);
}

}  // namespace

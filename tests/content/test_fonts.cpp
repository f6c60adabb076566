#include "app/content/fonts.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vtrv::content;

namespace {

const fs::path DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const fs::path DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool have_dejavu() { return fs::exists(DEJAVU_BOLD) && fs::exists(DEJAVU); }

// A folder with copies of the two DejaVu faces under other names.
struct FontFolder {
  vtrv::test::TempDir dir;
  FontFolder() {
    fs::copy_file(DEJAVU_BOLD, dir / "Sans-Bold.ttf");
    fs::copy_file(DEJAVU, dir / "Sans-Regular.ttf");
  }
  FontSearch search(std::vector<fs::path> system = {}) const { return {dir.path(), system, system}; }
};

TEST(FontCandidates, FolderFacesComeFirstByWeightThenTheSystemList) {
  vtrv::test::TempDir dir;
  for (const char* name : {"b-Regular.ttf", "a-BOLD.ttc", "c-Bold.ttf", "notes.txt", "d.TTF"}) {
    vtrv::test::write_text(dir / name, "x");
  }
  const FontSearch search{dir.path(), {"/sys/bold.ttf"}, {"/sys/regular.ttf"}};
  EXPECT_EQ(font_candidates(search, true),
            (std::vector<fs::path>{dir / "a-BOLD.ttc", dir / "c-Bold.ttf", dir / "b-Regular.ttf", dir / "d.TTF",
                                   "/sys/bold.ttf"}));
  EXPECT_EQ(font_candidates(search, false),
            (std::vector<fs::path>{dir / "b-Regular.ttf", dir / "d.TTF", dir / "a-BOLD.ttc", dir / "c-Bold.ttf",
                                   "/sys/regular.ttf"}));
}

TEST(FontCandidates, MissingFolderLeavesTheSystemList) {
  const FontSearch search{"/nonexistent/fonts", {"/sys/b.ttf"}, {"/sys/r.ttf"}};
  EXPECT_EQ(font_candidates(search, true), std::vector<fs::path>{"/sys/b.ttf"});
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
  vtrv::test::write_text(folder.dir / "A-Bold.ttf", "not a font at all");
  vtrv::test::write_text(folder.dir / "Empty-Bold.ttf", "");
  FontBook book(folder.search());
  EXPECT_EQ(book.get(30, true)->file(), folder.dir / "Sans-Bold.ttf");
}

TEST(FontBook, WithoutAnyCandidateTheBuiltInFontStillDraws) {
  vtrv::test::TempDir dir;
  vtrv::test::write_text(dir / "Broken-Bold.ttf", "garbage");
  FontBook book(FontSearch{dir / "missing", {"/nonexistent/a.ttf"}, {"/nonexistent/b.ttf"}});
  EXPECT_FALSE(book.has_truetype());
  const auto font = book.get(50, true);
  EXPECT_FALSE(font->is_truetype());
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
  FontBook book(FontSearch{dir.path(), {}, {}});
  EXPECT_TRUE(book.has_truetype());
  EXPECT_FALSE(book.get(20, true)->is_truetype());
}

TEST(FontBook, MemoKeepsTheMostRecentlyUsedPairs) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  FontBook book(FontSearch{"", {DEJAVU_BOLD}, {DEJAVU}}, 3);
  const auto f10 = book.get(10);
  const auto f11 = book.get(11);
  book.get(12);
  EXPECT_EQ(book.get(10).get(), f10.get());  // refreshes 10
  book.get(13);                              // drops 11, the least recent
  EXPECT_EQ(book.memo_size(), 3U);
  EXPECT_EQ(book.get(10).get(), f10.get());
  EXPECT_NE(book.get(11).get(), f11.get());
  // Weight is part of the key.
  EXPECT_NE(book.get(10, true).get(), book.get(10, false).get());
}

TEST(FontBook, SharedByThreads) {
  if (!have_dejavu()) GTEST_SKIP() << "DejaVu fonts are not installed";
  FontBook book(FontSearch{"", {DEJAVU_BOLD}, {DEJAVU}}, 4);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const auto font = book.get(20 + (i + t) % 7, (i % 2) == 0);
        if (font->advance("Kadın Çanta") <= 0 || !font->is_truetype()) {
          ++failures;
        }
      }
    });
  }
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
  EXPECT_GT(a.top, 0);
  // A descender goes below it; an accent on a capital reaches higher.
  EXPECT_GT(font->ink_box("g").bottom, font->ascent() + 10);
  EXPECT_LT(font->ink_box("İ").top, a.top - 5);
  EXPECT_DOUBLE_EQ(font->advance("AB"), font->advance("A") + font->advance("B"));
  EXPECT_EQ(font->ink_box("   ").bottom, 0);
  EXPECT_EQ(Font::load("/nonexistent.ttf", 10), nullptr);
}

}  // namespace

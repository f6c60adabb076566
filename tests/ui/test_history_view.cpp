// The history screen and its detail window in the real main window, over a
// real history.db.
#include "app/ui/history_detail.hpp"
#include "app/ui/history_view.hpp"

#include "tests/ui/publishing_support.hpp"

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;

// A failure text the application recognises. One test stores it as it is and another stores it
// with a long tail appended; both expect the same explanation sentence, so recognition has to
// survive extra text after the known part.
const std::string RATE_LIMIT = "Instagram hatası (4): Application request limit reached";

// Shared setup for the history screen tests. A test calls world.open() first, because view() and
// history() dereference the window, then records into the real history and shows the "history"
// view. Widgets are found by object name, so renaming one in the view breaks the lookups here.
class HistoryViewTest : public ::testing::Test {
 protected:
  HistoryView& view() { return *world.window->history_view(); }
  services::History& history() { return world.window->history(); }
  // Searches the children of the given widget at any depth, or the whole main window when none is
  // given. Labels and buttons inside the rows carry the same names in each row, so those lookups
  // must pass row(n). A miss records a failure and returns null without stopping the test. Where a
  // widget is meant to be absent, the tests call findChild directly, since a miss here would count
  // as a failure.
  template <class T>
  T* find(const QString& name, QWidget* in = nullptr) {
    T* widget = (in != nullptr ? in : static_cast<QWidget*>(world.window.get()))->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // Rows are numbered from 1, while page() and go_to_page() count from 0. Row 1 shows the newest
  // record of the current page.
  QFrame* row(int n) { return find<QFrame>(QStringLiteral("history_row_%1").arg(n)); }
  QString text(const char* name) { return find<QLabel>(QString::fromLatin1(name))->text(); }
  // Records successful posts with one image and no link, so their rows show no open button.
  // Numbering follows recording order: add(45) ends with "Ürün 45" and barcode 1045, which becomes
  // the newest record.
  void add(int count, const std::string& prefix = "Ürün ") {
    for (int i = 1; i <= count; ++i) {
      history().record(models::Product{.title = prefix + std::to_string(i), .barcode = std::to_string(1000 + i)},
                       "graph", "ok", 1, "");
    }
  }
  // Walks the whole pool rather than the rows in use, so a leftover row that should have been
  // hidden is counted too. isVisible() also needs the parents to be shown, so the history view
  // must be the one on screen, or the result is 0.
  int visible_rows() {
    int n = 0;
    for (std::size_t i = 1; i <= view().pool_size(); ++i) {
      n += row(static_cast<int>(i))->isVisible() ? 1 : 0;
    }
    return n;
  }

  // Holds the main window and the recorders that stand in for the outside world: opened->links
  // collects the links the screen opens, while prompts takes prepared answers and keeps the
  // questions asked.
  test::PublishingWindow world;
};

TEST_F(HistoryViewTest, AnEmptyHistorySaysSo) {
  world.open();
  world.window->show_view("history");
  // With no records the counter is blank instead of reading "0 kayıt", and the page label is a
  // dash instead of a page number.
  EXPECT_EQ(text("history_count"), QString());
  EXPECT_EQ(text("history_page"), QString::fromUtf8("—"));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("history_previous"))->isEnabled());
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("history_next"))->isEnabled());
  EXPECT_TRUE(find<QLabel>(QStringLiteral("history_empty"))->isVisible());
  EXPECT_EQ(text("history_empty"), QString::fromUtf8("Henüz paylaşım yapılmadı."));
  // Row widgets are made when there are records to show, so an empty history has created none.
  EXPECT_EQ(view().pool_size(), 0u);
}

TEST_F(HistoryViewTest, EveryButtonIsNamedByItsText) {
  world.open();
  // Without a record there would be no row, and so no row buttons to check. The link makes the
  // row's open button visible as well.
  history().record(models::Product{.title = "Paylaşılan"}, "graph", "ok", 1, "", "1790",
                   "https://www.instagram.com/p/Z/");
  world.window->show_view("history");
  test::expect_buttons_named_by_text(view());
  // The arrows say what they do where there is room for it.
  const std::pair<const char*, const char*> arrows[] = {{"history_previous", "Önceki sayfa"},
                                                        {"history_next", "Sonraki sayfa"}};
  for (const auto& [name, purpose] : arrows) {
    auto* arrow = find<QPushButton>(QString::fromLatin1(name));
    EXPECT_EQ(arrow->toolTip(), QString::fromUtf8(purpose));
    EXPECT_EQ(arrow->accessibleDescription(), QString::fromUtf8(purpose));
  }
}

TEST_F(HistoryViewTest, PagesComeFromTheDatabaseAndRowsAreReused) {
  world.open();
  add(45);
  world.window->show_view("history");
  // The page size starts at 20, so 45 records make three pages of 20, 20 and 5.
  EXPECT_EQ(text("history_count"), QString::fromUtf8("45 kayıt"));
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 1 / 3"));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("history_previous"))->isEnabled());
  EXPECT_FALSE(find<QLabel>(QStringLiteral("history_empty"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row(1))->text(), QString::fromUtf8("Ürün 45")) << "newest first";

  auto* next = find<QPushButton>(QStringLiteral("history_next"));
  next->click();
  next->click();
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 3 / 3"));
  EXPECT_EQ(view().shown_rows(), 5);
  EXPECT_EQ(visible_rows(), 5);
  // Five rows are in use but the pool keeps its 20; the other 15 are hidden, ready for a fuller
  // page.
  EXPECT_EQ(view().pool_size(), 20u);
  EXPECT_FALSE(next->isEnabled());
  // Page three holds records 5 down to 1, so the oldest one lands in its last used row.
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row(5))->text(), QString::fromUtf8("Ürün 1"));
  find<QPushButton>(QStringLiteral("history_previous"))->click();
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 2 / 3"));

  // Another page size starts again at the first page.
  auto* sizes = find<QComboBox>(QStringLiteral("history_page_size"));
  sizes->setCurrentText(QStringLiteral("10"));
  // The index counts from 0, so 3 is the fourth page. At 10 per page, 45 records need five pages,
  // the last one half full. Standing on page four gives the next size change something to reset.
  view().go_to_page(3);
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 4 / 5"));
  sizes->setCurrentText(QStringLiteral("30"));
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 1 / 2"));
  EXPECT_EQ(visible_rows(), 30);
  // The pool grew from 20 to 30 to fit the larger page.
  EXPECT_EQ(view().pool_size(), 30u);
  // Rows made on demand stand between the toolbar and the pager in the Tab order.
  EXPECT_EQ(find<QWidget>(QStringLiteral("history_clear"))->nextInFocusChain(),
            find<QPushButton>(QStringLiteral("details"), row(1)));
  // These records have no link, so this open button is hidden, but Qt's focus chain includes
  // hidden widgets, and the button still marks the end of the last row.
  EXPECT_EQ(find<QPushButton>(QStringLiteral("open"), row(30))->nextInFocusChain(), sizes);
  // An index past the end is brought back to the last page: 99 becomes index 1, shown as page 2 of
  // 2.
  view().go_to_page(99);
  EXPECT_EQ(text("history_page"), QString::fromUtf8("Sayfa 2 / 2"));

  // Raising the screen and "Yenile" bring back the newest records.
  world.window->nav_button("history")->click();
  EXPECT_EQ(view().page(), 0);
  // Moves off the first page so that the refresh below has a position to reset. The new record is
  // written straight to the history, and the click on refresh is what brings it onto the screen.
  view().go_to_page(1);
  add(1, "Yeni ");
  find<QPushButton>(QStringLiteral("history_refresh"))->click();
  EXPECT_EQ(view().page(), 0);
  EXPECT_EQ(text("history_count"), QString::fromUtf8("46 kayıt"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row(1))->text(), QString::fromUtf8("Yeni 1"));
}

TEST_F(HistoryViewTest, RowsShowTheOutcomeInTheirTwoLines) {
  world.open();
  // A title of 100 letters is longer than a row shows. The row keeps 89 of them and adds an
  // ellipsis, 90 characters in all.
  const models::Product long_title{.title = std::string(100, 'k'), .barcode = "1"};
  history().record(long_title, "private", "ok", 3, "açıklama", "17", "https://www.instagram.com/p/ABC/");
  // This record has no title and a recognised error; the next one has neither a back-end nor an
  // error text. Together they cover the fallbacks of both lines of a row.
  history().record(models::Product{.title = ""}, "graph", "error", 0, "", "", "", RATE_LIMIT);
  history().record(models::Product{.title = "Eski kayıt"}, "", "error", 1, "", "", "", "");
  world.window->show_view("history");

  // Newest first: the record without a back-end, the rate limit, the post.
  EXPECT_EQ(find<QLabel>(QStringLiteral("mark"), row(3))->text(), QString::fromUtf8("✔"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("mark"), row(3))), Tone::success);
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row(3))->text(),
            QString(89, QLatin1Char('k')) + QString::fromUtf8("…"));
  // With a page size of 1, index 2 is the third newest record, which is the successful post
  // recorded first. Its time is read back from the history because it depends on when the test
  // runs.
  const services::HistoryRow posted = history().page(2, 1).at(0);
  EXPECT_EQ(find<QLabel>(QStringLiteral("detail"), row(3))->text(),
            QString::fromStdString(posted.local_time()) + QString::fromUtf8(" • 3 görsel • Mobil API"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("detail"), row(3))), Tone::muted);
  auto* open = find<QPushButton>(QStringLiteral("open"), row(3));
  EXPECT_TRUE(open->isVisible());
  open->click();
  // Comparing the whole list also proves that nothing else was opened before this click.
  EXPECT_EQ(world.opened->links, std::vector<QString>{QStringLiteral("https://www.instagram.com/p/ABC/")});

  EXPECT_EQ(find<QLabel>(QStringLiteral("mark"), row(2))->text(), QString::fromUtf8("✖"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("mark"), row(2))), Tone::error);
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row(2))->text(), QString::fromUtf8("(isimsiz)"));
  // Matches the end because the line starts with the time of the record. The row shows the plain
  // explanation in place of the stored error text.
  EXPECT_THAT(
      find<QLabel>(QStringLiteral("detail"), row(2))->text().toStdString(),
      ::testing::EndsWith(" • 0 görsel • Graph API • Meta, uygulamanın istek limitini doldurduğunuzu söylüyor."));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("detail"), row(2))), Tone::error);
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("open"), row(2))->isVisible());

  // A failure with no stored message still says it failed.
  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), row(1))->text().toStdString(),
              ::testing::EndsWith(" • 1 görsel • Paylaşım başarısız oldu; hata mesajı kaydedilmemiş."));

  // A refill after paging shows the new record's state, not the old one's.
  history().clear();
  history().record(models::Product{.title = "Tek"}, "graph", "ok", 1, "");
  // The history was changed behind the view's back, so the view has to be told to read it again.
  // Row 1 last showed a failure, and its mark, tone and open button must now all match a success
  // without a link.
  view().refresh();
  EXPECT_EQ(find<QLabel>(QStringLiteral("mark"), row(1))->text(), QString::fromUtf8("✔"));
  EXPECT_EQ(theme::tone_of(find<QLabel>(QStringLiteral("detail"), row(1))), Tone::muted);
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("open"), row(1))->isVisible());
  // Row 2 is still in the pool from the three earlier records and has to be hidden.
  EXPECT_FALSE(row(2)->isVisible());
}

TEST_F(HistoryViewTest, TheDetailWindowExplainsAWarningAndCopiesTheWholeError) {
  world.open();
  // The 300 extra letters make the message far longer than the explanation shown for it, so a
  // shortened copy in the window or on the clipboard would be caught.
  const std::string error = RATE_LIMIT + " — " + std::string(300, 'e');
  history().record(
      models::Product{.title = "Kadın Çanta", .barcode = "8690001", .url = "https://www.trendyol.com/lale/canta-p-1"},
      "graph", "error", 2, "Yeni sezon #trendyol", "", "", error);
  world.window->show_view("history");
  find<QPushButton>(QStringLiteral("details"), row(1))->click();
  // last_detail() gives the window opened most recently and becomes null once that window is gone.
  HistoryDetail* detail = view().last_detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->windowTitle(), QString::fromUtf8("Paylaşım ayrıntısı"));
  EXPECT_EQ(detail->size(), QSize(760, 640));
  EXPECT_EQ(detail->minimumSize(), QSize(620, 520));
  EXPECT_TRUE(detail->isModal());
  EXPECT_EQ(find<QLabel>(QStringLiteral("detail_title"), detail)->text(), QString::fromUtf8("Kadın Çanta"));
  // In label order: outcome, time, back-end, image count, barcode, product address, post link, and
  // the value recorded just before the link. The last two are empty for this failure and appear as
  // dashes.
  const QStringList facts = {
      QString::fromUtf8("Başarısız"), QString::fromStdString(history().page().at(0).local_time()),
      QStringLiteral("Graph API"),    QStringLiteral("2"),
      QStringLiteral("8690001"),      QStringLiteral("https://www.trendyol.com/lale/canta-p-1"),
      QString::fromUtf8("—"),         QString::fromUtf8("—")};
  for (int i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(find<QLabel>(QStringLiteral("fact_%1").arg(i), detail)->text(), facts[i]) << i;
  }
  auto* summary = find<QLabel>(QStringLiteral("explanation_summary"), detail);
  EXPECT_EQ(summary->text(), QString::fromUtf8("Meta, uygulamanın istek limitini doldurduğunuzu söylüyor."));
  // A recognised rate limit is toned as a warning here, although a row in the list shows the same
  // failure in the error tone.
  EXPECT_EQ(theme::tone_of(summary), Tone::warning);
  EXPECT_THAT(find<QLabel>(QStringLiteral("explanation_cause"), detail)->text().toStdString(),
              ::testing::StartsWith("Meta her uygulama için saatlik bir istek kotası uygular."));
  EXPECT_THAT(find<QLabel>(QStringLiteral("explanation_action"), detail)->text().toStdString(),
              ::testing::StartsWith("1–2 saat bekleyip tekrar deneyin."));
  auto* original = find<QPlainTextEdit>(QStringLiteral("detail_error"), detail);
  EXPECT_EQ(original->toPlainText().toStdString(), error);
  EXPECT_TRUE(original->isReadOnly());
  EXPECT_EQ(original->accessibleName(), QString::fromUtf8("Uygulamanın aldığı özgün mesaj"));
  auto* caption = find<QPlainTextEdit>(QStringLiteral("detail_caption"), detail);
  EXPECT_EQ(caption->toPlainText(), QStringLiteral("Yeni sezon #trendyol"));
  EXPECT_EQ(caption->accessibleName(), QString::fromUtf8("Gönderi açıklaması"));

  // Footer: no post link, the product link, the copy button.
  EXPECT_EQ(detail->findChild<QPushButton*>(QStringLiteral("detail_open_post")), nullptr);
  find<QPushButton>(QStringLiteral("detail_open_product"), detail)->click();
  EXPECT_EQ(world.opened->links.back(), QStringLiteral("https://www.trendyol.com/lale/canta-p-1"));
  // Puts other text on the clipboard first, so the check below can pass only if the copy button
  // replaced it.
  QGuiApplication::clipboard()->setText(QStringLiteral("önceki"));
  find<QPushButton>(QStringLiteral("detail_copy_error"), detail)->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), error) << "the whole text, not the list's cut";

  find<QPushButton>(QStringLiteral("detail_close"), detail)->click();
  // The pointer may clear some time after the click returns, so the test polls for it instead of
  // checking once.
  EXPECT_TRUE(test::wait_until([&] { return view().last_detail() == nullptr; }, 2000));
}

TEST_F(HistoryViewTest, TheDetailWindowForAnUnknownErrorAndForASuccess) {
  world.open();
  // Recorded first, so it becomes row 2; the success after it is row 1. The text matches no known
  // error, and the title, caption and product address are empty.
  history().record(models::Product{.title = ""}, "private", "error", 1, "", "", "", "Garip bir şey oldu");
  history().record(models::Product{.title = "Paylaşılan"}, "private", "ok", 1, "", "1790",
                   "https://www.instagram.com/p/Z/");
  world.window->show_view("history");

  // Double-clicking a row's title opens its record.
  QTest::mouseDClick(find<QLabel>(QStringLiteral("title"), row(2)), Qt::LeftButton);
  HistoryDetail* failed = view().last_detail();
  ASSERT_NE(failed, nullptr);
  // The detail window has its own placeholder for a missing title, longer than the "(isimsiz)" of
  // the list. The back-end name is spelled out further here as well.
  EXPECT_EQ(find<QLabel>(QStringLiteral("detail_title"), failed)->text(), QString::fromUtf8("(isimsiz ürün)"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_2"), failed)->text(),
            QString::fromUtf8("Mobil API (kullanıcı adı + şifre)"));
  auto* summary = find<QLabel>(QStringLiteral("explanation_summary"), failed);
  EXPECT_EQ(summary->text(), QString::fromUtf8("Beklenmeyen bir hata oluştu."));
  // An unrecognised message gets the general summary and the error tone, unlike the warning given
  // for a rate limit.
  EXPECT_EQ(theme::tone_of(summary), Tone::error);
  // An empty caption or product address removes the matching widget instead of leaving an empty
  // one.
  EXPECT_EQ(failed->findChild<QPlainTextEdit*>(QStringLiteral("detail_caption")), nullptr);
  EXPECT_EQ(failed->findChild<QPushButton*>(QStringLiteral("detail_open_product")), nullptr);
  failed->close();

  find<QPushButton>(QStringLiteral("details"), row(1))->click();
  HistoryDetail* ok = view().last_detail();
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_0"), ok)->text(), QString::fromUtf8("Paylaşıldı"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_6"), ok)->text(), QStringLiteral("https://www.instagram.com/p/Z/"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_7"), ok)->text(), QStringLiteral("1790"));
  EXPECT_EQ(ok->findChild<QLabel*>(QStringLiteral("explanation_summary")), nullptr) << "no \"Ne oldu?\"";
  EXPECT_EQ(ok->findChild<QPushButton*>(QStringLiteral("detail_copy_error")), nullptr);
  find<QPushButton>(QStringLiteral("detail_open_post"), ok)->click();
  EXPECT_EQ(world.opened->links.back(), QStringLiteral("https://www.instagram.com/p/Z/"));
  // Clearing the history leaves an open detail window as it was.
  view().clear();
  EXPECT_EQ(view().last_detail(), ok);
  // The window still shows the value of a record that has been cleared, so its contents must not
  // depend on the history keeping that record.
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_7"), ok)->text(), QStringLiteral("1790"));
  ok->close();
}

TEST_F(HistoryViewTest, AStoryIsNamedInTheListAndItsDetailSaysWhereToFindIt) {
  world.open();
  history().record(models::Product{.title = "Akış"}, "graph", "ok", 1, "Açıklama", "1790",
                   "https://www.instagram.com/p/Z/");
  // The last argument marks this record as a Story; the records made without it are treated as
  // feed posts. It is the newest, so it takes row 1 and the feed post row 2.
  history().record(models::Product{.title = "Hikâyeli"}, "graph", "ok", 1, "", "1791", "", "", services::KIND_STORY);
  world.window->show_view("history");

  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), row(1))->text().toStdString(), HasSubstr(" • Hikâye • 1 görsel"));
  // Feed posts are the unmarked case in the list; their kind is named in the detail window, in
  // fact_8.
  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), row(2))->text().toStdString(),
              ::testing::Not(HasSubstr("Hikâye")));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("open"), row(1))->isVisible()) << "a Story has no link";
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("open"), row(2))->isVisible());

  find<QPushButton>(QStringLiteral("details"), row(1))->click();
  HistoryDetail* story = view().last_detail();
  ASSERT_NE(story, nullptr);
  // For a Story the missing link is explained in words, where a failed post shows a dash.
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_6"), story)->text(),
            QString::fromUtf8("Hikâyelerin web bağlantısı yoktur. Hikâye 24 saat boyunca profilinizde görünür."));
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_7"), story)->text(), QStringLiteral("1791"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_8"), story)->text(), QString::fromUtf8("Hikâye"));
  EXPECT_EQ(story->findChild<QPushButton*>(QStringLiteral("detail_open_post")), nullptr);
  EXPECT_EQ(story->findChild<QPlainTextEdit*>(QStringLiteral("detail_caption")), nullptr);
  story->close();

  find<QPushButton>(QStringLiteral("details"), row(2))->click();
  HistoryDetail* post = view().last_detail();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_8"), post)->text(), QString::fromUtf8("Akış gönderisi"));
  EXPECT_NE(post->findChild<QPushButton*>(QStringLiteral("detail_open_post")), nullptr);
  post->close();
}

TEST_F(HistoryViewTest, ClearingAsksFirst) {
  world.open();
  add(3);
  world.window->show_view("history");
  // Prepares one refusal, for the first click. No further answer is prepared, and the second click
  // goes ahead with the deletion.
  world.prompts->answers = {false};
  find<QPushButton>(QStringLiteral("history_clear"))->click();
  // Stops the test here if nothing was asked, since the next line reads the first question.
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  // The heading and the body of the question are kept as one string, divided by a bar.
  EXPECT_EQ(world.prompts->questions[0],
            QString::fromUtf8("Geçmişi temizle|Tüm paylaşım geçmişi silinecek. Instagram'daki gönderiler "
                              "silinmez.\n\nDevam edilsin mi?"));
  // After a refusal both the stored records and the counter on screen must be unchanged.
  EXPECT_EQ(history().count(), 3);
  EXPECT_EQ(text("history_count"), QString::fromUtf8("3 kayıt"));
  find<QPushButton>(QStringLiteral("history_clear"))->click();
  EXPECT_EQ(history().count(), 0);
  // No refresh is requested here: clearing through the button has to update the counter, the empty
  // notice and the rows by itself.
  EXPECT_EQ(text("history_count"), QString());
  EXPECT_TRUE(find<QLabel>(QStringLiteral("history_empty"))->isVisible());
  EXPECT_EQ(visible_rows(), 0);
}

}  // namespace
}  // namespace vtrv::ui

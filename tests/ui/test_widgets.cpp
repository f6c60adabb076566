/*
 * Checks the small shared pieces of the interface on real widgets: text cutting, status bar,
 * entries, dialogs, log panel, scrolling, opening folders and links, and colours. Plain tests
 * build a widget, act on it and read its state back, pumping events where a layout or a deferred
 * step must happen first. Two fixtures do more: one presses buttons from a timer while a modal
 * dialog blocks the test, the other sends wheel events to a scroll frame. Desktop actions go to
 * lambdas passed in by the test. The appearance is shared by the whole application, so the test
 * that changes it ends by choosing light.
 */
#include "app/ui/prompter.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/utils.hpp"
#include "app/ui/widgets.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vtrv::ui {
namespace {

TEST(Truncate, CutsToExactlyTheLimitWithAnEllipsis) {
  struct Case {
    QString text;
    int limit;
    QString expected;
  };
  // The ellipsis counts toward the limit: 4 leaves three letters and "…". Outer spaces go before
  // the length is measured, so the padded "kazak!" fits into 6, while a space inside the text may
  // end up before the ellipsis.
  const std::vector<Case> cases = {
      {QStringLiteral("kazak!"), 4, QString::fromUtf8("kaz…")},
      {QStringLiteral("kazak!"), 6, QStringLiteral("kazak!")},
      {QStringLiteral("   kazak!  "), 6, QStringLiteral("kazak!")},
      {QString(), 5, QString()},
      {QString::fromUtf8("Şık çanta"), 5, QString::fromUtf8("Şık …")},
      // An emoji is one character, never cut in half.
      {QString::fromUtf8("🎁🎁🎁🎁"), 3, QString::fromUtf8("🎁🎁…")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate(c.text, c.limit), c.expected) << c.text.toStdString() << " / " << c.limit;
    // Counted in code points, not in QString's UTF-16 units. Two emoji and the ellipsis are 3 code
    // points but 5 units, so size() on the QString itself would exceed the limit.
    EXPECT_LE(truncate(c.text, c.limit).toUcs4().size(), c.limit);
  }
}

TEST(StatusBar, TonesAndTheProgressBar) {
  StatusBar bar(nullptr);
  auto* progress = bar.findChild<QProgressBar*>(QStringLiteral("status_progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(bar.message(), QString::fromUtf8("Hazır"));
  bar.set(QStringLiteral("Kaydedilemedi"), Tone::error);
  EXPECT_EQ(bar.tone(), Tone::error);
  EXPECT_FALSE(bar.busy()) << "set alone never shows the progress bar";

  bar.start();
  EXPECT_EQ(bar.message(), QString::fromUtf8("Çalışıyor…"));
  EXPECT_EQ(bar.tone(), Tone::normal);
  EXPECT_TRUE(bar.busy());
  // A QProgressBar whose minimum and maximum are both 0 shows a moving busy indicator instead of a
  // percentage.
  EXPECT_EQ(progress->maximum(), 0) << "indeterminate while busy";

  // A message set during a job replaces the text and the tone but leaves the progress bar running;
  // stop() is what ends it.
  bar.set(QStringLiteral("3 sayfa geldi"), Tone::success);
  EXPECT_TRUE(bar.busy());

  bar.stop(QStringLiteral("Bitti"), Tone::success);
  EXPECT_FALSE(bar.busy());
  EXPECT_EQ(bar.message(), QStringLiteral("Bitti"));
  EXPECT_EQ(bar.tone(), Tone::success);
  // Without arguments stop() goes back to the idle text and the normal tone, so nothing of the
  // last result stays.
  bar.stop();
  EXPECT_EQ(bar.message(), QString::fromUtf8("Hazır"));
  EXPECT_EQ(bar.tone(), Tone::normal);
}

TEST(StatusBar, ALongMessageIsCutAtTheEdgeWithTheWholeTextInTheTooltip) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new StatusBar(&window);
  layout->addWidget(bar);
  window.resize(420, 60);
  // The label gets its real width from the layout, so the window is shown and events are pumped
  // before the shown text is measured.
  window.show();
  const QString message = QString::fromUtf8(
      "Trendyol'a bağlanılamadı: sunucu yanıt vermedi. İnternet bağlantınızı kontrol edip birkaç dakika sonra "
      "yeniden deneyin; sorun sürerse Ayarlar > Trendyol sekmesindeki bilgileri gözden geçirin.");
  bar->set(message, Tone::error);
  QCoreApplication::processEvents();
  auto* label = bar->findChild<QLabel*>(QStringLiteral("status_message"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(bar->message(), message);
  EXPECT_TRUE(bar->shown_text().endsWith(QString::fromUtf8("…"))) << bar->shown_text().toStdString();
  // Measured with the label's own font: the cut text has to fit the room inside the label, not a
  // fixed number of characters.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(bar->shown_text()), label->contentsRect().width());
  EXPECT_LE(bar->width(), 420) << "the message never widens the bar";
  EXPECT_EQ(label->toolTip(), message);
  EXPECT_EQ(label->accessibleDescription(), message);

  // More room shows more; a short message is shown whole.
  window.resize(1400, 60);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->shown_text(), message);
  // The short text is set while the window is wide and then made narrow, so a resize must not cut
  // what still fits.
  bar->set(QStringLiteral("Bitti"), Tone::success);
  window.resize(420, 60);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->shown_text(), QStringLiteral("Bitti"));
  // A report of several lines is shown on one.
  bar->set(QStringLiteral("Birinci satır\nikinci satır"));
  EXPECT_EQ(bar->shown_text(), QStringLiteral("Birinci satır ikinci satır"));
  EXPECT_EQ(bar->message(), QStringLiteral("Birinci satır\nikinci satır"));
}

TEST(StatusBar, AnEarlierErrorGivesWayButTheCurrentActionsMessageStays) {
  StatusBar bar(nullptr);
  // Set by the action being handled (a problem reported together with the
  // screen that fixes it): stays.
  bar.set(QStringLiteral("Instagram bilgileri eksik."), Tone::error);
  // No events were pumped since set(), so the message still belongs to the current action and must
  // survive.
  bar.clear_stale();
  EXPECT_EQ(bar.tone(), Tone::error);
  // Once the event loop moved on it is a leftover.
  QCoreApplication::processEvents();
  bar.clear_stale();
  EXPECT_EQ(bar.message(), QString::fromUtf8("Hazır"));
  EXPECT_EQ(bar.tone(), Tone::normal);

  // With the event loop moved on, the tone and the running state decide: an idle warning goes,
  // while success and normal messages stay, as does an error during a job.
  const struct {
    Tone tone;
    bool busy;
    bool cleared;
  } cases[] = {
      {Tone::warning, false, true},
      {Tone::success, false, false},
      {Tone::normal, false, false},
      {Tone::error, true, false},  // a job still running owns the bar
  };
  for (const auto& c : cases) {
    // Puts the bar back to idle, so the text, tone or running job of the case before cannot affect
    // this one.
    bar.stop();
    if (c.busy) {
      bar.start();
    }
    bar.set(QStringLiteral("ileti"), c.tone);
    QCoreApplication::processEvents();
    bar.clear_stale();
    // "ileti" differs from the idle text, so finding the idle text means that clear_stale()
    // removed the message.
    EXPECT_EQ(bar.message() == QString::fromUtf8("Hazır"), c.cleared) << static_cast<int>(c.tone) << c.busy;
  }
}

TEST(LabeledEntry, AMaskedEntryShowsBullets) {
  LabeledEntry entry(nullptr, QStringLiteral("Şifre"),
                     {.name = QStringLiteral("password"), .value = QStringLiteral("abc"), .secret = true});
  entry.show();
  EXPECT_EQ(entry.entry()->displayText(), QString::fromUtf8("•••"));
  entry.toggle()->click();
  EXPECT_EQ(entry.entry()->displayText(), QStringLiteral("abc"));
  entry.toggle()->click();
  // Set while the entry is masked again: the four new characters must show as four bullets, not as
  // text.
  entry.set(QStringLiteral("1234"));
  EXPECT_EQ(entry.entry()->displayText(), QString::fromUtf8("••••"));
}

// The prompter's real dialogs, answered by a timer that reads their buttons
// while they wait for the user.
class DialogButtonsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The expected button texts are Turkish and come
  // from Qt's translations, so without these the tests could not pass.
  static void SetUpTestSuite() { ASSERT_TRUE(install_qt_translations()) << "qt6-translations-l10n is not installed"; }

  // Reads the buttons of the dialog once it is up, then presses the one
  // `pick` names.
  void answer_with(const QString& pick) {
    auto* timer = new QTimer(&owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, &owner, [this, timer, pick] {
      QWidget* dialog = QApplication::activeModalWidget();
      // The dialog is not up yet; the timer keeps running and looks again 10 ms later.
      if (dialog == nullptr) {
        return;
      }
      // Stopped before anything is pressed, so one call answers one dialog and a later tick cannot
      // touch the next one.
      timer->stop();
      // The buttons are all recorded before one is pressed, since a click may close the dialog and
      // hide them.
      for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible()) {
          // Qt marks the keyboard shortcut of a button with '&' in its text; without removing it
          // the comparison with the plain word would fail.
          buttons.push_back(button->text().remove(QLatin1Char('&')));
        }
      }
      for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == pick) {
          button->click();
          return;
        }
      }
      // No button has the wanted text. Closing the dialog lets the blocked call return, so the
      // test can report a failure instead of hanging.
      dialog->close();
    });
    timer->start();
  }

  QObject owner;
  // Each answered dialog adds to this list, so a test that opens a second one clears it in
  // between.
  QStringList buttons;
};

TEST_F(DialogButtonsTest, AYesNoQuestionReadsEvetHayir) {
  DialogPrompter prompter;
  answer_with(QString::fromUtf8("Evet"));
  EXPECT_TRUE(prompter.ask_yes_no(nullptr, QStringLiteral("Soru"), QStringLiteral("Kapatılsın mı?")));
  // The order of dialog buttons depends on the platform's style, so the texts are sorted before
  // they are compared.
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({QString::fromUtf8("Evet"), QString::fromUtf8("Hayır")}));
  buttons.clear();
  answer_with(QString::fromUtf8("Hayır"));
  EXPECT_FALSE(prompter.ask_yes_no(nullptr, QStringLiteral("Soru"), QStringLiteral("Kapatılsın mı?")));
}

TEST_F(DialogButtonsTest, TheCodePromptReadsTamamIptal) {
  DialogPrompter prompter;
  answer_with(QString::fromUtf8("İptal"));
  // A cancelled prompt gives no value at all, which a caller can tell apart from an empty text
  // that was confirmed.
  EXPECT_EQ(prompter.ask_text(nullptr, QStringLiteral("Doğrulama kodu"), QStringLiteral("Kodu yazın:")), std::nullopt);
  // Sorting goes by character code, which puts "T" before "İ"; the expected list follows that
  // order, not the Turkish alphabet.
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({QString::fromUtf8("Tamam"), QString::fromUtf8("İptal")}));
}

TEST_F(DialogButtonsTest, AnInformationBoxReadsTamam) {
  DialogPrompter prompter;
  answer_with(QString::fromUtf8("Tamam"));
  prompter.show_info(nullptr, QStringLiteral("Bilgi"), QStringLiteral("Kaydedildi."));
  EXPECT_EQ(buttons, QStringList({QString::fromUtf8("Tamam")}));
}

TEST(LabeledEntry, SecretModeShowsAndHidesButAlwaysReturnsTheRealText) {
  LabeledEntry entry(nullptr, QStringLiteral("API Secret"),
                     {.name = QStringLiteral("api_secret"), .value = QStringLiteral("  gizli-123 "), .secret = true});
  QPushButton* toggle = entry.toggle();
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->objectName(), QStringLiteral("api_secret_toggle"));
  EXPECT_EQ(entry.entry()->objectName(), QStringLiteral("api_secret"));
  EXPECT_EQ(entry.entry()->accessibleName(), QStringLiteral("API Secret"));
  EXPECT_EQ(entry.entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(toggle->text(), QString::fromUtf8("Göster"));
  // The value was given with spaces around it; get() returns it trimmed, and the same text whether
  // it is masked or shown.
  EXPECT_EQ(entry.get(), QStringLiteral("gizli-123"));

  toggle->click();
  EXPECT_EQ(entry.entry()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(toggle->text(), QStringLiteral("Gizle"));
  EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Gizle"));
  EXPECT_EQ(entry.get(), QStringLiteral("gizli-123"));

  toggle->click();
  EXPECT_EQ(entry.entry()->echoMode(), QLineEdit::Password);
  entry.set(QString());
  EXPECT_EQ(entry.get(), QString());
}

TEST(LabeledEntry, APlainEntryHasNoToggleAndShowsItsDescription) {
  LabeledEntry entry(nullptr, QStringLiteral("Satıcı ID"),
                     {.name = QStringLiteral("seller"), .placeholder = QStringLiteral("123456"),
                      .description = QStringLiteral("Satıcı panelinde yazar.")});
  // The toggle exists for secret entries only, so callers must expect a null pointer here.
  EXPECT_EQ(entry.toggle(), nullptr);
  EXPECT_EQ(entry.entry()->placeholderText(), QStringLiteral("123456"));
  bool found = false;
  for (auto* label : entry.findChildren<QLabel*>()) {
    found = found || label->text() == QStringLiteral("Satıcı panelinde yazar.");
  }
  EXPECT_TRUE(found);
}

TEST(LogPanel, AppendsTrimmedLinesAndClears) {
  LogPanel panel(nullptr);
  EXPECT_TRUE(panel.isReadOnly());
  // Spaces and the line break at the end are dropped, and the next write starts its own line, so
  // no empty line appears between the two.
  panel.write(QStringLiteral("birinci  \n"));
  panel.write(std::string_view("ikinci"));
  EXPECT_EQ(panel.toPlainText(), QStringLiteral("birinci\nikinci"));
  panel.clear_log();
  EXPECT_EQ(panel.toPlainText(), QString());
}

class ScrollTest : public ::testing::Test {
protected:
  // A child of 1000 pixels in a frame 200 high gives the scroll bar a range. The range is worked
  // out during layout, hence show() and a round of events before a test begins.
  ScrollTest() {
    frame.resize(300, 200);
    auto* tall = new QWidget(frame.content());
    tall->setFixedHeight(1000);
    frame.content_layout()->addWidget(tall);
    frame.show();
    QApplication::processEvents();
  }
  int value() const { return frame.verticalScrollBar()->value(); }
  // Delivers the event directly to the viewport, so the scroll bar can be read right after.
  // `pixels` is the touchpad's distance; `angle` is in eighths of a degree, 120 for one notch of a
  // common wheel.
  void wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(frame.viewport(), &event);
  }
  ScrollableFrame frame{nullptr};
};

TEST_F(ScrollTest, SmallTouchpadMovementsAddUpAndTheRestIsCarried) {
  frame.set_scroll_unit(2);
  ASSERT_GT(frame.verticalScrollBar()->maximum(), 0);
  frame.verticalScrollBar()->setValue(100);
  // Three movements of one pixel toward the top of the page (fingers up
  // scroll down: a negative delta).
  wheel({0, -1}, {0, -8});
  EXPECT_EQ(value(), 100);
  wheel({0, -1}, {0, -8});
  EXPECT_EQ(value(), 102) << "one unit after the second pixel";
  wheel({0, -1}, {0, -8});
  EXPECT_EQ(value(), 102);
  EXPECT_EQ(frame.remainder().y(), 1) << "the third pixel is carried";
  // The other direction uses up the carried pixel first.
  wheel({0, 3}, {0, 24});
  // The carried 1 and the new -3 make -2, one whole unit of 2 upward: 102 goes back to 100 and
  // nothing is left over.
  EXPECT_EQ(value(), 100);
  EXPECT_EQ(frame.remainder().y(), 0);
}

TEST_F(ScrollTest, AWheelWithoutPixelDeltasScrollsByLines) {
  frame.set_scroll_unit(1);
  wheel({}, {0, -120});
  // One notch moves the system's number of lines at 20 pixels each, for example 3 lines or 60
  // pixels. The setting is read, not assumed, as it differs between desktops.
  EXPECT_EQ(value(), QApplication::wheelScrollLines() * 20);
  // A fine-grained wheel: eighths of a notch add up too.
  const int before = value();
  for (int i = 0; i < 8; ++i) {
    // Eight steps of 15 make 120, one full notch, so the total must equal the single step above
    // with nothing lost to rounding.
    wheel({}, {0, -15});
  }
  EXPECT_EQ(value(), before + QApplication::wheelScrollLines() * 20);
}

TEST_F(ScrollTest, ShiftScrollsSidewaysAndAFittingListIgnoresTheTouchpad) {
  EXPECT_FALSE(frame.scroll_pixels({0, -5}, true)) << "nothing to scroll sideways";
  ScrollableFrame small(nullptr);
  small.resize(300, 200);
  small.content_layout()->addWidget(new QLabel(QStringLiteral("kısa"), small.content()));
  small.show();
  QApplication::processEvents();
  EXPECT_FALSE(small.scroll_pixels({0, -40}, false));
  // A movement that was not used must not be carried either, or it would show up as a jump once
  // the list grows.
  EXPECT_EQ(small.remainder(), QPoint());
}

TEST(Desktop, OpenFolderFallsBackToTheBrowser) {
  std::vector<QString> started;
  std::vector<QUrl> browsed;
  // `start` reports failure, as if the program could not be run, which sends open_folder on to
  // `browse`. Both lambdas record what they were given.
  DesktopOpener missing{.start =
                            [&](const QString& program, const QStringList&) {
                              started.push_back(program);
                              return false;
                            },
                        .browse =
                            [&](const QUrl& url) {
                              browsed.push_back(url);
                              return true;
                            }};
  open_folder(QStringLiteral("/tmp/çıktı"), missing);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], QStringLiteral("xdg-open"));
  ASSERT_EQ(browsed.size(), 1u);
  EXPECT_EQ(browsed[0], QUrl::fromLocalFile(QStringLiteral("/tmp/çıktı")));

  browsed.clear();
  // The copy keeps the recording `browse`, so an unwanted fallback after a successful start would
  // show up in the list cleared above.
  DesktopOpener working = missing;
  working.start = [](const QString&, const QStringList&) { return true; };
  open_folder(QStringLiteral("/tmp"), working);
  EXPECT_TRUE(browsed.empty());
}

TEST(Desktop, OnlyWebLinksAreOpened) {
  std::vector<QUrl> browsed;
  // `start` is left empty because web links are expected to go through `browse` alone.
  DesktopOpener opener{.start = {}, .browse = [&](const QUrl& url) {
                         browsed.push_back(url);
                         return true;
                       }};
  EXPECT_TRUE(open_url(QStringLiteral(" https://www.instagram.com/p/ABC/ "), opener));
  EXPECT_FALSE(open_url(QString(), opener));
  EXPECT_FALSE(open_url(QStringLiteral("file:///etc/passwd"), opener));
  EXPECT_FALSE(open_url(QStringLiteral("javascript:alert(1)"), opener));
  EXPECT_FALSE(open_url(QStringLiteral("smb://sunucu/paylasim"), opener));
  // Of the five calls one got through, and the spaces around its address were removed before it
  // was passed on.
  ASSERT_EQ(browsed.size(), 1u);
  EXPECT_EQ(browsed[0].toString(), QStringLiteral("https://www.instagram.com/p/ABC/"));
}

TEST(Theme, SwitchingTheAppearanceRecoloursTonesAtOnce) {
  QLabel label(QStringLiteral("hata"));
  // The tone is set before the appearance is chosen, so the label has to follow later changes
  // without set_tone being called again.
  theme::set_tone(&label, Tone::error);
  theme::apply("light");
  EXPECT_FALSE(theme::is_dark());
  EXPECT_EQ(theme::color(Tone::error), QColor(QStringLiteral("#B3261E")));
  // The label is never shown, so its style is brought up to date explicitly before the palette is
  // read.
  label.ensurePolished();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#B3261E")));
  theme::apply("dark");
  EXPECT_TRUE(theme::is_dark());
  EXPECT_EQ(theme::color(Tone::error), QColor(QStringLiteral("#F2B8B5")));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#242424")));
  label.ensurePolished();
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QStringLiteral("#F2B8B5")));
  // Later tests in the same process would otherwise run with the dark appearance.
  theme::apply("light");
}

}  // namespace
}  // namespace vtrv::ui

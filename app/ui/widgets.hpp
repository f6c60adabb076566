#pragma once
// Small building blocks every screen uses, so that all screens look and behave
// alike: section titles and hints, a labelled entry with a secret mode, the
// status bar along the bottom of the main window and the read-only log panel.
// Interface thread only.

#include "app/ui/theme.hpp"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <string_view>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vtrv::ui {

// A word-wrapped label that may be narrower than the column it stands in
// (a maximum width): layouts ask its height for the column's width, which
// would give a wrap narrower than the column too few lines.
class WrapLabel : public QLabel {
  Q_OBJECT
public:
  explicit WrapLabel(const QString& text = {}, QWidget* parent = nullptr);
  int heightForWidth(int width) const override;
};

// A bold 15-pixel title, anchored left.
QLabel* section_title(QWidget* parent, const QString& text);

// An 11-pixel hint in the muted colour, left-justified and wrapped at
// `wrap` pixels.
QLabel* hint(QWidget* parent, const QString& text, int wrap = 620);

// A framed panel in the card style and the column its contents go into
// (margins 14 and 12, `spacing` between rows).
struct Card {
  QFrame* frame;
  QVBoxLayout* column;
};
Card card(QWidget* parent, const QString& name, int spacing = 8);

// Options of a labelled entry; `name` becomes the entry's object name (the
// toggle button of a secret entry is "<name>_toggle").
struct EntryOptions {
  QString name;
  QString value;
  bool secret = false;
  QString placeholder;
  QString description;
  int width = 420;
};

// A label over a one-line entry (with a "Göster"/"Gizle" toggle when secret)
// and an optional hint below.
class LabeledEntry : public QWidget {
  Q_OBJECT
public:
  LabeledEntry(QWidget* parent, const QString& label, EntryOptions options = {});

  // The text with white space removed at both ends.
  QString get() const;
  void set(const QString& value);

  QLineEdit* entry() const { return entry_; }
  // Null unless secret.
  QPushButton* toggle() const { return toggle_; }
  bool shown() const;

private:
  void toggle_shown();

  QLineEdit* entry_ = nullptr;
  QPushButton* toggle_ = nullptr;
};

// The bar along the bottom of the main window: a message in a tone and an
// indeterminate progress bar that shows only while busy. A message longer
// than the bar is cut with "…" at the bar's edge (on one line); the whole text
// is the label's tooltip and accessible description.
class StatusBar : public QFrame {
  Q_OBJECT
public:
  explicit StatusBar(QWidget* parent);

  // Shows the message in the tone's colour; leaves the progress bar alone.
  void set(const QString& message, Tone tone = Tone::normal);
  // `set` in the normal tone, then shows the moving progress bar.
  void start(const QString& message = QString::fromUtf8("Çalışıyor…"));
  // Hides the progress bar, then `set`.
  void stop(const QString& message = QString::fromUtf8("Hazır"), Tone tone = Tone::normal);

  // The seller moved on to another screen: an error or warning that an
  // earlier action left gives way to "Hazır". A message set by the action
  // that is still being handled (one that reports a problem and opens the
  // screen where it is fixed) stays, and so does anything while busy.
  void clear_stale();

  // The whole message, also when the bar shows it cut.
  QString message() const;
  // What the bar shows now.
  QString shown_text() const;
  Tone tone() const;
  bool busy() const;

 protected:
  // Cuts the message again whenever the label's width changes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit_message();

  QLabel* label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QString message_;
  // Set once the event loop has moved on from the action that set the
  // message.
  bool settled_ = false;
  unsigned serial_ = 0;
};

// A read-only, word-wrapped text box that keeps every line written to it.
class LogPanel : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit LogPanel(QWidget* parent, int height = 140);

  // Appends the message without its trailing white space and scrolls to the end.
  void write(const QString& message);
  void write(std::string_view message);
  void clear_log();
};

}  // namespace vtrv::ui

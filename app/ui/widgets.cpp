/*
 * Builds the shared widgets that the screens are put together from. The free functions create a
 * child of the given parent, tag it with a theme role and return it. `LabeledEntry` keeps its
 * state in the line edit itself: the echo mode is what tells whether a secret is shown.
 * `StatusBar` keeps the whole message apart from the label's cut text, and its `start`, `stop` and
 * `clear_stale` go through `set`, which also restarts the wait that decides when a message counts
 * as settled. `LogPanel` appends to a read-only text box.
 */
#include "app/ui/widgets.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vtrv::ui {
namespace {

// The widget's style, but with "•" as the password mask character.
class MaskStyle final : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // This one hint is answered here; the others go on to the proxied style, so the entry
    // otherwise looks as before.
    if (hint == SH_LineEdit_PasswordCharacter) {
      return 0x2022;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

QLabel* section_title(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  theme::set_role(label, "section");
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

// With a maximum width of 620 in a column of 900, the height is computed for 620, the width at
// which the text really wraps. In a column of 400 the column's own width counts.
int WrapLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

QLabel* hint(QWidget* parent, const QString& text, int wrap) {
  auto* label = new WrapLabel(text, parent);
  theme::set_role(label, "hint");
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  // `WrapLabel::heightForWidth` reads this limit back, so it sets both the widest line and the
  // height the layout reserves.
  label->setMaximumWidth(wrap);
  return label;
}

Card card(QWidget* parent, const QString& name, int spacing) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  theme::set_role(frame, "card");
  // Constructed on the frame, the layout belongs to it, and widgets added to the column become the
  // frame's children.
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(spacing);
  return {frame, column};
}

LabeledEntry::LabeledEntry(QWidget* parent, const QString& label, EntryOptions options) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  auto* caption = new QLabel(label, this);
  layout->addWidget(caption);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  entry_ = new QLineEdit(options.value, this);
  entry_->setObjectName(options.name);
  entry_->setAccessibleName(label);
  entry_->setPlaceholderText(options.placeholder);
  // The minimum never exceeds the maximum: a width of 420 gives 220 to 420, a width of 150 gives
  // exactly 150.
  entry_->setMinimumWidth(std::min(options.width, 220));
  entry_->setMaximumWidth(options.width);
  caption->setBuddy(entry_);
  row->addWidget(entry_, 1);
  if (options.secret) {
    // The style's own mask character differs between styles ("*", "●");
    // the design's is "•". A style sheet's password character is not
    // reliably taken up under an application-wide sheet, a proxy style is.
    auto* mask = new MaskStyle();
    // `setStyle` does not take ownership, so the entry is made the parent and the style is deleted
    // with it.
    mask->setParent(entry_);
    entry_->setStyle(mask);
    entry_->setEchoMode(QLineEdit::Password);
    toggle_ = new QPushButton(QString::fromUtf8("Göster"), this);
    toggle_->setObjectName(options.name + QStringLiteral("_toggle"));
    toggle_->setAccessibleName(toggle_->text());
    theme::set_role(toggle_, "secondary");
    // Narrow: the text needs the room the padding would take.
    toggle_->setProperty("compact", true);
    // A fixed width keeps the entry from changing size when the text switches between "Göster" and
    // "Gizle".
    toggle_->setFixedWidth(64);
    connect(toggle_, &QPushButton::clicked, this, &LabeledEntry::toggle_shown);
    row->addWidget(toggle_);
  }
  row->addStretch(0);
  layout->addLayout(row);

  if (!options.description.isEmpty()) {
    layout->addSpacing(1);
    layout->addWidget(hint(this, options.description));
  }
}

// Trims on reading only: the entry itself keeps what was typed or set, outer spaces included.
QString LabeledEntry::get() const { return entry_->text().trimmed(); }

void LabeledEntry::set(const QString& value) { entry_->setText(value); }

// An entry that is not secret keeps Qt's normal echo mode, so this is true for it from the start.
bool LabeledEntry::shown() const { return entry_->echoMode() == QLineEdit::Normal; }

// Connected only for secret entries, so `toggle_` is not null here. The button's text names the
// next action, not the current state.
void LabeledEntry::toggle_shown() {
  const bool show = !shown();
  entry_->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
  toggle_->setText(show ? QString::fromUtf8("Gizle") : QString::fromUtf8("Göster"));
  toggle_->setAccessibleName(toggle_->text());
}

StatusBar::StatusBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("status_bar"));
  theme::set_role(this, "statusbar");
  setFixedHeight(34);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(12);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("status_message"));
  label_->setStyleSheet(QStringLiteral("font-size: 12px;"));
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setWordWrap(false);
  // The label never asks for the width of its text: a long message would
  // widen the window past the screen. It is cut to the width it gets instead.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_->setMinimumWidth(0);
  // The layout may resize the label without a call to `set`; watching the label's own resize
  // events is how the text gets cut again.
  label_->installEventFilter(this);
  layout->addWidget(label_, 1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("status_progress"));
  progress_->setAccessibleName(QString::fromUtf8("Çalışıyor"));
  progress_->setFixedWidth(140);
  progress_->setTextVisible(false);
  // An ordinary range while idle; `start` replaces it with the empty one that animates, and `stop`
  // puts it back.
  progress_->setRange(0, 1);
  progress_->hide();
  layout->addWidget(progress_);
  set(QString::fromUtf8("Hazır"));
}

void StatusBar::set(const QString& message, Tone tone) {
  message_ = message;
  label_->setToolTip(message);
  label_->setAccessibleDescription(message);
  theme::set_tone(label_, tone);
  fit_message();
  // The message belongs to the action being handled until the event loop
  // moves on; only then can another screen's showing clear it.
  settled_ = false;
  // The number ties each queued callback to its message. If `set` runs twice before the event loop
  // turns, with serials 4 and 5, callback 4 finds 5 and does nothing; only callback 5 marks the
  // message as settled. Passing `this` as context drops the callback if the bar is destroyed
  // first.
  const unsigned serial = ++serial_;
  QTimer::singleShot(0, this, [this, serial] {
    if (serial == serial_) {
      settled_ = true;
    }
  });
}

void StatusBar::start(const QString& message) {
  set(message, Tone::normal);
  progress_->setRange(0, 0);  // a range of nothing animates indefinitely
  progress_->show();
}

void StatusBar::stop(const QString& message, Tone tone) {
  progress_->setRange(0, 1);
  progress_->hide();
  set(message, tone);
}

// Progress and normal messages are left alone. The replacement is set in the normal tone, so a
// second call finds nothing to clear.
void StatusBar::clear_stale() {
  const Tone current = tone();
  if (settled_ && !busy() && (current == Tone::error || current == Tone::warning)) {
    set(QString::fromUtf8("Hazır"));
  }
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::Resize) {
    fit_message();
  }
  // The resize is only observed: passing it on to the base class lets the label handle it as well.
  return QFrame::eventFilter(watched, event);
}

// Starts from `message_`, not from the label's text, so that a wider bar brings back words cut
// earlier. The constructor's first call comes before the layout has run; the resize that follows
// fits the text again.
void StatusBar::fit_message() {
  // One line: line breaks of a longer report read as spaces.
  QString line = message_;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int room = label_->contentsRect().width();
  label_->setText(label_->fontMetrics().elidedText(line, Qt::ElideRight, std::max(room, 0)));
}

QString StatusBar::message() const {
  return message_;
}

QString StatusBar::shown_text() const {
  return label_->text();
}

Tone StatusBar::tone() const {
  return theme::tone_of(label_);
}

// `isHidden` reports an explicit hide, not whether the bar is on screen, so work started while the
// window is not showing still counts as busy.
bool StatusBar::busy() const {
  return !progress_->isHidden();
}

LogPanel::LogPanel(QWidget* parent, int height) : QPlainTextEdit(parent) {
  theme::set_role(this, "log");
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks inside a word when it must, so a long link cannot run past the panel's edge.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setFixedHeight(height);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// `appendPlainText` starts a new paragraph by itself, so a trailing line break would add an empty
// line. "done\n\n" is written as "done"; a message of white space alone becomes one empty line.
void LogPanel::write(const QString& message) {
  qsizetype end = message.size();
  while (end > 0 && message.at(end - 1).isSpace()) {
    --end;
  }
  appendPlainText(message.left(end));
  // Appending follows the text only if the view was already at the bottom; this moves it there
  // even after the user scrolled up.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPanel::write(std::string_view message) {
  // The size is passed along because a string view need not end in a null character.
  write(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void LogPanel::clear_log() { QPlainTextEdit::clear(); }

}  // namespace vtrv::ui

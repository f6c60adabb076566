#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vtrv::ui {

QLabel* section_title(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  theme::set_role(label, "section");
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

int WrapLabel::heightForWidth(int width) const { return QLabel::heightForWidth(std::min(width, maximumWidth())); }

QLabel* hint(QWidget* parent, const QString& text, int wrap) {
  auto* label = new WrapLabel(text, parent);
  theme::set_role(label, "hint");
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  label->setMaximumWidth(wrap);
  return label;
}

Card card(QWidget* parent, const QString& name, int spacing) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  theme::set_role(frame, "card");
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
  entry_->setMinimumWidth(std::min(options.width, 220));
  entry_->setMaximumWidth(options.width);
  caption->setBuddy(entry_);
  row->addWidget(entry_, 1);
  if (options.secret) {
    entry_->setEchoMode(QLineEdit::Password);
    toggle_ = new QPushButton(QString::fromUtf8("Göster"), this);
    toggle_->setObjectName(options.name + QStringLiteral("_toggle"));
    toggle_->setAccessibleName(toggle_->text());
    theme::set_role(toggle_, "secondary");
    // Narrow: the text needs the room the padding would take.
    toggle_->setProperty("compact", true);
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

QString LabeledEntry::get() const { return entry_->text().trimmed(); }

void LabeledEntry::set(const QString& value) { entry_->setText(value); }

bool LabeledEntry::shown() const { return entry_->echoMode() == QLineEdit::Normal; }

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
  label_ = new QLabel(QString::fromUtf8("Hazır"), this);
  label_->setObjectName(QStringLiteral("status_message"));
  label_->setStyleSheet(QStringLiteral("font-size: 12px;"));
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label_, 1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("status_progress"));
  progress_->setAccessibleName(QString::fromUtf8("Çalışıyor"));
  progress_->setFixedWidth(140);
  progress_->setTextVisible(false);
  progress_->setRange(0, 1);
  progress_->hide();
  layout->addWidget(progress_);
}

void StatusBar::set(const QString& message, Tone tone) {
  label_->setText(message);
  theme::set_tone(label_, tone);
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

QString StatusBar::message() const { return label_->text(); }

Tone StatusBar::tone() const { return theme::tone_of(label_); }

bool StatusBar::busy() const { return !progress_->isHidden(); }

LogPanel::LogPanel(QWidget* parent, int height) : QPlainTextEdit(parent) {
  theme::set_role(this, "log");
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setFixedHeight(height);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void LogPanel::write(const QString& message) {
  qsizetype end = message.size();
  while (end > 0 && message.at(end - 1).isSpace()) {
    --end;
  }
  appendPlainText(message.left(end));
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogPanel::write(std::string_view message) {
  write(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

void LogPanel::clear_log() { QPlainTextEdit::clear(); }

}  // namespace vtrv::ui

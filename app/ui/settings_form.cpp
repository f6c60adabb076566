/*
 * Builds the rows of a settings tab out of labels, entries and buttons. A `Column` is a
 * short-lived builder: it creates the scrolling frame, appends rows to that frame's layout from
 * top to bottom, and is closed with `end()` after the last row. The widgets belong to their Qt
 * parents, so they outlive the builder. The free functions return single widgets or loose rows; a
 * loose row shows in its place once it is handed to `add_row` or another layout.
 */
#include "app/ui/settings_form.hpp"

#include "app/ui/scrolling.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vtrv::ui::form {

Column::Column(QWidget* tabs) : frame_(new ScrollableFrame(tabs)) {
  layout_ = frame_->content_layout();
  layout_->setContentsMargins(26, 20, 26, 24);
  layout_->setSpacing(10);
}

QWidget* Column::parent() const {
  return frame_->content();
}

void Column::add_widget(QWidget* widget, int space_before) {
  if (space_before > 0) {
    layout_->addSpacing(space_before);
  }
  layout_->addWidget(widget);
}

void Column::add_row(QLayout* row, int space_before) {
  if (space_before > 0) {
    layout_->addSpacing(space_before);
  }
  layout_->addLayout(row);
}

QLabel* Column::section(const char* text) {
  auto* label = section_title(parent(), u8(text));
  // The count rises after the comparison: the first title gets 0 pixels above it, later ones 14.
  add(label, sections_++ == 0 ? 0 : 14);
  return label;
}

LabeledEntry* Column::entry(const char* label, EntryOptions options) {
  return add(new LabeledEntry(parent(), u8(label), std::move(options)));
}

void Column::end() {
  // The stretch takes the spare height, so a row appended after it would land below the gap.
  layout_->addStretch(1);
}

QLabel* toned_text(QWidget* parent, const QString& name, const QString& text, Tone tone, int wrap) {
  auto* label = new WrapLabel(text, parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setMaximumWidth(wrap);
  theme::set_tone(label, tone);
  return label;
}

QHBoxLayout* labelled_row(QWidget* parent, const char* text, QWidget* control) {
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  auto* label = new QLabel(u8(text), parent);
  label->setBuddy(control);
  row->addWidget(label);
  row->addWidget(control);
  row->addStretch(1);
  // Replaces a name the control may have had, so that a screen reader says the visible label.
  control->setAccessibleName(u8(text));
  return row;
}

QComboBox* option_menu(QWidget* parent, const QString& name, const QStringList& items, int width) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(name);
  menu->addItems(items);
  menu->setFixedWidth(width);
  return menu;
}

QPushButton* button(QWidget* parent, const QString& name, const char* text, int width) {
  auto* b = new QPushButton(u8(text), parent);
  b->setObjectName(name);
  b->setAccessibleName(b->text());
  if (width > 0) {
    b->setFixedWidth(width);
  }
  return b;
}

QHBoxLayout* test_row(QPushButton* action, QLabel* status) {
  auto* row = new QHBoxLayout();
  row->setSpacing(14);
  row->addWidget(action, 0, Qt::AlignTop);
  // The label takes the room up to its wrap width; the rest stays empty.
  row->addWidget(status, 100, Qt::AlignVCenter);
  row->addStretch(1);
  return row;
}

QLabel* status_label(QWidget* parent, const QString& name) {
  auto* label = new WrapLabel(QString(), parent);
  label->setObjectName(name);
  label->setMaximumWidth(460);
  // Lets the user copy the text, for example a failure's message.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void set_status(QLabel* label, const QString& text, Tone tone) {
  label->setText(text);
  theme::set_tone(label, tone);
}

}  // namespace vtrv::ui::form

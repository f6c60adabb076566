#pragma once
// Layout helpers of the settings form: a tab's scrollable column of rows, and
// the labels, rows and buttons it is built from, each named for tests and
// accessibility tools. Interface thread only.

#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vtrv::ui {

class ScrollableFrame;

namespace form {

inline QString u8(const char* text) {
  return QString::fromUtf8(text);
}
inline QString u8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString from(const std::string& text) {
  return QString::fromStdString(text);
}
inline std::string to(const QString& text) {
  return text.toStdString();
}

// The rows of one tab, top to bottom, in a scrollable frame.
class Column {
 public:
  explicit Column(QWidget* tabs);

  ScrollableFrame* frame() const { return frame_; }
  // The parent of every row's widgets.
  QWidget* parent() const;

  template <class W>
  W* add(W* widget, int space_before = 0) {
    add_widget(widget, space_before);
    return widget;
  }
  void add_row(QLayout* row, int space_before = 0);
  // A section title; every one but the first gets air above it.
  QLabel* section(const char* text);
  LabeledEntry* entry(const char* label, EntryOptions options);
  // Ends the column: what is left of the height stays empty below.
  void end();

 private:
  void add_widget(QWidget* widget, int space_before);

  ScrollableFrame* frame_;
  QVBoxLayout* layout_;
  int sections_ = 0;
};

// A text in a tone, wrapped at `wrap` pixels.
QLabel* toned_text(QWidget* parent, const QString& name, const QString& text, Tone tone, int wrap);

// A label beside a control, as one row; the control is named after the label.
QHBoxLayout* labelled_row(QWidget* parent, const char* text, QWidget* control);

// An option menu of fixed width.
QComboBox* option_menu(QWidget* parent, const QString& name, const QStringList& items, int width);

// A push button, of fixed width unless `width` is 0.
QPushButton* button(QWidget* parent, const QString& name, const char* text, int width = 0);

// A button with the status label of what it started beside it.
QHBoxLayout* test_row(QPushButton* action, QLabel* status);

// The status label of a test row: empty at first, wrapped at 460 pixels.
QLabel* status_label(QWidget* parent, const QString& name);

void set_status(QLabel* label, const QString& text, Tone tone);

}  // namespace form
}  // namespace vtrv::ui

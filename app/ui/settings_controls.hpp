#pragma once
// The controls of the settings form beyond the shared widgets: an on/off
// switch, a row of segments of which one is chosen, and the readers that turn
// an entry's text into the value stored. Interface thread only.

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <vector>

class QButtonGroup;
class QComboBox;
class QPushButton;

namespace vtrv::ui {

// A switch with its text to the right; checked is on. Drawn from the
// palette, so it follows the appearance.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  Switch(QWidget* parent, const QString& name, const QString& text, bool on = false);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

// Buttons side by side of which exactly one is chosen. The value may also be
// one no segment shows (a hand-edited settings file): then none is chosen and
// the value is kept as it is until the user picks a segment.
class SegmentedButton : public QWidget {
  Q_OBJECT
 public:
  // The segments are "<name>_<index>".
  SegmentedButton(QWidget* parent, const QString& name, const QStringList& values);

  QString value() const { return value_; }
  void set_value(const QString& value);
  QPushButton* segment(const QString& value) const;

 Q_SIGNALS:
  // A segment was picked (also by `set_value`).
  void changed(const QString& value);

 private:
  QStringList values_;
  std::vector<QPushButton*> buttons_;
  QButtonGroup* group_ = nullptr;
  QString value_;
};

// Selects the item with this text; a text the menu does not offer is added as
// one more item, so that the value survives the next save unchanged.
void select_or_add(QComboBox* menu, const QString& text);

// A whole-number entry's value, read as a Turkish seller types numbers
// (`catalog::read_number`: "3.600" is 3600, spaces ignored) and clamped into
// [low, high]; `fallback` when it is not a whole number (empty, letters, a
// fraction such as "1,5").
int read_int(const QString& text, int fallback, int low, int high);

// The text without trailing white space (line breaks included); leading
// white space is kept.
QString without_trailing_space(const QString& text);

// The user's message of a job's failure, redacted.
QString error_message(const std::exception_ptr& error);

}  // namespace vtrv::ui

#pragma once
// Small pieces the compose, batch and history screens share: text
// conversions, buttons with their accessible names, a row frame of a list and
// the error text of a failed job. Interface thread only.

#include "app/ui/theme.hpp"

#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QObject;
class QPushButton;
class QWidget;

namespace vtrv::ui {

class TaskRunner;

inline QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct ButtonOptions {
  QString name;           // object name
  int width = 0;          // fixed width; 0 leaves it to the text
  bool outlined = false;  // transparent fill with a thin border
  QString purpose;        // tool tip and accessible description, for a text too short to say it (an arrow)
};

// A push button whose accessible name is its text.
QPushButton* make_button(QWidget* parent, const QString& text, const ButtonOptions& options);

// A label with an object name, a tone and, optionally, a style role.
QLabel* make_label(QWidget* parent, const QString& text, const QString& name, Tone tone = Tone::normal,
                   const char* role = nullptr);

// A line listener any thread may call (a job's progress, a batch's log):
// each line reaches `write` on the interface thread, while `owner` lives.
std::function<void(std::string_view)> relay_lines(TaskRunner& runner, QObject* owner,
                                                  std::function<void(const QString&)> write);

// Takes a widget out of its window at once and deletes it when control is
// back in the event loop (a slot of the widget itself may be running).
void discard(QWidget* widget);

}  // namespace vtrv::ui

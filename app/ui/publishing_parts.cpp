/*
 * Builds named, themed widgets for the screens, brings text lines from other threads to them and
 * removes widgets that are no longer wanted.
 */
#include "app/ui/publishing_parts.hpp"

#include "app/ui/task_runner.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace vtrv::ui {

QPushButton* make_button(QWidget* parent, const QString& text, const ButtonOptions& options) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(options.name);
  button->setAccessibleName(text);
  if (options.width > 0) {
    button->setFixedWidth(options.width);
  }
  if (options.outlined) {
    theme::set_role(button, "secondary");
  }
  if (!options.purpose.isEmpty()) {
    button->setToolTip(options.purpose);
    button->setAccessibleDescription(options.purpose);
  }
  return button;
}

QLabel* make_label(QWidget* parent, const QString& text, const QString& name, Tone tone, const char* role) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  if (role != nullptr) {
    theme::set_role(label, role);
  }
  if (tone != Tone::normal) {
    theme::set_tone(label, tone);
  }
  return label;
}

std::function<void(std::string_view)> relay_lines(TaskRunner& runner, QObject* owner,
                                                  std::function<void(const QString&)> write) {
  // The owner is checked when a line is delivered, not when it is sent, so lines still queued when
  // it is destroyed are dropped.
  auto relay = runner.post(std::function<void(std::string)>(
      [alive = QPointer<QObject>(owner), write = std::move(write)](const std::string& line) {
        if (alive) {
          write(qstr(line));
        }
      }));
  // The view is copied into a string here because the caller's buffer may be gone before the line
  // is written.
  return [relay](std::string_view line) { relay(std::string(line)); };
}

// Once unparented, the widget is no longer deleted with its old parent; the deferred deletion
// frees it.
void discard(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace vtrv::ui

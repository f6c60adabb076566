#include "app/ui/publishing_parts.hpp"

#include "app/services/errors.hpp"

#include <QLabel>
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

QString error_message(const std::exception_ptr& error) {
  return qstr(services::error_text(error));
}

void discard(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace vtrv::ui

/*
 * Gives a derived screen its column layout; titles are appended like other rows, so add_title has
 * to come first for the title to stand on top.
 */
#include "app/ui/screen.hpp"

#include "app/ui/theme.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace vtrv::ui {

Screen::Screen(QWidget* parent, AppWindow& window, const QString& object_name) : QWidget(parent), window_(window) {
  setObjectName(object_name);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

QLabel* Screen::add_title(const QString& text) {
  auto* label = new QLabel(text, this);
  theme::set_role(label, "title");
  column_->addWidget(label);
  return label;
}

}  // namespace vtrv::ui

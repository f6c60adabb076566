#include "app/ui/compose_view.hpp"

#include "app/logging_setup.hpp"

#include <QVBoxLayout>

namespace vtrv::ui {

ComposeView::ComposeView(QWidget* parent, AppWindow& window)
    : Screen(parent, window, QStringLiteral("compose_view")) {
  add_title(QString::fromUtf8("Gönderi Hazırla"));
  column()->addStretch(1);
}

void ComposeView::load_product(const models::Product&) {}

void ComposeView::write_log(const QString& message) {
  logging::get_logger("ui")->info("{}", message.toStdString());
}

}  // namespace vtrv::ui

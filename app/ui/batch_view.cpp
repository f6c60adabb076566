#include "app/ui/batch_view.hpp"

#include <QVBoxLayout>

namespace vtrv::ui {

BatchView::BatchView(QWidget* parent, AppWindow& window) : Screen(parent, window, QStringLiteral("batch_view")) {
  add_title(QString::fromUtf8("Toplu Paylaşım"));
  column()->addStretch(1);
}

void BatchView::load_products(const std::vector<models::Product>&) {}

bool BatchView::is_running() const { return false; }

bool BatchView::request_shutdown() { return true; }

}  // namespace vtrv::ui

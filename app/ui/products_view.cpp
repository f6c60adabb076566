#include "app/ui/products_view.hpp"

#include <QVBoxLayout>

namespace vtrv::ui {

ProductsView::ProductsView(QWidget* parent, AppWindow& window)
    : Screen(parent, window, QStringLiteral("products_view")) {
  add_title(QString::fromUtf8("Ürünler"));
  column()->addStretch(1);
}

void ProductsView::render() {}

}  // namespace vtrv::ui

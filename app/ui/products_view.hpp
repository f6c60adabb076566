#pragma once
// The products screen: the seller's catalogue or a product from a link, the
// filter panel and a paged list to pick products from.

#include "app/ui/screen.hpp"

namespace vtrv::ui {

class ProductsView : public Screen {
  Q_OBJECT
public:
  ProductsView(QWidget* parent, AppWindow& window);

  // Redraws the rows of the current page (posted marks included).
  void render();
};

}  // namespace vtrv::ui

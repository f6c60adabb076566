#pragma once
// The compose screen: one product's post with a live preview, its caption
// and the publish button.

#include "app/ui/screen.hpp"

#include "app/models.hpp"

namespace vtrv::ui {

class ComposeView : public Screen {
  Q_OBJECT
public:
  ComposeView(QWidget* parent, AppWindow& window);

  // Shows the product with the settings' defaults.
  void load_product(const models::Product& product);
  // Appends a line to the screen's log panel.
  void write_log(const QString& message);
};

}  // namespace vtrv::ui

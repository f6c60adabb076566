#pragma once
// The batch screen: a queue of products published one after another with a
// pause between posts.

#include "app/ui/screen.hpp"

#include "app/models.hpp"

#include <vector>

namespace vtrv::ui {

class BatchView : public Screen {
  Q_OBJECT
public:
  BatchView(QWidget* parent, AppWindow& window);

  // Shows the products as the queue of the next batch.
  void load_products(const std::vector<models::Product>& products);
  // True while a batch job runs.
  bool is_running() const;
  // Asks whether to close during a batch; on yes only the running post is
  // finished. False when the user wants to keep the window open.
  bool request_shutdown();
};

}  // namespace vtrv::ui

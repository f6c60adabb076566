#pragma once
// The history screen: every publish attempt, newest first, with the
// explanation of each failure.

#include "app/ui/screen.hpp"

namespace vtrv::ui {

class HistoryView : public Screen {
  Q_OBJECT
public:
  HistoryView(QWidget* parent, AppWindow& window);

  // Reloads the list from the history.
  void refresh();
};

}  // namespace vtrv::ui

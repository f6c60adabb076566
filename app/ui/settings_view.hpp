#pragma once
// The settings screen: the seller API, Instagram, post and program settings
// in four tabs, with connection tests for both services.

#include "app/ui/screen.hpp"

namespace vtrv::ui {

class SettingsView : public Screen {
  Q_OBJECT
public:
  SettingsView(QWidget* parent, AppWindow& window);
};

}  // namespace vtrv::ui

#include "app/ui/settings_view.hpp"

#include <QVBoxLayout>

namespace vtrv::ui {

SettingsView::SettingsView(QWidget* parent, AppWindow& window)
    : Screen(parent, window, QStringLiteral("settings_view")) {
  add_title(QString::fromUtf8("Ayarlar"));
  column()->addStretch(1);
}

}  // namespace vtrv::ui

#include "app/ui/history_view.hpp"

#include <QVBoxLayout>

namespace vtrv::ui {

HistoryView::HistoryView(QWidget* parent, AppWindow& window) : Screen(parent, window, QStringLiteral("history_view")) {
  add_title(QString::fromUtf8("Geçmiş"));
  column()->addStretch(1);
}

void HistoryView::refresh() {}

}  // namespace vtrv::ui

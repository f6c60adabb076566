#pragma once
// What every screen shares: the main window it was built for, its column
// layout and the title at its top. Interface thread only.

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vtrv::ui {

class AppWindow;

class Screen : public QWidget {
  Q_OBJECT
public:
  Screen(QWidget* parent, AppWindow& window, const QString& object_name);

protected:
  AppWindow& window() const { return window_; }
  // The screen's rows, top to bottom, without margins of its own (the
  // content area around the screens has them).
  QVBoxLayout* column() const { return column_; }
  // A large bold title as the next row.
  QLabel* add_title(const QString& text);

private:
  AppWindow& window_;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace vtrv::ui

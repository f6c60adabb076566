#include "app/ui/scrolling.hpp"

#include <QApplication>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vtrv::ui {
namespace {
// Pixels one line of a wheel turn moves, as Qt's own scroll areas do.
constexpr int LINE_PIXELS = 20;
}  // namespace

ScrollableFrame::ScrollableFrame(QWidget* parent, bool horizontal) : QScrollArea(parent), horizontal_(horizontal) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("scroll_content"));
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(0, 0, 14, 0);  // room for the scroll bar
  layout_->setSpacing(0);
  setWidget(content_);
  set_scroll_unit(4);
}

void ScrollableFrame::set_scroll_unit(int pixels) {
  const int unit = std::max(1, pixels);
  verticalScrollBar()->setSingleStep(unit);
  horizontalScrollBar()->setSingleStep(unit);
}

int ScrollableFrame::scroll_unit() const { return std::max(1, verticalScrollBar()->singleStep()); }

bool ScrollableFrame::scroll_pixels(QPoint pixels, bool shift) {
  const bool sideways = horizontal_ || shift;
  const int amount = sideways ? (pixels.x() != 0 ? pixels.x() : pixels.y()) : pixels.y();
  QScrollBar* bar = sideways ? horizontalScrollBar() : verticalScrollBar();
  if (amount == 0 || bar->maximum() <= bar->minimum()) {
    return false;
  }
  const int step = std::max(1, bar->singleStep());
  // A positive delta moves the content down, that is toward the top.
  int& carried = sideways ? remainder_.rx() : remainder_.ry();
  carried -= amount;
  const int steps = carried / step;  // truncated toward zero, keeping the sign of what is left
  carried -= steps * step;
  if (steps != 0) {
    bar->setValue(bar->value() + steps * step);
  }
  return true;
}

void ScrollableFrame::wheelEvent(QWheelEvent* event) {
  QPoint pixels = event->pixelDelta();
  if (pixels.isNull()) {
    // A wheel without pixel deltas: each notch (120) is the system's number
    // of lines; fine-grained wheels send parts of a notch.
    const double per_unit = QApplication::wheelScrollLines() * LINE_PIXELS / 120.0;
    const QPoint angle = event->angleDelta();
    const double x = (angle_remainder_.x() + angle.x()) * per_unit;
    const double y = (angle_remainder_.y() + angle.y()) * per_unit;
    pixels = QPoint(static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y)));
    if (per_unit > 0) {
      angle_remainder_ = QPoint(static_cast<int>(std::lround((x - pixels.x()) / per_unit)),
                                static_cast<int>(std::lround((y - pixels.y()) / per_unit)));
    }
    if (pixels.isNull() && !angle.isNull()) {
      event->accept();
      return;
    }
  }
  if (scroll_pixels(pixels, event->modifiers().testFlag(Qt::ShiftModifier))) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace vtrv::ui

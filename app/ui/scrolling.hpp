#pragma once
// A vertically scrolling frame that also scrolls precisely with a touchpad:
// movements smaller than one scroll step add up instead of being lost, and a
// frame whose content is fully visible leaves the wheel to the frame around
// it. Interface thread only.

#include <QPoint>
#include <QScrollArea>

class QVBoxLayout;
class QWheelEvent;

namespace vtrv::ui {

class ScrollableFrame : public QScrollArea {
  Q_OBJECT
public:
  // `horizontal` makes the frame scroll sideways instead of down.
  explicit ScrollableFrame(QWidget* parent, bool horizontal = false);

  // The widget the caller fills; it is laid out top to bottom.
  QWidget* content() const { return content_; }
  QVBoxLayout* content_layout() const { return layout_; }

  // The scroll unit in pixels (at least 1) on both axes.
  void set_scroll_unit(int pixels);
  int scroll_unit() const;

  // Scrolls by a movement in pixels (a touchpad's or a converted wheel
  // turn), carrying what is smaller than one unit to the next call. Returns
  // false when the movement was ignored: nothing to move, or everything
  // already visible along the axis.
  bool scroll_pixels(QPoint pixels, bool shift);

  // What is carried over, in pixels, per axis.
  QPoint remainder() const { return remainder_; }

protected:
  void wheelEvent(QWheelEvent* event) override;

private:
  bool horizontal_;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QPoint remainder_;
  // Wheel turns without pixel deltas arrive in eighths of a degree; a part
  // of a notch is kept until it makes whole pixels.
  QPoint angle_remainder_;
};

}  // namespace vtrv::ui

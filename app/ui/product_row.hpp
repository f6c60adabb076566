#pragma once
// One row of the product list: a check box, the cover picture, the title over
// the details, the price and the button that opens the product for a post.
// Rows are pooled by the products screen and refilled, never rebuilt.
// Interface thread only.

#include "app/base/models.hpp"

#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QPushButton;

namespace vtrv::ui {

// The size of a row's cover picture.
inline constexpr int THUMB_W = 60;
inline constexpr int THUMB_H = 80;

// A one-line label that shows "…" where its text does not fit, and asks no
// more width of the layout than its neighbours leave it. `text()` keeps the
// whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT
public:
  explicit ElidedLabel(QWidget* parent);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
};

// The texts of a row, by the list's rules.
QString row_title(const models::Product& product);
QString row_details(const models::Product& product);
QString row_price(const models::Product& product);

class ProductRow : public QFrame {
  Q_OBJECT
public:
  struct Actions {
    // The user ticked or unticked the row's product.
    std::function<void(const std::string& key, bool selected)> toggled;
    // The row's button: open the product for a post.
    std::function<void(const models::Product& product)> open;
  };

  ProductRow(QWidget* parent, Actions actions);

  // Shows the product; the check box follows `selected` without counting as
  // the user's tick. The picture is left to the caller.
  void show_product(const models::Product& product, bool selected, bool posted);
  // The product shown, or nothing before the first fill.
  const std::optional<models::Product>& product() const { return product_; }

  // The cover picture; the "görsel / yok" placeholder; an empty frame while
  // a picture is on its way.
  void set_picture(const QPixmap& picture);
  void set_no_picture();
  void set_waiting();

  QCheckBox* check() const { return check_; }
  QLabel* thumb() const { return thumb_; }
  QLabel* title() const { return title_; }
  QLabel* details() const { return details_; }
  QLabel* price() const { return price_; }
  QPushButton* action() const { return action_; }

private:
  Actions actions_;
  std::optional<models::Product> product_;
  bool loading_ = false;
  bool posted_ = false;
  QCheckBox* check_ = nullptr;
  QLabel* thumb_ = nullptr;
  ElidedLabel* title_ = nullptr;
  ElidedLabel* details_ = nullptr;
  QLabel* price_ = nullptr;
  QPushButton* action_ = nullptr;
};

}  // namespace vtrv::ui

#pragma once
// The filter panel of the products screen: a header that always shows the
// filter in force and the count of matching products, and a body (folded at
// start) with the search, brand, category, status and sort choices, the price
// range and three flags. The controls may hold values not yet applied: the
// panel applies them only on "Filtrele" or Return in the search box, through
// the screen. Interface thread only.

#include "app/services/catalog.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vtrv::ui {

// The summary of an applied filter: its set parts joined by "  •  ", or
// "Filtre yok." when none is set.
QString applied_summary(const catalog::ProductFilter& filter);

class ProductFilterPanel : public QWidget {
  Q_OBJECT
public:
  // `apply` runs on "Filtrele" and Return in the search box; `clear` on
  // "Temizle". The screen does the applying.
  ProductFilterPanel(QWidget* parent, std::function<void()> apply, std::function<void()> clear);

  // Folds or unfolds the body.
  void toggle();
  bool is_open() const;
  // The filter the controls describe now (possibly not applied).
  catalog::ProductFilter current_filter() const;
  // Every control back to its default; applies nothing.
  void reset_controls();
  // The brand and category menus: "(hepsi)" followed by the given names. A
  // choice that is no longer offered falls back to "(hepsi)".
  void refresh_choices(const std::vector<std::string>& brands, const std::vector<std::string>& categories);
  // The header: the applied filter's summary, whether "Temizle" can clear
  // anything, and the count text.
  void show_applied(const catalog::ProductFilter& applied);
  void set_count(const QString& text);

  QPushButton* toggle_button() const { return toggle_; }
  QLabel* summary_label() const { return summary_; }
  QLabel* count_label() const { return count_; }
  QLineEdit* search() const { return search_; }
  QComboBox* brand_menu() const { return brand_; }
  QComboBox* category_menu() const { return category_; }
  QComboBox* status_menu() const { return status_; }
  QComboBox* sort_menu() const { return sort_; }
  QLineEdit* min_price() const { return min_price_; }
  QLineEdit* max_price() const { return max_price_; }
  QCheckBox* discounted() const { return discounted_; }
  QCheckBox* in_stock() const { return in_stock_; }
  QCheckBox* with_images() const { return with_images_; }
  QPushButton* apply_button() const { return apply_; }
  QPushButton* clear_button() const { return clear_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void build_header();
  void build_body();

  std::function<void()> on_apply_;
  std::function<void()> on_clear_;
  QPushButton* toggle_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* body_box_ = nullptr;
  QFrame* body_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* brand_ = nullptr;
  QComboBox* category_ = nullptr;
  QComboBox* status_ = nullptr;
  QComboBox* sort_ = nullptr;
  QLineEdit* min_price_ = nullptr;
  QLineEdit* max_price_ = nullptr;
  QCheckBox* discounted_ = nullptr;
  QCheckBox* in_stock_ = nullptr;
  QCheckBox* with_images_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* clear_ = nullptr;
};

}  // namespace vtrv::ui

#pragma once
// The products screen: the seller's catalogue from the seller API or single
// products from pasted links, the filter panel, a bulk bar that hands the
// ticked products to the batch screen, and the list itself, one page at a
// time, in rows that are pooled and refilled rather than rebuilt. Everything
// here runs on the interface thread; the two network jobs run on the task
// runner and the pictures on the thumbnail loader.

#include "app/base/models.hpp"
#include "app/services/catalog.hpp"
#include "app/services/catalogue_store.hpp"
#include "app/services/history.hpp"
#include "app/ui/product_row.hpp"
#include "app/ui/screen.hpp"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vtrv::ui {

class ProductFilterPanel;
class ScrollableFrame;
class ThumbnailLoader;

inline constexpr std::array<int, 3> PAGE_SIZES = {10, 20, 30};
inline constexpr int DEFAULT_PAGE_SIZE = 20;

class ProductsView : public Screen {
  Q_OBJECT
 public:
  ProductsView(QWidget* parent, AppWindow& window);
  ~ProductsView() override;

  // Recomputes the matching products and redraws the current page, posted
  // marks included (one history query).
  void render();
  // The load button: the whole catalogue through the seller API, in a job.
  void load_products();
  // "Yenile": only the products changed since the last complete load or
  // refresh, merged into the list and the kept copy. Falls back to a full
  // load when there is no such load, when it read other lists (the approval
  // box changed) or when the seller API refuses the date filter.
  void refresh_products();
  // Whether "Yenile" can ask for changes only.
  bool can_refresh() const { return synced_at_.has_value(); }
  // The cancel button: running loads stop before their next page and show
  // what arrived.
  void cancel_load();
  bool loading() const { return loads_running_ > 0; }
  // How a load waits before asking for a failed page again; loads started
  // afterwards use it (tests wait for nothing). Default: the worker sleeps,
  // waking early when the load is cancelled.
  void set_retry_wait(std::function<void(std::chrono::milliseconds)> wait) { retry_wait_ = std::move(wait); }
  // How many progress reports reached the interface thread so far; the
  // worker sends a new one only after the last was shown and at most one
  // per 200 ms, so their number follows the time a load takes, not its
  // page count.
  std::size_t progress_deliveries() const { return progress_deliveries_; }
  // The link button and Return in the link box: one product from its page.
  void add_from_link();
  // The bulk bar.
  void select_visible();
  void clear_selection();
  void publish_selected();
  // Replaces the list as a catalogue load does, from products at hand
  // (benchmarks and tests; a load fetches them first).
  void replace_products(std::vector<models::Product> products);
  // The ticked products in list order, one per key.
  std::vector<models::Product> selected_products() const;
  bool is_posted(const models::Product& product) const;
  int page_size() const;
  int page_count() const;
  int page() const { return page_; }
  void set_page(int page);

  // The filter panel's actions.
  void toggle_filters();
  catalog::ProductFilter current_filter() const;
  void apply_filters();
  void clear_filters();
  QString applied_summary() const;
  const catalog::ProductFilter& applied_filter() const { return applied_; }

  // What the list holds and shows (tests and benchmarks look at these).
  const std::vector<models::Product>& products() const;
  std::size_t matched_count() const { return matched_.size(); }
  std::vector<models::Product> visible_products() const;
  const std::unordered_set<std::string>& selected_keys() const { return selected_; }
  const std::vector<ProductRow*>& row_pool() const { return rows_; }
  ProductFilterPanel* filter_panel() const { return filter_; }
  ThumbnailLoader& thumbnails() const { return *thumbnails_; }
  const QString& load_time() const { return load_time_; }
  // The copy of the list kept in the data folder (catalogue.db).
  const services::CatalogueStore& store() const { return *store_; }
  // The same, for a job that may outlive the screen.
  std::shared_ptr<const services::CatalogueStore> shared_store() const { return store_; }
  // True while the list shown is the kept one, not yet reloaded.
  bool showing_kept() const { return showing_kept_; }

 private:
  // A product list with what filtering and the selection look up in it,
  // made off the interface thread.
  struct Catalogue {
    catalog::CatalogIndex index;
    std::unordered_set<std::string> keys;
    std::vector<std::string> brands;
    std::vector<std::string> categories;
    // The first drawing's work, done where the list was made: the matches
    // for the filter in force when the job began and the posted marks read
    // there, so that the interface thread's share of a load does not grow
    // with the list. Used once, if the filter is still the same.
    std::optional<catalog::ProductFilter> prepared_for;
    std::vector<std::size_t> prepared_matches;
    std::optional<std::unordered_set<std::string>> prepared_posted;  // nothing: the history could not be read
  };
  // Off the interface thread: a list ready to be shown under `filter`.
  static std::shared_ptr<const Catalogue> make_catalogue(std::vector<models::Product> products,
                                                         const catalog::ProductFilter* filter = nullptr,
                                                         const services::History* history = nullptr);

  // Shows the kept list, read in a job, unless the list has changed since.
  void show_kept();
  // A full load, or a refresh of the changes since `synced_at_`.
  void start_load(bool refresh);
  // The list with the changed products in place of those with their key
  // (links left alone) and the new ones at the end.
  static std::vector<models::Product> merge_changes(const std::vector<models::Product>& list,
                                                    const std::vector<models::Product>& changed);
  void update_load_buttons();
  void build_source_row();
  void build_bulk_bar();
  void build_list();
  // Takes a new list: choices refreshed, the selection kept where its keys remain.
  void take_catalogue(std::shared_ptr<const Catalogue> catalogue);
  // A catalogue load's list: failed pictures tried again, first page drawn.
  void replace_catalogue(std::shared_ptr<const Catalogue> catalogue);
  void refresh_choices();
  void update_source_label();
  void update_header();
  void refresh_selection_bar();
  void fill_row(ProductRow* row, const models::Product& product);
  void show_empty(const QString& text);
  void failed(const QString& message);

  std::shared_ptr<const Catalogue> catalogue_;
  std::vector<std::size_t> matched_;  // positions in the list, in display order
  std::size_t first_visible_ = 0;
  std::size_t visible_count_ = 0;
  catalog::ProductFilter applied_;
  int page_ = 0;
  std::unordered_set<std::string> selected_;
  std::unordered_set<std::string> posted_;
  QString load_time_;
  std::shared_ptr<const services::CatalogueStore> store_;
  bool showing_kept_ = false;
  QString kept_stamp_;            // "Son yükleme: 17.12.2026 14:02" for the kept list
  // The start of the last complete load or refresh and the lists it read;
  // nothing when only a full load can bring the list up to date.
  std::optional<std::chrono::system_clock::time_point> synced_at_;
  std::optional<bool> synced_approved_;
  std::size_t list_changes_ = 0;  // counts replacements of the list
  bool use_prepared_ = false;     // the next drawing may take the list's prepared matches
  // While the first page of the kept list is shown alone: how many products
  // are kept, and the list change that showed the page; 0 otherwise.
  std::size_t kept_preview_total_ = 0;
  std::size_t preview_changes_ = 0;
  int loads_running_ = 0;
  std::vector<std::shared_ptr<std::atomic<bool>>> cancel_flags_;  // one per running load
  std::size_t progress_deliveries_ = 0;
  std::function<void(std::chrono::milliseconds)> retry_wait_;

  ThumbnailLoader* thumbnails_ = nullptr;
  ProductFilterPanel* filter_ = nullptr;
  QPushButton* load_button_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QCheckBox* approved_only_ = nullptr;
  QLabel* source_label_ = nullptr;
  QLabel* history_warning_ = nullptr;  // shown while the history cannot be read
  QLineEdit* link_entry_ = nullptr;
  QPushButton* link_button_ = nullptr;
  QPushButton* select_visible_ = nullptr;
  QPushButton* clear_selection_ = nullptr;
  QLabel* selection_label_ = nullptr;
  QPushButton* publish_button_ = nullptr;
  QComboBox* page_size_menu_ = nullptr;
  QPushButton* previous_ = nullptr;
  QLabel* page_label_ = nullptr;
  QPushButton* next_ = nullptr;
  ScrollableFrame* list_ = nullptr;
  QWidget* empty_box_ = nullptr;
  QLabel* empty_label_ = nullptr;
  std::vector<ProductRow*> rows_;
};

}  // namespace vtrv::ui

#pragma once
// The history screen: every stored publish attempt, newest first, one page at
// a time. Paging happens in the database, and the row widgets of a page are
// pooled: a refresh refills the rows it has and hides the rest, because adding
// rows to a scrolling list costs more the longer the list gets.

#include "app/services/errors.hpp"
#include "app/services/history.hpp"
#include "app/ui/screen.hpp"

#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vtrv::ui {

class HistoryDetail;
class ScrollableFrame;

// The back-end as the list names it: "Graph API", the private back-end's
// short name, or the stored text unchanged.
QString history_backend_label(std::string_view backend);
// The explanation a record's error gets. A failed record without a stored
// error text gets an explanation of its own (an empty text would read as a
// success).
services::Explanation record_explanation(const services::HistoryRow& row);
// The second line of a list row: time, image count, back-end and, for a
// failure, the explanation's summary, joined by " • " and cut to 160.
QString history_detail_line(const services::HistoryRow& row);

class HistoryView : public Screen {
  Q_OBJECT
 public:
  static constexpr std::array<int, 3> PAGE_SIZES = {10, 20, 30};
  static constexpr int DEFAULT_PAGE_SIZE = 20;

  HistoryView(QWidget* parent, AppWindow& window);

  // Reloads the count and the current page; back to the first page unless
  // `keep_page`.
  void refresh(bool keep_page = false);
  // Records per page, at least 1.
  int page_size() const;
  // Pages at the last refresh, at least 1.
  int page_count() const;
  // Clamps the page into range and shows it.
  void go_to_page(int page);
  // "Geçmişi Temizle": asks, then deletes every record.
  void clear();
  // Opens the detail window of a record (a new one each time).
  HistoryDetail* open_detail(const services::HistoryRow& row);

  int page() const { return page_; }
  std::int64_t total() const { return total_; }
  // Rows of the current page on screen, and the pooled row widgets.
  int shown_rows() const { return static_cast<int>(records_.size()); }
  std::size_t pool_size() const { return bundles_.size(); }
  // The last detail window opened, while it is open.
  HistoryDetail* last_detail() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Bundle {
    QFrame* frame = nullptr;
    QLabel* mark = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QPushButton* details = nullptr;
    QPushButton* open = nullptr;
    services::HistoryRow record;
  };

  void build_pager();
  Bundle& make_bundle();
  void fill(Bundle& bundle, const services::HistoryRow& record);
  void update_labels();

  int page_ = 0;
  std::int64_t total_ = 0;
  std::vector<services::HistoryRow> records_;
  std::vector<Bundle> bundles_;
  QPointer<HistoryDetail> last_detail_;

  QLabel* count_ = nullptr;
  QComboBox* page_size_ = nullptr;
  QPushButton* previous_ = nullptr;
  QLabel* page_label_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* clear_ = nullptr;
  ScrollableFrame* list_ = nullptr;
  QLabel* empty_ = nullptr;  // the empty text, or the error of an unreadable history
  QString read_error_;       // of the last refresh; empty when the history was read
};

}  // namespace vtrv::ui

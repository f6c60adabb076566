#pragma once
// The batch screen: a queue of products published one after another with a
// pause between posts. The whole run is one task runner job over the batch
// engine; its item reports, log lines and countdown ticks come back through
// three relays, and the cancel signal is the only object both threads share.
// The screen also takes part in the main window's close protocol: a post under
// way is never cut off.

#include "app/base/models.hpp"
#include "app/services/batch.hpp"
#include "app/ui/screen.hpp"
#include "app/ui/theme.hpp"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vtrv::ui {

class LogPanel;
class ScrollableFrame;
class SegmentedButton;

// The rough length of a batch: 20 seconds of work per post plus the waits
// between posts, as "~3 dk", "~1 dk 10 sn" or "~20 sn".
QString duration_text(int posts, int wait_seconds);

// The tone a finished run is shown in: success when something was published
// and nothing failed, error when something failed and nothing was published,
// warning otherwise (both, or neither, as when everything was skipped).
Tone end_tone(const services::BatchSummary& summary);

class BatchView : public Screen {
  Q_OBJECT
 public:
  // The wait choices in seconds.
  static constexpr std::array<int, 5> DELAY_CHOICES = {0, 30, 60, 120, 300};
  // Only this many queue rows are built; every product is still published.
  static constexpr std::size_t MAX_QUEUE_ROWS = 40;

  BatchView(QWidget* parent, AppWindow& window);

  // Replaces the queue; refused with a warning while a batch runs.
  void load_products(const std::vector<models::Product>& products);
  // The wait menu and the skip box from the settings.
  void sync_from_settings();
  // "Paylaşımı Başlat": checks, asks, then runs the batch on one job.
  void start();
  // "İptal Et": no further product starts and a running wait ends at once.
  void cancel();
  // True from a confirmed start until the end of the run has been handled.
  bool is_running() const { return running_; }
  // True while the start reads the account's publishing quota on a job,
  // before the question.
  bool starting() const { return starting_; }
  // Asked by the main window when it is closed during a batch: asks the user
  // and, on yes, cancels the rest of the queue. False keeps the window open.
  bool request_shutdown();
  // True while the latest report of some product says it is being posted
  // (false during the pause between posts).
  bool post_in_progress() const;

  // The wait menu's entries, in order.
  QStringList delay_choices() const;
  // "{done} / {total} tamamlandı", or empty for an empty queue.
  QString progress_text() const;
  // The latest state of a product in the queue, or null.
  const services::BatchItem* item(const std::string& key) const;
  std::size_t row_count() const { return rows_.size(); }
  // The chosen kind: "Akış gönderisi" (feed) or "Hikâye" (9:16 Stories).
  models::PostKind kind() const;

 private:
  struct Row {
    QFrame* frame = nullptr;
    QLabel* detail = nullptr;
    QLabel* status = nullptr;
    QPushButton* open = nullptr;
    QString permalink;  // of the post the row's latest report names; empty: nothing to open
  };

  // Writes the wait and skip choices into the settings record and lets the
  // settings form show them.
  void store_choices();
  // The question (with what the quota allows) and, on yes, the run.
  void confirm_and_run(std::size_t pending, int delay, bool skip, models::PostKind kind,
                       const services::LimitReading& reading);
  void build_row(std::size_t index, const models::Product& product);
  void report(const services::BatchItem& item);
  void countdown(int seconds);
  void finished(const services::BatchSummary& summary);
  void run_failed(const std::exception_ptr& error);
  void set_running(bool running);
  void update_progress();
  std::size_t done_count() const;

  std::vector<models::Product> products_;
  std::map<std::string, Row> rows_;
  std::map<std::string, services::BatchItem> items_;
  std::shared_ptr<services::CancelSignal> cancel_;
  bool running_ = false;
  bool starting_ = false;
  QString busy_text_;

  QLabel* subtitle_ = nullptr;
  QComboBox* delay_ = nullptr;
  QCheckBox* skip_ = nullptr;
  SegmentedButton* kind_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QLabel* progress_ = nullptr;
  ScrollableFrame* queue_ = nullptr;
  LogPanel* log_ = nullptr;
  QWidget* last_in_queue_ = nullptr;  // the Tab order's last widget of the queue so far
};

}  // namespace vtrv::ui

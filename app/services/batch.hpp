#pragma once
// Publishing a list of products one after another through the publish
// service, with a fixed pause between posts. One failure does not stop the
// batch; an error that would fail every later post does. Products already
// published are skipped by the history, and the batch can be cancelled: no
// further product starts, and a running pause ends at once.

#include "app/base/models.hpp"
#include "app/services/freshness.hpp"
#include "app/services/history.hpp"
#include "app/services/publisher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::services {

// The states of a batch item, as stored in `BatchItem::status`.
namespace batch_state {
inline constexpr std::string_view PENDING = "pending";
inline constexpr std::string_view RUNNING = "running";
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view SKIPPED = "skipped";
inline constexpr std::string_view CANCELLED = "cancelled";
}  // namespace batch_state

inline constexpr int DEFAULT_DELAY_SECONDS = 60;

// Items that the account's daily publishing limit keeps from being posted end
// "pending" with this reason.
inline constexpr std::string_view DAILY_LIMIT_REASON = "Günlük paylaşım sınırı doldu; 24 saat içinde yeniden deneyin.";

// The account's publishing quota as read before a batch.
struct LimitReading {
  // What the account used and may still publish; nothing when the back-end
  // has no such figure or it could not be read.
  std::optional<instagram::PublishingLimit> limit;
  // The back-end has a quota but reading it failed: the batch runs without.
  bool unread = false;
};

// Reads the quota through the service. Never throws: a failure is logged
// and comes back as `unread`. Worker thread.
LimitReading read_limit(const PublishService& service);

// "Bu hesap son 24 saatte 3 gönderi paylaştı; 47 gönderi daha paylaşılabilir."
std::string limit_text(const instagram::PublishingLimit& limit);

// What a batch says about the quota: `limit_text`, the note that it could not
// be read, or nothing when the back-end has none.
std::string limit_note(const LimitReading& reading);

// The label the batch screen shows for a state; the text itself for a value
// that is not a state.
std::string status_label(std::string_view status);

// One product of a batch.
struct BatchItem {
  models::Product product;
  std::string status{batch_state::PENDING};
  std::string message;          // the last result or reason
  std::string permalink;        // after success
  std::size_t image_count = 0;  // image sources of the draft, set before publishing

  std::string status_label() const { return services::status_label(status); }
  // Finished: ok, error, skipped or cancelled.
  bool done() const;
};

struct BatchSummary {
  std::vector<BatchItem> items;  // in queue order
  bool cancelled = false;        // the user cancelled
  std::string stopped_reason;    // the error that ended the batch early
  std::string held_reason;       // why items are left pending (the daily limit)

  std::size_t published() const;
  std::size_t failed() const;
  std::size_t skipped() const;
  std::size_t cancelled_count() const;
  // Items left "pending" (kept back by the daily limit).
  std::size_t held() const;
  // "3 paylaşıldı." / "2 paylaşıldı, 1 hata, 4 iptal." / "2 paylaşıldı, 3 bekliyor."
  std::string text() const;
};

// A flag that one thread sets and another tests or waits on. Any thread.
class CancelSignal {
 public:
  void set();
  bool is_set() const;
  // Waits until the flag is set or `timeout` has passed; true when set.
  // Returns at once when the flag is already set or becomes set meanwhile.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

using ItemListener = std::function<void(const BatchItem&)>;
using LogListener = std::function<void(std::string_view line)>;
using WaitListener = std::function<void(int seconds_left)>;
// One second of a pause: waits on the signal for at most `step` and returns
// true when it was set.
using PauseWait = std::function<bool(const CancelSignal& cancel, std::chrono::seconds step)>;

struct BatchPublisherOptions {
  // The history read for skipping; null: the service's own.
  const History* history = nullptr;
  // Empty: `cancel.wait_for(step)`. Tests pass one that does not sleep.
  PauseWait wait;
  // Reads each product's price and stock again just before its post, with
  // the settings the service holds when the run starts. A product out of
  // stock is skipped; a changed price goes into the post; a failed read is
  // noted on the item and the post goes out. Empty: no check.
  FreshnessCheck freshness;
};

struct BatchRunOptions {
  int delay_seconds = DEFAULT_DELAY_SECONDS;
  bool skip_posted = true;
  ItemListener on_item;  // after every change of an item
  LogListener on_log;    // the batch's lines and the service's progress lines
  WaitListener on_wait;  // seconds left of the current pause
  // Set by another thread to cancel; null: a private one nobody sets.
  std::shared_ptr<CancelSignal> cancel;
  // Story: every product's images are rendered 9:16 and go out as Stories
  // (one per image), whatever the default aspect.
  models::PostKind kind = models::PostKind::feed;
  // The account's quota read before the start: no more posts than it has
  // left are made, and the items beyond stay pending with
  // DAILY_LIMIT_REASON. Empty: no quota known.
  LimitReading limit;
};

class BatchPublisher {
 public:
  // `service` is borrowed and must outlive the batch.
  explicit BatchPublisher(PublishService& service, BatchPublisherOptions options = {});

  // Publishes the products in order and returns when the batch ends; every
  // item is done by then, but those the daily limit keeps back. Blocks for minutes: run on a worker thread, which
  // is also the thread every listener is called on. One run at a time. A
  // failure of the history ends the batch early, as a fatal error. When
  // Instagram refuses a post for the daily limit, that item and the rest stay
  // pending with DAILY_LIMIT_REASON.
  BatchSummary run(const std::vector<models::Product>& products, const BatchRunOptions& options = {});

 private:
  PublishService& service_;
  const History& history_;
  PauseWait wait_;
  FreshnessCheck freshness_;
};

namespace detail {
// The title as the batch's log lines show it: trimmed, "(isimsiz ürün)" when
// empty, its first 59 characters and "…" when longer than 60.
std::string short_title(std::string_view title);
}  // namespace detail

}  // namespace vtrv::services

/*
 * Publishes a queue of products one by one on the calling thread and records the outcome of each.
 * BatchPublisher::run() takes an item through the cancel test, the history, image and quota
 * checks, an optional fresh read of price and stock, the post itself and then the pause. Its
 * helper Run owns the summary and passes changes to the listeners. Most problems cost one item; a
 * history failure, an error that affects all posts, an exhausted quota or a cancelled pause ends
 * the loop and settles the remaining items. CancelSignal is the means by which another thread
 * stops a run.
 */
#include "app/services/batch.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/services/errors.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace vtrv::services {
namespace {

// "Gönderi paylaşıldı." → "Gönderi paylaşıldı (fiyat doğrulanamadı)."
std::string with_unverified_note(const std::string& message) {
  // The final stop moves behind the note, and a message without one gets none. The test for empty
  // comes first because back() on an empty string is undefined.
  const bool stop = !message.empty() && message.back() == '.';
  return std::string(message, 0, message.size() - (stop ? 1 : 0))
      .append(" (")
      .append(PRICE_UNVERIFIED)
      .append(stop ? ")." : ")");
}

constexpr std::size_t SHORT_TITLE_LIMIT = 60;
constexpr std::string_view USER_CANCELLED = "Kullanıcı iptal etti.";
constexpr std::string_view NOT_STARTED = "Sıraya girmeden durduruldu.";

auto log() {
  return logging::get_logger("services.batch");
}

// Turns the zero-based index into a count for people: index 0 of 5 gives "[1/5]".
std::string position(std::size_t index, std::size_t total) {
  return "[" + std::to_string(index + 1) + "/" + std::to_string(total) + "]";
}

// One run's state and its listeners.
class Run {
 public:
  // options and wait are kept as references and must outlive the Run. A missing cancel signal is
  // replaced by a private one, so cancel() can dereference without a check.
  Run(const std::vector<models::Product>& products, const BatchRunOptions& options, const PauseWait& wait)
      : options_(options), wait_(wait), cancel_(options.cancel ? options.cancel : std::make_shared<CancelSignal>()) {
    // The list gets its full length here and does not grow afterwards. run() and hold_rest() rely
    // on that when they hold references to its elements.
    summary_.items.reserve(products.size());
    for (const auto& product : products) {
      summary_.items.push_back(BatchItem{.product = product});
    }
  }

  BatchSummary& summary() { return summary_; }
  const CancelSignal& cancel() const { return *cancel_; }

  void say(const std::string& line) const {
    if (options_.on_log) {
      options_.on_log(line);
    }
  }

  void report(const BatchItem& item) const {
    if (options_.on_item) {
      options_.on_item(item);
    }
  }

  // Status and message are both set before the listener is called, so it sees a consistent item.
  // The status need not be a final one: hold_rest() passes PENDING.
  void finish(BatchItem& item, std::string_view status, std::string message) const {
    item.status = status;
    item.message = std::move(message);
    report(item);
  }

  // Every later item that has not started ends cancelled.
  void cancel_rest(std::size_t index) {
    for (std::size_t j = index + 1; j < summary_.items.size(); ++j) {
      if (summary_.items[j].status == batch_state::PENDING) {
        finish(summary_.items[j], batch_state::CANCELLED, std::string(NOT_STARTED));
      }
    }
  }

  // The daily limit: this item and every later one that has not started stay
  // pending with the reason.
  void hold_rest(std::size_t index) {
    std::size_t held = 0;
    for (std::size_t j = index; j < summary_.items.size(); ++j) {
      BatchItem& item = summary_.items[j];
      // The item at index is taken whatever its state, because one that Instagram refused is
      // already RUNNING and has to go back to pending. If the third of five items is refused,
      // index is 2 and three items are held.
      if (j == index || item.status == batch_state::PENDING) {
        finish(item, batch_state::PENDING, std::string(DAILY_LIMIT_REASON));
        ++held;
      }
    }
    summary_.held_reason = DAILY_LIMIT_REASON;
    say(std::string(DAILY_LIMIT_REASON).append(" ").append(std::to_string(held)).append(" ürün bekliyor."));
  }

  // The item at index must already be finished by the caller, since cancel_rest() begins behind
  // it.
  void stop_early(std::size_t index, const std::string& message) {
    summary_.stopped_reason = message;
    cancel_rest(index);
    say("Parti durduruldu: hata tüm gönderileri etkiliyor.");
  }

  // True when the pause ran to its end, false when it was cancelled.
  bool pause(int seconds) const {
    say("   ⏳ Hesap koruması için " + std::to_string(seconds) + " sn bekleniyor…");
    // Waits in steps of one second so that the listener can count down: 3 seconds report 3, 2, 1
    // and finally 0. A cancelled pause returns without the closing 0.
    for (int left = seconds; left >= 1; --left) {
      if (options_.on_wait) {
        options_.on_wait(left);
      }
      // The wait answers true when the signal was set, the opposite of what pause() returns.
      if (wait_(*cancel_, std::chrono::seconds(1))) {
        return false;
      }
    }
    if (options_.on_wait) {
      options_.on_wait(0);
    }
    return true;
  }

 private:
  const BatchRunOptions& options_;
  const PauseWait& wait_;
  std::shared_ptr<CancelSignal> cancel_;
  BatchSummary summary_;
};

}  // namespace

std::string status_label(std::string_view status) {
  if (status == batch_state::PENDING) return "bekliyor";
  if (status == batch_state::RUNNING) return "paylaşılıyor…";
  if (status == batch_state::OK) return "paylaşıldı";
  if (status == batch_state::ERROR) return "hata";
  if (status == batch_state::SKIPPED) return "atlandı";
  if (status == batch_state::CANCELLED) return "iptal edildi";
  return std::string(status);
}

bool BatchItem::done() const {
  return status == batch_state::OK || status == batch_state::ERROR || status == batch_state::SKIPPED ||
         status == batch_state::CANCELLED;
}

namespace {
std::size_t count_status(const std::vector<BatchItem>& items, std::string_view status) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [status](const BatchItem& item) { return item.status == status; }));
}
}  // namespace

std::size_t BatchSummary::published() const {
  return count_status(items, batch_state::OK);
}
std::size_t BatchSummary::failed() const {
  return count_status(items, batch_state::ERROR);
}
std::size_t BatchSummary::skipped() const {
  return count_status(items, batch_state::SKIPPED);
}
std::size_t BatchSummary::cancelled_count() const {
  return count_status(items, batch_state::CANCELLED);
}
std::size_t BatchSummary::held() const {
  return count_status(items, batch_state::PENDING);
}

// The first figure is printed even when it is zero and the others only when they are not, so an
// empty batch reads "0 paylaşıldı."
std::string BatchSummary::text() const {
  std::string out = std::to_string(published()) + " paylaşıldı";
  if (const auto n = failed(); n != 0) {
    out += ", " + std::to_string(n) + " hata";
  }
  if (const auto n = skipped(); n != 0) {
    out += ", " + std::to_string(n) + " atlandı";
  }
  if (const auto n = cancelled_count(); n != 0) {
    out += ", " + std::to_string(n) + " iptal";
  }
  if (const auto n = held(); n != 0) {
    out += ", " + std::to_string(n) + " bekliyor";
  }
  return out + ".";
}

// There is no way to clear the flag again, so a signal that has been set cancels any later run it
// is passed to.
void CancelSignal::set() {
  {
    // Changing the flag under the mutex keeps a waiter from missing it between testing the flag
    // and going to sleep. Notifying after the lock is released spares the woken thread from
    // blocking on it at once.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool CancelSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so a flag already set returns
  // at once and a spurious wake-up does not end the wait.
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

namespace detail {
std::string short_title(std::string_view title) {
  std::string trimmed = text::trim(title);
  if (trimmed.empty()) {
    return "(isimsiz ürün)";
  }
  // A title of exactly 60 characters stays whole. One of 61 is cut to 59 plus the ellipsis, so the
  // result is never longer than the limit.
  if (text::length(trimmed) > SHORT_TITLE_LIMIT) {
    return text::prefix(trimmed, SHORT_TITLE_LIMIT - 1) + "…";
  }
  return trimmed;
}
}  // namespace detail

LimitReading read_limit(const PublishService& service) {
  try {
    return {.limit = service.publishing_limit(), .unread = false};
  } catch (...) {
    logging::log_exception(*log(), spdlog::level::warn, "Günlük paylaşım sınırı okunamadı", std::current_exception());
    return {.limit = std::nullopt, .unread = true};
  }
}

std::string limit_text(const instagram::PublishingLimit& limit) {
  // Rounds seconds to the nearest hour by adding half an hour first: 86400 gives 88200 / 3600 =
  // 24, and 5400 gives 7200 / 3600 = 2. Ten minutes would give 0, which max() raises to 1.
  const long long hours = std::max<long long>(1, (limit.duration.count() + 1800) / 3600);
  return std::string("Bu hesap son ")
      .append(std::to_string(hours))
      .append(" saatte ")
      .append(std::to_string(limit.used))
      .append(" gönderi paylaştı; ")
      .append(std::to_string(limit.remaining()))
      .append(" gönderi daha paylaşılabilir.");
}

std::string limit_note(const LimitReading& reading) {
  if (reading.limit) {
    return limit_text(*reading.limit);
  }
  if (reading.unread) {
    return std::string("Günlük paylaşım sınırı okunamadı; Instagram 24 saatte en fazla ")
        .append(std::to_string(instagram::DAILY_POST_LIMIT))
        .append(" gönderiye izin verir. Sınır dolarsa kalan ürünler bekler.");
  }
  return {};
}

// history_ is a reference, so a history passed in the options must outlive the publisher just as
// the service must. Without a wait function the pause sleeps on the cancel signal itself, which
// lets set() end it at once.
BatchPublisher::BatchPublisher(PublishService& service, BatchPublisherOptions options)
    : service_(service),
      history_(options.history != nullptr ? *options.history : service.history()),
      wait_(options.wait ? std::move(options.wait)
                         : PauseWait([](const CancelSignal& cancel, std::chrono::seconds step) {
                             return cancel.wait_for(step);
                           })),
      freshness_(std::move(options.freshness)) {}

BatchSummary BatchPublisher::run(const std::vector<models::Product>& products, const BatchRunOptions& options) {
  Run run(products, options, wait_);
  auto& summary = run.summary();
  const std::size_t total = summary.items.size();
  const Progress progress = options.on_log ? Progress(options.on_log) : Progress();
  // The run's own copy: the interface thread may change the window's record meanwhile.
  const config::Settings settings = freshness_ ? service_.settings() : config::Settings();
  run.say("Toplu paylaşım başlıyor: " + std::to_string(total) + " ürün.");
  if (const std::string note = limit_note(options.limit); !note.empty()) {
    run.say(note);
  }
  // Posts this run may still make; nothing: no quota known.
  std::optional<std::size_t> allowed;
  if (options.limit.limit) {
    allowed = static_cast<std::size_t>(options.limit.limit->remaining());
  }
  // Counts successful posts only, so a failed attempt does not use up the allowance.
  std::size_t published = 0;

  for (std::size_t i = 0; i < total; ++i) {
    BatchItem& item = summary.items[i];
    // The loop goes on instead of breaking, so each remaining item comes through here and is
    // marked as cancelled by the user. Items left over by a cancelled pause get the NOT_STARTED
    // text from cancel_rest() instead.
    if (run.cancel().is_set()) {
      run.finish(item, batch_state::CANCELLED, std::string(USER_CANCELLED));
      summary.cancelled = true;
      continue;
    }
    const std::string title = detail::short_title(item.product.title);

    // This check precedes the quota test, so a product that was already posted is skipped without
    // needing any allowance.
    if (options.skip_posted) {
      std::optional<HistoryRow> posted;
      try {
        posted = history_.already_posted(item.product);
      } catch (const HistoryError& error) {
        // A history that cannot be read cannot record either: every later
        // post would be published without a trace and again next time.
        logging::log_exception(*log(), spdlog::level::err, "Toplu paylaşımda geçmiş okunamadı",
                               std::current_exception());
        const std::string text = error_text(std::current_exception());
        run.finish(item, batch_state::ERROR, text);
        run.say(position(i, total) + " ✖ " + title + " — " + text);
        run.stop_early(i, text);
        break;
      }
      if (posted) {
        run.finish(item, batch_state::SKIPPED, "Daha önce paylaşılmış (" + posted->local_time() + ").");
        run.say(position(i, total) + " ⏭ " + title + " — zaten paylaşılmış.");
        continue;
      }
    }

    // Tested before the quota as well: a product without images could not be posted on any day and
    // should not be left waiting.
    if (item.product.images.empty()) {
      run.finish(item, batch_state::ERROR, "Üründe görsel yok.");
      run.say(position(i, total) + " ✖ " + title + " — görsel yok.");
      continue;
    }

    // Takes effect only when the allowance is 0 from the start. Once a post uses up the last of
    // it, the check at the end of the loop body holds the remaining items before this line is
    // reached again.
    if (allowed && published >= *allowed) {
      run.hold_rest(i);
      break;
    }

    // Reported before the slow steps so that a listener can show which product is being worked on.
    item.status = batch_state::RUNNING;
    run.report(item);
    run.say(position(i, total) + " " + title);

    bool unverified = false;
    if (freshness_) {
      // This call stands outside the try block below, so the check has to report a failed read
      // through its status. An exception from it would leave run() without a summary.
      const Freshness fresh = freshness_(item.product, settings);
      if (fresh.out_of_stock()) {
        run.finish(item, batch_state::SKIPPED, std::string(OUT_OF_STOCK_SKIPPED));
        run.say("   ⏭ " + std::string(OUT_OF_STOCK_SKIPPED));
        continue;
      }
      for (const std::string& line : fresh.change_lines()) {
        run.say("   " + line);
      }
      if (fresh.status == FreshnessStatus::unverified) {
        unverified = true;
        run.say("   ⚠ Fiyat doğrulanamadı: " + fresh.cause);
      }
      // The draft below takes the new prices into its images and caption.
      item.product = fresh.product;
    }

    models::PublishResult result;
    try {
      models::PostDraft draft = service_.make_draft(item.product);
      if (options.kind == models::PostKind::story) {
        draft.kind = models::PostKind::story;
        draft.aspect = models::STORY_ASPECT;
      }
      // Set before publishing, so the count is also known for an item whose post then fails.
      item.image_count = draft.image_paths.size();
      result = service_.publish(draft, progress);
    } catch (...) {
      const auto error = std::current_exception();
      logging::log_exception(*log(), spdlog::level::err, "Toplu paylaşımda beklenmeyen hata", error);
      const std::string text = error_text(error);
      run.finish(item, batch_state::ERROR, text);
      run.say("   ✖ " + text);
      bool history_failed = false;
      // An exception_ptr does not reveal its type, so the error is thrown again just to see
      // whether it is a HistoryError. The empty handler keeps other types from escaping.
      try {
        std::rethrow_exception(error);
      } catch (const HistoryError&) {
        history_failed = true;
      } catch (...) {
      }
      // A history that cannot be written is fatal too: the next posts would
      // be published without a row and so never be skipped later.
      if (history_failed || explain(text).stop_batch) {
        run.stop_early(i, text);
        break;
      }
      continue;
    }

    // The item tells the post's outcome and, after it, that its price was not verified.
    const std::string message = unverified ? with_unverified_note(result.message) : result.message;
    // The tests below read result.message and not the text with the price note, because
    // is_daily_limit() and explain() judge by the message itself.
    if (result.ok) {
      ++published;
      item.permalink = result.permalink;
      run.finish(item, batch_state::OK, message);
      run.say("   ✔ " + (result.permalink.empty() ? result.message : result.permalink));
    } else if (is_daily_limit(result.message)) {
      // Not a failure of this product: nothing more can be posted for now.
      run.say("   ✖ " + result.message);
      run.hold_rest(i);
      break;
    } else {
      run.finish(item, batch_state::ERROR, message);
      run.say("   ✖ " + result.message);
      if (explain(result.message).stop_batch) {
        run.stop_early(i, result.message);
        break;
      }
    }

    // The quota is used up: no pause for posts that cannot be made.
    if (allowed && published >= *allowed && i + 1 < total) {
      // Starts behind the current item, which is already done. With 2 posts allowed and 5 products
      // that all succeed, the second post (i = 1) brings published to 2, and the three items from
      // index 2 on are held.
      run.hold_rest(i + 1);
      break;
    }

    // Reached only after publish() has returned a result. Items that were skipped, had no images
    // or ended in an exception have already moved on with continue and cause no pause; neither
    // does the last item.
    if (i + 1 < total && options.delay_seconds > 0 && !run.pause(options.delay_seconds)) {
      summary.cancelled = true;
      run.cancel_rest(i);
      run.say("Toplu paylaşım iptal edildi.");
      break;
    }
  }

  // Also catches a signal set during the last item, after which the loop does not test it again.
  // The summary then says cancelled even if no item was.
  if (run.cancel().is_set()) {
    summary.cancelled = true;
  }
  const std::string text = summary.text();
  run.say("Bitti. " + text);
  log()->info("Toplu paylaşım bitti: {}", text);
  // summary is a reference to a member of run, so a plain return would copy the whole list. The
  // move is allowed because run is not used afterwards.
  return std::move(summary);
}

}  // namespace vtrv::services

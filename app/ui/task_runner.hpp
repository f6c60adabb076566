#pragma once
// Moves slow work off the interface thread. Each job runs on a new background
// thread; its result, error and relayed progress come back through one
// first-in-first-out queue that the interface thread drains every POLL_MS.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace vtrv::ui {

class TaskRunner : public QObject {
  Q_OBJECT
public:
  static constexpr int POLL_MS = 60;
  using Delivery = std::function<void()>;

  // Starts polling on `owner`'s thread at once. Interface thread only.
  explicit TaskRunner(QObject* owner);

  // Runs `fn` on a new worker thread; the callbacks run later on the
  // interface thread: on_success(result) or on_error(error), then on_done().
  // Interface thread only.
  template <class Fn, class OnSuccess = std::nullptr_t>
  void run(Fn fn, OnSuccess on_success = nullptr, std::function<void(std::exception_ptr)> on_error = nullptr,
           std::function<void()> on_done = nullptr) {
    using Result = std::invoke_result_t<Fn>;
    started();
    std::thread([this_queue = queue_, fn = std::move(fn), on_success = std::move(on_success),
                 on_error = std::move(on_error), on_done = std::move(on_done)]() mutable {
      try {
        if constexpr (std::is_void_v<Result>) {
          fn();
          if constexpr (!std::is_null_pointer_v<OnSuccess>) {
            this_queue->push([on_success] { on_success(); });
          }
        } else {
          Result result = fn();
          if constexpr (!std::is_null_pointer_v<OnSuccess>) {
            this_queue->push([on_success, result = std::move(result)] { on_success(result); });
          }
        }
      } catch (...) {
        if (on_error) {
          this_queue->push([on_error, error = std::current_exception()] { on_error(error); });
        }
      }
      this_queue->finished();
      if (on_done) {
        this_queue->push(std::move(on_done));
      }
    }).detach();
  }

  // A function that any thread may call; each call queues `fn(value)` for the
  // interface thread.
  template <class T>
  std::function<void(T)> post(std::function<void(T)> fn) {
    return [queue = queue_, fn = std::move(fn)](T value) {
      queue->push([fn, value = std::move(value)] { fn(value); });
    };
  }
  std::function<void()> post(std::function<void()> fn) {
    return [queue = queue_, fn = std::move(fn)] { queue->push(fn); };
  }

  // True while any job started by run() has not finished. Any thread.
  bool busy() const;

  // Runs every queued delivery now. Interface thread only; the timer calls it.
  void drain();

private:
  // Shared with the worker threads, so that a job outliving the window still
  // has a queue to deliver into (its deliveries are simply never drained).
  struct Queue {
    std::mutex mutex;
    std::deque<Delivery> items;
    int running = 0;
    void push(Delivery d);
    bool pop(Delivery& d);
    void finished();
  };

  void started();

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  QTimer timer_;
};

}  // namespace vtrv::ui

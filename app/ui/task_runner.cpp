/*
 * Carries callbacks from worker threads to the interface thread: workers push into a locked queue,
 * and a timer drains it in order. The count of running jobs lives under the same lock but drops
 * before a job's last callback is delivered, so an idle runner may still have deliveries waiting.
 */
#include "app/ui/task_runner.hpp"

#include "app/base/error.hpp"
#include "app/logging/security.hpp"

#include <cstdio>

namespace vtrv::ui {

void TaskRunner::Queue::push(Delivery d) {
  std::lock_guard lock(mutex);
  items.push_back(std::move(d));
}

bool TaskRunner::Queue::pop(Delivery& d) {
  std::lock_guard lock(mutex);
  if (items.empty()) {
    return false;
  }
  // Taken out under the lock but called after its release, so a callback may start another job
  // without deadlock.
  d = std::move(items.front());
  items.pop_front();
  return true;
}

void TaskRunner::Queue::finished() {
  std::lock_guard lock(mutex);
  --running;
}

TaskRunner::TaskRunner(QObject* owner) : QObject(owner) {
  timer_.setInterval(POLL_MS);
  connect(&timer_, &QTimer::timeout, this, &TaskRunner::drain);
  timer_.start();
}

void TaskRunner::started() {
  std::lock_guard lock(queue_->mutex);
  ++queue_->running;
}

bool TaskRunner::busy() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->running > 0;
}

void TaskRunner::drain() {
  Delivery delivery;
  while (queue_->pop(delivery)) {
    if (!delivery) {
      continue;
    }
    try {
      delivery();
    } catch (...) {
      // A failing callback must never stop the deliveries behind it.
      const std::string report = security::redact(format_trace(std::current_exception()));
      std::fprintf(stderr, "Arayüz işleminde hata:\n%s\n", report.c_str());
    }
  }
}

}  // namespace vtrv::ui

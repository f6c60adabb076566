/*
 * Turns requests for cover pictures into cached pixmaps without blocking the interface thread. A
 * request that `memory_` cannot answer leaves its callback in `waiting` and its source in `queue`;
 * a detached worker takes sources off the queue, runs the maker and posts the result through the
 * task runner. `deliver` then converts the picture, stores it and calls everyone waiting. The
 * queue and the worker flags are guarded by the mutex in `Shared`, while `memory_` and `failed_`
 * have no lock and must stay on the interface thread.
 */
#include "app/ui/thumbnails.hpp"

#include "app/base/error.hpp"
#include "app/content/thumbnail_variant.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/task_runner.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vtrv::ui {
namespace {

auto log() { return logging::get_logger("ui.thumbnails"); }

// "HTTPStatusError" rather than "vtrv::safe_http::HTTPStatusError".
std::string short_kind(const std::exception& error) {
  std::string name = error_kind(error);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) {
    name = name.substr(colon + 2);
  }
  return name;
}

// Without an application, or with one that has no GUI, the cast gives null and the scale falls
// back to 1.0.
double screen_scale() {
  const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app != nullptr ? app->devicePixelRatio() : 1.0;
}

}  // namespace

// What the worker and the interface thread share, under one lock. The worker
// holds it too, so that a loader going away never pulls it from under a
// running worker.
struct ThumbnailLoader::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  // Sources from `request` until `deliver`, so it still holds the one being made after that has
  // left `queue`. This is what merges repeated requests.
  std::unordered_set<std::string> queued;
  std::unordered_map<std::string, std::vector<OnReady>> waiting;
  bool worker = false;
  bool stopping = false;
  std::size_t started = 0;
};

ThumbnailLoader::ThumbnailLoader(AppWindow& window, content::Size size, int corner_radius, QObject* parent)
    : ThumbnailLoader(window.runner(), [&] {
        ThumbnailOptions options{.size = size, .scale = screen_scale(), .corner_radius = corner_radius};
        const content::ImageStore store = window.image_store();
        // Twice the shown size from the CDN, whatever this screen's density.
        const content::ListThumbnailOptions variant{.cdn_origin = window.environment().origins.image_cdn,
                                                    .variant = {size.width * 2, size.height * 2}};
        // Same clamp and rounding as `pixel_size`, so the maker's pictures match the size the
        // loader reports.
        const double scale = std::clamp(options.scale, 1.0, 2.0);
        const content::Size pixels{static_cast<int>(std::ceil(size.width * scale)),
                                   static_cast<int>(std::ceil(size.height * scale))};
        // Runs on the worker thread, possibly after the window is gone, so it captures copies and
        // no reference to `window`.
        options.make = [store, variant, pixels](const std::string& source) {
          return content::list_thumbnail(source, store, pixels, variant);
        };
        return options;
      }(), parent) {}

ThumbnailLoader::ThumbnailLoader(TaskRunner& runner, ThumbnailOptions options, QObject* parent)
    : QObject(parent), runner_(runner), options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  options_.scale = std::clamp(options_.scale, 1.0, 2.0);
}

// Does not wait for the worker. A picture in progress is finished and posted, but the `QPointer`
// in the delivery callback is null by then and the result is dropped.
ThumbnailLoader::~ThumbnailLoader() {
  std::lock_guard lock(shared_->mutex);
  // The callbacks belong to this thread's widgets; a worker still busy with
  // a picture finds nobody waiting and ends.
  shared_->waiting.clear();
  shared_->queue.clear();
  shared_->stopping = true;
  shared_->wake.notify_all();
}

// Each side is rounded up on its own: 45 × 68 at scale 1.25 gives 56.25 × 85, so 57 × 85.
content::Size ThumbnailLoader::pixel_size() const {
  return {static_cast<int>(std::ceil(options_.size.width * options_.scale)),
          static_cast<int>(std::ceil(options_.size.height * options_.scale))};
}

std::optional<QPixmap> ThumbnailLoader::cached(const std::string& source) const {
  const auto found = memory_.find(source);
  if (found == memory_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void ThumbnailLoader::request(const std::string& source, OnReady on_ready) {
  if (source.empty() || failed_.count(source) > 0) {
    return;
  }
  // Answered before the lock is taken, so a callback may call `request` again without deadlocking.
  if (const auto found = memory_.find(source); found != memory_.end()) {
    on_ready(found->second);
    return;
  }
  std::lock_guard lock(shared_->mutex);
  // The callback is stored before the duplicate check, because a merged request needs it too: two
  // requests for one source leave two callbacks here but one queue entry.
  shared_->waiting[source].push_back(std::move(on_ready));
  if (!shared_->queued.insert(source).second) {
    return;  // already on its way; that load serves this caller too
  }
  shared_->queue.push_back(source);
  // Under the same lock as the worker's decision to end: either the running
  // worker sees this source, or it has already given up and a new one starts.
  if (shared_->worker) {
    shared_->wake.notify_one();
    return;
  }
  shared_->worker = true;
  ++shared_->started;
  QPointer<ThumbnailLoader> self(this);
  auto deliver = runner_.post<Delivery>([self](Delivery delivery) {
    if (self) {
      self->deliver(delivery);
    }
  });
  // The thread is detached and may outlive the loader, so it captures copies and the shared state,
  // never `this`.
  std::thread([shared = shared_, make = options_.make, idle = options_.idle, deliver = std::move(deliver)] {
    for (;;) {
      std::string next;
      {
        std::unique_lock wait(shared->mutex);
        // Gives false only when the idle time passes with the queue still empty and no stop asked
        // for. The lock is released while waiting, and again before `make` runs, so requests are
        // not held up by a slow load.
        const bool woken =
            shared->wake.wait_for(wait, idle, [&] { return !shared->queue.empty() || shared->stopping; });
        if (!woken || shared->stopping) {
          shared->worker = false;
          return;
        }
        next = std::move(shared->queue.front());
        shared->queue.pop_front();
      }
      Delivery delivery{next, std::nullopt};
      // An exception leaving the thread function would end the whole program. Here it leaves
      // `picture` empty, which `deliver` reads as a failure.
      try {
        delivery.picture = make(next);
      } catch (const std::exception& error) {
        log()->info("Küçük resim yüklenemedi ({}): {}", next, short_kind(error));
      } catch (...) {
        log()->info("Küçük resim yüklenemedi ({}): bilinmeyen hata", next);
      }
      deliver(std::move(delivery));
    }
  }).detach();
}

void ThumbnailLoader::clear() { failed_.clear(); }

bool ThumbnailLoader::worker_running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->worker;
}

std::size_t ThumbnailLoader::workers_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

void ThumbnailLoader::deliver(const Delivery& delivery) {
  std::vector<OnReady> callbacks;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto found = shared_->waiting.find(delivery.source); found != shared_->waiting.end()) {
      callbacks = std::move(found->second);
      shared_->waiting.erase(found);
    }
    shared_->queued.erase(delivery.source);
  }
  // The waiting callbacks are dropped without being called, and the source is refused until
  // `clear`.
  if (!delivery.picture) {
    failed_.insert(delivery.source);
    return;
  }
  const QPixmap pixmap = to_pixmap(*delivery.picture);
  // Stored before the callbacks run, so one that asks for the same source again gets it from
  // memory instead of starting another load.
  memory_[delivery.source] = pixmap;
  for (const auto& callback : callbacks) {
    try {
      callback(pixmap);
    } catch (...) {
      // One failing row must not keep the picture from the others.
    }
  }
}

QPixmap ThumbnailLoader::to_pixmap(const content::RgbImage& picture) const {
  // Wraps the picture's bytes without copying them. The row length is given because the rows are
  // packed: 45 pixels take 135 bytes, where QImage would otherwise assume rows padded to 136.
  const QImage source(picture.pixels.data(), picture.width, picture.height, picture.width * 3,
                      QImage::Format_RGB888);
  const content::Size pixels = pixel_size();
  QImage image;
  if (options_.corner_radius <= 0) {
    image = source.convertToFormat(QImage::Format_RGB32);
  } else {
    // The corners outside the clip stay transparent, which needs an alpha channel. This branch
    // also scales the picture to `pixel_size`; the other keeps its own size.
    image = QImage(pixels.width, pixels.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const double radius = options_.corner_radius * options_.scale;
    clip.addRoundedRect(QRectF(0, 0, pixels.width, pixels.height), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, pixels.width, pixels.height), source);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  // Taken from the real width rather than `scale`, so that rounding does not change the shown
  // width: 57 pixels for 45 logical ones gives about 1.267, not 1.25.
  pixmap.setDevicePixelRatio(static_cast<double>(image.width()) / options_.size.width);
  return pixmap;
}

}  // namespace vtrv::ui

#pragma once
// The product list's cover pictures, loaded off the interface thread one at a
// time by a single worker and kept in memory for the rest of the run. Requests
// for a picture that is already on its way are merged into that one load. The
// worker ends after IDLE seconds without work and a later request starts a new
// one. Pictures are decoded on the worker and turned into pixmaps on the
// interface thread, where the task runner delivers them.

#include "app/content/images.hpp"

#include <QObject>
#include <QPixmap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vtrv::ui {

class AppWindow;
class TaskRunner;

// Makes one picture at the size it is asked for, on the worker thread;
// throws when the picture cannot be had.
using ThumbnailMaker = std::function<content::RgbImage(const std::string& source)>;

struct ThumbnailOptions {
  // The size shown, in logical pixels.
  content::Size size = content::THUMB_SIZE;
  // Device pixels per logical pixel: the picture is made at `size` × `scale`
  // (at most 2) so that it stays sharp on a high-density screen.
  double scale = 1.0;
  // Called with the source; must return a picture of `pixel_size()`.
  ThumbnailMaker make;
  // Corners of the pixmap cut round with this radius (logical pixels), so
  // the picture follows the rounded frame it is shown in.
  int corner_radius = 0;
  // How long the worker waits for the next request before it ends.
  std::chrono::milliseconds idle = std::chrono::seconds(5);
};

class ThumbnailLoader : public QObject {
  Q_OBJECT
public:
  using OnReady = std::function<void(const QPixmap&)>;

  // Pictures of `size` made by `list_thumbnail` through the window's image
  // store, from the CDN's small variants where the source is on the
  // window's image CDN, at the screen's pixel density. Interface thread only.
  ThumbnailLoader(AppWindow& window, content::Size size, int corner_radius = 0, QObject* parent = nullptr);
  // Any maker (tests). Interface thread only.
  ThumbnailLoader(TaskRunner& runner, ThumbnailOptions options, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  // The picture from memory, or nothing. Interface thread only.
  std::optional<QPixmap> cached(const std::string& source) const;
  // Asks for a picture; `on_ready` runs on the interface thread once it is
  // there, within this call when it is in memory already. An empty source or
  // one that failed since the last `clear` is ignored and `on_ready` never
  // runs. Interface thread only.
  void request(const std::string& source, OnReady on_ready);
  // Forgets which sources failed, so that they are tried again; the pictures
  // in memory stay. Interface thread only.
  void clear();

  content::Size size() const { return options_.size; }
  // The size the maker is asked for, in device pixels.
  content::Size pixel_size() const;
  // Whether a worker thread is running, and how many have been started.
  // Any thread.
  bool worker_running() const;
  std::size_t workers_started() const;

private:
  struct Shared;
  struct Delivery {
    std::string source;
    std::optional<content::RgbImage> picture;
  };

  void deliver(const Delivery& delivery);
  QPixmap to_pixmap(const content::RgbImage& picture) const;

  TaskRunner& runner_;
  ThumbnailOptions options_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<std::string, QPixmap> memory_;
  std::unordered_set<std::string> failed_;
};

}  // namespace vtrv::ui

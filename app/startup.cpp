#include "app/startup.hpp"

#include "app/base/error.hpp"
#include "app/base/files.hpp"
#include "app/config/config.hpp"
#include "app/config/instance_lock.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/ui/app_identity.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/utils.hpp"

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <xcb/xcb.h>
#endif

namespace vtrv::startup {
namespace {

class StartupError : public Error {
public:
  using Error::Error;
};

// Catches what an interface callback throws: the error is reported and the
// event loop goes on.
class Application final : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      const std::string report = security::redact(format_trace(std::current_exception()));
      std::fprintf(stderr, "Arayüz işleminde hata:\n%s\n", report.c_str());
      std::fflush(stderr);
      return false;
    }
  }
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(by, start), text.size());
    if (end > start) {
      out.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

#if defined(__linux__)
// The platform plugins Qt would try, in its own order of preference.
std::vector<std::string> platform_candidates() {
  const std::string forced = env("QT_QPA_PLATFORM");
  if (!forced.empty()) {
    return split(forced, ';');
  }
  std::vector<std::string> order;
  if (!env("DISPLAY").empty()) {
    order.emplace_back("xcb");
  }
  if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland") {
    order.insert(order.begin(), "wayland");
  }
  if (order.empty() || order.back() != "xcb") {
    order.emplace_back("xcb");
  }
  return order;
}

std::vector<std::filesystem::path> plugin_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const auto& dir : split(env("QT_PLUGIN_PATH"), ':')) {
    dirs.emplace_back(std::filesystem::path(dir) / "platforms");
  }
  dirs.emplace_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                    "platforms");
  return dirs;
}

// Whether a plugin for `name` exists and its libraries load.
bool plugin_loads(const std::string& name) {
  const std::string base = name.substr(0, name.find(':'));
  for (const auto& dir : plugin_dirs()) {
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
      const std::string stem = file.path().filename().string();
      const bool matches = base == "wayland" ? stem.rfind("libqwayland", 0) == 0 : stem == "libq" + base + ".so";
      if (!matches) {
        continue;
      }
      if (void* handle = dlopen(file.path().c_str(), RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(handle);
        return true;
      }
    }
  }
  return false;
}

bool display_reachable(const std::string& name) {
  const std::string base = name.substr(0, name.find(':'));
  if (base == "xcb") {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) {
      xcb_disconnect(connection);
    }
    return ok;
  }
  if (base.rfind("wayland", 0) == 0) {
    std::string socket = env("WAYLAND_DISPLAY");
    if (socket.empty()) {
      socket = "wayland-0";
    }
    const std::filesystem::path path =
        socket.front() == '/' ? std::filesystem::path(socket) : std::filesystem::path(env("XDG_RUNTIME_DIR")) / socket;
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }
  // offscreen, minimal, vnc, linuxfb, eglfs: nothing to connect to first.
  return true;
}
#endif

// A box nobody can see would block the process forever.
bool can_show_box() {
  if (QApplication::instance() == nullptr) {
    return false;
  }
  const QString platform = QApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

MessageBoxes& message_boxes() {
  static MessageBoxes boxes;
  return boxes;
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The toolkit, started once. It is never destroyed: the process ends with
// finish(), and abandoned jobs may still use what hangs off it.
void start_toolkit() {
  if (QApplication::instance() != nullptr) {
    return;
  }
  static int argc = 1;
  static char name[] = "vitrova";
  static char* argv[] = {name, nullptr};
  new Application(argc, argv);
  // Qt adopts the user's locale for the C library too; numbers the program
  // reads and writes (prices, JSON, logs) must not change with it.
  std::setlocale(LC_NUMERIC, "C");
}

enum class BoxKind { error, info };

// The message on standard error (the only output when there is no console)
// and, once the toolkit runs, in a box where a screen can show one. Never
// throws.
void tell(std::string_view message, BoxKind kind) {
  try {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (QApplication::instance() == nullptr) {
      return;
    }
    const auto& replaced = kind == BoxKind::error ? message_boxes().error : message_boxes().info;
    if (replaced) {
      replaced(message);
    } else if (can_show_box() && kind == BoxKind::error) {
      QMessageBox::critical(nullptr, QStringLiteral("Vitrova"), to_qstring(message));
    } else if (can_show_box()) {
      QMessageBox::information(nullptr, QStringLiteral("Vitrova"), to_qstring(message));
    }
  } catch (...) {
    // The message is on standard error already; nothing else can be done.
  }
}

// A second start appends a line to the raise file; the running program
// watches that file and brings its window to the front.
void ask_running_program_to_show_itself(const std::filesystem::path& file) {
  std::ofstream(file, std::ios::app) << "raise\n";
}

void show_on_request(const std::filesystem::path& file, QWidget* window, std::shared_ptr<spdlog::logger> log) {
  std::ofstream(file, std::ios::trunc).flush();
  const QString path = QString::fromStdU16String(file.u16string());
  auto* watcher = new QFileSystemWatcher(window);  // ends with the window
  watcher->addPath(path);
  QObject::connect(watcher, &QFileSystemWatcher::fileChanged, window, [=] {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > 0 && !ec) {
      std::ofstream(file, std::ios::trunc).flush();
      window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      window->show();
      window->raise();
      window->activateWindow();
      log->info("Vitrova ikinci kez başlatıldı; açık pencere öne getirildi.");
    }
    if (!watcher->files().contains(path)) {
      watcher->addPath(path);  // the file was replaced or removed and made again
    }
  });
}

}  // namespace

DisplayProbe probe_display() {
#if defined(__linux__)
  bool any_plugin = false;
  std::string first;
  for (const auto& name : platform_candidates()) {
    if (!plugin_loads(name)) {
      continue;
    }
    any_plugin = true;
    if (first.empty()) {
      first = name;
    }
    if (display_reachable(name)) {
      return {Display::usable, name};
    }
  }
  return {any_plugin ? Display::no_display : Display::no_toolkit, first};
#else
  return {Display::usable, {}};
#endif
}

void fatal(std::string_view message) { tell(message, BoxKind::error); }

int main(const WindowFactory& make_window, const MessageBoxes& boxes) {
  message_boxes() = boxes;
  // One program per data folder, checked before anything is written there: a
  // second start must neither log into nor rotate the running program's log.
  // The lock lives as long as the process.
  static std::optional<InstanceLock> lock;
  std::shared_ptr<spdlog::logger> log;
  try {
    try {
      lock = InstanceLock::acquire(config::default_paths().lock_file);
      if (lock) {
        logging::setup_logging(config::default_paths().log_file);
      }
    } catch (const std::exception& e) {
      throw StartupError("Veri klasörüne yazılamıyor (" + (config::base_data_dir() / "Vitrova").string() +
                         "): " + e.what());
    }
    if (lock) {
      log = logging::get_logger("main");
    }
  } catch (...) {
    const std::string report =
        "Uygulama başlatılamadı:\n\n" + security::redact(short_report(std::current_exception()));
    // Started from a desktop menu nobody reads standard error: where a screen
    // is usable, the report goes into a box as well.
    try {
      if (probe_display().state == Display::usable) {
        start_toolkit();
      }
    } catch (...) {
      // Standard error it is.
    }
    fatal(report);
    return 1;
  }

  const DisplayProbe probe = probe_display();
  const config::AppPaths& paths = config::default_paths();
  if (!lock) {
    // The running program comes to the front; this start says why it ends, on
    // standard error and, where a screen is usable, in a box.
    ask_running_program_to_show_itself(paths.raise_file);
    if (probe.state == Display::usable) {
      try {
        start_toolkit();
      } catch (...) {
        // Standard error it is.
      }
    }
    tell(ALREADY_OPEN_MESSAGE, BoxKind::info);
    return 0;
  }
  // A save killed between writing and renaming leaves its temporary file;
  // with the lock held, no other program of ours writes here.
  if (const std::size_t stale = files::remove_stale_temporaries(paths.dir); stale > 0) {
    log->info("Yarım kalmış {} geçici dosya silindi.", stale);
  }
  if (probe.state == Display::no_toolkit) {
    fatal(NO_TOOLKIT_MESSAGE);
    return 1;
  }

  std::unique_ptr<SecureStore> store;
  std::unique_ptr<QWidget> window;
  try {
    if (probe.state == Display::no_display) {
      throw StartupError(
          "Ekran bulunamadı: grafik oturumuna bağlanılamadı (DISPLAY veya WAYLAND_DISPLAY tanımlı değil ya da "
          "görüntü sunucusu yanıt vermiyor). Vitrova bir masaüstü oturumunda çalıştırılmalıdır.");
    }
    start_toolkit();
    ui::install_qt_translations();
    ui::apply_app_identity();
    if (make_window) {
      window = make_window();
    } else {
      store = std::make_unique<SecureStore>(make_platform_vault());
      window = std::make_unique<ui::AppWindow>(ui::AppEnvironment{
          .paths = paths, .store = store.get(), .prompter = std::make_unique<ui::DialogPrompter>()});
    }
    show_on_request(paths.raise_file, window.get(), log);
    window->show();
    log->info("Uygulama başlatıldı.");
    QApplication::exec();
    // The process ends right after this (finish), without destructors: jobs
    // the user chose to abandon at close may still be using the window's
    // objects on their threads, so those objects must stay alive until then.
    static_cast<void>(window.release());
    static_cast<void>(store.release());
    return 0;
  } catch (...) {
    const auto error = std::current_exception();
    logging::log_exception(*log, spdlog::level::err, "Uygulama beklenmedik şekilde kapandı", error);
    fatal("Uygulama başlatılamadı:\n\n" + security::redact(short_report(error)));
    return 1;
  }
}

void finish(int status) {
  logging::flush_all();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace vtrv::startup

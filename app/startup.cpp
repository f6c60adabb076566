#include "app/startup.hpp"

#include "app/config.hpp"
#include "app/error.hpp"
#include "app/logging_setup.hpp"
#include "app/secure_store.hpp"
#include "app/security.hpp"
#include "app/ui/app_identity.hpp"
#include "app/ui/app_window.hpp"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

void fatal(std::string_view message) {
  try {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (can_show_box()) {
      QMessageBox::critical(nullptr, QStringLiteral("Vitrova"),
                            QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
    }
  } catch (...) {
    // The message is on standard error already; nothing else can be done.
  }
}

int main(const WindowFactory& make_window) {
  std::shared_ptr<spdlog::logger> log;
  try {
    logging::setup_logging(config::default_paths().log_file);
    log = logging::get_logger("main");
  } catch (...) {
    fatal("Uygulama başlatılamadı:\n\n" + security::redact(short_report(std::current_exception())));
    return 1;
  }

  const DisplayProbe probe = probe_display();
  if (probe.state == Display::no_toolkit) {
    fatal(NO_TOOLKIT_MESSAGE);
    return 1;
  }

  std::unique_ptr<Application> app;
  std::unique_ptr<SecureStore> store;
  std::unique_ptr<QWidget> window;
  try {
    if (probe.state == Display::no_display) {
      throw StartupError(
          "Ekran bulunamadı: grafik oturumuna bağlanılamadı (DISPLAY veya WAYLAND_DISPLAY tanımlı değil ya da "
          "görüntü sunucusu yanıt vermiyor). Vitrova bir masaüstü oturumunda çalıştırılmalıdır.");
    }
    static int argc = 1;
    static char name[] = "vitrova";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<Application>(argc, argv);
    // Qt adopts the user's locale for the C library too; numbers the program
    // reads and writes (prices, JSON, logs) must not change with it.
    std::setlocale(LC_NUMERIC, "C");
    ui::apply_app_identity();
    if (make_window) {
      window = make_window();
    } else {
      store = std::make_unique<SecureStore>(make_platform_vault());
      window = std::make_unique<ui::AppWindow>(ui::AppEnvironment{
          .paths = config::default_paths(), .store = store.get(), .prompter = std::make_unique<ui::DialogPrompter>()});
    }
    window->show();
    log->info("Uygulama başlatıldı.");
    QApplication::exec();
    // The process ends right after this (finish), without destructors: jobs
    // the user chose to abandon at close may still be using the window's
    // objects on their threads, so those objects must stay alive until then.
    static_cast<void>(window.release());
    static_cast<void>(store.release());
    static_cast<void>(app.release());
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

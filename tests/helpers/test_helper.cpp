// A child process for start-up tests: it runs the real entry point with a
// window factory chosen by its first argument.
#include "app/base/error.hpp"
#include "app/base/files.hpp"
#include "app/config/config.hpp"
#include "app/config/instance_lock.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/startup.hpp"
#include "app/ui/app_window.hpp"

#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace vtrv;

class YesPrompter final : public ui::Prompter {
public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  void show_error(QWidget*, const QString&, const QString&) override {}
  void show_info(QWidget*, const QString&, const QString&) override {}
};

class NoVault final : public Vault {
public:
  bool available() override { return false; }
  std::optional<std::string> get(std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view) override {}
  bool remove(std::string_view) override { return false; }
};

SecureStore& store() {
  static SecureStore instance(std::make_shared<NoVault>());
  return instance;
}

[[noreturn]] __attribute__((noinline)) void fail_deep(int depth, const std::string& secret) {
  if (depth > 0) {
    fail_deep(depth - 1, secret);
  }
  throw Error("Bağlantı reddedildi: " + secret + " https://graph.example/me?access_token=tok123&fields=id " +
              "Authorization: Bearer abcDEF123");
}

std::unique_ptr<ui::AppWindow> real_window() {
  return std::make_unique<ui::AppWindow>(ui::AppEnvironment{
      .paths = config::default_paths(), .store = &store(), .prompter = std::make_unique<YesPrompter>()});
}

void close_after(QWidget* window, int ms) {
  QTimer::singleShot(ms, window, [window] { window->close(); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string secret = argc > 2 ? argv[2] : "";
  // The instance lock alone: 0 when taken, 3 when another process holds it;
  // "lock-and-die" takes it and is killed while holding it.
  if (mode == "try-lock" || mode == "lock-and-die") {
    const auto lock = InstanceLock::acquire(secret);
    if (!lock) {
      return 3;
    }
    if (mode == "lock-and-die") {
      std::raise(SIGKILL);
    }
    return 0;
  }
  startup::WindowFactory factory = [&]() -> std::unique_ptr<QWidget> {
    if (mode == "fail-in-constructor") {
      security::register_secrets({secret});
      fail_deep(6, secret);
    }
    auto window = real_window();
    if (mode == "close-with-worker") {
      // A job still running at close, and a raw thread logging without pause.
      window->runner().run([] { std::this_thread::sleep_for(std::chrono::seconds(60)); });
      std::thread([] {
        auto log = logging::get_logger("ui");
        for (;;) {
          log->info("worker still running");
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }).detach();
    }
    if (mode == "callback-throws") {
      security::register_secrets({secret});
      QTimer::singleShot(10, window.get(), [secret] { throw Error("Geri çağırma hatası " + secret); });
    }
    if (mode == "set-secret") {
      window->settings().set_secret("graph_access_token", secret);
      window->settings().instagram_username = "mağaza";
    }
    if (mode == "close-when-raised") {
      // Stays open until a second start has brought it to the front (its log
      // says so), or for 20 seconds at most.
      auto* poll = new QTimer(window.get());
      const auto started = std::chrono::steady_clock::now();
      QObject::connect(poll, &QTimer::timeout, window.get(), [w = window.get(), started] {
        const auto text = files::read_file(config::default_paths().log_file).value_or("");
        if (text.find("açık pencere öne getirildi") != std::string::npos ||
            std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) {
          w->close();
        }
      });
      poll->start(20);
      return window;
    }
    if (mode == "die-after-start") {
      QTimer::singleShot(50, [] { std::raise(SIGKILL); });
      return window;
    }
    close_after(window.get(), 300);
    return window;
  };
  // What a user would see in a box, written to standard output.
  const auto box = [](const char* kind) {
    return [kind](std::string_view text) {
      std::printf("[%s] %.*s\n", kind, static_cast<int>(text.size()), text.data());
    };
  };
  const startup::MessageBoxes boxes{.error = box("hata kutusu"), .info = box("bilgi kutusu")};
  const int status = startup::main(factory, boxes);
  std::fflush(stdout);
  startup::finish(status);
}

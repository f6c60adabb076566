#pragma once
// The program's only top-level window: it owns what lives for the whole run
// (settings, task runner, later the history, publish service and screens) and
// runs the close protocol.

#include "app/config.hpp"
#include "app/secure_store.hpp"
#include "app/ui/prompter.hpp"
#include "app/ui/task_runner.hpp"

#include <QMainWindow>

#include <memory>

namespace vtrv::ui {

inline const char* const APP_TITLE = "Vitrova Paylaşım Aracı";

class AppWindow : public QMainWindow {
  Q_OBJECT
public:
  // Loads the settings (secrets from `store`) and registers the secrets for
  // redaction. Failures escape to the start-up's fatal path.
  AppWindow(const config::AppPaths& paths, SecureStore& store, std::unique_ptr<Prompter> prompter);

  config::Settings& settings() { return settings_; }
  TaskRunner& runner() { return *runner_; }
  SecureStore& store() { return store_; }

  // Clears the redaction registry and registers the five current secrets.
  void register_secrets();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  // Saves the settings; failures are logged and never keep the window open.
  void finalize();

  const config::AppPaths& paths_;
  SecureStore& store_;
  std::unique_ptr<Prompter> prompter_;
  config::Settings settings_;
  TaskRunner* runner_ = nullptr;
  bool closing_ = false;
};

}  // namespace vtrv::ui

#include "app/ui/app_window.hpp"

#include "app/logging_setup.hpp"
#include "app/security.hpp"

#include <QCloseEvent>
#include <QWidget>

namespace vtrv::ui {

AppWindow::AppWindow(const config::AppPaths& paths, SecureStore& store, std::unique_ptr<Prompter> prompter)
    : paths_(paths),
      store_(store),
      prompter_(std::move(prompter)),
      settings_(config::Settings::load(paths, store)) {
  register_secrets();
  setObjectName(QStringLiteral("app_window"));
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  resize(1180, 800);
  setMinimumSize(1020, 700);
  runner_ = new TaskRunner(this);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("content"));
  setCentralWidget(content);
}

void AppWindow::register_secrets() {
  security::clear_secrets();
  std::vector<std::string> values;
  for (auto name : config::SECRET_FIELDS) {
    values.push_back(settings_.secret(name));
  }
  security::register_secrets(values);
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->ignore();
    return;
  }
  if (runner_->busy()) {
    const QString text = QString::fromUtf8(
        "Devam eden bir işlem var (paylaşım veya görsel hazırlama).\n\nYine de kapatılsın mı?");
    if (!prompter_->ask_yes_no(this, QString::fromUtf8("Süren işlem var"), text)) {
      event->ignore();
      return;
    }
  }
  closing_ = true;
  finalize();
  event->accept();
}

void AppWindow::finalize() {
  try {
    settings_.save(paths_, store_);
  } catch (...) {
    logging::log_exception(*logging::get_logger("ui"), spdlog::level::err, "Kapatılırken hata",
                           std::current_exception());
  }
}

}  // namespace vtrv::ui

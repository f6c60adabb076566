/*
 * Builds the main window around a sidebar, a stack of screens and a status bar, and owns the
 * settings, history and publish service those screens work with. The constructor fills gaps in the
 * given environment, loads the settings, then creates history and service, and only then the
 * screens, which receive the window itself. Navigation goes through show_view, which looks a
 * screen up by its key. Changes to settings pass through settings_changed or
 * batch_choices_changed, so that service and screens stay in step. Closing is a small state
 * machine: closeEvent may wait on timers for a batch or a save, closing_ marks that wait, and
 * finalized_ finally lets the window go.
 */
#include "app/ui/app_window.hpp"

#include "app/base/error.hpp"
#include "app/instagram/base.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/ui/batch_view.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/settings_view.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vtrv::ui {
namespace {

auto log() { return logging::get_logger("ui"); }

// The window's outside world with its gaps filled by the program's own.
AppEnvironment completed(AppEnvironment environment) {
  // The store is the one part without a fallback: settings cannot be loaded or saved without it,
  // so construction fails here before any widget exists.
  if (environment.store == nullptr) {
    throw Error("Ayarlar için kasa verilmedi.");
  }
  if (!environment.prompter) {
    environment.prompter = std::make_unique<DialogPrompter>();
  }
  auto& service = environment.service;
  // The origins are overwritten in every case, while the other service fields below are filled
  // only when the caller left them empty.
  service.context.origins = environment.origins;
  if (service.context.store == nullptr) {
    service.context.store = environment.store;
  }
  // The address taken here belongs to the local parameter and does not outlive this function; the
  // constructor must set the pointer again before anything reads it.
  if (service.context.paths == nullptr) {
    service.context.paths = &environment.paths;
  }
  if (service.images.cache_dir.empty()) {
    service.images.cache_dir = environment.paths.cache_dir();
  }
  if (!service.images.fetch) {
    service.images.fetch = environment.fetch_image;
  }
  if (service.output_dir.empty()) {
    service.output_dir = environment.paths.output_dir();
  }
  return environment;
}

}  // namespace

// Picks size, minimum and position so that window and frame fit the available area. Without a
// valid remembered geometry the default size is centred; otherwise the remembered corner is pulled
// back inside. For example, with an area from x 0 to 999 and an outer width of 600, x is limited
// to 0..400, so a remembered x of 1500 becomes 400.
WindowPlacement place_window(const QRect& available, const std::optional<WindowState>& remembered) {
  // The largest inside size whose frame still fits the area.
  const QSize room(std::max(1, available.width() - FRAME_ALLOWANCE_WIDTH),
                   std::max(1, available.height() - FRAME_ALLOWANCE_HEIGHT));
  WindowPlacement placement;
  // On a small screen the minimum shrinks as well; otherwise it would force the window past the
  // edge.
  placement.minimum = QSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT).boundedTo(room);
  QSize size = remembered && remembered->geometry.isValid() ? remembered->geometry.size()
                                                            : QSize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  // Growing to the minimum comes last and cannot exceed the room, because the minimum was itself
  // bounded to it.
  size = size.boundedTo(room).expandedTo(placement.minimum);
  const QSize outer = size + QSize(FRAME_ALLOWANCE_WIDTH, FRAME_ALLOWANCE_HEIGHT);
  QPoint corner;
  if (remembered && remembered->geometry.isValid()) {
    corner = remembered->geometry.topLeft();
  } else {
    corner = available.topLeft() +
             QPoint((available.width() - outer.width()) / 2, (available.height() - outer.height()) / 2);
  }
  // Inside the area, whichever screen the remembered place was on.
  corner.setX(
      std::clamp(corner.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width())));
  // QRect::bottom() is top + height - 1, hence the + 1. The inner max keeps the upper limit from
  // falling below the lower one when the window is taller than the area, which std::clamp
  // requires; the window then starts at the top edge.
  corner.setY(
      std::clamp(corner.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height())));
  placement.geometry = QRect(corner, size);
  placement.maximized = remembered && remembered->maximized;
  return placement;
}

// Returns nothing for a file that cannot be opened, is not a JSON object, or lacks a numeric
// member, so the caller falls back to the default placement. A parse error needs no check of its
// own: it gives an empty object, which fails at the first key.
std::optional<WindowState> read_window_state(const std::filesystem::path& file) {
  QFile in(QString::fromStdU16String(file.u16string()));
  if (!in.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  const QJsonObject object = QJsonDocument::fromJson(in.readAll()).object();
  for (const char* key : {"x", "y", "width", "height"}) {
    if (!object.value(QLatin1String(key)).isDouble()) {
      return std::nullopt;
    }
  }
  WindowState state;
  state.geometry = QRect(object.value(QStringLiteral("x")).toInt(), object.value(QStringLiteral("y")).toInt(),
                         object.value(QStringLiteral("width")).toInt(), object.value(QStringLiteral("height")).toInt());
  state.maximized = object.value(QStringLiteral("maximized")).toBool(false);
  // toInt gives 0 for a number that is not a whole int, so a width of 800.5 becomes 0 and the
  // state is rejected here.
  if (!state.geometry.isValid()) {
    return std::nullopt;
  }
  return state;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves the previous state intact. Throws Error when opening, writing or committing fails.
void write_window_state(const std::filesystem::path& file, const WindowState& state) {
  const QJsonObject object{{QStringLiteral("x"), state.geometry.x()},
                           {QStringLiteral("y"), state.geometry.y()},
                           {QStringLiteral("width"), state.geometry.width()},
                           {QStringLiteral("height"), state.geometry.height()},
                           {QStringLiteral("maximized"), state.maximized}};
  QSaveFile out(QString::fromStdU16String(file.u16string()));
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(object).toJson()) < 0 || !out.commit()) {
    throw Error("Pencere konumu kaydedilemedi (" + file.string() + "): " + out.errorString().toStdString());
  }
}

// Any value other than "graph" gets the private backend's name, unknown ones included.
QString backend_name(std::string_view backend) {
  return backend == "graph" ? QStringLiteral("Graph API") : QString::fromUtf8(instagram::PRIVATE_BACKEND_NAME);
}

AppWindow::AppWindow(AppEnvironment environment) : environment_(completed(std::move(environment))) {
  // The service context points into environment_, which lives as long as
  // the window: fix the pointer now that it has its final address.
  environment_.service.context.paths = &environment_.paths;

  // Order matters from here: the service is built from the loaded settings and a reference to the
  // history, and the secrets and the theme are read from the settings.
  settings_ = config::Settings::load(environment_.paths, *environment_.store);
  history_ = std::make_unique<services::History>(environment_.paths.history_db, environment_.history);
  service_ = std::make_unique<services::PublishService>(settings_, *history_, environment_.service);
  closing_ = false;
  register_secrets();
  theme::apply(settings_.appearance);

  setObjectName(QStringLiteral("app_window"));
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  place_on_screen();

  runner_ = new TaskRunner(this);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);
  setCentralWidget(central);

  build_sidebar(central);
  // The sidebar is found again by its object name, so the name set in build_sidebar must stay the
  // same as this one.
  grid->addWidget(central->findChild<QFrame*>(QStringLiteral("sidebar")), 0, 0);

  auto* content = new QWidget(central);
  content->setObjectName(QStringLiteral("content"));
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(18, 18, 18, 18);
  stack_ = new QStackedWidget(content);
  stack_->setObjectName(QStringLiteral("screens"));
  content_layout->addWidget(stack_);
  grid->addWidget(content, 0, 1);

  status_ = new StatusBar(central);
  grid->addWidget(status_, 1, 0, 1, 2);

  products_ = new ProductsView(stack_, *this);
  compose_ = new ComposeView(stack_, *this);
  batch_ = new BatchView(stack_, *this);
  history_view_ = new HistoryView(stack_, *this);
  settings_view_ = new SettingsView(stack_, *this);
  // Screens are paired with NAV keys by position, so both lists must keep the same order. A NAV
  // entry added without a screen here would still compile and leave a null pointer.
  const std::array<QWidget*, NAV.size()> screens = {products_, compose_, batch_, history_view_, settings_view_};
  for (std::size_t i = 0; i < NAV.size(); ++i) {
    views_.emplace(NAV[i].key, screens[i]);
    stack_->addWidget(screens[i]);
  }

  // Runs last because it needs views_, nav_ and status_ to be filled.
  show_view("products");
  refresh_readiness();
}

AppWindow::~AppWindow() = default;

void AppWindow::build_sidebar(QWidget* parent) {
  auto* sidebar = new QFrame(parent);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  theme::set_role(sidebar, "sidebar");
  sidebar->setFixedWidth(210);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* brand = new QLabel(QStringLiteral("Vitrova"), sidebar);
  brand->setObjectName(QStringLiteral("brand"));
  theme::set_role(brand, "brand");
  // Spacing through layouts: the style sheet owns the labels' own margins.
  auto* brand_row = new QHBoxLayout();
  brand_row->setContentsMargins(20, 24, 20, 20);
  brand_row->addWidget(brand);
  column->addLayout(brand_row);

  for (const auto& entry : NAV) {
    auto* button = new QPushButton(QString::fromUtf8(entry.label), sidebar);
    button->setObjectName(QStringLiteral("nav_") + QString::fromLatin1(entry.key));
    button->setAccessibleName(QString::fromUtf8(entry.label).trimmed());
    theme::set_role(button, "nav");
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 3, 12, 3);
    row->addWidget(button);
    column->addLayout(row);
    // The click handler outlives this loop, so it captures its own copy of the key.
    const std::string key = entry.key;
    connect(button, &QPushButton::clicked, this, [this, key] { show_view(key); });
    nav_.emplace(key, button);
  }
  column->addStretch(1);

  readiness_ = new QLabel(sidebar);
  readiness_->setObjectName(QStringLiteral("readiness"));
  theme::set_role(readiness_, "readiness");
  readiness_->setWordWrap(true);
  readiness_->setMaximumWidth(180);
  readiness_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  readiness_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* readiness_row = new QHBoxLayout();
  readiness_row->setContentsMargins(16, 16, 16, 16);
  readiness_row->addWidget(readiness_);
  readiness_row->addStretch(1);
  column->addLayout(readiness_row);
}

// Asks the environment's override first, then the primary screen. If neither gives a valid area,
// the fallback is just large enough for the default size plus its frame, so place_window leaves
// that size uncut.
QRect AppWindow::available_area() const {
  QRect available;
  if (environment_.available_geometry) {
    available = environment_.available_geometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    available = screen->availableGeometry();
  }
  if (!available.isValid()) {
    available =
        QRect(0, 0, DEFAULT_WINDOW_WIDTH + FRAME_ALLOWANCE_WIDTH, DEFAULT_WINDOW_HEIGHT + FRAME_ALLOWANCE_HEIGHT);
  }
  return available;
}

void AppWindow::fit_to_screen(QWidget* dialog) const {
  const QSize room =
      (available_area().size() - QSize(FRAME_ALLOWANCE_WIDTH, FRAME_ALLOWANCE_HEIGHT)).expandedTo(QSize(1, 1));
  // The minimum goes down first, since a widget cannot be resized below it. With room for
  // 1000x700, a dialog whose minimum is 1200x600 gets 1000x600.
  dialog->setMinimumSize(dialog->minimumSize().boundedTo(room));
  dialog->resize(dialog->size().boundedTo(room));
}

void AppWindow::place_on_screen() {
  const QRect available = available_area();
  const WindowPlacement placement =
      place_window(available, read_window_state(environment_.paths.dir / WINDOW_STATE_FILE));
  setMinimumSize(placement.minimum);
  resize(placement.geometry.size());
  move(placement.geometry.topLeft());
  // Maximizing comes after the normal size and place are set, so that the window has them to
  // return to.
  if (placement.maximized) {
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

void AppWindow::remember_placement() {
  WindowState state;
  state.maximized = isMaximized();
  // A maximized window keeps the size it returns to.
  state.geometry = state.maximized ? normalGeometry() : QRect(pos(), size());
  // A failure is only logged, so an unwritable file cannot stop the window from closing.
  try {
    write_window_state(environment_.paths.dir / WINDOW_STATE_FILE, state);
  } catch (...) {
    logging::log_exception(*log(), spdlog::level::warn, "Pencere konumu kaydedilemedi", std::current_exception());
  }
}

content::ImageStore AppWindow::image_store() const { return environment_.service.images; }

// The shared store is null until the products screen exists.
services::FreshnessOptions AppWindow::freshness_options() const {
  return {.origins = environment_.origins,
          .page_download = environment_.page_download,
          .store = products_ != nullptr ? products_->shared_store() : nullptr};
}

// Switches to the screen with this key and marks its button; an unknown key changes nothing.
void AppWindow::show_view(std::string_view key) {
  const auto found = views_.find(key);
  if (found == views_.end()) {
    return;
  }
  // Compared before the switch, so that showing the current screen again keeps its message.
  if (stack_->currentWidget() != found->second) {
    // An error the previous screen left behind does not belong here.
    status_->clear_stale();
  }
  stack_->setCurrentWidget(found->second);
  for (auto& [name, button] : nav_) {
    button->setProperty("current", name == key);
    // Qt does not reapply style sheet rules when a dynamic property changes; unpolish and polish
    // make the "current" rule take effect.
    button->style()->unpolish(button);
    button->style()->polish(button);
  }
  if (key == "history") {
    history_view_->refresh();
  }
}

std::string AppWindow::current_view() const {
  for (const auto& [key, view] : views_) {
    if (view == stack_->currentWidget()) {
      return key;
    }
  }
  return {};
}

QPushButton* AppWindow::nav_button(std::string_view key) const {
  const auto found = nav_.find(key);
  return found == nav_.end() ? nullptr : found->second;
}

// The product is loaded before the switch, so the composer never appears with the previous one.
void AppWindow::open_composer(const models::Product& product) {
  compose_->load_product(product);
  show_view("compose");
}

void AppWindow::open_batch(const std::vector<models::Product>& products) {
  batch_->load_products(products);
  show_view("batch");
}

void AppWindow::refresh_history() {
  history_view_->refresh();
  products_->render();
}

// Replaces the whole set rather than adding to it, so values no longer in the settings are
// dropped. It must run again after each change to settings_.
void AppWindow::register_secrets() {
  security::clear_secrets();
  std::vector<std::string> values;
  for (auto name : config::SECRET_FIELDS) {
    values.push_back(settings_.secret(name));
  }
  security::register_secrets(values);
}

TrendyolCredentials TrendyolCredentials::of(const config::Settings& settings) {
  return {settings.trendyol_seller_id, settings.secret("trendyol_api_key"), settings.secret("trendyol_api_secret"),
          settings.trendyol_base_url};
}

// Takes the credentials the request was made with, which may differ from the current ones if the
// settings changed while it ran.
void AppWindow::record_trendyol_result(const TrendyolCredentials& credentials, bool ok) {
  trendyol_result_ = TrendyolResult{credentials, ok};
  refresh_readiness();
}

QString AppWindow::readiness_text() const {
  // Filled fields are not a working connection: the last request made with
  // the current credentials decides, and a failure shows until one succeeds.
  QString trendyol;
  if (!settings_.trendyol_ready()) {
    trendyol = QString::fromUtf8("✖ Trendyol bağlantısı");
  } else if (trendyol_result_ && !trendyol_result_->ok &&
             trendyol_result_->credentials == TrendyolCredentials::of(settings_)) {
    trendyol = QString::fromUtf8("✖ Trendyol bağlantısı — Bağlantı hatası");
  } else {
    trendyol = QString::fromUtf8("✔ Trendyol bağlantısı");
  }
  const QString backend = backend_name(settings_.instagram_backend);
  QString instagram;
  if (!settings_.instagram_ready()) {
    instagram = QString::fromUtf8("✖ Instagram (%1) — Bilgiler eksik").arg(backend);
  } else {
    // The service's flag belongs to the credentials it was found with; the
    // service's copy of the settings is the window's after every apply.
    const auto verified = service_->instagram_connection_verified();
    // Three states: no value means untested, otherwise the flag tells whether the connection
    // worked.
    if (!verified) {
      instagram = QString::fromUtf8("○ Instagram (%1) — Test edilmedi").arg(backend);
    } else if (*verified) {
      instagram = QString::fromUtf8("✔ Instagram (%1) — Doğrulandı").arg(backend);
    } else {
      instagram = QString::fromUtf8("✖ Instagram (%1) — Bağlantı hatası").arg(backend);
    }
  }
  return trendyol + QLatin1Char('\n') + instagram;
}

void AppWindow::refresh_readiness() { readiness_->setText(readiness_text()); }

// Call after settings_ has been modified. The service is updated first because the readiness text
// reads its connection flag.
void AppWindow::settings_changed() {
  service_->update_settings(settings_);
  register_secrets();
  refresh_readiness();
  // The batch screen's options follow what the settings form applied.
  if (batch_ != nullptr) {
    batch_->sync_from_settings();
  }
}

// The opposite direction of settings_changed: a choice made on the batch screen goes to the
// service and the settings form, and is not written back to the batch screen.
void AppWindow::batch_choices_changed() {
  service_->update_settings(settings_);
  if (settings_view_ != nullptr) {
    settings_view_->show_batch_choices();
  }
}

void AppWindow::write_log(const QString& message) {
  if (compose_ != nullptr) {
    compose_->write_log(message);
  } else {
    log()->info("{}", message.toStdString());
  }
}

// Decides between closing now, waiting and refusing. A running batch is handled first, then a
// settings save, then other background work, which needs the user's consent.
void AppWindow::closeEvent(QCloseEvent* event) {
  if (finalized_) {
    event->accept();
    return;
  }
  // Only finalize lets the window go; a request while waiting for the batch
  // is ignored.
  event->ignore();
  if (closing_) {
    return;
  }
  if (batch_->is_running()) {
    // When the shutdown request is declined, closing_ stays false and the window remains usable.
    if (!batch_->request_shutdown()) {
      return;
    }
    closing_ = true;
    // In a pause the batch ends at once; only a post under way is waited for.
    status_->start(batch_->post_in_progress() ? QString::fromUtf8("Kapatılıyor… süren gönderi bekleniyor.")
                                              : QString::fromUtf8("Kapatılıyor… toplu paylaşım durduruluyor."));
    wait_for_batch(0.0);
    return;
  }
  if (settings_view_->saving()) {
    // The save is short and writes what finalize would write: let it end
    // rather than write the same files twice at once.
    closing_ = true;
    status_->start(QString::fromUtf8("Kapatılıyor… ayarlar kaydediliyor."));
    wait_for_settings_save();
    return;
  }
  if (runner_->busy()) {
    const QString text = QString::fromUtf8(
        "Devam eden bir işlem var (paylaşım veya görsel hazırlama).\n\nYine de kapatılsın mı?");
    if (!prompter().ask_yes_no(this, QString::fromUtf8("Süren işlem var"), text)) {
      return;
    }
  }
  closing_ = true;
  finalize();
  event->accept();
}

// Polls until the save has ended, then starts the close again from the beginning.
void AppWindow::wait_for_settings_save() {
  QTimer::singleShot(environment_.shutdown_poll_ms, this, [this] {
    if (settings_view_->saving()) {
      wait_for_settings_save();
      return;
    }
    status_->stop();
    // Must be cleared before close(), or closeEvent would ignore the new request. The second pass
    // repeats the checks, so work started meanwhile is still noticed.
    closing_ = false;
    close();
  });
}

// Checks the batch at each timer tick, with `waited` carrying the seconds counted so far. Here
// closing_ stays set: finalize sets finalized_, and closeEvent tests that first, so the following
// close() is accepted.
void AppWindow::wait_for_batch(double waited) {
  if (!batch_->is_running()) {
    if (settings_view_->saving()) {
      // Finalize writes the settings too: one writer at a time.
      QTimer::singleShot(environment_.shutdown_poll_ms, this, [this, waited] { wait_for_batch(waited); });
      return;
    }
    finalize();
    close();
    return;
  }
  // Each check adds SHUTDOWN_POLL_MS, whatever delay the environment sets for the timer. If that
  // constant were 250, four checks would count as one second.
  if (waited >= SHUTDOWN_GRACE_SECONDS) {
    const QString text =
        QString::fromUtf8("Süren gönderi %1 saniyedir bitmedi.\n\nŞimdi kapatırsanız bu gönderi yarıda kalabilir: "
                          "Instagram'da yayınlanmış ama geçmişe yazılmamış olabilir.\n\nYine de kapatılsın mı?")
            .arg(static_cast<int>(waited));
    if (prompter().ask_yes_no(this, QString::fromUtf8("Gönderi hâlâ sürüyor"), text)) {
      log()->warn("Toplu paylaşım beklemesi aşıldı, zorla kapatılıyor.");
      finalize();
      close();
      return;
    }
    // After a refusal the count starts over, so the question returns only after another full grace
    // period.
    waited = 0.0;
  }
  // Counted by checks, not by the clock: a question left open does not
  // advance it.
  QTimer::singleShot(environment_.shutdown_poll_ms, this,
                     [this, waited] { wait_for_batch(waited + SHUTDOWN_POLL_MS / 1000.0); });
}

// Saves placement and settings and closes the service, at most once.
void AppWindow::finalize() {
  if (finalized_) {
    return;
  }
  // Set before the work, so that a failure below still leaves the window able to close.
  finalized_ = true;
  remember_placement();
  try {
    settings_.save(environment_.paths, *environment_.store);
    service_->close();
  } catch (...) {
    logging::log_exception(*log(), spdlog::level::err, "Kapatılırken hata", std::current_exception());
  }
}

}  // namespace vtrv::ui

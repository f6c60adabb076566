#pragma once
// The program's only top-level window and the owner of everything that lives
// for the whole run: the settings, the post history, the publish service, the
// task runner, the status bar and the five screens. Screens reach each other
// and the shared objects only through it, and it runs the close protocol that
// never cuts a post in half.

#include "app/config/config.hpp"
#include "app/content/images.hpp"
#include "app/net/origins.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/services/batch.hpp"
#include "app/services/freshness.hpp"
#include "app/services/history.hpp"
#include "app/services/publisher.hpp"
#include "app/trendyol/scraper.hpp"
#include "app/ui/prompter.hpp"
#include "app/ui/task_runner.hpp"
#include "app/ui/utils.hpp"

#include <QMainWindow>
#include <QRect>
#include <QString>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace vtrv::models {
struct Product;
}

namespace vtrv::ui {

class StatusBar;
class ProductsView;
class ComposeView;
class BatchView;
class HistoryView;
class SettingsView;

inline const char* const APP_TITLE = "Vitrova Paylaşım Aracı";
inline constexpr int SHUTDOWN_GRACE_SECONDS = 90;
inline constexpr int SHUTDOWN_POLL_MS = 200;

struct NavEntry {
  const char* key;
  const char* label;
};
// Navigation keys and labels in sidebar order; the two leading spaces indent
// the text in the button.
inline constexpr std::array<NavEntry, 5> NAV = {{
    {"products", "  Ürünler"},
    {"compose", "  Gönderi Hazırla"},
    {"batch", "  Toplu Paylaşım"},
    {"history", "  Geçmiş"},
    {"settings", "  Ayarlar"},
}};

// "Graph API" for "graph", else the private back-end's short name.
QString backend_name(std::string_view backend);

// The window's size when nothing was remembered, and the smallest size the
// screens are laid out for.
inline constexpr int DEFAULT_WINDOW_WIDTH = 1180;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 800;
inline constexpr int MIN_WINDOW_WIDTH = 1020;
inline constexpr int MIN_WINDOW_HEIGHT = 700;
// Room the window manager's frame and title bar take around the window.
inline constexpr int FRAME_ALLOWANCE_WIDTH = 16;
inline constexpr int FRAME_ALLOWANCE_HEIGHT = 40;
// The window's size, place and state as the seller left it, kept in
// window.json in the data folder.
inline constexpr const char* WINDOW_STATE_FILE = "window.json";

// The seller API credentials a request was made with.
struct TrendyolCredentials {
  std::string seller_id;
  std::string api_key;
  std::string api_secret;
  std::string base_url;
  static TrendyolCredentials of(const config::Settings& settings);
  bool operator==(const TrendyolCredentials&) const = default;
};

struct WindowState {
  QRect geometry;  // the frame's top left corner, the inside size
  bool maximized = false;
};

struct WindowPlacement {
  QRect geometry;
  QSize minimum;
  bool maximized = false;
};

// Where the window opens inside the screen's available area: the remembered
// state moved and shrunk into the area, or the default size centred in it.
// Neither the size nor the minimum is ever larger than the area less the
// frame: on a small screen (a 1366 × 768 laptop under a panel) the minimum
// gives way, so the status bar stays on the screen.
WindowPlacement place_window(const QRect& available, const std::optional<WindowState>& remembered);

// window.json of a data folder; nothing when it is missing or unreadable.
std::optional<WindowState> read_window_state(const std::filesystem::path& file);
// Writes it whole (a temporary file renamed over it); throws Error on failure.
void write_window_state(const std::filesystem::path& file, const WindowState& state);

// Everything the window's screens take from the outside world. The defaults
// are the program's own; tests point the origins and downloads at loopback
// fakes and answer the questions through their own prompter.
struct AppEnvironment {
  config::AppPaths paths;
  // Borrowed; outlives the window.
  SecureStore* store = nullptr;
  std::unique_ptr<Prompter> prompter;
  ServiceOrigins origins = production_origins();
  // The publish service's outside world. The window fills in what is left
  // empty: the origins and store above, the cache and output folders of
  // `paths`.
  services::PublishServiceOptions service;
  // How the post history waits for a lock held by another program; tests
  // shorten the wait.
  services::HistoryOptions history;
  // Product images for previews and thumbnails; empty: the guarded download.
  content::FetchFunction fetch_image;
  // Product pages read from a pasted link; empty: the guarded download.
  trendyol::PageDownloader page_download;
  DesktopOpener opener = system_opener();
  // One second of a batch's pause between posts; empty: a real wait on the
  // batch's cancel signal. Tests make pauses instant or hold them.
  services::PauseWait batch_pause;
  // The screen's available area the window opens in; empty: that of the
  // primary screen.
  std::function<QRect()> available_geometry;
  // The real interval between the close protocol's checks of a running
  // batch. The counted waiting time grows by SHUTDOWN_POLL_MS per check
  // whatever this is, so tests reach the 90-second question quickly.
  int shutdown_poll_ms = SHUTDOWN_POLL_MS;
  // The clock that spaces out reads of the account's publishing quota; empty:
  // the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class AppWindow : public QMainWindow {
  Q_OBJECT
public:
  // Loads the settings (secrets from the store), opens the history, builds
  // the publish service and every screen, and shows the products screen.
  // Failures escape to the start-up's fatal path.
  explicit AppWindow(AppEnvironment environment);
  ~AppWindow() override;

  // The one settings record. Interface thread only: a job takes a copy when
  // it starts (the service keeps its own, see `settings_changed`).
  config::Settings& settings() { return settings_; }
  const config::Settings& settings() const { return settings_; }
  services::History& history() { return *history_; }
  services::PublishService& service() { return *service_; }
  TaskRunner& runner() { return *runner_; }
  StatusBar& status() { return *status_; }
  Prompter& prompter() { return *environment_.prompter; }
  const AppEnvironment& environment() const { return environment_; }
  SecureStore& store() { return *environment_.store; }
  const config::AppPaths& paths() const { return environment_.paths; }
  // Where product images are fetched from and cached, for previews and
  // thumbnails.
  content::ImageStore image_store() const;
  // The outside world of the price check before a post: the origins, the
  // page download and the kept catalogue. Interface thread only; the value
  // may go to any thread.
  services::FreshnessOptions freshness_options() const;

  ProductsView* products_view() const { return products_; }
  ComposeView* compose_view() const { return compose_; }
  BatchView* batch_view() const { return batch_; }
  HistoryView* history_view() const { return history_view_; }
  SettingsView* settings_view() const { return settings_view_; }

  // Raises the screen of a navigation key; an unknown key does nothing. The
  // history list is reloaded each time it is shown.
  void show_view(std::string_view key);
  // The available area of the screen the window opens on.
  QRect available_area() const;
  // Shrinks a dialog of the window (and its minimum) to fit that area with
  // its frame, so that a small laptop screen shows all of it.
  void fit_to_screen(QWidget* dialog) const;
  // The key of the screen on top.
  std::string current_view() const;
  // Hands one product to the compose screen and shows it.
  void open_composer(const models::Product& product);
  // Hands products to the batch screen and shows it.
  void open_batch(const std::vector<models::Product>& products);
  // Reloads the history list and redraws the product rows' posted marks.
  void refresh_history();
  // Clears the redaction registry and registers the five current secrets.
  void register_secrets();
  // The outcome of the last request to the seller API (a catalogue load or a
  // connection test) and the credentials it was made with; the readiness
  // panel shows a failure while those are still the settings' credentials.
  // Rebuilds the panel.
  void record_trendyol_result(const TrendyolCredentials& credentials, bool ok);
  // Rebuilds the readiness panel's text.
  void refresh_readiness();
  QString readiness_text() const;
  // After the settings record changed: the service takes a copy, the secrets
  // are registered again and the readiness panel is rebuilt.
  void settings_changed();
  // After the batch screen wrote its wait and skip choices into the record:
  // the service takes a copy and the settings form shows them.
  void batch_choices_changed();
  // The shared log entry for screens without a log panel of their own: the
  // compose screen's panel, or the `ui` logger while it does not exist yet.
  void write_log(const QString& message);

  QPushButton* nav_button(std::string_view key) const;

  // True while the close protocol waits for a running batch post.
  bool closing() const { return closing_; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void build_sidebar(QWidget* parent);
  // Opens at the remembered size and place, fitted to the screen.
  void place_on_screen();
  // Remembers the size and place for the next start; failures are logged.
  void remember_placement();
  // One check of the wait for the batch, every SHUTDOWN_POLL_MS; `waited` is
  // the number of checks times the interval, not wall-clock time.
  void wait_for_batch(double waited);
  // Checks every poll interval whether the settings screen's save has ended,
  // then runs the close protocol again; the window keeps working meanwhile.
  void wait_for_settings_save();
  // Saves the settings and secrets and closes the publish service; the close
  // that follows lets the window go, which ends the event loop. Failures are
  // logged and never keep the window open.
  void finalize();

  AppEnvironment environment_;
  config::Settings settings_;
  std::unique_ptr<services::History> history_;
  std::unique_ptr<services::PublishService> service_;
  TaskRunner* runner_ = nullptr;
  StatusBar* status_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* readiness_ = nullptr;
  std::map<std::string, QPushButton*, std::less<>> nav_;
  std::map<std::string, QWidget*, std::less<>> views_;
  ProductsView* products_ = nullptr;
  ComposeView* compose_ = nullptr;
  BatchView* batch_ = nullptr;
  HistoryView* history_view_ = nullptr;
  SettingsView* settings_view_ = nullptr;
  bool closing_ = false;
  bool finalized_ = false;
  struct TrendyolResult {
    TrendyolCredentials credentials;
    bool ok = false;
  };
  std::optional<TrendyolResult> trendyol_result_;
};

}  // namespace vtrv::ui

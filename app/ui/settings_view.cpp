/*
 * Builds the tabbed form and its footer, and moves values between the form, the window's settings
 * record and background jobs. Saving and the Instagram test first write the form into the record;
 * the seller API test reads the fields and leaves the record alone. A job gets copies of the
 * values it needs, plus plain pointers to the publish service or the secret store, and reports
 * through callbacks that check whether the screen still exists. Of the four running flags, three
 * exclude one another because those jobs affect the same publish service; the Trendyol flag guards
 * only its own test.
 */
#include "app/ui/settings_view.hpp"

#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/graph_api.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/services/errors.hpp"
#include "app/services/publisher.hpp"
#include "app/trendyol/api_client.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/instagram_guide.hpp"
#include "app/ui/settings_controls.hpp"
#include "app/ui/settings_form.hpp"
#include "app/ui/widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

namespace vtrv::ui {

// The first entry doubles as the fallback of both lookups below, so reordering the table changes
// what an unknown label or value turns into.
const std::array<BackendLabel, 2> BACKEND_LABELS = {{
    {"private", "Kullanıcı adı + şifre (Mobil API)"},
    {"graph", "Resmî Instagram Graph API"},
}};

// The short name is typed by hand inside the first label above. If the constant changes, the build
// stops here until the label is brought in line.
static_assert(std::string_view(instagram::PRIVATE_BACKEND_NAME) == "Mobil API",
              "the private back-end's segment label names its short name");

// Compares the whole label exactly and scans the same table as backend_label, so a text edited in
// the table stays readable in both directions.
std::string_view backend_value(const QString& label) {
  for (const auto& entry : BACKEND_LABELS) {
    if (label == QString::fromUtf8(entry.label)) {
      return entry.value;
    }
  }
  return BACKEND_LABELS[0].value;
}

// A stored value that matches neither entry, for instance "web", shows the first label rather than
// an empty one.
QString backend_label(std::string_view value) {
  for (const auto& entry : BACKEND_LABELS) {
    if (value == entry.value) {
      return QString::fromUtf8(entry.label);
    }
  }
  return QString::fromUtf8(BACKEND_LABELS[0].label);
}

namespace {

using namespace form;

auto log() {
  return logging::get_logger("ui.settings");
}

const char* const CONNECTING = "Bağlanılıyor…";
const char* const SAVED = "Ayarlar kaydedildi.";
const char* const SAVED_IN_MEMORY = "Ayarlar kaydedildi. Kasa kullanılamıyor; sırlar yalnızca bu oturumda tutuluyor.";
const char* const SESSION_CLEARED = "Instagram oturumu silindi. Sonraki paylaşımda tekrar giriş yapılacak.";

// Stands in for a brand colour field left empty; apply_to_settings puts it into both the record
// and the entry.
const char* const DEFAULT_BRAND_COLOR = "#F27A1A";

}  // namespace

// The tabs must be built before the last line runs: it reads the back-end selector and both
// panels, whose pointers start out null.
SettingsView::SettingsView(QWidget* parent, AppWindow& window)
    : Screen(parent, window, QStringLiteral("settings_view")) {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("settings_tabs"));
  tabs_->addTab(build_trendyol_tab(), QStringLiteral("Trendyol"));
  tabs_->addTab(build_instagram_tab(), QStringLiteral("Instagram"));
  tabs_->addTab(build_content_tab(), u8("İçerik"));
  tabs_->addTab(build_general_tab(), QStringLiteral("Genel"));
  column()->addWidget(tabs_, 1);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(14);
  footer_ = new QLabel(this);
  footer_->setObjectName(QStringLiteral("settings_footer"));
  footer_->setWordWrap(true);
  footer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  footer->addWidget(footer_, 1);
  save_ = button(this, QStringLiteral("settings_save"), "Ayarları Kaydet", 150);
  connect(save_, &QPushButton::clicked, this, &SettingsView::save);
  footer->addWidget(save_, 0, Qt::AlignRight | Qt::AlignVCenter);
  column()->addLayout(footer);

  auto* shortcut = new QShortcut(QKeySequence::Save, this);
  // The save key works only while the focus is on this screen or a widget inside it, so it does
  // not fire from elsewhere in the window.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] {
    // The shortcut bypasses the button, so the button's disabled state has to be asked for here.
    if (save_->isEnabled()) {
      save();
    }
  });

  // Sets the starting state by hand, so that only the panel of the back-end selected at start is
  // visible.
  show_backend_panel(backend_->value());
}

void SettingsView::show_backend_panel(const QString& label) {
  // Decides by value, not by label: an unknown label shows the private panel, which is also the
  // back-end apply_to_settings would store for it.
  const bool private_backend = backend_value(label) == "private";
  private_panel_->setVisible(private_backend);
  graph_panel_->setVisible(!private_backend);
}

// The address is found by looking up the combo box's display text in the list for the current
// origins. Without a match the first address is taken, so that list must not be empty.
QString SettingsView::selected_base_url() const {
  const QString label = base_url_->currentText();
  const auto bases = trendyol::base_urls(window().environment().origins);
  for (const auto& base : bases) {
    if (from(base.label) == label) {
      return from(base.url);
    }
  }
  return from(bases.front().url);
}

void SettingsView::apply_to_settings() {
  auto& s = window().settings();
  s.trendyol_seller_id = to(seller_id_->get());
  s.trendyol_base_url = to(selected_base_url());
  s.trendyol_page_size = read_int(page_size_->entry()->text(), 50, 1, 200);
  s.set_secret("trendyol_api_key", to(api_key_->get()));
  s.set_secret("trendyol_api_secret", to(api_secret_->get()));
  s.instagram_backend = std::string(backend_value(backend_->value()));
  s.instagram_username = to(username_->get());
  s.set_secret("instagram_password", to(password_->get()));
  s.graph_ig_user_id = to(ig_user_id_->get());
  // The token as pasted, cleaned of quotes and line breaks; the entry then
  // shows what is kept.
  const QString raw_token = access_token_->entry()->text();
  // The cleaned token is compared with the raw text of the entry, and the entry is rewritten only
  // when cleaning changed something. The secret stored below is the cleaned one in either case.
  const QString token = from(instagram::normalize_access_token(to(raw_token)));
  if (token != raw_token) {
    access_token_->set(token);
  }
  s.set_secret("graph_access_token", to(token));
  const QString version = api_version_->get();
  // An empty version would leave the record without a usable value, so the default goes in and is
  // shown in the entry further down.
  s.graph_api_version = version.isEmpty() ? std::string(config::DEFAULT_GRAPH_API_VERSION) : to(version);
  s.image_host = to(image_host_->currentText());
  s.set_secret("imgbb_api_key", to(imgbb_key_->get()));
  s.default_aspect = to(aspect_->value());
  s.use_template = use_template_->isChecked();
  s.prefer_carousel = prefer_carousel_->isChecked();
  s.max_carousel_images = read_int(max_images_->entry()->text(), 5, 1, 10);
  const QString color = brand_color_->get();
  s.brand_color = color.isEmpty() ? std::string(DEFAULT_BRAND_COLOR) : to(color);
  s.watermark_text = to(watermark_->get());
  s.caption_template = to(without_trailing_space(caption_template_->toPlainText()));
  s.alt_text_template = to(alt_text_template_->get());
  s.fixed_hashtags = to(fixed_hashtags_->get());
  s.auto_hashtag_count = read_int(hashtag_count_->entry()->text(), 8, 0, 30);
  s.appearance = to(appearance_->currentText());
  s.confirm_before_publish = confirm_->isChecked();
  s.check_prices_before_publish = check_prices_->isChecked();
  s.batch_delay_seconds = read_int(batch_delay_->entry()->text(), 60, 0, 3600);
  s.batch_skip_posted = skip_posted_->isChecked();

  // The entries show the values that were kept: a clamped number, a default
  // put back for an empty field.
  page_size_->set(QString::number(s.trendyol_page_size));
  max_images_->set(QString::number(s.max_carousel_images));
  hashtag_count_->set(QString::number(s.auto_hashtag_count));
  batch_delay_->set(QString::number(s.batch_delay_seconds));
  api_version_->set(from(s.graph_api_version));
  brand_color_->set(from(s.brand_color));

  // Comes last, when the record and the entries agree, because the window passes the record on
  // from here. A caller that needs the values the publish service had before must read them before
  // calling this method.
  window().settings_changed();
}

// Refills just these two fields; text typed elsewhere in the form and not yet saved stays as it
// is.
void SettingsView::show_batch_choices() {
  const config::Settings& s = window().settings();
  batch_delay_->set(QString::number(s.batch_delay_seconds));
  skip_posted_->setChecked(s.batch_skip_posted);
}

void SettingsView::set_footer(const QString& text, Tone tone) {
  set_status(footer_, text, tone);
}

void SettingsView::update_buttons() {
  const bool idle = !busy();
  save_->setEnabled(idle);
  reset_->setEnabled(idle);
  instagram_test_->setEnabled(idle);
  // The seller API test uses a client of its own and not the publish service, so it may run beside
  // a save and depends on its own flag alone.
  trendyol_test_->setEnabled(!trendyol_testing_);
}

void SettingsView::save() {
  if (busy()) {
    return;
  }
  // What the open Instagram connection was built with, before the form
  // replaces it.
  const config::Settings before = window().service().settings();
  apply_to_settings();
  const config::Settings& after = window().settings();
  // The stronger outcome is tested first. If the credentials and the image host both changed, the
  // identities differ and the connection is closed; if only the image host changed, the identities
  // match, the fingerprints differ and the publisher is rebuilt; if both match, it is kept.
  Connection connection = Connection::keep;
  if (services::connection_identity(after) != services::connection_identity(before)) {
    connection = Connection::close;
  } else if (services::publisher_fingerprint(after) != services::publisher_fingerprint(before)) {
    connection = Connection::rebuild;
  }
  set_footer(u8("Kaydediliyor…"), Tone::muted);
  // The job writes a copy: the record itself belongs to the interface thread.
  const config::Settings snapshot = window().settings();
  const config::AppPaths paths = window().paths();
  // The job holds this plain pointer on a detached thread, so the store has to outlive the job.
  SecureStore* store = &window().store();
  // A save that changed none of the credentials keeps a tested connection
  // open and tested.
  run_job(&SettingsView::saving_, "Ayarlar kaydedilemedi", connection, [snapshot, paths, store] {
    snapshot.save(paths, *store);
    // Asked after the write, so the message reflects the state of the vault at that point. If the
    // write throws, this line is not reached and the footer gets the error instead.
    return store->memory_only() ? Footer{u8(SAVED_IN_MEMORY), Tone::warning} : Footer{u8(SAVED), Tone::success};
  });
}

// The pointer to member lets save and reset share this code while each sets its own flag.
// `failure` is kept as a bare pointer until the error callback runs, so it must be a string
// literal or live as long.
void SettingsView::run_job(bool SettingsView::*running, const char* failure, Connection connection,
                           std::function<Footer()> job) {
  // Set before the job starts, so a second click already finds busy() true and the buttons
  // disabled.
  this->*running = true;
  update_buttons();
  // The callbacks arrive later through the queue, when the screen may have been destroyed; the
  // guarded pointer is then null.
  QPointer<SettingsView> self(this);
  window().runner().run(
      std::move(job),
      [self](const Footer& footer) {
        if (self) {
          self->set_footer(footer.text, footer.tone);
        }
      },
      [self, failure](std::exception_ptr error) {
        // Logged before the screen is checked, so a failure is recorded even when no footer is
        // left to show it.
        logging::log_exception(*log(), spdlog::level::err, failure, error);
        if (self) {
          self->set_footer(error_message(error), Tone::error);
        }
      },
      [self, running, connection] {
        if (!self) {
          return;
        }
        // Whether or not the job got through, the values in memory are the
        // ones in effect: a connection that no longer fits them goes.
        if (connection == Connection::close) {
          self->window().service().close();
        } else if (connection == Connection::rebuild) {
          self->window().service().drop_publisher();
        }
        (*self).*running = false;
        // Has to follow the clearing of the flag: with the flag still set, busy() would be true
        // and the buttons would stay disabled.
        self->update_buttons();
        self->window().refresh_readiness();
      });
}

void SettingsView::test_trendyol() {
  if (trendyol_testing_) {
    return;
  }
  set_status(trendyol_status_, u8(CONNECTING), Tone::muted);
  // What the form shows now; nothing is applied and the page size is not used.
  const std::string seller = to(seller_id_->get());
  const std::string key = to(api_key_->get());
  const std::string secret = to(api_secret_->get());
  const std::string base = to(selected_base_url());
  // The client is given a pointer to the origins. The lambda owns this copy, so the pointer stays
  // valid for as long as the test runs.
  const ServiceOrigins origins = window().environment().origins;
  // Travels with the callbacks so that the result is recorded for the values actually tested, even
  // if the fields are edited meanwhile.
  const TrendyolCredentials credentials{seller, key, secret, base};
  trendyol_testing_ = true;
  update_buttons();
  QPointer<SettingsView> self(this);
  window().runner().run(
      [seller, key, secret, base, origins] {
        trendyol::TrendyolClient client(seller, key, secret, {.base_url = base, .origins = &origins});
        try {
          std::string message = client.test_connection();
          // The client is closed on both paths; the rethrow below then takes the failure to the
          // error callback.
          client.close();
          return message;
        } catch (...) {
          client.close();
          throw;
        }
      },
      [self, credentials](const std::string& message) {
        if (self) {
          set_status(self->trendyol_status_, from(message), Tone::success);
          self->window().record_trendyol_result(credentials, true);
        }
      },
      [self, credentials](std::exception_ptr error) {
        if (self) {
          set_status(self->trendyol_status_, error_message(error), Tone::error);
          self->window().record_trendyol_result(credentials, false);
        }
      },
      [self] {
        if (self) {
          self->trendyol_testing_ = false;
          self->update_buttons();
        }
      });
}

void SettingsView::test_instagram() {
  if (busy()) {
    return;
  }
  set_status(instagram_status_, u8(CONNECTING), Tone::muted);
  // The test uses what the form shows; the values stay in memory.
  apply_to_settings();
  // The code is not part of the settings record, so it is read separately and handed to connect
  // directly.
  const std::string code = to(code_->get());
  instagram_testing_ = true;
  update_buttons();
  // The service outlives every job of the window's runner that it serves.
  services::PublishService* service = &window().service();
  // The error callback sets this and the done callback reads it. They are separate closures, so a
  // plain bool captured by value would give each its own copy. Both run on the interface thread,
  // so no lock is needed.
  auto needs_code = std::make_shared<bool>(false);
  QPointer<SettingsView> self(this);
  window().runner().run([service, code] { return service->connect(code); },
                        [self](const std::string& message) {
                          if (self) {
                            set_status(self->instagram_status_, from(message), Tone::success);
                          }
                        },
                        [self, needs_code](std::exception_ptr error) {
                          // An exception_ptr reveals its type only when thrown again. Other types
                          // are swallowed here because the message below is built from the same
                          // pointer.
                          try {
                            std::rethrow_exception(error);
                          } catch (const instagram::TwoFactorRequired&) {
                            *needs_code = true;
                          } catch (...) {
                          }
                          if (self) {
                            // Meta's and Instagram's own English follows the Turkish
                            // explanation, never leads.
                            set_status(self->instagram_status_,
                                       from(services::user_line(services::error_text(error))), Tone::error);
                          }
                        },
                        [self, needs_code] {
                          if (!self) {
                            return;
                          }
                          // Cleared before the question is scheduled: ask_for_code calls
                          // test_instagram again, which returns at once while busy() is true.
                          self->instagram_testing_ = false;
                          self->update_buttons();
                          self->window().refresh_readiness();
                          // The timer call is bound to the screen, so it is dropped if the screen
                          // is destroyed before the event loop gets to it.
                          if (*needs_code) {
                            // Outside the delivery: the question runs a loop of its own.
                            QTimer::singleShot(0, self.data(), &SettingsView::ask_for_code);
                          }
                        });
}

void SettingsView::ask_for_code() {
  const auto answer = window().prompter().ask_text(
      this, u8("İki adımlı doğrulama"),
      u8("Instagram bu giriş için iki adımlı doğrulama kodu istiyor. Doğrulama uygulamanızdaki veya SMS ile gelen "
         "6 haneli kodu girin:"));
  // A cancelled or blank answer ends the attempt and leaves the earlier error on display.
  if (!answer || answer->trimmed().isEmpty()) {
    return;
  }
  // The code goes through the field because test_instagram reads it from there. If Instagram asks
  // for a code again, the same round repeats.
  code_->set(answer->trimmed());
  test_instagram();
}

void SettingsView::reset_session() {
  if (busy()) {
    return;
  }
  SecureStore* store = &window().store();
  // Copied out on the interface thread, so the job does not reach into the window for it.
  const std::filesystem::path legacy = window().paths().session_legacy;
  run_job(&SettingsView::resetting_, "Instagram oturumu silinemedi", Connection::close, [store, legacy] {
    store->clear(SESSION_ENTRY, legacy);
    return Footer{u8(SESSION_CLEARED), Tone::muted};
  });
}

InstagramGuide* SettingsView::guide() const {
  return guide_.data();
}

void SettingsView::open_instagram_guide() {
  // The guarded pointer turns null once the guide is destroyed, so the next call builds a new one
  // and there is at most one at a time.
  if (guide_) {
    guide_->raise();
    guide_->activateWindow();
    return;
  }
  guide_ = new InstagramGuide(this, window().environment().opener);
  window().fit_to_screen(guide_);
}

}  // namespace vtrv::ui

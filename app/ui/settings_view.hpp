#pragma once
// The settings screen: the seller API, Instagram, post and program settings
// in four tabs, connection tests for both services, the reset of the saved
// Instagram session and the save. The form is filled from the window's
// settings once, when the screen is built, except for the batch wait and
// "skip posted", which the batch screen also sets and which are refilled
// whenever it does; `apply_to_settings` writes the form back into that
// record, `save` also to disk and the vault.
//
// Interface thread only. The connection tests, the save and the session reset
// run as jobs: the Trendyol test on the values read from the form, the
// Instagram test through the window's publish service, the save on a copy of
// the record, so that neither the network nor the vault holds up the window.

#include "app/ui/screen.hpp"
#include "app/ui/theme.hpp"

#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <string_view>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace vtrv::ui {

class InstagramGuide;
class LabeledEntry;
class SegmentedButton;
class Switch;

struct BackendLabel {
  std::string_view value;
  const char* label;
};
// The publishing back-ends as the segmented button shows them, read in both
// directions.
extern const std::array<BackendLabel, 2> BACKEND_LABELS;

// The back-end value of a segment label; "private" for anything unknown.
std::string_view backend_value(const QString& label);
// The segment label of a back-end value; the private one for anything unknown.
QString backend_label(std::string_view value);

class SettingsView : public Screen {
  Q_OBJECT
 public:
  SettingsView(QWidget* parent, AppWindow& window);

  // Writes every form value into the window's settings and secrets (not to
  // disk), then lets the window pass the change on (publish service,
  // redaction, readiness panel).
  void apply_to_settings();
  // Refills the batch wait and skip fields from the settings record, after
  // the batch screen changed them there.
  void show_batch_choices();
  // Applies, then writes settings.json and the secrets in a job; the footer
  // reports the outcome. Afterwards the Instagram connection is closed when
  // its credentials changed, rebuilt when only its image host did, and kept
  // open and tested otherwise.
  void save();
  // Tests the seller API with the values typed in the form (not applied).
  void test_trendyol();
  // Applies the form and connects the publish service with the two-step code.
  // When Instagram asks for a code and none was typed, the user is asked for
  // one and the test runs again with it.
  void test_instagram();
  // Deletes the saved session of the private back-end everywhere and closes
  // the publish service.
  void reset_session();
  // Opens the connection guide, or raises the one already open.
  void open_instagram_guide();

  // The guide opened from this screen while it exists.
  InstagramGuide* guide() const;
  // True while a save, a session reset or an Instagram test is under way.
  bool busy() const { return saving_ || resetting_ || instagram_testing_; }
  bool trendyol_test_running() const { return trendyol_testing_; }
  // True while the settings are being written to settings.json and the vault.
  bool saving() const { return saving_; }

 private:
  QWidget* build_trendyol_tab();
  QWidget* build_instagram_tab();
  QWidget* build_content_tab();
  QWidget* build_general_tab();
  QWidget* build_private_panel(QWidget* parent);
  QWidget* build_graph_panel(QWidget* parent);

  void show_backend_panel(const QString& label);
  // Save, reset and the Instagram test each close or reconnect the shared
  // publish service; while one of them runs, the other two wait.
  void update_buttons();
  void set_footer(const QString& text, Tone tone);
  struct Footer {
    QString text;
    Tone tone;
  };
  // What happens to the publish service's connection after a save or reset.
  enum class Connection {
    keep,     // nothing it rests on changed
    rebuild,  // same credentials, other image host: a new publisher, the tested state stays
    close,    // other credentials, or the session is gone: closed and untested
  };
  // Runs a save or a session reset: `running` is set while `job` runs off the
  // interface thread, the footer shows its message or its failure (logged
  // with `failure`), and afterwards `connection` is applied to the service.
  void run_job(bool SettingsView::*running, const char* failure, Connection connection, std::function<Footer()> job);
  void ask_for_code();
  QString selected_base_url() const;

  // Trendyol
  LabeledEntry* seller_id_ = nullptr;
  LabeledEntry* api_key_ = nullptr;
  LabeledEntry* api_secret_ = nullptr;
  QComboBox* base_url_ = nullptr;
  LabeledEntry* page_size_ = nullptr;
  QPushButton* trendyol_test_ = nullptr;
  QLabel* trendyol_status_ = nullptr;
  // Instagram
  SegmentedButton* backend_ = nullptr;
  QWidget* private_panel_ = nullptr;
  QWidget* graph_panel_ = nullptr;
  LabeledEntry* username_ = nullptr;
  LabeledEntry* password_ = nullptr;
  LabeledEntry* code_ = nullptr;
  LabeledEntry* ig_user_id_ = nullptr;
  LabeledEntry* access_token_ = nullptr;
  LabeledEntry* api_version_ = nullptr;
  QComboBox* image_host_ = nullptr;
  LabeledEntry* imgbb_key_ = nullptr;
  QPushButton* instagram_test_ = nullptr;
  QLabel* instagram_status_ = nullptr;
  // Content
  SegmentedButton* aspect_ = nullptr;
  Switch* use_template_ = nullptr;
  Switch* prefer_carousel_ = nullptr;
  LabeledEntry* max_images_ = nullptr;
  LabeledEntry* brand_color_ = nullptr;
  LabeledEntry* watermark_ = nullptr;
  QPlainTextEdit* caption_template_ = nullptr;
  LabeledEntry* alt_text_template_ = nullptr;
  LabeledEntry* fixed_hashtags_ = nullptr;
  LabeledEntry* hashtag_count_ = nullptr;
  // General
  QComboBox* appearance_ = nullptr;
  Switch* confirm_ = nullptr;
  Switch* check_prices_ = nullptr;
  LabeledEntry* batch_delay_ = nullptr;
  Switch* skip_posted_ = nullptr;
  QPushButton* reset_ = nullptr;
  // Footer
  QTabWidget* tabs_ = nullptr;
  QLabel* footer_ = nullptr;
  QPushButton* save_ = nullptr;

  QPointer<InstagramGuide> guide_;
  bool saving_ = false;
  bool resetting_ = false;
  bool instagram_testing_ = false;
  bool trendyol_testing_ = false;
};

}  // namespace vtrv::ui

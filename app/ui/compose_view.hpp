#pragma once
// The compose screen: one product's post. The product's images as check
// boxes (several selected make a carousel), a live preview of the rendered
// post image for the chosen aspect and template switch, the caption with its
// live length and hashtag count, and the actions: render the images only, or
// publish after a confirmation. Rendering and publishing run as task runner
// jobs; this screen touches its widgets on the interface thread only.

#include "app/base/models.hpp"
#include "app/instagram/base.hpp"
#include "app/ui/screen.hpp"

#include <QImage>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vtrv::services {
struct Freshness;
}

namespace vtrv::ui {

class LogPanel;
class ScrollableFrame;
class SegmentedButton;
class Switch;

class ComposeView : public Screen {
  Q_OBJECT
 public:
  // The preview's width and the height of its box (a 4:5 post at 330 wide).
  static constexpr int PREVIEW_WIDTH = 330;
  static constexpr int PREVIEW_HEIGHT = 412;
  // Waits before a preview renders: after an aspect or template change, and
  // after a load, a toggle or a step. A change within the wait restarts it.
  static constexpr int PREVIEW_WAIT_MS = 350;
  static constexpr int PREVIEW_QUICK_MS = 50;
  // How often the runner's queue is read while a preview renders, so the
  // picture shows as soon as it is ready rather than at the next regular poll.
  static constexpr int PREVIEW_DRAIN_MS = 5;
  // The quota beside the publish button is read at most this often.
  static constexpr std::chrono::seconds LIMIT_READ_INTERVAL{60};

  ComposeView(QWidget* parent, AppWindow& window);

  // Shows the product: header, images preselected by the carousel settings,
  // a fresh caption, an empty log and a preview.
  void load_product(const models::Product& product);
  // Appends a line to the screen's log panel.
  void write_log(const QString& message);
  LogPanel* log() const { return log_; }

  // The selected images' addresses, in product order.
  std::vector<std::string> selected_images() const;
  // The caption box's text without trailing white space.
  QString caption() const;
  // The chosen aspect: "1:1", "4:5" or "9:16".
  QString aspect() const;
  // 9:16 goes to Instagram as Stories (one per selected image, no caption);
  // the other aspects as a feed post.
  bool story() const;
  const std::optional<models::Product>& product() const { return product_; }

  // Starts the preview wait anew: PREVIEW_QUICK_MS when immediate, else
  // PREVIEW_WAIT_MS.
  void schedule_preview(bool immediate);
  // Moves the previewed image by `delta` among the selected ones, wrapping.
  void step(int delta);
  // Replaces the caption with a freshly built one (manual edits are lost).
  void regenerate_caption();
  // "Yalnızca Görselleri Oluştur": renders the images and opens the folder.
  void prepare_only();
  // "Instagram'da Paylaş": asks, then publishes on a job.
  void publish();

  // While a prepare or publish job runs.
  bool busy() const { return busy_; }
  // A preview waits for its timer.
  bool preview_pending() const;
  // Preview renders started since the screen was built.
  int preview_renders() const { return preview_renders_; }
  // The picture on the preview, null when it shows a text.
  QImage preview_image() const { return preview_image_; }
  // "Bugün kalan: 47" beside the publish button, or empty while the account's
  // quota is not known (the private back-end has none).
  QString remaining_text() const;
  // Reads the account's publishing quota on a job, at most once every
  // LIMIT_READ_INTERVAL (by the window's clock) and never two at a time.
  void refresh_limit();

 Q_SIGNALS:
  // A preview result (picture or failure text) has just been shown.
  void preview_shown();

 private:
  // Sets the aspect and the template switch from the saved defaults.
  void take_default_choices();
  // `max_carousel_images` in 1..10: the most images a post takes.
  int image_limit() const;
  void update_carousel_hint();
  // Once the limit is ticked, the other boxes are disabled with a tooltip
  // that says why.
  void enforce_image_limit();
  void build_left(QWidget* panel);
  void build_right(QWidget* panel);
  void rebuild_images();
  void render_preview();
  void show_preview(const QImage& image);
  void show_preview_text(const QString& text);
  void preview_finished();
  void update_caption_info();
  void update_aspect_hint();
  // The publish button's text and the caption box follow the post's kind.
  void update_kind();
  std::chrono::steady_clock::time_point now() const;
  void show_limit(const std::optional<instagram::PublishingLimit>& limit);
  std::optional<models::PostDraft> build_draft();
  // The brand, category, price, discount and posted mark of the product.
  void update_subheader();
  // Publishing, step by step: the price check in a job (when the settings
  // ask for it), the new prices on screen, the question, the post.
  void check_prices(models::PostDraft draft);
  void prices_checked(const models::PostDraft& draft, const services::Freshness& fresh);
  void take_fresh_prices(const services::Freshness& fresh);
  void confirm_and_publish(models::PostDraft draft, const services::Freshness& fresh);
  void set_busy(bool busy);
  void failed(const std::exception_ptr& error);
  // Runs a prepare or publish job: the busy state and `message` on the
  // status bar while it runs, its progress lines into the log, `done` with
  // its result, the common failure handling.
  template <class Job, class Done>
  void run_action(const QString& message, Job job, Done done);

  // The saved defaults the aspect and template switch were last set from.
  struct DefaultChoices {
    std::string aspect;
    bool use_template = true;
  };
  DefaultChoices defaults_taken_;
  std::optional<models::Product> product_;
  std::vector<QCheckBox*> image_boxes_;
  int preview_index_ = 0;
  // Raised by every schedule_preview; a render's result is shown only while
  // the number it started with is still the current one.
  int preview_generation_ = 0;
  int previews_in_flight_ = 0;
  int preview_renders_ = 0;
  QImage preview_image_;
  std::vector<std::string> prepared_paths_;
  QString permalink_;
  bool busy_ = false;
  // The quota last read, when, for which credentials, and whether a read runs.
  std::optional<instagram::PublishingLimit> limit_;
  std::optional<std::chrono::steady_clock::time_point> limit_read_at_;
  std::string limit_identity_;
  bool limit_reading_ = false;

  QLabel* header_ = nullptr;
  QLabel* subheader_ = nullptr;
  SegmentedButton* aspects_ = nullptr;
  Switch* template_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* previous_ = nullptr;
  QLabel* counter_ = nullptr;
  QPushButton* next_ = nullptr;
  ScrollableFrame* images_ = nullptr;
  QLabel* carousel_hint_ = nullptr;
  QLabel* no_images_ = nullptr;
  QLabel* caption_info_ = nullptr;
  QPlainTextEdit* caption_ = nullptr;
  QPushButton* regenerate_ = nullptr;
  QLabel* aspect_hint_ = nullptr;
  QLabel* story_caption_note_ = nullptr;
  QPushButton* prepare_ = nullptr;
  QPushButton* publish_ = nullptr;
  QLabel* quota_ = nullptr;
  QPushButton* open_post_ = nullptr;
  LogPanel* log_ = nullptr;
  QTimer* preview_timer_ = nullptr;
  QTimer* drain_timer_ = nullptr;
};

// The width a preview of the aspect is rendered at, so that it fits the
// preview box: PREVIEW_WIDTH for 1:1 and 4:5, narrower for 9:16.
int preview_width_for(std::string_view aspect);

}  // namespace vtrv::ui

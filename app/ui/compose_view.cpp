/*
 * Turns one chosen product into an Instagram post: the user picks a shape, pictures and a caption,
 * watches a rendered preview, then either only creates the images or publishes. Changes to the
 * pictures, shape or template go through schedule_preview to a delayed render on the task runner.
 * Both actions start from build_draft, which copies the screen into a draft, so later clicks do
 * not alter a job under way. Publishing goes from publish, through check_prices when that setting
 * is on, to confirm_and_publish and run_action. load_product has to come first; until then the
 * actions only ask for a product.
 */
#include "app/ui/compose_view.hpp"

#include "app/base/text.hpp"
#include "app/content/caption.hpp"
#include "app/content/render.hpp"
#include "app/instagram/feed_aspect.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/services/batch.hpp"
#include "app/services/errors.hpp"
#include "app/services/freshness.hpp"
#include "app/services/publisher.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/publishing_parts.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/settings_controls.hpp"
#include "app/ui/utils.hpp"
#include "app/ui/widgets.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vtrv::ui {
namespace {

auto log() {
  return logging::get_logger("ui.compose");
}

// Serves twice: as the entries of the aspect button and as the list a saved default is checked
// against. The fallback in take_default_choices has to stay one of these names.
const char* const ASPECT_NAMES[] = {"1:1", "4:5", "9:16"};

QString display_title(const models::Product& product) {
  const QString title = qstr(product.title).trimmed();
  return title.isEmpty() ? QString::fromUtf8("(isimsiz ürün)") : title;
}

QString path_text(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.u16string());
}

// The pixels of a rendered image as a QImage of its own (made on the worker).
QImage to_qimage(const content::RgbImage& image) {
  QImage out(image.width, image.height, QImage::Format_RGB888);
  const auto row = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    // Copied line by line because QImage pads each line to a multiple of four bytes while the
    // source rows hold three bytes per pixel and nothing more. An image 5 pixels wide has 15 bytes
    // of pixels but a 16-byte line, so one big copy would slant the picture.
    std::memcpy(out.scanLine(y), image.at(0, y), row);
  }
  return out;
}

// What the history says about a product: its newest successful row, or
// nothing, or that the history could not be read (then `error` is set and
// nobody can tell whether the product was posted).
struct PostedLookup {
  // At most one of the two fields is set. Both empty means that the history was read and names no
  // successful post of this product.
  std::optional<services::HistoryRow> row;
  std::optional<services::HistoryError> error;
};

// Turns a HistoryError into a value, so that callers can show "unknown" instead of failing. Other
// exceptions still pass through.
PostedLookup posted_row(const services::History& history, const models::Product& product) {
  try {
    return {.row = history.already_posted(product), .error = std::nullopt};
  } catch (const services::HistoryError& e) {
    log()->warn("Geçmiş okunamadı: {}", e.what());
    return {.row = std::nullopt, .error = e};
  }
}

}  // namespace

// Finds the widest preview that fits the box without changing the canvas shape. The full width is
// used when the scaled height fits; otherwise the height is the limit and the width follows from
// it. Were the box 300 by 400, a canvas of 1080 by 1920 would need 1920 * 300 / 1080 = 533 rows,
// which is too many, so the width would become 400 * 1080 / 1920 = 225. Multiplying before
// dividing keeps the integer arithmetic from losing the ratio.
int preview_width_for(std::string_view aspect) {
  const content::Size canvas = content::aspect_canvas(aspect);
  // The preview's height is the canvas height scaled and cut to a whole
  // number, as render_preview makes it.
  if (canvas.height * ComposeView::PREVIEW_WIDTH / canvas.width <= ComposeView::PREVIEW_HEIGHT) {
    return ComposeView::PREVIEW_WIDTH;
  }
  return ComposeView::PREVIEW_HEIGHT * canvas.width / canvas.height;
}

// Both panels have to exist before the defaults are taken: the aspect button is built on the left,
// while the hint, the publish button and the caption box that follow its value are built on the
// right.
ComposeView::ComposeView(QWidget* parent, AppWindow& window) : Screen(parent, window, QStringLiteral("compose_view")) {
  auto* heading = new QVBoxLayout();
  heading->setSpacing(2);
  header_ = make_label(this, QString::fromUtf8("Ürünler sekmesinden bir ürün seçin."), QStringLiteral("compose_header"),
                       Tone::normal, "heading");
  header_->setWordWrap(true);
  header_->setMaximumWidth(900);
  header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  heading->addWidget(header_);
  subheader_ = make_label(this, QString(), QStringLiteral("compose_subheader"), Tone::muted);
  subheader_->setWordWrap(true);
  heading->addWidget(subheader_);
  column()->addLayout(heading);

  auto* panels = new QHBoxLayout();
  panels->setSpacing(12);
  panels->setContentsMargins(0, 2, 0, 0);
  auto* left = new QWidget(this);
  left->setObjectName(QStringLiteral("compose_left"));
  build_left(left);
  panels->addWidget(left);
  auto* right = new QWidget(this);
  right->setObjectName(QStringLiteral("compose_right"));
  build_right(right);
  panels->addWidget(right, 1);
  column()->addLayout(panels, 1);

  preview_timer_ = new QTimer(this);
  preview_timer_->setSingleShot(true);
  connect(preview_timer_, &QTimer::timeout, this, &ComposeView::render_preview);
  // Calls the runner's drain() at a short interval while previews are being rendered.
  // render_preview starts it and preview_finished stops it with the last render, so it does not
  // tick on an idle screen.
  drain_timer_ = new QTimer(this);
  drain_timer_->setInterval(PREVIEW_DRAIN_MS);
  connect(drain_timer_, &QTimer::timeout, this, [this] { this->window().runner().drain(); });

  // From the settings; loading another product keeps the choice until the
  // saved defaults change.
  take_default_choices();
  // Connected after the value from the settings is set: only the user's
  // choice waits for a preview.
  connect(aspects_, &SegmentedButton::changed, this, [this] {
    update_aspect_hint();
    update_kind();
    schedule_preview(false);
  });
  update_aspect_hint();
  update_kind();
  update_caption_info();
}

// Puts the saved aspect and template choice into the controls. An aspect the button does not
// offer, say "3:4", becomes "4:5".
void ComposeView::take_default_choices() {
  const config::Settings& settings = window().settings();
  const std::string aspect =
      std::find(std::begin(ASPECT_NAMES), std::end(ASPECT_NAMES), settings.default_aspect) != std::end(ASPECT_NAMES)
          ? settings.default_aspect
          : std::string("4:5");
  aspects_->set_value(qstr(aspect));
  template_->setChecked(settings.use_template);
  // The saved value is remembered as it was read, not the fallback that may have replaced it.
  // load_product compares against this; storing "4:5" for an unknown "3:4" would look like a
  // changed setting at every product and overwrite the user's choice each time.
  defaults_taken_ = {settings.default_aspect, settings.use_template};
  // The two updates touch widgets of the right panel, so they wait until that panel has been
  // built.
  if (publish_ != nullptr) {
    update_aspect_hint();
    update_kind();
  }
}

// Read from the settings at each call and not kept, so a newly saved limit counts from the next
// tick, hint or draft. The clamp keeps a setting out of range from reaching the selection.
int ComposeView::image_limit() const {
  return services::clamp_carousel_images(window().settings().max_carousel_images);
}

void ComposeView::build_left(QWidget* panel) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  panel->setFixedWidth(PREVIEW_WIDTH + 14);

  auto* choices = new QHBoxLayout();
  choices->setSpacing(12);
  QStringList names;
  for (const char* name : ASPECT_NAMES) {
    names << QString::fromLatin1(name);
  }
  aspects_ = new SegmentedButton(panel, QStringLiteral("aspect"), names);
  choices->addWidget(aspects_);
  template_ = new Switch(panel, QStringLiteral("template_switch"), QString::fromUtf8("Şablon"));
  connect(template_, &Switch::clicked, this, [this] { schedule_preview(false); });
  choices->addWidget(template_);
  choices->addStretch(1);
  layout->addLayout(choices);

  preview_ = make_label(panel, QString::fromUtf8("Önizleme yok"), QStringLiteral("preview"), Tone::normal, "preview");
  preview_->setFixedSize(PREVIEW_WIDTH + 2, PREVIEW_HEIGHT + 2);
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setWordWrap(true);
  preview_->setAccessibleName(QString::fromUtf8("Önizleme"));
  layout->addWidget(preview_);

  auto* stepping = new QHBoxLayout();
  stepping->setSpacing(6);
  stepping->addStretch(1);
  previous_ = make_button(panel, QString::fromUtf8("◀"),
                          {.name = QStringLiteral("preview_previous"),
                           .width = 40,
                           .outlined = true,
                           .purpose = QString::fromUtf8("Önceki görsel")});
  connect(previous_, &QPushButton::clicked, this, [this] { step(-1); });
  stepping->addWidget(previous_);
  counter_ = make_label(panel, QString(), QStringLiteral("preview_counter"), Tone::muted);
  counter_->setFixedWidth(90);
  counter_->setAlignment(Qt::AlignCenter);
  stepping->addWidget(counter_);
  next_ = make_button(panel, QString::fromUtf8("▶"),
                      {.name = QStringLiteral("preview_next"),
                       .width = 40,
                       .outlined = true,
                       .purpose = QString::fromUtf8("Sonraki görsel")});
  connect(next_, &QPushButton::clicked, this, [this] { step(1); });
  stepping->addWidget(next_);
  stepping->addStretch(1);
  layout->addLayout(stepping);

  layout->addWidget(section_title(panel, QString::fromUtf8("Paylaşılacak görseller")));
  // The hint scrolls with the check boxes, so that a window of the smallest
  // height still shows the preview whole and a row of images.
  images_ = new ScrollableFrame(panel);
  images_->setObjectName(QStringLiteral("compose_images"));
  images_->setMinimumHeight(40);
  // The scroll bar takes its own room when it shows; no margin for it here.
  images_->content_layout()->setContentsMargins(0, 0, 0, 0);
  carousel_hint_ = hint(images_->content(), QString(), PREVIEW_WIDTH);
  carousel_hint_->setObjectName(QStringLiteral("carousel_hint"));
  images_->content_layout()->addWidget(carousel_hint_);
  update_carousel_hint();
  layout->addWidget(images_, 1);
}

void ComposeView::build_right(QWidget* panel) {
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* caption_row = new QHBoxLayout();
  caption_row->addWidget(section_title(panel, QString::fromUtf8("Gönderi açıklaması")));
  caption_row->addStretch(1);
  // Made before the caption box, whose textChanged signal leads to update_caption_info, which
  // writes into this label.
  caption_info_ = make_label(panel, QString(), QStringLiteral("caption_info"), Tone::muted);
  caption_row->addWidget(caption_info_);
  layout->addLayout(caption_row);

  caption_ = new QPlainTextEdit(panel);
  caption_->setObjectName(QStringLiteral("caption"));
  caption_->setAccessibleName(QString::fromUtf8("Gönderi açıklaması"));
  caption_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  caption_->setTabChangesFocus(true);
  caption_->setMinimumHeight(90);
  connect(caption_, &QPlainTextEdit::textChanged, this, &ComposeView::update_caption_info);
  layout->addWidget(caption_, 1);
  story_caption_note_ =
      make_label(panel, QString::fromUtf8("Hikâyelerde açıklama gösterilmez; fiyat ve bağlantı görselin üzerindedir."),
                 QStringLiteral("story_caption_note"), Tone::muted);
  story_caption_note_->setWordWrap(true);
  story_caption_note_->setVisible(false);
  layout->addWidget(story_caption_note_);

  auto* regenerate_row = new QHBoxLayout();
  regenerate_ = make_button(panel, QString::fromUtf8("Şablondan Yeniden Üret"),
                            {.name = QStringLiteral("regenerate_caption"), .width = 190, .outlined = true});
  connect(regenerate_, &QPushButton::clicked, this, &ComposeView::regenerate_caption);
  regenerate_row->addWidget(regenerate_);
  regenerate_row->addStretch(1);
  layout->addLayout(regenerate_row);

  aspect_hint_ =
      make_label(panel,
                 QString::fromUtf8("9:16 Instagram akışında paylaşılamaz: ") + qstr(instagram::FEED_ASPECTS_TEXT) +
                     QString::fromUtf8(". Bu oranla yalnızca görselleri oluşturabilirsiniz."),
                 QStringLiteral("aspect_hint"), Tone::warning);
  aspect_hint_->setWordWrap(true);
  layout->addWidget(aspect_hint_);

  // The two actions on one line and the link of the posted post beside the
  // log that reports it: three buttons in one line do not fit the panel at
  // the window's smallest width.
  auto* actions = new QHBoxLayout();
  actions->setSpacing(10);
  prepare_ = make_button(panel, QString::fromUtf8("Yalnızca Görselleri Oluştur"),
                         {.name = QStringLiteral("prepare_only"), .width = 210, .outlined = true});
  connect(prepare_, &QPushButton::clicked, this, &ComposeView::prepare_only);
  actions->addWidget(prepare_);
  publish_ =
      make_button(panel, QString::fromUtf8("Instagram'da Paylaş"), {.name = QStringLiteral("publish"), .width = 190});
  connect(publish_, &QPushButton::clicked, this, &ComposeView::publish);
  actions->addWidget(publish_);
  // The account's posts left in its 24-hour quota; shown once it is known.
  quota_ = make_label(panel, QString(), QStringLiteral("compose_quota"), Tone::muted);
  quota_->hide();
  actions->addWidget(quota_);
  actions->addStretch(1);
  layout->addLayout(actions);

  layout->addSpacing(6);
  auto* log_header = new QHBoxLayout();
  log_header->addWidget(section_title(panel, QString::fromUtf8("İşlem günlüğü")));
  log_header->addStretch(1);
  open_post_ = make_button(panel, QString::fromUtf8("Gönderiyi Aç"),
                           {.name = QStringLiteral("open_post"), .width = 120, .outlined = true});
  open_post_->setEnabled(false);
  // The link is read when the button is pressed, not when it is connected, so the one button
  // serves whichever post was made last for the product on screen.
  connect(open_post_, &QPushButton::clicked, this,
          [this] { open_url(permalink_, this->window().environment().opener); });
  log_header->addWidget(open_post_);
  layout->addLayout(log_header);
  log_ = new LogPanel(panel, 150);
  log_->setObjectName(QStringLiteral("compose_log"));
  log_->setAccessibleName(QString::fromUtf8("İşlem günlüğü"));
  layout->addWidget(log_);
}

void ComposeView::update_carousel_hint() {
  carousel_hint_->setText(
      QString::fromUtf8("Birden fazla seçerseniz carousel olarak paylaşılır (en fazla %1).").arg(image_limit()));
}

// Starts the screen afresh for a product: the selection, caption, log and link of the previous one
// are all replaced, including a caption edited by hand. A job already running is not affected,
// since it works on its own draft.
void ComposeView::load_product(const models::Product& product) {
  // Saved defaults that changed since they were last taken apply from this
  // product on; the product on screen kept its own choices until now.
  const config::Settings& settings = window().settings();
  if (settings.default_aspect != defaults_taken_.aspect || settings.use_template != defaults_taken_.use_template) {
    take_default_choices();
  }
  update_carousel_hint();
  // Set before the calls below, because update_subheader dereferences it without a check and
  // rebuild_images builds the boxes from its picture list.
  product_ = product;
  preview_index_ = 0;
  // Dropped together with the button's enabled state; otherwise the button would open the post of
  // the product shown before.
  permalink_.clear();
  open_post_->setEnabled(false);

  const QString title = qstr(product.title).trimmed();
  header_->setText(title.isEmpty() ? QString::fromUtf8("(isimsiz ürün)") : truncate(title, 120));
  update_subheader();

  rebuild_images();
  caption_->setPlainText(qstr(window().service().build_caption(product)));
  update_caption_info();
  log_->clear_log();
  schedule_preview(true);
  refresh_limit();
}

// Needs a loaded product. It is called again after a price check changed the price, so everything
// in the line is built anew from product_ and the history. Blank fields are left out, which keeps
// two separators from standing side by side.
void ComposeView::update_subheader() {
  const models::Product& product = *product_;
  QStringList parts;
  for (const std::string& part : {product.brand, product.category, product.price_text()}) {
    if (!text::trim(part).empty()) {
      parts << qstr(part).trimmed();
    }
  }
  if (product.has_discount()) {
    // Only the second percent sign belongs to the placeholder. The first stays as text, since
    // Turkish writes it before the number: a discount of 20 gives "%20 indirim".
    parts << QString::fromUtf8("%%1 indirim").arg(product.discount_percent());
  }
  const PostedLookup posted = posted_row(window().history(), product);
  if (posted.row) {
    parts << QString::fromUtf8("⚠ daha önce paylaşıldı: %1").arg(qstr(posted.row->local_time()));
  } else if (posted.error) {
    parts << QString::fromUtf8("⚠ Paylaşım geçmişi okunamadı (%1); daha önce paylaşılıp paylaşılmadığı bilinmiyor")
                 .arg(qstr(posted.error->cause()));
  }
  subheader_->setText(parts.join(QString::fromUtf8("  •  ")));
}

// The environment may supply its own clock; without one the steady clock is used. Being monotonic,
// it keeps the interval between quota reads right even when the system time is changed.
std::chrono::steady_clock::time_point ComposeView::now() const {
  const auto& clock = window().environment().clock;
  return clock ? clock() : std::chrono::steady_clock::now();
}

// Reads the quota in the background and shows it beside the publish button. It applies to the
// "graph" backend with complete settings; in other cases the label is hidden and no job starts. It
// is called for each loaded product and after each successful post, so it has to hold back
// repeated reads itself.
void ComposeView::refresh_limit() {
  const config::Settings& settings = window().settings();
  if (settings.instagram_backend != "graph" || !settings.instagram_ready()) {
    quota_->hide();
    return;
  }
  // Another account's count says nothing about this one.
  const std::string identity = services::connection_identity(settings);
  if (identity != limit_identity_) {
    quota_->hide();
    limit_read_at_.reset();
  }
  const auto at = now();
  // Two things stop a new read: one still running, or one started less than LIMIT_READ_INTERVAL
  // ago. The time is taken at the start of a read, so a failed read also waits out the interval
  // instead of being repeated with each product opened.
  if (limit_reading_ || (limit_read_at_ && at - *limit_read_at_ < LIMIT_READ_INTERVAL)) {
    return;
  }
  limit_reading_ = true;
  limit_read_at_ = at;
  limit_identity_ = identity;
  QPointer<ComposeView> self(this);
  window().runner().run(
      [service = &window().service()] { return service->publishing_limit(); },
      [self, identity](const std::optional<instagram::PublishingLimit>& limit) {
        if (self && self->limit_identity_ == identity) {
          self->show_limit(limit);
        }
      },
      [self](const std::exception_ptr& error) {
        // Only a hint beside the button: the count is left out.
        logging::get_logger("ui.compose")->warn("Günlük paylaşım sınırı okunamadı: {}", services::error_text(error));
        if (self) {
          self->show_limit(std::nullopt);
        }
      },
      [self] {
        if (self) {
          self->limit_reading_ = false;
        }
      });
}

// Stores the count as well as showing it. Without a value limit_ is emptied too, and publishing
// then has no old count to carry on from. The label turns to the warning tone once nothing
// remains.
void ComposeView::show_limit(const std::optional<instagram::PublishingLimit>& limit) {
  limit_ = limit;
  if (!limit) {
    quota_->hide();
    return;
  }
  quota_->setText(QString::fromUtf8("Bugün kalan: %1").arg(limit->remaining()));
  quota_->setAccessibleName(quota_->text());
  quota_->setToolTip(qstr(services::limit_text(*limit)));
  theme::set_tone(quota_, limit->remaining() > 0 ? Tone::muted : Tone::warning);
  quota_->show();
}

// isHidden looks at the label's own state. isVisible would also be false whenever the whole screen
// is not showing, and a known count would then read as unknown.
QString ComposeView::remaining_text() const {
  return quota_->isHidden() ? QString() : quota_->text();
}

// Replaces the check boxes with those of product_. Afterwards image_boxes_[i] stands for
// product_->images[i]; selected_images and enforce_image_limit rely on that pairing.
void ComposeView::rebuild_images() {
  // Emptied before the widgets go, so that no pointer to a discarded box is left in the list.
  image_boxes_.clear();
  QVBoxLayout* list = images_->content_layout();
  // Everything after the hint.
  while (QLayoutItem* item = list->takeAt(1)) {
    if (QWidget* widget = item->widget()) {
      discard(widget);
    }
    delete item;
  }
  no_images_ = nullptr;
  if (!product_) {
    return;
  }
  if (product_->images.empty()) {
    no_images_ = make_label(images_->content(), QString::fromUtf8("Bu üründe görsel bulunamadı."),
                            QStringLiteral("no_images"), Tone::error);
    list->addWidget(no_images_);
    list->addStretch(1);
    return;
  }
  const config::Settings& settings = window().settings();
  const int limit = image_limit();
  auto* grid_holder = new QWidget(images_->content());
  auto* grid = new QGridLayout(grid_holder);
  grid->setContentsMargins(2, 4, 0, 4);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  constexpr int COLUMNS = 3;
  for (std::size_t i = 0; i < product_->images.size(); ++i) {
    const QString label = QString::fromUtf8("%1. görsel").arg(i + 1);
    auto* box = new QCheckBox(label, grid_holder);
    box->setObjectName(QStringLiteral("image_%1").arg(i + 1));
    box->setAccessibleName(label);
    box->setToolTip(qstr(product_->images[i]));
    // With carousels preferred the first pictures up to the limit start ticked, otherwise only the
    // first one. For five pictures and a limit of 3 that is pictures 1 to 3, or picture 1 alone.
    const bool selected = settings.prefer_carousel ? static_cast<int>(i) < limit : i == 0;
    // Set before toggled is connected; otherwise each box ticked here would run the limit check
    // over a half-built list and schedule a preview.
    box->setChecked(selected);
    connect(box, &QCheckBox::toggled, this, [this] {
      enforce_image_limit();
      // The preview index counts within the ticked pictures, not within all of them, so a tick or
      // untick can shift what it points to. Starting again at the first avoids showing an
      // unexpected picture.
      preview_index_ = 0;
      schedule_preview(true);
    });
    // Filled row by row: the fifth picture has i = 4 and lands in row 1, column 1, both counted
    // from zero.
    grid->addWidget(box, static_cast<int>(i) / COLUMNS, static_cast<int>(i) % COLUMNS);
    image_boxes_.push_back(box);
  }
  grid->setColumnStretch(COLUMNS, 1);
  list->addWidget(grid_holder);
  list->addStretch(1);
  // New boxes would come last in the Tab order; put them where they stand.
  QWidget* previous = next_;
  for (QCheckBox* box : image_boxes_) {
    setTabOrder(previous, box);
    previous = box;
  }
  setTabOrder(previous, caption_);
  enforce_image_limit();
}

// Disables the unticked boxes once the limit is reached and explains why in their tooltip. With a
// limit of 3 and three of five ticked, the other two are locked; unticking one leaves two, and all
// five are free again with their picture's source as the tooltip. It needs a loaded product and
// boxes that match its pictures.
void ComposeView::enforce_image_limit() {
  const int limit = image_limit();
  const auto ticked = static_cast<int>(
      std::count_if(image_boxes_.begin(), image_boxes_.end(), [](const QCheckBox* box) { return box->isChecked(); }));
  const bool full = ticked >= limit;
  const QString why = QString::fromUtf8(
                          "En fazla %1 görsel paylaşılır (Ayarlar > İçerik). Başka bir görsel seçmek "
                          "için önce seçili birini kaldırın.")
                          .arg(limit);
  for (std::size_t i = 0; i < image_boxes_.size(); ++i) {
    QCheckBox* box = image_boxes_[i];
    // A ticked box can always be unticked; only new ticks are held back.
    const bool enabled = box->isChecked() || !full;
    box->setEnabled(enabled);
    box->setToolTip(enabled ? qstr(product_->images[i]) : why);
  }
}

// The result follows the order of the product's pictures, not the order in which they were ticked.
// The preview steps through this order and a draft sends it, so both agree on which picture is
// first.
std::vector<std::string> ComposeView::selected_images() const {
  std::vector<std::string> out;
  if (!product_) {
    return out;
  }
  for (std::size_t i = 0; i < image_boxes_.size() && i < product_->images.size(); ++i) {
    if (image_boxes_[i]->isChecked()) {
      out.push_back(product_->images[i]);
    }
  }
  return out;
}

// The trimmed text is what gets counted, sent and compared with the generated caption, so stray
// blanks at the end affect none of the three.
QString ComposeView::caption() const {
  return without_trailing_space(caption_->toPlainText());
}

QString ComposeView::aspect() const {
  return aspects_->value();
}

bool ComposeView::story() const {
  return aspect() == QString::fromLatin1(models::STORY_ASPECT);
}

void ComposeView::write_log(const QString& message) {
  log_->write(message);
}

void ComposeView::schedule_preview(bool immediate) {
  // Whatever changed, a render still on its way shows what was there
  // before: from now on its result is dropped.
  ++preview_generation_;
  // Restarting the single-shot timer drops the pending one: a burst of
  // changes ends in one render.
  preview_timer_->start(immediate ? PREVIEW_QUICK_MS : PREVIEW_WAIT_MS);
}

// True only while the delay before a render is running. A render already handed to the runner does
// not count.
bool ComposeView::preview_pending() const {
  return preview_timer_->isActive();
}

void ComposeView::step(int delta) {
  const auto count = static_cast<int>(selected_images().size());
  if (count == 0) {
    return;
  }
  // Wraps around at both ends. The remainder of a negative number is negative in C++, hence the
  // added count: stepping back from 0 with three pictures gives (-1 % 3 + 3) % 3 = 2, the last
  // one.
  preview_index_ = ((preview_index_ + delta) % count + count) % count;
  schedule_preview(true);
}

// Runs when the preview timer ends. It takes the current choices, renders the picture on the task
// runner and shows it if nothing has changed in the meantime. An empty selection is answered with
// a text and starts no job.
void ComposeView::render_preview() {
  if (!product_) {
    return;
  }
  // The timer only runs after schedule_preview, which has already made any
  // result still on its way out of date.
  const int generation = preview_generation_;
  const std::vector<std::string> selected = selected_images();
  if (selected.empty()) {
    show_preview_text(QString::fromUtf8("Görsel seçilmedi"));
    counter_->clear();
    return;
  }
  // Keeps the index inside the selection before it is used to pick a picture: index 4 with three
  // ticked becomes 2 and the counter reads "3 / 3". The selection is known not to be empty here,
  // so the upper bound is at least 0.
  preview_index_ = std::min(preview_index_, static_cast<int>(selected.size()) - 1);
  counter_->setText(QStringLiteral("%1 / %2").arg(preview_index_ + 1).arg(selected.size()));
  show_preview_text(QString::fromUtf8("Hazırlanıyor…"));

  // Everything the job needs, taken now on the interface thread.
  const config::Settings& settings = window().settings();
  const std::string aspect = this->aspect().toStdString();
  const content::RenderOptions options{.aspect = aspect,
                                       .use_template = template_->isChecked(),
                                       .brand_color = settings.brand_color,
                                       .watermark = settings.watermark_text};
  const int width = preview_width_for(aspect);
  ++preview_renders_;
  // Raised once per job and lowered by preview_finished in the job's last callback. Outdated
  // renders are counted too, since they still occupy the runner.
  ++previews_in_flight_;
  drain_timer_->start();
  QPointer<ComposeView> self(this);
  // The job gets its own copies of the picture, product and options and touches no widget. It
  // returns a QImage because a QPixmap belongs to the interface thread; show_preview makes the
  // pixmap there.
  window().runner().run(
      [source = selected[static_cast<std::size_t>(preview_index_)], product = *product_, store = window().image_store(),
       options, width] { return to_qimage(content::render_preview(source, product, store, options, width)); },
      [self, generation](const QImage& image) {
        // If the user changes something while generation 7 is rendering, the counter moves to 8
        // and the result of 7 is dropped here. Without the check a slow old render could cover a
        // newer one. The same test guards the error text.
        if (self && generation == self->preview_generation_) {
          self->show_preview(image);
        }
      },
      [self, generation](const std::exception_ptr& error) {
        if (self && generation == self->preview_generation_) {
          self->show_preview_text(QString::fromUtf8("Önizleme yapılamadı:\n") + error_message(error));
          Q_EMIT self->preview_shown();
        }
      },
      [self] {
        if (self) {
          self->preview_finished();
        }
      });
}

void ComposeView::show_preview(const QImage& image) {
  preview_image_ = image;
  preview_->setPixmap(QPixmap::fromImage(image));
  Q_EMIT preview_shown();
}

void ComposeView::show_preview_text(const QString& text) {
  // The stored image is emptied whenever a text takes its place, so preview_image_ holds a picture
  // only while that picture is on screen.
  preview_image_ = QImage();
  preview_->setPixmap(QPixmap());
  preview_->setText(text);
}

// Called for outdated and failed renders as well as shown ones. If it were skipped for any of
// them, the count would not return to zero and the drain timer would keep ticking.
void ComposeView::preview_finished() {
  if (--previews_in_flight_ <= 0) {
    previews_in_flight_ = 0;
    drain_timer_->stop();
  }
}

// Overwrites the box with the generated caption, edits included. Without a product there is
// nothing to generate from and the text stays.
void ComposeView::regenerate_caption() {
  if (!product_) {
    return;
  }
  caption_->setPlainText(qstr(window().service().build_caption(*product_)));
  update_caption_info();
}

void ComposeView::update_caption_info() {
  const QString text = caption();
  // Counts Unicode code points, not QString units: an emoji outside the basic plane takes two
  // units but counts as one character.
  const auto characters = static_cast<std::size_t>(text.toUcs4().size());
  const std::size_t hashtags = content::count_hashtags(text.toStdString());
  caption_info_->setText(QString::fromUtf8("%1/%2 karakter  •  %3/%4 hashtag")
                             .arg(characters)
                             .arg(content::MAX_CAPTION)
                             .arg(hashtags)
                             .arg(content::MAX_HASHTAGS));
  // Exactly reaching a limit is still allowed; only going over it turns the line red. Nothing is
  // cut off or blocked here.
  const bool over = characters > content::MAX_CAPTION || hashtags > content::MAX_HASHTAGS;
  theme::set_tone(caption_info_, over ? Tone::error : Tone::muted);
}

void ComposeView::update_aspect_hint() {
  if (story()) {
    // 9:16 is not refused here: it goes out as Stories.
    aspect_hint_->setText(
        QString::fromUtf8("9:16 hikâye olarak paylaşılır: seçili her görsel ayrı bir hikâye olur ve 24 saat "
                          "profilinizde görünür. Akış gönderisi için 1:1 veya 4:5 seçin."));
    theme::set_tone(aspect_hint_, Tone::muted);
    aspect_hint_->setVisible(true);
    return;
  }
  theme::set_tone(aspect_hint_, Tone::warning);
  aspect_hint_->setVisible(!services::aspect_refusal(aspect().toStdString()).empty());
}

// The aspect alone decides between a feed post and a Story, so the button text and the caption
// controls have to be updated at each change of it.
void ComposeView::update_kind() {
  const bool as_story = story();
  const QString text = as_story ? QString::fromUtf8("Hikâye Olarak Paylaş") : QString::fromUtf8("Instagram'da Paylaş");
  publish_->setText(text);
  publish_->setAccessibleName(text);
  // A Story carries no caption: the box keeps its text for a feed post but
  // cannot be edited while it would not be sent.
  caption_->setEnabled(!as_story);
  regenerate_->setEnabled(!as_story);
  story_caption_note_->setVisible(as_story);
}

// Copies the screen's choices into a draft for both actions. Without a product or a ticked picture
// it warns in the status bar and returns nothing, and the caller then simply stops.
std::optional<models::PostDraft> ComposeView::build_draft() {
  if (!product_) {
    window().status().set(QString::fromUtf8("Önce bir ürün seçin."), Tone::warning);
    return std::nullopt;
  }
  std::vector<std::string> images = selected_images();
  if (images.empty()) {
    window().status().set(QString::fromUtf8("En az bir görsel seçmelisiniz."), Tone::warning);
    return std::nullopt;
  }
  // Only this many go out: what is counted and confirmed is what is sent
  // (more can be ticked only if the limit was lowered after the product was
  // opened).
  const auto limit = static_cast<std::size_t>(image_limit());
  if (images.size() > limit) {
    images.resize(limit);
  }
  models::PostDraft draft;
  draft.product = *product_;
  // Decided after the cut to the limit and before the list is moved away. With a limit of 1 and
  // two pictures ticked, one is left and the post is a single picture, not a carousel.
  draft.as_carousel = images.size() > 1;
  draft.image_paths = std::move(images);
  draft.aspect = aspect().toStdString();
  draft.use_template = template_->isChecked();
  if (story()) {
    // No caption goes with a Story.
    draft.kind = models::PostKind::story;
  } else {
    draft.caption = caption().toStdString();
  }
  return draft;
}

// Locks both actions together, so that creating images and publishing cannot be started on top of
// each other. The other controls stay usable, as the running job has its own draft.
void ComposeView::set_busy(bool busy) {
  busy_ = busy;
  publish_->setEnabled(!busy);
  prepare_->setEnabled(!busy);
}

// The common end of an action that threw. The status bar shows the message until something
// replaces it, while the log keeps it beside the steps that led there.
void ComposeView::failed(const std::exception_ptr& error) {
  window().refresh_readiness();
  const QString message = error_message(error);
  window().status().stop(message, Tone::error);
  write_log(QString::fromUtf8("HATA: ") + message);
}

// Runs a job on the task runner with the busy state, status bar and log handled in one place. The
// job receives a progress function whose lines reach the log on this screen. The done callback is
// handed the view as an argument and is called only if the view still exists, so callers need not
// capture a pointer to it. Errors go to failed, and the last callback frees the buttons after
// success and failure alike.
template <class Job, class Done>
void ComposeView::run_action(const QString& message, Job job, Done done) {
  set_busy(true);
  window().status().start(message);
  QPointer<ComposeView> self(this);
  const std::function<void(std::string_view)> progress =
      relay_lines(window().runner(), this, [self](const QString& line) { self->write_log(line); });
  window().runner().run([job = std::move(job), progress] { return job(progress); },
                        [self, done = std::move(done)](const auto& result) {
                          if (self) {
                            done(*self, result);
                          }
                        },
                        [self](const std::exception_ptr& error) {
                          if (self) {
                            self->failed(error);
                          }
                        },
                        [self] {
                          if (self) {
                            self->set_busy(false);
                          }
                        });
}

// Renders the selected pictures to files without posting them, then opens their folder. No feed
// refusal, account or price check is made, so this also works before Instagram has been set up.
void ComposeView::prepare_only() {
  auto draft = build_draft();
  if (!draft) {
    return;
  }
  run_action(
      QString::fromUtf8("Görseller hazırlanıyor…"),
      [service = &window().service(), draft = std::move(*draft)](const services::Progress& progress) {
        return service->prepare_images(draft, progress);
      },
      [](ComposeView& view, const std::vector<std::filesystem::path>& files) {
        // Holds the files of the latest run only; those of an earlier run are forgotten, not added
        // to.
        view.prepared_paths_.clear();
        for (const auto& file : files) {
          view.prepared_paths_.push_back(file.string());
        }
        view.window().status().stop(QString::fromUtf8("%1 görsel hazır.").arg(files.size()), Tone::success);
        const QString folder = path_text(files.front().parent_path());
        view.write_log(QString::fromUtf8("Klasör: ") + folder);
        open_folder(folder, view.window().environment().opener);
      });
}

// The first stage of publishing: checks that need no network come first, so a post that cannot go
// out costs neither a price request nor a question. The draft then moves on, either through
// check_prices or straight to the confirmation.
void ComposeView::publish() {
  auto draft = build_draft();
  if (!draft) {
    return;
  }
  // A post the feed refuses is refused here already, before any question or
  // upload (9:16 is chosen as a Story, which is not refused).
  if (const std::string refusal = services::draft_refusal(*draft); !refusal.empty()) {
    window().status().set(qstr(refusal), Tone::error);
    write_log(QString::fromUtf8("✖ ") + qstr(refusal));
    return;
  }
  const config::Settings& settings = window().settings();
  if (!settings.instagram_ready()) {
    window().status().set(QString::fromUtf8("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."), Tone::error);
    window().show_view("settings");
    return;
  }
  if (settings.check_prices_before_publish) {
    check_prices(std::move(*draft));
    return;
  }
  confirm_and_publish(std::move(*draft), services::Freshness{});
}

// Asks for the current price and stock in the background before the user is asked anything, so
// that the question can name the changes. A failed check does not stop the post: prices_checked
// runs either way.
void ComposeView::check_prices(models::PostDraft draft) {
  set_busy(true);
  window().status().start(QString::fromUtf8("Fiyat ve stok kontrol ediliyor…"));
  // Filled on the interface thread by the job's result or error, read when it is done.
  auto fresh = std::make_shared<services::Freshness>(services::Freshness{
      .status = services::FreshnessStatus::unverified, .before = draft.product, .product = draft.product});
  QPointer<ComposeView> self(this);
  // Taken before the draft moves into the last callback.
  models::Product product = draft.product;
  // The settings are copied into the job, so a change saved during the check does not reach the
  // worker halfway through.
  window().runner().run([check = services::freshness_check(window().freshness_options()), product = std::move(product),
                         settings = window().settings()] { return check(product, settings); },
                        [fresh](const services::Freshness& result) { *fresh = result; },
                        [fresh](const std::exception_ptr& error) { fresh->cause = error_message(error).toStdString(); },
                        [self, fresh, draft = std::move(draft)] {
                          if (self) {
                            // Freed before going on, because the user may answer no to the
                            // question that follows. No job would then be left to enable the
                            // buttons; on yes, run_action locks them again.
                            self->set_busy(false);
                            self->prices_checked(draft, *fresh);
                          }
                        });
}

// Reports the outcome of the check, then goes on to the confirmation in every case. All changes
// are written to the log, but the status bar has room for one message: missing stock comes before
// a price change, and of several changes only the first is shown.
void ComposeView::prices_checked(const models::PostDraft& draft, const services::Freshness& fresh) {
  StatusBar& status = window().status();
  if (!fresh.verified()) {
    write_log(QString::fromUtf8("⚠ Fiyat doğrulanamadı: ") + qstr(fresh.cause));
    status.stop(QString::fromUtf8("Fiyat doğrulanamadı; ürün bilinen fiyatıyla paylaşılacak."), Tone::warning);
  } else {
    take_fresh_prices(fresh);
    const std::vector<std::string> changes = fresh.change_lines();
    for (const std::string& line : changes) {
      write_log(qstr(line));
    }
    if (fresh.out_of_stock()) {
      write_log(QString::fromUtf8("⚠ Ürün stokta yok."));
      status.stop(QString::fromUtf8("Ürün stokta yok."), Tone::warning);
    } else if (!changes.empty()) {
      status.stop(qstr(changes.front()), Tone::warning);
    } else {
      status.stop(QString::fromUtf8("Fiyat ve stok güncel."));
    }
  }
  // The draft is updated apart from the screen, since the screen may show another product by now.
  // The caption builder is passed along for the fresh product's text.
  confirm_and_publish(services::freshen_draft(draft, fresh,
                                              [service = &window().service()](const models::Product& product) {
                                                return service->build_caption(product);
                                              }),
                      fresh);
}

// Brings the product on screen up to date with the check. The draft being published is not touched
// here.
void ComposeView::take_fresh_prices(const services::Freshness& fresh) {
  // The user may have opened another product while the check ran.
  if (!product_ || product_->key() != fresh.before.key()) {
    return;
  }
  // Compared before the new prices are stored: the text in the box was generated from the old
  // ones, so with the new price even an unedited caption would look edited and keep the old price.
  // Both sides are trimmed alike, because caption() drops trailing space.
  const bool untouched = caption() == without_trailing_space(qstr(window().service().build_caption(*product_)));
  product_->sale_price = fresh.product.sale_price;
  product_->list_price = fresh.product.list_price;
  product_->quantity = fresh.product.quantity;
  // A new stock figure alone is stored without redrawing; the subheader, caption and preview are
  // redone only for a changed price.
  if (!fresh.price_changed()) {
    return;
  }
  update_subheader();
  if (untouched) {
    caption_->setPlainText(qstr(window().service().build_caption(*product_)));
    update_caption_info();
  }
  schedule_preview(true);
}

// The last stage before the post goes out. It collects the reasons for asking, puts the question
// and, on yes or when no question is needed, hands the draft to run_action. A no returns before
// anything has been locked or started.
void ComposeView::confirm_and_publish(models::PostDraft draft, const services::Freshness& fresh) {
  const config::Settings& settings = window().settings();
  const PostedLookup posted = posted_row(window().history(), draft.product);
  // Turning the confirmation off silences only the ordinary case. An earlier post, an unreadable
  // history, a changed price or missing stock brings the question back.
  if (settings.confirm_before_publish || posted.row || posted.error || fresh.price_changed() || fresh.out_of_stock()) {
    QString text = truncate(display_title(draft.product), 70) + QStringLiteral("\n\n") +
                   (draft.kind == models::PostKind::story
                        ? QString::fromUtf8("%1 hikâye paylaşılacak.").arg(draft.image_paths.size())
                        : QString::fromUtf8("%1 görsel (%2) Instagram'da paylaşılacak.")
                              .arg(draft.image_paths.size())
                              .arg(draft.as_carousel ? QStringLiteral("carousel") : QString::fromUtf8("tek görsel")));
    if (fresh.price_changed()) {
      QStringList changes;
      for (const std::string& line : fresh.change_lines()) {
        changes << qstr(line);
      }
      text += QStringLiteral("\n\n") + changes.join(QStringLiteral("\n")) +
              QString::fromUtf8("\nGönderi yeni fiyatla paylaşılacak.");
    }
    if (fresh.out_of_stock()) {
      text += QString::fromUtf8("\n\n⚠ Bu ürün şu an stokta yok; yine de paylaşılabilir.");
    }
    if (posted.row) {
      text += QString::fromUtf8("\n\nBu ürün %1 tarihinde zaten paylaşıldı.").arg(qstr(posted.row->local_time()));
    } else if (posted.error) {
      // Unknown is asked like posted: the guard against a second post must
      // not vanish because the history cannot be read.
      text += QString::fromUtf8(
                  "\n\nPaylaşım geçmişi okunamadı (%1); bu ürünün daha önce paylaşılıp "
                  "paylaşılmadığı bilinmiyor.")
                  .arg(qstr(posted.error->cause()));
    }
    text += QString::fromUtf8("\n\nDevam edilsin mi?");
    if (!window().prompter().ask_yes_no(this, QString::fromUtf8("Paylaşımı onayla"), text)) {
      return;
    }
  }

  // The product may change while the post is made; its link is offered only
  // for the product it belongs to.
  const std::string key = draft.product.key();
  const bool as_story = draft.kind == models::PostKind::story;
  // Kept as a plain flag for the final message, since the Freshness is only borrowed for the
  // length of this call while the callback runs later.
  const bool unverified = fresh.status == services::FreshnessStatus::unverified;
  run_action(
      QString::fromUtf8("Paylaşılıyor…"),
      [service = &window().service(), draft = std::move(draft)](const services::Progress& progress) {
        return service->publish(draft, progress);
      },
      [key, as_story, unverified](ComposeView& view, const models::PublishResult& result) {
        AppWindow& window = view.window();
        window.refresh_readiness();
        // A publish can fail without throwing: the service then returns a result with ok unset and
        // its message, which is handled in the else branch. Exceptions take the other way, through
        // failed.
        if (result.ok) {
          // A run of Stories says how many went out.
          QString done = as_story ? qstr(result.message) : QString::fromUtf8("Gönderi paylaşıldı.");
          if (unverified) {
            done = as_story ? done + QString::fromUtf8(" Fiyat doğrulanamadı.")
                            : QString::fromUtf8("Gönderi paylaşıldı (fiyat doğrulanamadı).");
          }
          window.status().stop(done, Tone::success);
          view.write_log(QString::fromUtf8("✔ ") + qstr(result.message));
          if (!result.permalink.empty()) {
            view.write_log(qstr(result.permalink));
            // The link goes into the log in any case, but the button is enabled only if the posted
            // product is still on screen. If the user has moved from product A to B, the button
            // would otherwise open A's post under B's title.
            if (view.product_ && view.product_->key() == key) {
              view.permalink_ = qstr(result.permalink);
              view.open_post_->setEnabled(true);
            }
          }
          window.refresh_history();
          // The post used one of the quota's places; Meta's count is read
          // again at most once a minute.
          if (view.limit_) {
            instagram::PublishingLimit used = *view.limit_;
            ++used.used;
            view.show_limit(used);
          }
          view.refresh_limit();
        } else {
          // Turkish first: Instagram's own words follow as a detail in the log.
          window.status().stop(qstr(services::user_line(result.message)), Tone::error);
          view.write_log(QString::fromUtf8("✖ ") + qstr(services::user_message(result.message)));
        }
      });
}

}  // namespace vtrv::ui

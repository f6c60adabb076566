/*
 * Runs the product screen: it fills one list from the kept copy, a Trendyol load or a pasted link,
 * filters and pages it, and hands single products to the composer or a selection to a batch. Slow
 * work goes to the window's runner as jobs that take copies of what they need and build an
 * immutable Catalogue. Their result callbacks check that the view still exists, swap the list in
 * with take_catalogue() and then draw it with render(). render() derives the marks, matches, page
 * and pooled rows afresh from the catalogue, the applied filter and the history. list_changes_
 * counts the swaps, which tells a late read of the kept list that it has been overtaken.
 */
#include "app/ui/products_view.hpp"

#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/trendyol/api_client.hpp"
#include "app/trendyol/scraper.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/product_filter.hpp"
#include "app/ui/publishing_parts.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/thumbnails.hpp"
#include "app/ui/utils.hpp"
#include "app/ui/widgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vtrv::ui {
namespace {

// With this interval a ten-second load sends about fifty reports at most, whether it reads ten
// pages or a thousand.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{200};
// How much further back than the last load a refresh asks for changes.
constexpr std::chrono::minutes REFRESH_OVERLAP{10};

auto log() {
  return logging::get_logger("ui.products");
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Shown when the catalogue itself holds no product; NOTHING_MATCHES is for a list that has
// products but none that pass the filter. render() picks between them.
const QString EMPTY_CATALOGUE = QString::fromUtf8(
    "Henüz ürün yok.\n\nAyarlar > Trendyol sekmesine satıcı bilgilerinizi girip “Trendyol'dan Ürünleri Yükle” "
    "düğmesine basın ya da yukarıdaki Link kutusuna bir Trendyol ürün linki yapıştırın.");
const QString NOTHING_MATCHES = QString::fromUtf8("Filtrelere uyan ürün yok.\n\n“Temizle”yi deneyin.");

// The user's message of a failed job, redacted once more before it is shown
// and logged.
QString message_of(const std::exception_ptr& error) {
  // An exception_ptr gives no access to its text, so the error is thrown again here and caught by
  // type. Something not derived from std::exception has no text to offer and gets the general
  // message.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return qs(security::redact(e.what()));
  } catch (...) {
    return QString::fromUtf8("Beklenmeyen bir hata oluştu.");
  }
}

// The accessible name is copied from the text once, here. Code that changes the text later has to
// set the accessible name as well, as refresh_selection_bar() does, or screen readers go on
// reading the old one.
QPushButton* button(QWidget* parent, const char* name, const QString& text, int width, const char* role = nullptr) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAccessibleName(text);
  b->setFixedWidth(width);
  if (role != nullptr) {
    theme::set_role(b, role);
  }
  return b;
}

QLabel* meta(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  theme::set_role(label, "meta");
  return label;
}

}  // namespace

// catalogue_ starts as an empty list, not null, because render() and the jobs read through it
// without a check. The order of the build calls is the order of the parts down the screen.
// show_kept() comes last: it asks page_size() for the length of the first page, which needs the
// menu made by build_list(), and render() before it puts up the empty state to look at meanwhile.
ProductsView::ProductsView(QWidget* parent, AppWindow& window)
    : Screen(parent, window, QStringLiteral("products_view")),
      catalogue_(make_catalogue({})),
      thumbnails_(new ThumbnailLoader(window, {THUMB_W, THUMB_H}, 6, this)) {
  build_source_row();
  history_warning_ = make_label(this, QString(), QStringLiteral("history_warning"), Tone::error);
  history_warning_->setWordWrap(true);
  history_warning_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  history_warning_->hide();
  column()->addWidget(history_warning_);
  filter_ = new ProductFilterPanel(
      this, [this] { apply_filters(); }, [this] { clear_filters(); });
  column()->addWidget(filter_);
  build_bulk_bar();
  build_list();
  render();
  show_kept();
}

// Fills the screen at start from the store in the data folder, without going to Trendyol. Two
// reads are queued, one for a single page and one for the whole list, and either may finish first:
// each callback compares list_changes_ with the count taken before the jobs were queued and drops
// its result if something newer is on screen.
void ProductsView::show_kept() {
  store_ = std::make_shared<const services::CatalogueStore>(window().environment().paths.dir / "catalogue.db");
  struct Kept {
    std::shared_ptr<const Catalogue> catalogue;
    std::size_t total = 0;
    std::optional<services::LoadRecord> load;
    std::optional<std::chrono::system_clock::time_point> synced_at;
    std::optional<std::string> notice;
  };
  // Runs on the worker, so it captures copies of the store pointer, the filter and the history and
  // never touches the view. With a number it reads that many products from the head of the list,
  // without one it reads them all. Only the whole read takes the store's notice, since the
  // callback of the first page does not show one.
  const auto read = [store = store_, filter = applied_, history = window().history()](std::optional<std::size_t> head) {
    services::KeptCatalogue kept = head ? store->read_head(*head) : store->read();
    auto out = std::make_shared<Kept>();
    out->total = kept.total;
    out->load = kept.load;
    out->synced_at = kept.synced_at;
    // Passing the filter and the history has the matches and marks worked out here on the worker,
    // so that render() can take them ready-made.
    out->catalogue = make_catalogue(std::move(kept.products), &filter, &history);
    if (!head) {
      out->notice = store->take_notice();
    }
    return std::shared_ptr<const Kept>(std::move(out));
  };
  QPointer<ProductsView> self(this);
  // Uses self without checking it: both callers must have made sure that the view is still there.
  const auto show = [self](const Kept& kept, bool preview) {
    if (kept.load) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(kept.load->loaded_at.time_since_epoch()).count();
      const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
      self->kept_stamp_ = QString::fromUtf8("Son yükleme: ") + when.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
      self->load_time_ = when.toString(QStringLiteral("HH:mm"));
      // A refresh needs both the time of the last sync and the approved choice it was made with,
      // as start_load() compares that choice before it asks for changes only. Without a kept time
      // the refresh button stays off.
      if (kept.synced_at) {
        self->synced_at_ = kept.synced_at;
        self->synced_approved_ = kept.load->approved;
      }
    }
    self->showing_kept_ = true;
    self->take_catalogue(kept.catalogue);
    // Must follow take_catalogue(), which sets the preview total back to 0 and enables the filter
    // again; done earlier, both settings would be lost.
    self->kept_preview_total_ = preview ? kept.total : 0;
    // During the preview just one page of products is in memory, so a filter would search that
    // page and pass it off as the whole list.
    self->filter_->setEnabled(!preview);
    self->render();
    self->update_load_buttons();
  };
  const auto failed_read = [self](std::exception_ptr error) {
    if (self) {
      log()->warn("Kayıtlı ürün listesi okunamadı: {}", message_of(error).toStdString());
    }
  };
  // First the first page alone, drawn at once; then the whole list, which
  // takes the page's place unless a load or a link came first.
  const std::size_t changes = list_changes_;
  // The number of rows is read here, on the interface thread, because page_size() looks at a
  // widget.
  window().runner().run([read, head = static_cast<std::size_t>(page_size())]() { return read(head); },
                        [self, show, changes](const std::shared_ptr<const Kept>& kept) {
                          // Also covers the case where the whole list arrived first: its swap has
                          // raised list_changes_, so the single page no longer replaces it.
                          if (!self || self->list_changes_ != changes || kept->catalogue->index.empty()) {
                            return;
                          }
                          show(*kept, kept->total > kept->catalogue->index.size());
                          // Noted after show(), whose take_catalogue() has just raised the count.
                          // The second callback uses it to tell the preview's own swap from a
                          // later one.
                          self->preview_changes_ = self->list_changes_;
                          log()->info("Kayıtlı listenin ilk sayfası gösterildi ({} ürün).", kept->total);
                        },
                        failed_read);
  window().runner().run([read]() { return read(std::nullopt); },
                        [self, show, changes](const std::shared_ptr<const Kept>& kept) {
                          if (!self) {
                            return;
                          }
                          // Handled before the checks below, so the user gets the notice even when
                          // the list itself is dropped.
                          if (kept->notice) {
                            self->window().status().set(qs(*kept->notice), Tone::warning);
                            self->window().write_log(qs(*kept->notice));
                          }
                          // Say the count was 4 when the jobs were queued. If it is still 4,
                          // nothing has been shown; if it is 5 and a preview is up, only the
                          // preview came between, and the whole list may take its place. A link
                          // added after the preview makes it 6 and the kept list is dropped. If
                          // the first page already held the complete list, the preview total is 0,
                          // so the second read is dropped too and nothing is drawn twice.
                          const bool untouched =
                              self->list_changes_ == changes ||
                              (self->kept_preview_total_ > 0 && self->list_changes_ == self->preview_changes_);
                          if (!untouched || kept->catalogue->index.empty()) {
                            return;
                          }
                          show(*kept, false);
                          log()->info("Kayıtlı listeden {} ürün gösterildi.", kept->catalogue->index.size());
                        },
                        failed_read);
}

ProductsView::~ProductsView() = default;

// Builds a list with all that is derived from it: the choices for the filter panel, the set of
// keys and the index. It uses no view state, so workers and result callbacks both call it. Filter
// and history go together: with both given, the first matches and marks are prepared too; with
// either missing, render() works them out itself.
std::shared_ptr<const ProductsView::Catalogue> ProductsView::make_catalogue(std::vector<models::Product> products,
                                                                            const catalog::ProductFilter* filter,
                                                                            const services::History* history) {
  auto catalogue = std::make_shared<Catalogue>();
  // Brands, categories and keys are collected first, because the products are moved into the index
  // below and the vector is not usable as a list after that.
  catalogue->brands = catalog::brands(products);
  catalogue->categories = catalog::categories(products);
  catalogue->keys.reserve(products.size());
  for (const auto& product : products) {
    catalogue->keys.insert(product.key());
  }
  catalogue->index = catalog::CatalogIndex(std::move(products));
  if (filter != nullptr && history != nullptr) {
    // A failed read leaves prepared_posted without a value. render() then ignores the prepared
    // matches, which were made as if nothing had been posted, and reads the history itself, where
    // a second failure is shown to the user.
    try {
      catalogue->prepared_posted = history->posted_keys();
    } catch (const std::exception& error) {
      log()->warn("Paylaşılmış ürünler okunamadı: {}", error.what());
    }
    const std::unordered_set<std::string> none;
    const auto& posted = catalogue->prepared_posted ? *catalogue->prepared_posted : none;
    catalogue->prepared_matches =
        filter->apply(catalogue->index, [&posted](const models::Product& p) { return posted.count(p.key()) > 0; });
    // The filter is stored by value, so render() can see whether the user has applied another one
    // since the job began.
    catalogue->prepared_for = *filter;
  }
  return catalogue;
}

// --- Layout ------------------------------------------------------------------

void ProductsView::build_source_row() {
  auto* row = new QHBoxLayout();
  row->setSpacing(12);

  const auto [left, left_column] = card(this, QStringLiteral("source_catalogue"));
  auto* left_line = new QHBoxLayout();
  left_line->setSpacing(12);
  load_button_ = button(left, "load_products", QString::fromUtf8("Trendyol'dan Ürünleri Yükle"), 210);
  connect(load_button_, &QPushButton::clicked, this, &ProductsView::load_products);
  left_line->addWidget(load_button_);
  refresh_button_ = button(left, "refresh_products", QString::fromUtf8("Yenile"), 90, "secondary");
  refresh_button_->setToolTip(
      QString::fromUtf8("Yalnızca son yüklemeden bu yana değişen ürünleri alır. Trendyol'da silinen ürünler tam "
                        "yüklemede listeden çıkar."));
  // Off until update_load_buttons() finds the time of an earlier complete load to count changes
  // from.
  refresh_button_->setEnabled(false);
  connect(refresh_button_, &QPushButton::clicked, this, &ProductsView::refresh_products);
  left_line->addWidget(refresh_button_);
  cancel_button_ = button(left, "cancel_load", QString::fromUtf8("İptal"), 80, "secondary");
  // Shown by start_load() and hidden again when the last running load has ended.
  cancel_button_->setVisible(false);
  connect(cancel_button_, &QPushButton::clicked, this, &ProductsView::cancel_load);
  left_line->addWidget(cancel_button_);
  approved_only_ = new QCheckBox(QString::fromUtf8("Yalnızca onaylı"), left);
  approved_only_->setObjectName(QStringLiteral("approved_only"));
  approved_only_->setAccessibleName(approved_only_->text());
  approved_only_->setChecked(true);
  left_line->addWidget(approved_only_);
  left_line->addStretch(1);
  left_column->addLayout(left_line);
  source_label_ = hint(left, QString::fromUtf8("Liste boş."), 520);
  source_label_->setObjectName(QStringLiteral("source_label"));
  left_column->addWidget(source_label_);
  left_column->addStretch(1);
  row->addWidget(left, 1);

  const auto [right, right_column] = card(this, QStringLiteral("source_link"));
  auto* right_line = new QHBoxLayout();
  right_line->setSpacing(8);
  auto* link_label = new QLabel(QStringLiteral("Link"), right);
  theme::set_role(link_label, "strong");
  link_label->setFixedWidth(42);
  right_line->addWidget(link_label);
  link_entry_ = new QLineEdit(right);
  link_entry_->setObjectName(QStringLiteral("link_entry"));
  link_entry_->setAccessibleName(QStringLiteral("Link"));
  link_entry_->setPlaceholderText(QStringLiteral("https://www.trendyol.com/…"));
  link_label->setBuddy(link_entry_);
  connect(link_entry_, &QLineEdit::returnPressed, this, &ProductsView::add_from_link);
  right_line->addWidget(link_entry_, 1);
  link_button_ = button(right, "add_from_link", QStringLiteral("Linkten Ekle"), 120);
  connect(link_button_, &QPushButton::clicked, this, &ProductsView::add_from_link);
  right_line->addWidget(link_button_);
  right_column->addLayout(right_line);
  right_column->addWidget(
      hint(right, QString::fromUtf8("Trendyol ürün linki yapıştırıp tek ürün ekleyebilirsiniz; API bilgisi gerekmez."),
           520));
  right_column->addStretch(1);
  row->addWidget(right, 1);

  column()->addLayout(row);
}

void ProductsView::build_bulk_bar() {
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  select_visible_ = button(this, "select_visible", QString::fromUtf8("Görünenleri Seç"), 140, "secondary");
  connect(select_visible_, &QPushButton::clicked, this, &ProductsView::select_visible);
  bar->addWidget(select_visible_);
  clear_selection_ = button(this, "clear_selection", QString::fromUtf8("Seçimi Temizle"), 130, "secondary");
  connect(clear_selection_, &QPushButton::clicked, this, &ProductsView::clear_selection);
  bar->addWidget(clear_selection_);
  bar->addSpacing(6);
  selection_label_ = meta(this, "selection_label");
  // Ignored lets the label shrink below the width of its text, so a long selection message takes
  // the room left over and does not push the buttons apart or widen the window.
  selection_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(selection_label_, 1);
  publish_button_ = button(this, "publish_selected", QString::fromUtf8("Seçilenleri Paylaş"), 190);
  publish_button_->setEnabled(false);
  connect(publish_button_, &QPushButton::clicked, this, &ProductsView::publish_selected);
  bar->addWidget(publish_button_);
  column()->addLayout(bar);
}

void ProductsView::build_list() {
  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  header->addWidget(section_title(this, QString::fromUtf8("Ürünler")));
  header->addStretch(1);
  auto* per_page = new QLabel(QString::fromUtf8("Sayfa başına"), this);
  theme::set_role(per_page, "hint");
  header->addWidget(per_page);
  page_size_menu_ = new QComboBox(this);
  page_size_menu_->setObjectName(QStringLiteral("page_size"));
  page_size_menu_->setAccessibleName(QString::fromUtf8("Sayfa başına"));
  for (int size : PAGE_SIZES) {
    page_size_menu_->addItem(QString::number(size));
  }
  // The menu is filled and set before its signal is connected. Otherwise these lines would already
  // call render(), while the pager buttons and list_ do not exist yet.
  page_size_menu_->setCurrentText(QString::number(DEFAULT_PAGE_SIZE));
  page_size_menu_->setFixedWidth(70);
  per_page->setBuddy(page_size_menu_);
  // Another page size puts other products on the same page number, so paging starts again from the
  // first page.
  connect(page_size_menu_, &QComboBox::currentIndexChanged, this, [this] {
    page_ = 0;
    render();
  });
  header->addWidget(page_size_menu_);
  header->addSpacing(6);
  previous_ = button(this, "previous_page", QString::fromUtf8("◀"), 38, "pager");
  // Named by its text like every button; the words go to the tool tip and
  // the description that screen readers give after the name.
  previous_->setToolTip(QString::fromUtf8("Önceki sayfa"));
  previous_->setAccessibleDescription(QString::fromUtf8("Önceki sayfa"));
  // No range check is needed here or at the next button, as set_page() clamps the number it is
  // given.
  connect(previous_, &QPushButton::clicked, this, [this] { set_page(page_ - 1); });
  header->addWidget(previous_);
  page_label_ = meta(this, "page_label");
  page_label_->setFixedWidth(110);
  page_label_->setAlignment(Qt::AlignCenter);
  header->addWidget(page_label_);
  next_ = button(this, "next_page", QString::fromUtf8("▶"), 38, "pager");
  next_->setToolTip(QString::fromUtf8("Sonraki sayfa"));
  next_->setAccessibleDescription(QString::fromUtf8("Sonraki sayfa"));
  connect(next_, &QPushButton::clicked, this, [this] { set_page(page_ + 1); });
  header->addWidget(next_);
  column()->addLayout(header);

  list_ = new ScrollableFrame(this);
  list_->setObjectName(QStringLiteral("product_list"));
  list_->set_scroll_unit(8);
  // 4 pixels above and below each row, 2 at its sides.
  list_->content_layout()->setContentsMargins(2, 4, 16, 4);
  list_->content_layout()->setSpacing(8);
  // The empty-list message sits at the top with 60 pixels above and below.
  empty_box_ = new QWidget(list_->content());
  auto* empty_layout = new QVBoxLayout(empty_box_);
  empty_layout->setContentsMargins(0, 60, 0, 60);
  empty_label_ = new QLabel(empty_box_);
  empty_label_->setObjectName(QStringLiteral("empty_label"));
  theme::set_tone(empty_label_, Tone::muted);
  empty_label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty_label_->setWordWrap(true);
  empty_label_->setMaximumWidth(640);
  empty_layout->addWidget(empty_label_, 0, Qt::AlignHCenter);
  // The empty-list message is item 0 of the layout and the stretch is the last one. render()
  // counts on this when it inserts rows from position 1 on; the stretch below them keeps a short
  // page at the top.
  list_->content_layout()->addWidget(empty_box_);
  list_->content_layout()->addStretch(1);
  column()->addWidget(list_, 1);
}

// --- Loading ------------------------------------------------------------------

void ProductsView::load_products() {
  start_load(false);
}

// Asks for changes only, but start_load() turns it into a full load if the last sync used another
// approved choice, or if Trendyol turns the date filter down.
void ProductsView::refresh_products() {
  start_load(true);
}

// Returns a copy of the list in which a changed product takes the place of the one with the same
// key, and unknown ones go to the end. Products that came from a link are left out of the lookup
// and so are not replaced. With the list A, B from a link, C and the changes C', B', D the result
// is A, B, C', B', D: C' takes over position 2, while B' and D are appended.
std::vector<models::Product> ProductsView::merge_changes(const std::vector<models::Product>& list,
                                                         const std::vector<models::Product>& changed) {
  // The map holds views of the keys, not copies, so it must not outlive the strings in `list`. If
  // a key occurs twice, emplace keeps the first position.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].source != "link") {
      position.emplace(list[i].key(), i);
    }
  }
  std::vector<models::Product> out = list;
  for (const auto& product : changed) {
    const auto found = position.find(product.key());
    if (found != position.end()) {
      out[found->second] = product;
    } else {
      out.push_back(product);
    }
  }
  return out;
}

// A refresh needs a starting time and must not overlap another load. The load button is left
// alone, so full loads can run side by side; that is why loads_running_ is a count and
// cancel_flags_ holds one flag per load.
void ProductsView::update_load_buttons() {
  refresh_button_->setEnabled(synced_at_.has_value() && loads_running_ == 0);
}

// Starts a load or refresh and returns at once. The settings are checked and copied on the
// interface thread; the first function given to run() then works on the worker, the second takes
// its result into the view, the third reports an exception, and the last one takes back the count
// and the cancel flag set here.
void ProductsView::start_load(bool refresh) {
  const config::Settings& settings = window().settings();
  if (!settings.trendyol_ready()) {
    window().status().set(QString::fromUtf8("Trendyol bilgileri eksik. Ayarlar > Trendyol sekmesini doldurun."),
                          Tone::error);
    window().show_view("settings");
    return;
  }
  // What the job needs, copied here: it never reads the settings itself.
  struct Request {
    std::string seller_id;
    std::string api_key;
    std::string api_secret;
    std::string base_url;
    int page_size;
    std::optional<bool> approved;
    ServiceOrigins origins;
    // A refresh: changes since then; nothing: a full load.
    std::optional<std::chrono::system_clock::time_point> since;
  };
  // An unticked box gives no value rather than false: the load is then not narrowed by approval at
  // all, instead of asking for the unapproved products alone.
  Request request{settings.trendyol_seller_id,
                  settings.secret("trendyol_api_key"),
                  settings.secret("trendyol_api_secret"),
                  settings.trendyol_base_url,
                  settings.trendyol_page_size,
                  approved_only_->isChecked() ? std::optional<bool>(true) : std::nullopt,
                  window().environment().origins,
                  std::nullopt};
  // A refresh asks a little further back than the last load began, so that
  // a clock a few minutes off on either side loses no change; it falls back
  // to a full load where the last one read other lists.
  if (refresh && synced_at_ && synced_approved_ == request.approved) {
    // If the last load began at 12:00, changes since 11:50 are asked for. Products from those ten
    // minutes may come a second time, which does no harm as merge_changes() puts them in their old
    // places.
    request.since = *synced_at_ - REFRESH_OVERLAP;
  }

  // Taken now, so that the outcome is recorded for the credentials this load ran with, even if the
  // settings are edited while it runs.
  const TrendyolCredentials credentials = TrendyolCredentials::of(settings);
  window().status().start(request.since ? QString::fromUtf8("Trendyol'dan değişen ürünler alınıyor…")
                                        : QString::fromUtf8("Trendyol'dan ürünler alınıyor…"));
  ++loads_running_;
  update_load_buttons();
  // Shared by the worker, which polls it, and by cancel_flags_, through which cancel_load() sets
  // it. Shared ownership keeps it alive for a worker that outlasts the view.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  cancel_flags_.push_back(cancel);
  cancel_button_->setVisible(true);
  cancel_button_->setEnabled(true);

  // The worker keeps only the latest count and sends it on when the last one
  // has been shown: however many pages arrive, the interface thread redraws
  // the status at most once per drain of the task runner.
  struct Progress {
    std::mutex mutex;
    trendyol::LoadProgress latest;
    bool pending = false;
    std::chrono::steady_clock::time_point last_sent;
  };
  auto shared = std::make_shared<Progress>();
  QPointer<ProductsView> self(this);
  const bool changes_only = request.since.has_value();
  auto show = window().runner().post([self, shared, changes_only] {
    trendyol::LoadProgress p;
    {
      std::lock_guard lock(shared->mutex);
      p = shared->latest;
      // Cleared while the lock is held, together with copying the count: from here on the worker
      // may post the next report. The drawing below works on the copy and does not hold up the
      // worker.
      shared->pending = false;
    }
    // A report can still be waiting when the last load has ended. Showing it would write over the
    // final message with a text that says the load is going on.
    if (!self || self->loads_running_ == 0) {
      return;
    }
    ++self->progress_deliveries_;
    // With a known total the records read are shown, since that is what the total counts: 400
    // records of 1200 read as 400 / 1200. Without a total, the number of products stands alone.
    const auto received = static_cast<long long>(p.total > 0 ? p.records : p.products);
    QString text = (changes_only ? QString::fromUtf8("Trendyol'dan değişen ürünler alınıyor… ")
                                 : QString::fromUtf8("Trendyol'dan ürünler alınıyor… ")) +
                   qs(trendyol::count_text(received));
    if (p.total > 0) {
      text += QStringLiteral(" / ") + qs(trendyol::count_text(p.total));
    }
    self->window().status().set(text);
  });
  // At most one report per PROGRESS_INTERVAL as well, so their number follows
  // the load's duration and not its page count.
  auto progress = [shared, show](const trendyol::LoadProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(shared->mutex);
      // Stored before the check below, so a count that is not sent is not lost either: the report
      // already waiting, or the next one, shows it. With counts at 0, 50 and 210 ms, the first is
      // sent, the second only stored, and the third sent if the first has been shown by then.
      shared->latest = p;
      if (shared->pending || now - shared->last_sent < PROGRESS_INTERVAL) {
        return;
      }
      shared->pending = true;
      shared->last_sent = now;
    }
    // Called after the lock is released, because the posted function takes the same mutex.
    show();
  };
  struct Loaded {
    trendyol::CatalogueLoad load;
    std::shared_ptr<const Catalogue> catalogue;
    std::shared_ptr<const Catalogue> base;  // a refresh: the list it was merged into
    std::vector<models::Product> changed;   // a refresh: the changed products
    std::chrono::system_clock::time_point started;
    std::string store_failure;  // why the copy in the data folder was not written
  };
  // The job gets the list, filter and history as they are now. Whatever the user changes meanwhile
  // is dealt with when the result arrives: another list through `base`, another filter through
  // prepared_for.
  window().runner().run(
      [request = std::move(request), progress, cancel, wait = retry_wait_, store = store_, base = catalogue_,
       filter = applied_, history = window().history()]() {
        trendyol::TrendyolClient client(request.seller_id, request.api_key, request.api_secret,
                                        {.base_url = request.base_url, .origins = &request.origins});
        // Closes the client on each way out, including an exception from load_catalogue(). It is
        // declared after the client and is therefore destroyed before it.
        struct Closer {
          trendyol::TrendyolClient& client;
          ~Closer() { client.close(); }
        } closer{client};
        auto loaded = std::make_shared<Loaded>();
        // Taken before the first request, not after the last: a product that changes while the
        // pages are being read then falls into the next refresh.
        loaded->started = std::chrono::system_clock::now();
        trendyol::CatalogueQuery query{.approved = request.approved,
                                       .v1_page_size = request.page_size,
                                       .sleep = wait,
                                       .cancelled = [cancel] { return cancel->load(); },
                                       .on_progress = progress,
                                       .changed_since = request.since};
        if (request.since) {
          try {
            loaded->load = client.load_catalogue(query);
          } catch (const trendyol::TrendyolAPIError& error) {
            // A list that does not take the date filter: everything, as a load.
            if (error.status() != 400 && error.status() != 422) {
              throw;
            }
            log()->info("Trendyol değişiklik süzgecini kabul etmedi ({}); bütün liste yükleniyor.", error.what());
            query.changed_since.reset();
            loaded->load = client.load_catalogue(query);
          }
        } else {
          loaded->load = client.load_catalogue(query);
        }
        const bool complete = loaded->load.complete();
        // Goes by what the load says it brought, not by request.since, because the fallback above
        // can turn a refresh into a full load.
        if (loaded->load.changes_only) {
          try {
            // The new sync time is handed over only if the changes arrived completely. After a
            // partial refresh there is none to give, since part of the changes up to then is still
            // missing.
            store->apply_changes(loaded->load.products, complete ? std::optional(loaded->started) : std::nullopt);
          } catch (const std::exception& error) {
            // A store that cannot be written does not fail the job: the products go on to the
            // screen, and the reason travels with them to be shown and logged.
            loaded->store_failure = error.what();
          }
          loaded->base = base;
          loaded->catalogue =
              make_catalogue(merge_changes(base->index.products(), loaded->load.products), &filter, &history);
          // Moved only now, as both the store and the merge above read the products. They are kept
          // so that the result callback can merge them once more if the list has changed.
          loaded->changed = std::move(loaded->load.products);
          loaded->load.products.clear();
          return std::shared_ptr<const Loaded>(std::move(loaded));
        }
        // A load that broke off with nothing in hand is not saved, so it cannot replace a good
        // copy with an empty list. A complete load that is empty is saved, because then the shop's
        // list really is empty.
        if (!loaded->load.products.empty() || complete) {
          // The copy for the next start; the list on screen does not wait for it.
          try {
            store->save_load(loaded->load.products,
                             {.loaded_at = loaded->started, .complete = complete, .approved = request.approved});
          } catch (const std::exception& error) {
            loaded->store_failure = error.what();
          }
        }
        loaded->catalogue = make_catalogue(std::move(loaded->load.products), &filter, &history);
        loaded->load.products.clear();
        return std::shared_ptr<const Loaded>(std::move(loaded));
      },
      [self, credentials, approved = request.approved](const std::shared_ptr<const Loaded>& loaded) {
        if (!self) {
          return;
        }
        const trendyol::CatalogueLoad& load = loaded->load;
        // An end other than failed, such as a load that stopped early, still counts in favour of
        // the credentials.
        self->window().record_trendyol_result(credentials, load.end != trendyol::LoadEnd::failed);
        // After a refresh this is the size of the merged list, not the number of changes. The
        // message and the check for an empty result that use it belong to the full load.
        const auto count = static_cast<long long>(loaded->catalogue->index.size());
        const QString summary = qs(load.summary());
        if (load.complete() && !loaded->store_failure.empty()) {
          // The list is here, but the next start will not find it.
          self->window().status().stop(summary + QLatin1Char(' ') + qs(loaded->store_failure), Tone::warning);
          self->window().write_log(QString::fromUtf8("Trendyol: ") + summary);
        } else if (load.complete()) {
          self->window().status().stop(summary, Tone::success);
          self->window().write_log(
              load.changes_only ? QStringLiteral("Trendyol: ") + summary
                                : QString::fromUtf8("Trendyol: %1 ürün alındı.").arg(qs(trendyol::count_text(count))));
        } else {
          self->window().status().stop(summary, load.end == trendyol::LoadEnd::failed ? Tone::error : Tone::warning);
          self->window().write_log((load.end == trendyol::LoadEnd::failed ? QStringLiteral("HATA: ") : QString()) +
                                   summary);
        }
        if (!loaded->store_failure.empty()) {
          self->window().write_log(qs(loaded->store_failure));
        }
        if (load.changes_only) {
          // An incomplete refresh leaves synced_at_ where it was, so the next one asks for the
          // same stretch of time again. synced_approved_ needs no update, as a refresh runs only
          // when the two choices agree.
          if (load.complete()) {
            self->synced_at_ = loaded->started;
            self->showing_kept_ = false;
            self->load_time_ = QTime::currentTime().toString(QStringLiteral("HH:mm"));
          }
          // Nothing in the list has changed, so it is not swapped or drawn again; only the line
          // that tells its origin and time is renewed.
          if (loaded->changed.empty()) {
            self->update_source_label();
            return;
          }
          // A link added meanwhile: the changes go into the list as it is now.
          std::shared_ptr<const Catalogue> catalogue = loaded->catalogue;
          // The lists are compared by address, which is enough because a catalogue is replaced and
          // never altered. A list merged here carries no prepared matches, and render() filters it
          // itself.
          if (loaded->base != self->catalogue_) {
            catalogue = make_catalogue(merge_changes(self->catalogue_->index.products(), loaded->changed));
          }
          // Unlike a full load, this keeps the page the user is on and the cached pictures, since
          // most of the list is normally the same.
          self->take_catalogue(catalogue);
          self->render();
          return;
        }
        if (count == 0 && !load.complete()) {
          return;  // nothing arrived: the list stays as it was
        }
        if (load.complete()) {
          self->synced_at_ = loaded->started;
          self->synced_approved_ = approved;
        } else {
          // The products that did arrive still replace the list below. Without a sync time the
          // refresh button goes off, because a refresh from here would bring the latest changes
          // but not the products this load missed.
          self->synced_at_.reset();  // only a full load can complete the list
        }
        self->load_time_ = QTime::currentTime().toString(QStringLiteral("HH:mm"));
        self->showing_kept_ = false;
        self->replace_catalogue(loaded->catalogue);
      },
      [self, credentials](std::exception_ptr error) {
        if (self) {
          // The exception path counts against the credentials as well. message_of() redacts the
          // text before failed() shows and logs it.
          self->window().record_trendyol_result(credentials, false);
          self->failed(message_of(error));
        }
      },
      [self, cancel] {
        if (self) {
          --self->loads_running_;
          // Removes the flag of this load alone, found by its address, so other loads that are
          // still running can be cancelled.
          std::erase(self->cancel_flags_, cancel);
          if (self->loads_running_ == 0) {
            self->cancel_button_->setVisible(false);
          }
          self->update_load_buttons();
        }
      });
}

// Asks all running loads to stop; each ends when its worker next polls its flag, not at once. The
// button goes off to show that the click was taken, and start_load() enables it again for the next
// load.
void ProductsView::cancel_load() {
  for (const auto& flag : cancel_flags_) {
    *flag = true;
  }
  cancel_button_->setEnabled(false);
  if (loads_running_ > 0) {
    window().status().set(QString::fromUtf8("Yükleme iptal ediliyor…"));
  }
}

// Reads one product from its page and puts it at the head of the list, with no need for API
// details in the settings. The composer is opened with it straight away.
void ProductsView::add_from_link() {
  const QString url = link_entry_->text().trimmed();
  if (url.isEmpty()) {
    return;
  }
  window().status().start(QString::fromUtf8("Ürün linki okunuyor…"));
  const trendyol::FetchOptions options{.download = window().environment().page_download,
                                       .image_cdn = window().environment().origins.image_cdn};
  // The new list is made on the worker from the list as it is now; if the
  // list changes before the product arrives, it is made again from the new one.
  struct Added {
    models::Product product;
    std::shared_ptr<const Catalogue> base;
    std::shared_ptr<const Catalogue> catalogue;
  };
  QPointer<ProductsView> self(this);
  window().runner().run(
      [url = url.toStdString(), options, base = catalogue_, store = store_]() {
        models::Product product = trendyol::fetch_product_from_url(url, options);
        try {
          // A product that could not be stored is still added to the list on screen; the failure
          // is only logged.
          store->add_linked(product);
        } catch (const std::exception& error) {
          log()->warn("Linkten eklenen ürün kaydedilemedi: {}", error.what());
        }
        std::vector<models::Product> products;
        products.reserve(base->index.size() + 1);
        products.push_back(product);
        products.insert(products.end(), base->index.products().begin(), base->index.products().end());
        // Built without filter and history, so the render() that follows reads the marks and
        // filters the list itself.
        return std::make_shared<const Added>(Added{product, base, make_catalogue(std::move(products))});
      },
      [self](const std::shared_ptr<const Added>& added) {
        if (!self) {
          return;
        }
        std::shared_ptr<const Catalogue> catalogue = added->catalogue;
        // Another list came in while the page was being read. Using the one made by the worker
        // would throw that newer list away, so the product is put in front of the current one
        // instead.
        if (added->base != self->catalogue_) {
          std::vector<models::Product> products{added->product};
          const auto& current = self->catalogue_->index.products();
          products.insert(products.end(), current.begin(), current.end());
          catalogue = make_catalogue(std::move(products));
        }
        self->take_catalogue(catalogue);
        self->link_entry_->clear();
        self->window().status().stop(QString::fromUtf8("Eklendi: ") + truncate(qs(added->product.title), 60),
                                     Tone::success);
        self->render();
        self->window().open_composer(added->product);
      },
      [self](std::exception_ptr error) {
        if (self) {
          self->failed(message_of(error));
        }
      });
}

void ProductsView::replace_products(std::vector<models::Product> products) {
  replace_catalogue(make_catalogue(std::move(products)));
}

// For a list that replaces the old one as a whole: the pictures are dropped and paging starts at
// the first page. Merged changes and linked products go through take_catalogue() and render()
// directly and keep both.
void ProductsView::replace_catalogue(std::shared_ptr<const Catalogue> catalogue) {
  take_catalogue(std::move(catalogue));
  thumbnails_->clear();
  page_ = 0;
  render();
}

// Shows and logs the message as it is given, so it has to be redacted beforehand, as message_of()
// does.
void ProductsView::failed(const QString& message) {
  window().status().stop(message, Tone::error);
  window().write_log(QStringLiteral("HATA: ") + message);
}

// The one place where catalogue_ is replaced after construction. It brings the state that hangs on
// the list up to date but draws nothing: matched_ still holds positions in the old list
// afterwards, so the caller must call render() before those are used again.
void ProductsView::take_catalogue(std::shared_ptr<const Catalogue> catalogue) {
  // The old list may hold tens of thousands of products: it is freed on a
  // thread of its own rather than on the interface thread.
  std::thread([old = std::exchange(catalogue_, std::move(catalogue))]() mutable { old.reset(); }).detach();
  ++list_changes_;
  // Good for one render() only. Later ones have to look at the history again, as something may
  // have been posted since.
  use_prepared_ = true;
  kept_preview_total_ = 0;
  filter_->setEnabled(true);
  refresh_choices();
}

void ProductsView::refresh_choices() {
  filter_->refresh_choices(catalogue_->brands, catalogue_->categories);
}

const std::vector<models::Product>& ProductsView::products() const {
  return catalogue_->index.products();
}

// --- Filter ---------------------------------------------------------------------

void ProductsView::toggle_filters() {
  filter_->toggle();
}

catalog::ProductFilter ProductsView::current_filter() const {
  return filter_->current_filter();
}

// applied_ is a copy of what the panel's controls say at this moment. The list, the header and new
// jobs go by this copy, so edits in the panel have no effect before this is called.
void ProductsView::apply_filters() {
  applied_ = filter_->current_filter();
  page_ = 0;
  render();
}

void ProductsView::clear_filters() {
  filter_->reset_controls();
  apply_filters();
}

QString ProductsView::applied_summary() const {
  return ui::applied_summary(applied_);
}

// --- Selection --------------------------------------------------------------------

void ProductsView::select_visible() {
  // Takes the matches on all pages, not just the rows on screen: with 120 matches and 20 per page,
  // 120 products are added. Whatever was selected before stays selected.
  const auto& products = catalogue_->index.products();
  for (std::size_t position : matched_) {
    selected_.insert(products[position].key());
  }
  render();
}

void ProductsView::clear_selection() {
  selected_.clear();
  render();
}

// Goes through the list rather than the set, so a batch follows the order of the list. A key can
// stand there twice, for instance from a link and from a load; the first product with it is taken
// and the others are skipped.
std::vector<models::Product> ProductsView::selected_products() const {
  std::vector<models::Product> out;
  std::unordered_set<std::string> taken;
  for (const auto& product : catalogue_->index.products()) {
    const std::string& key = product.key();
    if (selected_.count(key) > 0 && taken.insert(key).second) {
      out.push_back(product);
    }
  }
  return out;
}

void ProductsView::publish_selected() {
  std::vector<models::Product> products = selected_products();
  if (products.empty()) {
    return;
  }
  // Checked before the batch is opened. The selection is left as it is, so the user can fill in
  // the settings, come back and go on.
  if (!window().settings().instagram_ready()) {
    window().status().set(QString::fromUtf8("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."), Tone::error);
    window().show_view("settings");
    return;
  }
  window().open_batch(products);
}

// Answers from posted_, the marks of the last good read, and not from the history itself. render()
// must therefore renew posted_ before it filters by it.
bool ProductsView::is_posted(const models::Product& product) const {
  return posted_.count(product.key()) > 0;
}

void ProductsView::refresh_selection_bar() {
  // A selected product may have gone from the list with a new load. Its key is dropped here,
  // before counting, so the number on the button agrees with what publish_selected() will find.
  // Products hidden by the filter are still in `keys` and stay selected.
  std::erase_if(selected_, [this](const std::string& key) { return catalogue_->keys.count(key) == 0; });
  const auto selected = static_cast<int>(selected_.size());
  if (selected == 0) {
    publish_button_->setText(QString::fromUtf8("Seçilenleri Paylaş"));
    publish_button_->setAccessibleName(publish_button_->text());
    publish_button_->setEnabled(false);
    selection_label_->setText(QString::fromUtf8("Toplu paylaşım için ürün seçin."));
    return;
  }
  publish_button_->setText(QString::fromUtf8("Seçilenleri Paylaş (%1)").arg(selected));
  publish_button_->setAccessibleName(publish_button_->text());
  publish_button_->setEnabled(true);
  const auto posted = std::count_if(selected_.begin(), selected_.end(),
                                    [this](const std::string& key) { return posted_.count(key) > 0; });
  QString text = QString::fromUtf8("%1 ürün seçili").arg(selected);
  if (posted > 0) {
    text += QString::fromUtf8("  •  %1 tanesi daha önce paylaşılmış").arg(posted);
  }
  selection_label_->setText(text);
}

// --- Paging and drawing -------------------------------------------------------------

int ProductsView::page_size() const {
  bool ok = false;
  const int size = page_size_menu_->currentText().toInt(&ok);
  // Never less than 1, because page_count() and update_header() divide by it.
  return ok ? std::max(1, size) : DEFAULT_PAGE_SIZE;
}

int ProductsView::page_count() const {
  const auto size = static_cast<std::size_t>(page_size());
  // Rounds up: 45 matches at 20 a page give (45 + 19) / 20 = 3 pages. No matches still give one
  // page, so that clamping to 0 .. page_count() - 1 has a valid range.
  return std::max(1, static_cast<int>((matched_.size() + size - 1) / size));
}

void ProductsView::set_page(int page) {
  page_ = std::clamp(page, 0, page_count() - 1);
  render();
}

// Describes the page as render() last drew it; matched_, first_visible_ and visible_count_ belong
// together and are set there.
std::vector<models::Product> ProductsView::visible_products() const {
  std::vector<models::Product> out;
  for (std::size_t i = 0; i < visible_count_; ++i) {
    out.push_back(catalogue_->index[matched_[first_visible_ + i]]);
  }
  return out;
}

void ProductsView::update_source_label() {
  const std::size_t count = kept_preview_total_ > 0 ? kept_preview_total_ : catalogue_->index.size();
  if (count == 0) {
    source_label_->setText(QString::fromUtf8("Liste boş."));
    return;
  }
  // The hint names the refresh button only when there is a sync time, for without one that button
  // is disabled and only a full load can help.
  if (showing_kept_) {
    source_label_->setText(QString::fromUtf8("%1 ürün kayıtlı listeden gösteriliyor%2. %3")
                               .arg(qs(trendyol::count_text(static_cast<long long>(count))))
                               .arg(kept_stamp_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(kept_stamp_))
                               .arg(synced_at_ ? QString::fromUtf8("Değişenleri almak için “Yenile”ye, bütün liste "
                                                                   "için “Trendyol'dan Ürünleri Yükle”ye basın.")
                                               : QString::fromUtf8("Güncel liste için “Trendyol'dan Ürünleri "
                                                                   "Yükle”ye basın.")));
    return;
  }
  const QString stamp = load_time_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(load_time_);
  source_label_->setText(
      QString::fromUtf8("%1 ürün yüklendi%2. Filtreler bu liste üzerinde çalışır; Trendyol'a yeniden gidilmez.")
          .arg(count)
          .arg(stamp));
}

void ProductsView::update_header() {
  // The first page of the kept list stands for the whole of it until that
  // has been read.
  const std::size_t total = kept_preview_total_ > 0 ? kept_preview_total_ : catalogue_->index.size();
  const std::size_t matched = kept_preview_total_ > 0 ? kept_preview_total_ : matched_.size();
  const auto size = static_cast<std::size_t>(page_size());
  // Counted from the preview total where there is one: 500 kept products at 20 a page read as 25
  // pages, although only the first is in memory.
  const int pages = std::max(1, static_cast<int>((matched + size - 1) / size));
  filter_->set_count(total == 0 ? QString() : QString::fromUtf8("%1 / %2 ürün").arg(matched).arg(total));
  filter_->show_applied(applied_);
  if (matched_.empty()) {
    page_label_->setText(QString::fromUtf8("—"));
  } else {
    page_label_->setText(QStringLiteral("Sayfa %1 / %2").arg(page_ + 1).arg(pages));
  }
  previous_->setEnabled(page_ > 0);
  // page_count() goes by matched_, which during a preview holds no more than the one page at hand,
  // so this button stays off until the whole list is there.
  next_->setEnabled(!matched_.empty() && page_ < page_count() - 1);
}

// Brings the whole screen in line with the current state; whatever changes the list, filter or
// page ends here. The steps build on each other: the marks come before the filter that may ask for
// them, the matches before the page is clamped, and the page before the header and rows are
// filled.
void ProductsView::render() {
  // A new list from a job comes with its first matches and marks.
  const bool prepared = std::exchange(use_prepared_, false) && catalogue_->prepared_for == applied_ &&
                        catalogue_->prepared_posted.has_value();
  try {
    posted_ = prepared ? *catalogue_->prepared_posted : window().history().posted_keys();
    history_warning_->hide();
  } catch (const std::exception& error) {
    // The marks of the last good read stay and the list still works, but the
    // seller is told that they may be out of date.
    log()->warn("Paylaşılmış ürünler okunamadı: {}", error.what());
    history_warning_->setText(
        QString::fromUtf8("⚠ Paylaşım geçmişi okunamadı; “paylaşıldı” işaretleri güncel olmayabilir. %1")
            .arg(QString::fromUtf8(error.what())));
    history_warning_->show();
  }
  update_source_label();
  matched_ = prepared ? catalogue_->prepared_matches
                      : applied_.apply(catalogue_->index, [this](const models::Product& p) { return is_posted(p); });
  // The list or the filter may have left fewer pages than before. On page 5 of what are now 3
  // pages, the user lands on the last one.
  page_ = std::clamp(page_, 0, page_count() - 1);
  const auto size = static_cast<std::size_t>(page_size());
  first_visible_ = static_cast<std::size_t>(page_) * size;
  // The inner min keeps the unsigned subtraction from going below zero. With 45 matches, 20 a page
  // and the third page, first_visible_ is 40 and 45 - 40 leaves 5 rows.
  visible_count_ = std::min(size, matched_.size() - std::min(matched_.size(), first_visible_));
  update_header();
  refresh_selection_bar();

  if (visible_count_ == 0) {
    // The rows are hidden, not deleted, and serve the next page that has products.
    for (ProductRow* row : rows_) {
      row->hide();
    }
    empty_label_->setText(catalogue_->index.empty() ? EMPTY_CATALOGUE : NOTHING_MATCHES);
    empty_box_->show();
    return;
  }
  empty_box_->hide();
  // The pool only grows, up to the largest page shown so far. The callbacks get the key or product
  // from the row when they are called, so they stay right when the row is refilled with another
  // product.
  while (rows_.size() < visible_count_) {
    auto* row = new ProductRow(list_->content(),
                               {.toggled =
                                    [this](const std::string& key, bool on) {
                                      if (on) {
                                        selected_.insert(key);
                                      } else {
                                        selected_.erase(key);
                                      }
                                      // A tick changes only the selection and the bar. The row
                                      // already shows its new state, so the list is not drawn
                                      // again.
                                      refresh_selection_bar();
                                    },
                                .open = [this](const models::Product& product) { window().open_composer(product); }});
    row->setObjectName(QStringLiteral("product_row_%1").arg(rows_.size()));
    // After the empty-list message and the rows before it.
    list_->content_layout()->insertWidget(static_cast<int>(rows_.size()) + 1, row);
    rows_.push_back(row);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i < visible_count_) {
      fill_row(rows_[i], catalogue_->index[matched_[first_visible_ + i]]);
      rows_[i]->show();
    } else {
      // Left over from a fuller page; hidden until a later page needs it.
      rows_[i]->hide();
    }
  }
}

// Puts a product into a pooled row that may still show another one. Each path sets the picture
// area too, or the cover of the previous product would stay.
void ProductsView::fill_row(ProductRow* row, const models::Product& product) {
  const std::string& key = product.key();
  row->show_product(product, selected_.count(key) > 0, is_posted(product));
  if (product.images.empty()) {
    row->set_no_picture();
    return;
  }
  const std::string& source = product.images.front();
  if (const auto picture = thumbnails_->cached(source)) {
    row->set_picture(*picture);
    return;
  }
  row->set_waiting();
  // The row may show another product by the time the picture arrives.
  thumbnails_->request(source, [row = QPointer<ProductRow>(row), key](const QPixmap& picture) {
    if (row && row->product() && row->product()->key() == key) {
      row->set_picture(picture);
    }
  });
}

}  // namespace vtrv::ui

/*
 * Shows the stored publish attempts one page at a time, with a toolbar above the rows and a pager
 * below. Toolbar and pager act through refresh(), which reads the count, clamps the page, reads
 * its records and fills the pooled rows from them, so labels and rows describe the same read. Rows
 * reach their record through an index into the pool, both for their buttons and for a double
 * click. The constructor has to build toolbar, list and pager before the first refresh, which uses
 * widgets of all three.
 */
#include "app/ui/history_view.hpp"

#include "app/instagram/base.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/history_detail.hpp"
#include "app/ui/publishing_parts.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/utils.hpp"
#include "app/ui/widgets.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vtrv::ui {
namespace {

// Dynamic property with a row's index in bundles_: make_bundle() writes it, eventFilter() reads
// it.
const char* const BUNDLE_PROPERTY = "history_bundle";

auto log() {
  return logging::get_logger("ui.history");
}

}  // namespace

QString history_backend_label(std::string_view backend) {
  if (backend == "graph") {
    return QStringLiteral("Graph API");
  }
  if (backend == "private") {
    return QString::fromUtf8(instagram::PRIVATE_BACKEND_NAME);
  }
  return qstr(backend);
}

// The error is trimmed before the test, so a text of spaces alone counts as missing too.
services::Explanation record_explanation(const services::HistoryRow& row) {
  if (row.status != "ok" && qstr(row.error).trimmed().isEmpty()) {
    return {.summary = "Paylaşım başarısız oldu; hata mesajı kaydedilmemiş.",
            .cause = "",
            .action =
                "Ürünü yeniden paylaşmayı deneyin. Sorun sürerse uygulama günlüğüne bakın (Ayarlar > Genel > "
                "Veri klasörü).",
            .severity = std::string(services::ERROR)};
  }
  return services::explain(row.error);
}

// A Feed post with 3 images through "graph" reads as its time, "3 görsel" and "Graph API"; a Story
// has "Hikâye" after the time. A blank part is left out, or two separators would meet.
QString history_detail_line(const services::HistoryRow& row) {
  QStringList parts;
  // Feed posts are the rule; a Story is named.
  const QString kind = row.is_story() ? QString::fromUtf8("Hikâye") : QString();
  for (const QString& part : {qstr(row.local_time()), kind, QString::fromUtf8("%1 görsel").arg(row.image_count),
                              history_backend_label(row.backend)}) {
    if (!part.trimmed().isEmpty()) {
      parts << part;
    }
  }
  if (row.status != "ok") {
    parts << qstr(record_explanation(row).summary);
  }
  return truncate(parts.join(QString::fromUtf8(" • ")), 160);
}

HistoryView::HistoryView(QWidget* parent, AppWindow& window) : Screen(parent, window, QStringLiteral("history_view")) {
  auto* toolbar = new QHBoxLayout();
  toolbar->setSpacing(8);
  QLabel* title =
      make_label(this, QString::fromUtf8("Paylaşım Geçmişi"), QStringLiteral("history_title"), Tone::normal, "title");
  toolbar->addWidget(title);
  toolbar->addStretch(1);
  refresh_ = make_button(this, QString::fromUtf8("Yenile"), {.name = QStringLiteral("history_refresh"), .width = 90});
  // clicked carries a bool. The lambda drops it, so keep_page takes its default and the button
  // returns to the first page.
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
  toolbar->addWidget(refresh_);
  clear_ = make_button(this, QString::fromUtf8("Geçmişi Temizle"),
                       {.name = QStringLiteral("history_clear"), .width = 140, .outlined = true});
  connect(clear_, &QPushButton::clicked, this, &HistoryView::clear);
  toolbar->addWidget(clear_);
  column()->addLayout(toolbar);

  list_ = new ScrollableFrame(this);
  list_->setObjectName(QStringLiteral("history_list"));
  QVBoxLayout* rows = list_->content_layout();
  rows->setSpacing(6);
  empty_ = make_label(list_->content(), QString::fromUtf8("Henüz paylaşım yapılmadı."), QStringLiteral("history_empty"),
                      Tone::muted);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setContentsMargins(0, 60, 0, 60);
  rows->addWidget(empty_);
  rows->addStretch(1);
  column()->addWidget(list_, 1);

  build_pager();
  refresh();
}

void HistoryView::build_pager() {
  auto* pager = new QHBoxLayout();
  pager->setSpacing(8);
  count_ = make_label(this, QString(), QStringLiteral("history_count"), Tone::muted);
  pager->addWidget(count_);
  pager->addStretch(1);
  auto* per_page =
      make_label(this, QString::fromUtf8("Sayfa başına"), QStringLiteral("history_per_page"), Tone::muted, "small");
  pager->addWidget(per_page);
  page_size_ = new QComboBox(this);
  page_size_->setObjectName(QStringLiteral("history_page_size"));
  page_size_->setAccessibleName(per_page->text());
  page_size_->setFixedWidth(70);
  // Filled and preselected before the signal is connected. Adding the first item already changes
  // the current text, and go_to_page() would then reach update_labels() while page_label_ and
  // next_ are still null.
  for (int size : PAGE_SIZES) {
    page_size_->addItem(QString::number(size));
  }
  page_size_->setCurrentText(QString::number(DEFAULT_PAGE_SIZE));
  per_page->setBuddy(page_size_);
  // A page number means other records under another size: page 2 starts at record 40 with 20 per
  // page, at record 60 with 30. So a new size starts again at page 0.
  connect(page_size_, &QComboBox::currentTextChanged, this, [this] { go_to_page(0); });
  pager->addWidget(page_size_);
  pager->addSpacing(8);
  previous_ = make_button(this, QString::fromUtf8("◀"),
                          {.name = QStringLiteral("history_previous"),
                           .width = 38,
                           .outlined = true,
                           .purpose = QString::fromUtf8("Önceki sayfa")});
  connect(previous_, &QPushButton::clicked, this, [this] { go_to_page(page_ - 1); });
  pager->addWidget(previous_);
  page_label_ = make_label(this, QString(), QStringLiteral("history_page"), Tone::muted);
  page_label_->setFixedWidth(110);
  page_label_->setAlignment(Qt::AlignCenter);
  pager->addWidget(page_label_);
  next_ = make_button(this, QString::fromUtf8("▶"),
                      {.name = QStringLiteral("history_next"),
                       .width = 38,
                       .outlined = true,
                       .purpose = QString::fromUtf8("Sonraki sayfa")});
  connect(next_, &QPushButton::clicked, this, [this] { go_to_page(page_ + 1); });
  pager->addWidget(next_);
  column()->addLayout(pager);
}

int HistoryView::page_size() const {
  bool ok = false;
  const int size = page_size_->currentText().toInt(&ok);
  return ok ? std::max(1, size) : DEFAULT_PAGE_SIZE;
}

// Rounds up: 41 records at 20 per page give (41 + 19) / 20 = 3, and 40 give 2. No records give 0,
// which max() makes 1, so the clamp in refresh() keeps a valid upper bound of 0.
int HistoryView::page_count() const {
  const std::int64_t size = page_size();
  return static_cast<int>(std::max<std::int64_t>(1, (total_ + size - 1) / size));
}

// The page is stored unchecked; refresh(true) clamps it against a fresh count.
void HistoryView::go_to_page(int page) {
  page_ = page;
  refresh(true);
}

void HistoryView::refresh(bool keep_page) {
  const services::History& history = window().history();
  try {
    // The count comes first because the clamp depends on it, and the read comes last because its
    // offset depends on the clamped page.
    total_ = history.count();
    if (!keep_page) {
      page_ = 0;
    }
    // Records may have gone since the last read: on page 2 with 41 records at 20, a count that is
    // now 40 leaves pages 0 and 1, so page_ becomes 1.
    page_ = std::clamp(page_, 0, page_count() - 1);
    // The first argument is the offset of the page's first record, 40 for page 2 at 20 per page.
    // The cast widens before the multiplication, so a large page number can't overflow int.
    records_ = history.page(static_cast<std::int64_t>(page_) * page_size(), page_size());
    read_error_.clear();
  } catch (const std::exception& e) {
    // Shown in place of the list, never as an empty history: the seller must
    // not take an unreadable history for one without posts.
    log()->warn("Geçmiş okunamadı: {}", e.what());
    // count() may have succeeded before page() threw, so everything is reset together. The label
    // then shows "—" and both page buttons go off.
    total_ = 0;
    page_ = 0;
    records_.clear();
    read_error_ = QString::fromUtf8("Paylaşım geçmişi okunamadı. ") + qstr(e.what());
    window().status().set(read_error_, Tone::error);
  }
  update_labels();

  // Hidden while refilled, so the list lays itself out once.
  list_->content()->setUpdatesEnabled(false);
  if (read_error_.isEmpty()) {
    empty_->setText(QString::fromUtf8("Henüz paylaşım yapılmadı."));
    theme::set_tone(empty_, Tone::muted);
  } else {
    empty_->setText(read_error_);
    theme::set_tone(empty_, Tone::error);
  }
  empty_->setVisible(records_.empty());
  // The pool only grows: going from a full page of 30 to one of 10 keeps 30 rows and hides 20.
  while (bundles_.size() < records_.size()) {
    make_bundle();
  }
  for (std::size_t i = 0; i < bundles_.size(); ++i) {
    if (i < records_.size()) {
      fill(bundles_[i], records_[i]);
      bundles_[i].frame->show();
    } else {
      bundles_[i].frame->hide();
    }
  }
  list_->content()->setUpdatesEnabled(true);
  list_->verticalScrollBar()->setValue(0);
}

// page_ counts from 0, the label from 1. With 41 records at 20, page_ 1 reads "Sayfa 2 / 3" with
// both buttons on; at page_ 2 the test 3 < 3 fails and the next button goes off.
void HistoryView::update_labels() {
  count_->setText(total_ == 0 ? QString() : QString::fromUtf8("%1 kayıt").arg(total_));
  page_label_->setText(total_ == 0 ? QString::fromUtf8("—")
                                   : QString::fromUtf8("Sayfa %1 / %2").arg(page_ + 1).arg(page_count()));
  previous_->setEnabled(page_ > 0);
  next_->setEnabled(page_ + 1 < page_count());
}

// Appends one blank row to the pool. The returned reference holds only until the next call, since
// push_back may move the vector's elements.
HistoryView::Bundle& HistoryView::make_bundle() {
  const auto index = static_cast<int>(bundles_.size());
  QWidget* content = list_->content();
  Bundle bundle;
  bundle.frame = new QFrame(content);
  bundle.frame->setObjectName(QStringLiteral("history_row_%1").arg(index + 1));
  theme::set_role(bundle.frame, "card");
  auto* grid = new QGridLayout(bundle.frame);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  bundle.mark = make_label(bundle.frame, QString(), QStringLiteral("mark"), Tone::normal, "mark");
  bundle.mark->setFixedWidth(28);
  grid->addWidget(bundle.mark, 0, 0, 2, 1);
  bundle.title = make_label(bundle.frame, QString(), QStringLiteral("title"), Tone::normal, "row_title");
  grid->addWidget(bundle.title, 0, 1);
  bundle.detail = make_label(bundle.frame, QString(), QStringLiteral("detail"), Tone::muted, "small");
  grid->addWidget(bundle.detail, 1, 1);
  grid->setColumnStretch(1, 1);
  bundle.details = make_button(bundle.frame, QString::fromUtf8("Detay"),
                               {.name = QStringLiteral("details"), .width = 80, .outlined = true});
  // Captures the index, not a pointer or the record: the vector may move when it grows, and a
  // refill changes the record. The lookup at the click gives the record the row shows then.
  connect(bundle.details, &QPushButton::clicked, this,
          [this, index] { open_detail(bundles_[static_cast<std::size_t>(index)].record); });
  grid->addWidget(bundle.details, 0, 2, 2, 1);
  // The button's column keeps its width when a record has no link, so the
  // "Detay" buttons stay in one line.
  auto* open_slot = new QWidget(bundle.frame);
  open_slot->setFixedWidth(70);
  auto* slot_layout = new QHBoxLayout(open_slot);
  slot_layout->setContentsMargins(0, 0, 0, 0);
  bundle.open =
      make_button(open_slot, QString::fromUtf8("Aç"), {.name = QStringLiteral("open"), .width = 70, .outlined = true});
  connect(bundle.open, &QPushButton::clicked, this, [this, index] {
    open_url(qstr(bundles_[static_cast<std::size_t>(index)].record.permalink), window().environment().opener);
  });
  slot_layout->addWidget(bundle.open);
  grid->addWidget(open_slot, 0, 3, 2, 1);
  for (QWidget* widget : {static_cast<QWidget*>(bundle.frame), static_cast<QWidget*>(bundle.mark),
                          static_cast<QWidget*>(bundle.title), static_cast<QWidget*>(bundle.detail)}) {
    widget->setProperty(BUNDLE_PROPERTY, index);
    widget->installEventFilter(this);
  }
  // After the empty text and the rows made before, ahead of the stretch.
  list_->content_layout()->insertWidget(index + 1, bundle.frame);
  // Rows are made after the pager; in the Tab order they stand before it.
  QWidget* before = bundles_.empty() ? static_cast<QWidget*>(clear_) : bundles_.back().open;
  // Puts the row between the stop before it and page_size_. With two rows the order is clear_,
  // details and open of the first, details and open of the second, page_size_.
  setTabOrder(before, bundle.details);
  setTabOrder(bundle.details, bundle.open);
  setTabOrder(bundle.open, page_size_);
  // Added last: until here bundles_.back() is the row before, which the Tab order needs.
  bundles_.push_back(bundle);
  return bundles_.back();
}

// Sets each part that depends on the record, since a reused row still shows its former one. The
// copy in bundle.record serves the row's buttons and the double click.
void HistoryView::fill(Bundle& bundle, const services::HistoryRow& record) {
  bundle.record = record;
  const bool ok = record.status == "ok";
  bundle.mark->setText(ok ? QString::fromUtf8("✔") : QString::fromUtf8("✖"));
  theme::set_tone(bundle.mark, ok ? Tone::success : Tone::error);
  const QString title = truncate(qstr(record.title), 90);
  bundle.title->setText(title.isEmpty() ? QString::fromUtf8("(isimsiz)") : title);
  bundle.detail->setText(history_detail_line(record));
  theme::set_tone(bundle.detail, ok ? Tone::muted : Tone::error);
  bundle.open->setVisible(!record.permalink.empty());
  bundle.open->setToolTip(qstr(record.permalink));
}

// A widget without the property yields an invalid QVariant, which would convert to index 0, so
// validity is tested before the range.
bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    const QVariant index = watched->property(BUNDLE_PROPERTY);
    if (index.isValid() && index.toInt() >= 0 && static_cast<std::size_t>(index.toInt()) < bundles_.size()) {
      open_detail(bundles_[static_cast<std::size_t>(index.toInt())].record);
      // Taken here, so that a double click on a label does not go on to the frame, whose filter
      // would open a second window.
      return true;
    }
  }
  return Screen::eventFilter(watched, event);
}

HistoryDetail* HistoryView::last_detail() const {
  return last_detail_.data();
}

// Does not block, so several windows may be open while last_detail_ follows the newest.
// HistoryDetail holds its own copy of the row, so refilling the list leaves an open window as it
// was.
HistoryDetail* HistoryView::open_detail(const services::HistoryRow& row) {
  auto* detail = new HistoryDetail(this, row, window().environment().opener);
  last_detail_ = detail;
  detail->show();
  detail->raise();
  detail->activateWindow();
  return detail;
}

void HistoryView::clear() {
  if (!window().prompter().ask_yes_no(
          this, QString::fromUtf8("Geçmişi temizle"),
          QString::fromUtf8(
              "Tüm paylaşım geçmişi silinecek. Instagram'daki gönderiler silinmez.\n\nDevam edilsin mi?"))) {
    return;
  }
  try {
    window().history().clear();
  } catch (const std::exception& e) {
    window().status().set(qstr(e.what()), Tone::error);
  }
  // Runs after a failed deletion too, so the list shows what is really stored.
  refresh();
}

}  // namespace vtrv::ui

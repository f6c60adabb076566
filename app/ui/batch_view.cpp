/*
 * Runs a queue of products as one batch of Instagram posts and shows its progress row by row.
 * Products arrive through load_products; start checks that a run makes sense, reads the account's
 * quota on a job when the back-end is "graph", and confirm_and_run asks the seller before
 * launching the publishing job. The job works on copies and talks back through callbacks that
 * update the status map, the visible rows and the status bar. Two flags guard the queue: starting_
 * while the quota is read, running_ while the job lives. The window asks request_shutdown before
 * it closes.
 */
#include "app/ui/batch_view.hpp"

#include "app/instagram/base.hpp"
#include "app/services/errors.hpp"
#include "app/services/publisher.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/publishing_parts.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/settings_controls.hpp"
#include "app/ui/utils.hpp"
#include "app/ui/widgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace vtrv::ui {
namespace {

namespace state = services::batch_state;

// These labels are also the values the kind switch reports: kind() compares the chosen text with
// STORY_CHOICE, so the switch must be built from the same constants.
const char* const FEED_CHOICE = "Akış gönderisi";
const char* const STORY_CHOICE = "Hikâye";

Tone status_tone(std::string_view status) {
  if (status == state::OK) return Tone::success;
  if (status == state::ERROR) return Tone::error;
  if (status == state::SKIPPED) return Tone::warning;
  if (status == state::RUNNING) return Tone::accent;
  return Tone::muted;  // pending, cancelled and anything else
}

}  // namespace

// Estimates 20 seconds per post plus one wait between neighbouring posts, so n posts have n - 1
// waits. Five posts with a 60 second wait give 100 + 240 = 340 seconds, shown as "~5 dk 40 sn";
// three posts with 30 seconds give exactly 120, shown as "~2 dk". Negative input counts as zero,
// and the wait is widened before the multiplication so a long queue cannot overflow an int.
QString duration_text(int posts, int wait_seconds) {
  const long long total =
      20LL * std::max(0, posts) + static_cast<long long>(std::max(0, wait_seconds)) * std::max(0, posts - 1);
  const long long minutes = total / 60;
  const long long seconds = total % 60;
  if (minutes != 0 && seconds != 0) {
    return QString::fromUtf8("~%1 dk %2 sn").arg(minutes).arg(seconds);
  }
  if (minutes != 0) {
    return QString::fromUtf8("~%1 dk").arg(minutes);
  }
  return QString::fromUtf8("~%1 sn").arg(seconds);
}

// Success needs at least one post, no failure and nothing held back. Failures without a single
// post are an error. The rest is a warning: three published with one failed, or a run in which
// every product was skipped.
Tone end_tone(const services::BatchSummary& summary) {
  const std::size_t published = summary.published();
  const std::size_t failed = summary.failed();
  // Products kept back by the daily limit still wait to be posted.
  if (published > 0 && failed == 0 && summary.held() == 0) {
    return Tone::success;
  }
  if (failed > 0 && published == 0) {
    return Tone::error;
  }
  return Tone::warning;
}

// Builds the widgets first and fills them last: sync_from_settings and set_running use the delay
// list, the check box, the buttons and the kind switch, so these must exist by then.
BatchView::BatchView(QWidget* parent, AppWindow& window) : Screen(parent, window, QStringLiteral("batch_view")) {
  add_title(QString::fromUtf8("Toplu Paylaşım"));
  subtitle_ = make_label(this, QString::fromUtf8("Ürünler sekmesinden ürün seçip “Seçilenleri Paylaş”a basın."),
                         QStringLiteral("batch_subtitle"), Tone::muted);
  subtitle_->setWordWrap(true);
  subtitle_->setMaximumWidth(900);
  column()->addWidget(subtitle_);

  auto* options = new QFrame(this);
  options->setObjectName(QStringLiteral("batch_options"));
  theme::set_role(options, "card");
  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  auto* delay_label = new QLabel(QString::fromUtf8("Gönderiler arası bekleme"), options);
  grid->addWidget(delay_label, 0, 0);
  delay_ = new QComboBox(options);
  delay_->setObjectName(QStringLiteral("batch_delay"));
  delay_->setAccessibleName(delay_label->text());
  delay_->setFixedWidth(90);
  delay_label->setBuddy(delay_);
  grid->addWidget(delay_, 0, 1);
  grid->addWidget(make_label(options, QString::fromUtf8("saniye"), QStringLiteral("batch_seconds"), Tone::muted), 0, 2);
  skip_ = new QCheckBox(QString::fromUtf8("Daha önce paylaşılanları atla"), options);
  skip_->setObjectName(QStringLiteral("batch_skip"));
  skip_->setAccessibleName(skip_->text());
  grid->addItem(new QSpacerItem(12, 1), 0, 3);
  grid->addWidget(skip_, 0, 4);
  grid->setColumnStretch(5, 1);
  start_ = make_button(options, QString::fromUtf8("Paylaşımı Başlat"),
                       {.name = QStringLiteral("batch_start"), .width = 170});
  connect(start_, &QPushButton::clicked, this, &BatchView::start);
  grid->addWidget(start_, 0, 6);
  cancel_button_ = make_button(options, QString::fromUtf8("İptal Et"),
                               {.name = QStringLiteral("batch_cancel"), .width = 110, .outlined = true});
  connect(cancel_button_, &QPushButton::clicked, this, &BatchView::cancel);
  grid->addWidget(cancel_button_, 0, 7);
  // Feed posts with the default aspect, or every image as a 9:16 Story.
  auto* kind_label = new QLabel(QString::fromUtf8("Paylaşım türü"), options);
  grid->addWidget(kind_label, 2, 0);
  kind_ = new SegmentedButton(options, QStringLiteral("batch_kind"),
                              {QString::fromUtf8(FEED_CHOICE), QString::fromUtf8(STORY_CHOICE)});
  kind_->setAccessibleName(kind_label->text());
  kind_->set_value(QString::fromUtf8(FEED_CHOICE));
  grid->addWidget(kind_, 2, 1, 1, 5);
  // Added last but placed in row 1, between the controls of row 0 and the kind switch of row 2.
  grid->addWidget(hint(options,
                       QString::fromUtf8("Instagram arka arkaya hızlı paylaşımı otomasyon işareti sayar ve hesabı "
                                         "kısıtlayabilir. 60 saniye ve üzeri önerilir; ") +
                           QString::fromUtf8(instagram::PRIVATE_BACKEND_NAME) +
                           QString::fromUtf8(" yöntemini kullanıyorsanız daha da uzun tutun."),
                       880),
                  1, 0, 1, 8);
  column()->addWidget(options);

  auto* queue_header = new QHBoxLayout();
  queue_header->setContentsMargins(0, 4, 0, 0);
  queue_header->addWidget(section_title(this, QString::fromUtf8("Kuyruk")));
  queue_header->addStretch(1);
  progress_ = make_label(this, QString(), QStringLiteral("batch_progress"), Tone::muted);
  queue_header->addWidget(progress_);
  column()->addLayout(queue_header);

  queue_ = new ScrollableFrame(this);
  queue_->setObjectName(QStringLiteral("batch_queue"));
  queue_->content_layout()->setSpacing(6);
  // The trailing stretch keeps rows packed at the top. load_products removes it together with the
  // rows and adds a new one at the end.
  queue_->content_layout()->addStretch(1);
  column()->addWidget(queue_, 1);

  column()->addWidget(section_title(this, QString::fromUtf8("İşlem günlüğü")));
  log_ = new LogPanel(this, 140);
  log_->setObjectName(QStringLiteral("batch_log"));
  log_->setAccessibleName(QString::fromUtf8("İşlem günlüğü"));
  column()->addWidget(log_);

  sync_from_settings();
  set_running(false);
  // The seller's own choice (not a refill from the settings) is written into
  // the one settings record at once, so that whichever screen was used last
  // decides what is saved and used.
  connect(delay_, &QComboBox::activated, this, [this] { store_choices(); });
  // Qt emits clicked and activated for the user's own actions, not for setChecked or
  // setCurrentText, so sync_from_settings can refill both controls without writing back into the
  // record.
  connect(skip_, &QCheckBox::clicked, this, [this] { store_choices(); });
}

// Copies both controls into the shared settings record, then lets the window pass the change on to
// the publish service and the settings form. Runs on each choice of the seller and once more when
// a batch is confirmed.
void BatchView::store_choices() {
  config::Settings& settings = window().settings();
  settings.batch_delay_seconds = delay_->currentText().toInt();
  settings.batch_skip_posted = skip_->isChecked();
  window().batch_choices_changed();
}

// Refills the delay list and the check box from the settings record, so a change made on the
// settings screen shows up here.
void BatchView::sync_from_settings() {
  const config::Settings& settings = window().settings();
  std::vector<int> choices(DELAY_CHOICES.begin(), DELAY_CHOICES.end());
  // A stored delay outside the standard choices is added in sorted position. Without it
  // setCurrentText would find no match in this non-editable list, the first entry would stay
  // selected, and the next store_choices would overwrite the seller's value.
  if (std::find(choices.begin(), choices.end(), settings.batch_delay_seconds) == choices.end()) {
    choices.push_back(settings.batch_delay_seconds);
    std::sort(choices.begin(), choices.end());
  }
  delay_->clear();
  for (int choice : choices) {
    delay_->addItem(QString::number(choice));
  }
  delay_->setCurrentText(QString::number(settings.batch_delay_seconds));
  skip_->setChecked(settings.batch_skip_posted);
}

models::PostKind BatchView::kind() const {
  return kind_->value() == QString::fromUtf8(STORY_CHOICE) ? models::PostKind::story : models::PostKind::feed;
}

// Reads the list as it stands now, so an extra delay added by sync_from_settings is included.
QStringList BatchView::delay_choices() const {
  QStringList out;
  for (int i = 0; i < delay_->count(); ++i) {
    out << delay_->itemText(i);
  }
  return out;
}

// Replaces the whole queue, and with it the item statuses, rows and log of the previous run.
// Refused while a run is going or its quota is being read, because the pending count already taken
// and the incoming reports belong to the current products.
void BatchView::load_products(const std::vector<models::Product>& products) {
  if (running_ || starting_) {
    window().status().set(QString::fromUtf8("Süren bir toplu paylaşım var."), Tone::warning);
    return;
  }
  sync_from_settings();
  products_ = products;
  rows_.clear();
  items_.clear();
  for (const auto& product : products_) {
    // Every product gets an item here, even one beyond the visible rows, so progress and the close
    // question cover the whole queue.
    items_.emplace(product.key(), services::BatchItem{.product = product});
  }
  log_->clear_log();
  QVBoxLayout* list = queue_->content_layout();
  // takeAt hands over the layout item but leaves its widget alive under its parent, so the widget
  // is discarded and the item deleted separately. The stretch has no widget; a null item ends the
  // loop.
  while (QLayoutItem* item = list->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      discard(widget);
    }
    delete item;
  }
  // The Tab chain starts again at the cancel button, since the rows it ran through have just been
  // discarded.
  last_in_queue_ = cancel_button_;
  // Caps only what is drawn: products past MAX_QUEUE_ROWS are published like the others and summed
  // up in the note below the list.
  const std::size_t shown = std::min(products_.size(), MAX_QUEUE_ROWS);
  for (std::size_t i = 0; i < shown; ++i) {
    build_row(i, products_[i]);
  }
  if (products_.size() > MAX_QUEUE_ROWS) {
    auto* note = make_label(queue_->content(),
                            QString::fromUtf8("… ve %1 ürün daha. Hepsi paylaşılacak; liste hızlı kalsın diye yalnızca "
                                              "ilk %2 tanesi gösteriliyor.")
                                .arg(products_.size() - MAX_QUEUE_ROWS)
                                .arg(MAX_QUEUE_ROWS),
                            QStringLiteral("batch_hidden_note"), Tone::muted);
    note->setWordWrap(true);
    list->addWidget(note);
  }
  list->addStretch(1);
  subtitle_->setText(
      QString::fromUtf8("%1 ürün sırada. Paylaşım sırayla, aralarında bekleyerek yapılır.").arg(products_.size()));
  update_progress();
}

// Adds one card to the end of the queue and files its labels under the product's key, where report
// finds them again. The open button stays disabled until a report brings a permalink.
void BatchView::build_row(std::size_t index, const models::Product& product) {
  auto* frame = new QFrame(queue_->content());
  frame->setObjectName(QStringLiteral("batch_row_%1").arg(index + 1));
  theme::set_role(frame, "card");
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  auto* number = make_label(frame, QStringLiteral("%1.").arg(index + 1), QString(), Tone::muted);
  number->setFixedWidth(34);
  grid->addWidget(number, 0, 0, 2, 1);
  auto* title = make_label(frame, truncate(qstr(product.title), 80), QStringLiteral("title"), Tone::normal, "strong");
  grid->addWidget(title, 0, 1);
  Row row;
  row.frame = frame;
  row.detail = make_label(frame, QString::fromUtf8("bekliyor"), QStringLiteral("detail"), Tone::muted, "small");
  grid->addWidget(row.detail, 1, 1);
  grid->setColumnStretch(1, 1);
  row.status = make_label(frame, QString::fromUtf8("•"), QStringLiteral("status"), Tone::muted, "strong");
  row.status->setFixedWidth(104);
  grid->addWidget(row.status, 0, 2, 2, 1);
  row.open =
      make_button(frame, QString::fromUtf8("Aç"), {.name = QStringLiteral("open"), .width = 52, .outlined = true});
  row.open->setEnabled(false);
  // The click handler keeps the key rather than the product or the row: the permalink does not
  // exist yet, and a lookup at click time finds the latest one, or nothing once the queue has been
  // replaced.
  const std::string key = product.key();
  QPointer<BatchView> self(this);
  connect(row.open, &QPushButton::clicked, this, [self, key] {
    if (!self) {
      return;
    }
    if (const auto found = self->rows_.find(key); found != self->rows_.end() && !found->second.permalink.isEmpty()) {
      open_url(found->second.permalink, self->window().environment().opener);
    }
  });
  grid->addWidget(row.open, 0, 3, 2, 1);
  QVBoxLayout* list = queue_->content_layout();
  list->addWidget(frame);
  // Rows are made after the log panel; in the Tab order they stand before it.
  setTabOrder(last_in_queue_, row.open);
  // Linking the log behind each new row keeps it last: after two rows the order is cancel button,
  // row 1, row 2, log.
  setTabOrder(row.open, log_);
  last_in_queue_ = row.open;
  rows_.emplace(key, row);
}

// Returns null for a key outside the queue. The pointer leads into items_, which load_products
// clears, so it must not be kept across a new queue.
const services::BatchItem* BatchView::item(const std::string& key) const {
  const auto found = items_.find(key);
  return found == items_.end() ? nullptr : &found->second;
}

std::size_t BatchView::done_count() const {
  return static_cast<std::size_t>(
      std::count_if(items_.begin(), items_.end(), [](const auto& entry) { return entry.second.done(); }));
}

// An empty queue shows no text at all instead of "0 / 0".
void BatchView::update_progress() {
  progress_->setText(
      products_.empty() ? QString() : QString::fromUtf8("%1 / %2 tamamlandı").arg(done_count()).arg(products_.size()));
}

QString BatchView::progress_text() const {
  return progress_->text();
}

// Switches the flag and the controls together, so the start and cancel buttons are never both
// enabled by it. The delay and skip controls stay usable during a run: the job holds its own
// copies, so a change there affects only the settings record.
void BatchView::set_running(bool running) {
  running_ = running;
  start_->setEnabled(!running);
  cancel_button_->setEnabled(running);
  kind_->setEnabled(!running);
}

// Goes through the reasons not to start, from the cheapest check to the quota read on a job. Each
// refusal returns before starting_ or running_ is set, so the seller can correct the cause and
// press the button again.
void BatchView::start() {
  // Both flags are needed: while the quota is being read running_ is still false, and a second
  // press would otherwise lead to a second question and a second job.
  if (running_ || starting_ || products_.empty()) {
    return;
  }
  StatusBar& status = window().status();
  if (!window().settings().instagram_ready()) {
    status.set(QString::fromUtf8("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."), Tone::error);
    window().show_view("settings");
    return;
  }
  // A feed run drafts every post with the aspect the publish service holds;
  // a ratio the feed refuses would fail every product, so nothing starts.
  // Stories are always 9:16.
  const models::PostKind kind = this->kind();
  if (const std::string refusal = kind == models::PostKind::story
                                      ? std::string()
                                      : services::aspect_refusal(window().service().settings().default_aspect);
      !refusal.empty()) {
    status.set(qstr(refusal), Tone::error);
    window().prompter().show_warning(
        this, QString::fromUtf8("Toplu paylaşım başlatılamadı"),
        qstr(refusal) + QString::fromUtf8("\n\nAyarlar > İçerik'ten oranı değiştirin ya da paylaşım türü olarak "
                                          "“Hikâye”yi seçin."));
    return;
  }
  // Read once and handed on by value, so the question and the job use the same delay and skip
  // choice even if the controls change while the quota is read.
  const int delay = delay_->currentText().toInt();
  const bool skip = skip_->isChecked();

  // Counts the products expected to be posted, for the question and the comparison with the quota.
  // With ten products of which four are in the history, skipping leaves six. The job still
  // receives all ten and the skip flag, and does its own skipping.
  std::size_t pending = products_.size();
  if (skip) {
    pending = 0;
    try {
      for (const auto& product : products_) {
        pending += window().history().already_posted(product) ? 0 : 1;
      }
    } catch (const services::HistoryError& error) {
      // Skipping rests on the history: without it every product already
      // posted would be posted again, so the batch does not start.
      status.set(QString::fromUtf8("Paylaşım geçmişi okunamadı; “Daha önce paylaşılanları atla” açıkken toplu "
                                   "paylaşım başlatılamaz."),
                 Tone::error);
      window().prompter().show_warning(
          this, QString::fromUtf8("Toplu paylaşım başlatılamadı"),
          QString::fromUtf8("Paylaşım geçmişi okunamadı, bu yüzden hangi ürünlerin daha önce paylaşıldığı "
                            "bilinmiyor ve “Daha önce paylaşılanları atla” açıkken toplu paylaşım başlatılamaz.\n\n"
                            "%1\n\nGeçmiş düzelince yeniden deneyin. Bu seçeneği kapatarak da başlatabilirsiniz; o "
                            "zaman daha önce paylaşılan ürünler yeniden paylaşılır.")
              .arg(qstr(error.what())));
      return;
    }
  }
  // Reachable only with skipping on, since an empty queue has already returned above.
  if (pending == 0) {
    status.set(QString::fromUtf8("Paylaşılacak yeni ürün yok."), Tone::warning);
    return;
  }
  if (window().settings().instagram_backend != "graph") {
    // The private back-end has no quota to read.
    confirm_and_run(pending, delay, skip, kind, {});
    return;
  }
  // The account's quota is read on a job; the question follows its answer.
  starting_ = true;
  start_->setEnabled(false);
  status.set(QString::fromUtf8("Günlük paylaşım sınırı okunuyor…"), Tone::normal);
  // The view may be destroyed before the job answers. The guarded pointer then turns null and the
  // callbacks do nothing.
  QPointer<BatchView> self(this);
  window().runner().run([service = &window().service()] { return services::read_limit(*service); },
                        [self, pending, delay, skip, kind](const services::LimitReading& reading) {
                          if (self) {
                            self->window().status().set(QString(), Tone::normal);
                            self->confirm_and_run(pending, delay, skip, kind, reading);
                          }
                        },
                        [self, pending, delay, skip, kind](const std::exception_ptr&) {
                          if (self) {
                            self->window().status().set(QString(), Tone::normal);
                            // A failed quota read does not block the batch. The reading is marked
                            // unread, no cap is applied to the planned count, and the question
                            // carries the note limit_note makes for it.
                            self->confirm_and_run(pending, delay, skip, kind, {.limit = std::nullopt, .unread = true});
                          }
                        },
                        [self] {
                          if (self) {
                            self->starting_ = false;
                            // The answer callback may already have started the run, in which case
                            // the button must stay disabled. If the seller declined or the quota
                            // was used up, running_ is false and the button comes back.
                            self->start_->setEnabled(!self->running_);
                          }
                        });
}

// Second half of start, reached directly for the private back-end and otherwise from the quota
// job's callbacks. Works out how many posts fit, asks the seller, and launches the publishing job
// only after a yes; until then neither the settings nor the running state is touched.
void BatchView::confirm_and_run(std::size_t pending, int delay, bool skip, models::PostKind kind,
                                const services::LimitReading& reading) {
  StatusBar& status = window().status();
  // Never more posts than the account has left; the rest stay pending.
  std::size_t planned = pending;
  QString quota;
  if (reading.limit) {
    const auto left = static_cast<std::size_t>(reading.limit->remaining());
    if (left == 0) {
      status.set(qstr(services::DAILY_LIMIT_REASON), Tone::warning);
      log_->write(qstr(services::limit_text(*reading.limit)));
      return;
    }
    // With ten pending and six left in the quota, six are planned and the text says that four will
    // wait.
    planned = std::min(pending, left);
    quota = qstr(services::limit_text(*reading.limit));
    if (planned < pending) {
      quota += QString::fromUtf8(" %1 ürün günlük sınır nedeniyle bekleyecek.").arg(pending - planned);
    }
  } else {
    quota = qstr(services::limit_note(reading));
  }
  const QString question =
      QString::fromUtf8("%1 ürün Instagram'da %2.\n\n")
          .arg(planned)
          .arg(kind == models::PostKind::story
                   ? QString::fromUtf8("hikâye olarak paylaşılacak (her görsel ayrı bir hikâye)")
                   : QString::fromUtf8("paylaşılacak")) +
      (quota.isEmpty() ? QString() : quota + QStringLiteral("\n\n")) +
      QString::fromUtf8(
          "Gönderiler arası bekleme: %1 sn\nTahmini süre: %2\n\nPaylaşım sırasında uygulamayı kapatmayın.\n\n"
          "Devam edilsin mi?")
          .arg(delay)
          .arg(duration_text(static_cast<int>(planned), delay));
  if (!window().prompter().ask_yes_no(this, QString::fromUtf8("Toplu paylaşımı onayla"), question)) {
    return;
  }

  // In memory only: they reach settings.json with the next save.
  store_choices();

  // Each run gets a new signal, because one that was set by an earlier cancel would stop this run
  // at once. The view and the job share its ownership.
  cancel_ = std::make_shared<services::CancelSignal>();
  set_running(true);
  // Kept in a member because countdown overwrites the status text during a pause and has to
  // restore it afterwards.
  busy_text_ = QString::fromUtf8("Toplu paylaşım: %1 ürün…").arg(planned);
  status.start(busy_text_);

  QPointer<BatchView> self(this);
  TaskRunner& runner = window().runner();
  // The job does not call report itself: report changes widgets, which Qt allows only on the
  // interface thread, so the job receives callbacks wrapped by the runner.
  auto on_item = runner.post(std::function<void(services::BatchItem)>([self](const services::BatchItem& item) {
    if (self) {
      self->report(item);
    }
  }));
  auto on_log = relay_lines(runner, this, [self](const QString& line) { self->log_->write(line); });
  auto on_wait = runner.post(std::function<void(int)>([self](int seconds) {
    if (self) {
      self->countdown(seconds);
    }
  }));
  // The job captures the products and choices by value and reaches the service and history through
  // pointers to objects the window owns. It gets the quota reading rather than the planned count,
  // which serves only the question and the status text.
  runner.run(
      [service = &window().service(), history = &window().history(), pause = window().environment().batch_pause,
       freshness = services::freshness_check(window().freshness_options()), products = products_, delay, skip, on_item,
       on_log, on_wait, cancel = cancel_, kind, reading] {
        services::BatchPublisher publisher(*service, {.history = history, .wait = pause, .freshness = freshness});
        return publisher.run(products, {.delay_seconds = delay,
                                        .skip_posted = skip,
                                        .on_item = on_item,
                                        .on_log = on_log,
                                        .on_wait = on_wait,
                                        .cancel = cancel,
                                        .kind = kind,
                                        .limit = reading});
      },
      [self](const services::BatchSummary& summary) {
        if (self) {
          self->finished(summary);
        }
      },
      [self](const std::exception_ptr& error) {
        if (self) {
          self->run_failed(error);
        }
      },
      [self] {
        if (self) {
          // Placed in the closing callback so that the controls come back after a failed run as
          // well as after a finished one.
          self->set_running(false);
        }
      });
}

// Takes in one status report from the job. The item is stored for every product, while the labels
// change only if the product has a visible row.
void BatchView::report(const services::BatchItem& item) {
  const std::string key = item.product.key();
  items_[key] = item;
  if (const auto found = rows_.find(key); found != rows_.end()) {
    Row& row = found->second;
    const QString label = qstr(item.status_label());
    row.status->setText(label);
    theme::set_tone(row.status, status_tone(item.status));
    // Without a message the detail line repeats the status label, so it does not keep the text of
    // an earlier state.
    row.detail->setText(item.message.empty() ? label : qstr(services::user_line(item.message)));
    // A run again reports the product afresh: running, skipped or failed has
    // no post of this run to open.
    row.permalink = qstr(item.permalink);
    row.open->setEnabled(!row.permalink.isEmpty());
  }
  update_progress();
}

void BatchView::countdown(int seconds) {
  if (seconds > 0) {
    window().status().set(QString::fromUtf8("Sonraki gönderi için %1 sn…").arg(seconds), Tone::normal);
  } else if (running_) {
    // The wait is over: the next post starts now.
    window().status().set(busy_text_, Tone::normal);
  }
}

// Handles a run that returned a summary, even one that stopped early. The reason for held products
// is appended to the status text, and the warning comes last, when the status bar, history and
// count already show the outcome.
void BatchView::finished(const services::BatchSummary& summary) {
  window().refresh_readiness();
  const Tone tone = end_tone(summary);
  window().status().stop(summary.held_reason.empty()
                             ? qstr(summary.text())
                             : qstr(summary.text()) + QLatin1Char(' ') + qstr(summary.held_reason),
                         tone);
  window().refresh_history();
  update_progress();
  if (!summary.stopped_reason.empty()) {
    window().prompter().show_warning(
        this, QString::fromUtf8("Toplu paylaşım durduruldu"),
        QString::fromUtf8("Parti erken durduruldu çünkü hata tüm gönderileri etkiliyor:\n\n") +
            qstr(services::user_message(summary.stopped_reason)));
  }
}

// Handles an exception that ended the job, where no summary exists. The rows keep their last
// reported state, and the status bar's busy state from confirm_and_run is ended here.
void BatchView::run_failed(const std::exception_ptr& error) {
  window().refresh_readiness();
  const QString message = error_message(error);
  window().status().stop(message, Tone::error);
  log_->write(QString::fromUtf8("HATA: ") + message);
}

// Only raises the signal; running_ stays true until the job itself ends and its closing callback
// runs. Does nothing before the first run, when there is no signal, or on a repeated request.
void BatchView::cancel() {
  if (!cancel_ || cancel_->is_set()) {
    return;
  }
  cancel_->set();
  window().status().set(QString::fromUtf8("İptal ediliyor… süren gönderi tamamlanacak."), Tone::warning);
  log_->write(QString::fromUtf8("İptal istendi."));
}

// Tells a post under way from a pause between posts, which decides what request_shutdown tells the
// seller.
bool BatchView::post_in_progress() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const auto& entry) { return entry.second.status == state::RUNNING; });
}

// Returns true when the window may go on closing: at once if nothing runs, otherwise after the
// seller agreed and the signal was set. The job can still be finishing its post at that point, so
// the caller has to wait for it. False means the seller declined, and the batch carries on.
bool BatchView::request_shutdown() {
  if (!running_) {
    return true;
  }
  // Counted from the latest reports: during a pause between posts nothing is
  // under way and every unfinished product is one that will not be posted.
  const std::size_t total = products_.size();
  const std::size_t done = done_count();
  const bool posting = post_in_progress();
  // The comparison keeps the unsigned subtraction from wrapping round. The post under way is then
  // left out, since it will still be finished: with ten products and three done, six are lost
  // while a post is running and seven during a pause.
  const std::size_t unfinished = total > done ? total - done : 0;
  const std::size_t remaining = posting && unfinished > 0 ? unfinished - 1 : unfinished;
  const QString consequence = posting ? QString::fromUtf8(
                                            "Uygulama kapatılırsa süren gönderinin bitmesi beklenecek, kalan %1 ürün "
                                            "paylaşılmayacak.")
                                            .arg(remaining)
                                      : QString::fromUtf8(
                                            "Şu anda süren bir gönderi yok; uygulama kapatılırsa toplu paylaşım hemen "
                                            "durdurulacak, kalan %1 ürün paylaşılmayacak.")
                                            .arg(remaining);
  const QString question = QString::fromUtf8("Kuyrukta %1 üründen %2 tanesi tamamlandı.\n\n%3\n\nKapatılsın mı?")
                               .arg(total)
                               .arg(done)
                               .arg(consequence);
  if (!window().prompter().ask_yes_no(this, QString::fromUtf8("Toplu paylaşım sürüyor"), question)) {
    return false;
  }
  // Takes the same path as the cancel button, so the log first notes the request and then what the
  // closing window is waiting for.
  cancel();
  log_->write(posting ? QString::fromUtf8("Kapatılıyor: süren gönderinin bitmesi bekleniyor…")
                      : QString::fromUtf8("Kapatılıyor: toplu paylaşım durduruluyor…"));
  return true;
}

}  // namespace vtrv::ui

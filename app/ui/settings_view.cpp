#include "app/ui/settings_view.hpp"

#include "app/config.hpp"
#include "app/content/caption.hpp"
#include "app/content/fonts.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/graph_api.hpp"
#include "app/logging_setup.hpp"
#include "app/secure_store.hpp"
#include "app/trendyol/api_client.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/instagram_guide.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/settings_controls.hpp"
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
#include <QVBoxLayout>

namespace vtrv::ui {

const std::array<BackendLabel, 2> BACKEND_LABELS = {{
    {"private", "Kullanıcı adı + şifre (Mobil API)"},
    {"graph", "Resmî Instagram Graph API"},
}};

static_assert(std::string_view(instagram::PRIVATE_BACKEND_NAME) == "Mobil API",
              "the private back-end's segment label names its short name");

std::string_view backend_value(const QString& label) {
  for (const auto& entry : BACKEND_LABELS) {
    if (label == QString::fromUtf8(entry.label)) {
      return entry.value;
    }
  }
  return BACKEND_LABELS[0].value;
}

QString backend_label(std::string_view value) {
  for (const auto& entry : BACKEND_LABELS) {
    if (value == entry.value) {
      return QString::fromUtf8(entry.label);
    }
  }
  return QString::fromUtf8(BACKEND_LABELS[0].label);
}

namespace {

auto log() {
  return logging::get_logger("ui.settings");
}

QString u8(const char* text) {
  return QString::fromUtf8(text);
}
QString u8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* const CONNECTING = "Bağlanılıyor…";
const char* const TRENDYOL_HINT =
    "Bilgileri Trendyol Satıcı Paneli > Hesabım > Entegrasyon Bilgileri ekranından alabilirsiniz. Bu bilgiler "
    "bilgisayarınızın anahtar kasasında saklanır, hiçbir yere gönderilmez.";
const char* const BASE_URL_HINT =
    "Yeni entegrasyonlarda apigw kullanılır. 401/403 alıyorsanız eski sapigw adresini deneyin.";
const char* const PRIVATE_WARNING =
    "⚠ Bu yöntem Instagram'ın resmî olmayan API'sini kullanır. Instagram Kullanım Şartları'na aykırıdır ve "
    "hesabınızın geçici olarak kısıtlanma ya da kapatılma riski vardır. Günde birkaç gönderiyi aşmayın, aralarında "
    "en az 15-30 dakika bırakın.";
const char* const IMAGE_HOST_HINT =
    "Graph API görseli internetten indirir, bu yüzden hazırlanan görsel önce geçici olarak buraya yüklenir. catbox "
    "anahtar istemez; imgbb ücretsiz API anahtarı ister ve görseli 1 saat sonra siler.";
const char* const FONT_WARNING =
    "⚠ Sistemde uygun bir yazı tipi bulunamadı. Türkçe karakterler bozuk görünebilir; app/assets/fonts klasörüne "
    "bir .ttf dosyası koyun.";
const char* const VAULT_AVAILABLE =
    "Şifre ve API anahtarları işletim sistemi anahtar kasasında saklanıyor (macOS Keychain / Windows Credential "
    "Manager).";
const char* const VAULT_MISSING =
    "⚠ Anahtar kasası kullanılamıyor. Sırlar yalnızca bu oturumda bellekte tutulur; programı yeniden açtığınızda "
    "bilgileri tekrar girmeniz gerekebilir.";
const char* const SAVED = "Ayarlar kaydedildi.";
const char* const SAVED_IN_MEMORY = "Ayarlar kaydedildi. Kasa kullanılamıyor; sırlar yalnızca bu oturumda tutuluyor.";
const char* const SESSION_CLEARED = "Instagram oturumu silindi. Sonraki paylaşımda tekrar giriş yapılacak.";

const char* const DEFAULT_BRAND_COLOR = "#F27A1A";
const QStringList ASPECTS = {QStringLiteral("1:1"), QStringLiteral("4:5"), QStringLiteral("9:16")};
const QStringList IMAGE_HOSTS = {QStringLiteral("catbox"), QStringLiteral("imgbb")};
const QStringList APPEARANCES = {QStringLiteral("system"), QStringLiteral("dark"), QStringLiteral("light")};

// The Graph panel's help: the two token kinds by the prefix they begin with.
QString graph_help() {
  const std::string& origin = production_origins().graph_instagram;
  const auto scheme = origin.find("://");
  const std::string host = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  return u8("Instagram hesabı İşletme/Creator olmalı. Instagram Login için instagram_business_content_publish, "
            "Facebook Login için instagram_content_publish izni gerekir. İki jeton tipi de desteklenir:\n• ") +
         u8(FACEBOOK_LOGIN_PREFIX) +
         u8("… — Facebook Login for Business. Hesap bir Facebook Sayfası'na bağlı olmalı. Hesap ID'si: Graph API "
            "Explorer → /me/accounts → instagram_business_account.id\n• ") +
         u8(instagram::INSTAGRAM_LOGIN_PREFIX) +
         u8("… — Instagram API with Instagram Login. Facebook Sayfası gerekmez. Hesap ID'si: ") +
         QString::fromStdString(host) + QStringLiteral("/me?fields=user_id");
}

QString batch_delay_hint() {
  return u8("Instagram arka arkaya hızlı paylaşımı otomasyon işareti sayar ve hesabı kısıtlayabilir. 60 saniye ve "
            "üzeri önerilir; ") +
         u8(instagram::PRIVATE_BACKEND_NAME) +
         u8(" yöntemini kullanıyorsanız daha da uzun tutun. 0 = bekleme yok "
            "(riskli).");
}

QString placeholder_hint() {
  QStringList names;
  for (auto placeholder : content::PLACEHOLDERS) {
    names << u8(placeholder);
  }
  return u8("Kullanılabilir yer tutucular: ") + names.join(QStringLiteral("  "));
}

QString from(const std::string& text) {
  return QString::fromStdString(text);
}
std::string to(const QString& text) {
  return text.toStdString();
}

// The rows of one tab, top to bottom, in a scrollable frame.
class Column {
 public:
  explicit Column(QWidget* tabs) : frame_(new ScrollableFrame(tabs)) {
    layout_ = frame_->content_layout();
    layout_->setContentsMargins(26, 20, 26, 24);
    layout_->setSpacing(10);
  }

  ScrollableFrame* frame() const { return frame_; }
  QWidget* parent() const { return frame_->content(); }

  template <class W>
  W* add(W* widget, int space_before = 0) {
    if (space_before > 0) {
      layout_->addSpacing(space_before);
    }
    layout_->addWidget(widget);
    return widget;
  }
  void add_row(QLayout* row, int space_before = 0) {
    if (space_before > 0) {
      layout_->addSpacing(space_before);
    }
    layout_->addLayout(row);
  }
  // A section title; every one but the first gets air above it.
  QLabel* section(const char* text) {
    auto* label = section_title(parent(), u8(text));
    add(label, sections_++ == 0 ? 0 : 14);
    return label;
  }
  LabeledEntry* entry(const char* label, EntryOptions options) {
    return add(new LabeledEntry(parent(), u8(label), std::move(options)));
  }
  void end() { layout_->addStretch(1); }

 private:
  ScrollableFrame* frame_;
  QVBoxLayout* layout_;
  int sections_ = 0;
};

// A text in a tone, wrapped at `wrap` pixels.
QLabel* toned_text(QWidget* parent, const QString& name, const QString& text, Tone tone, int wrap) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setMaximumWidth(wrap);
  theme::set_tone(label, tone);
  return label;
}

// A label beside a control, as one row.
QHBoxLayout* labelled_row(QWidget* parent, const char* text, QWidget* control) {
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  auto* label = new QLabel(u8(text), parent);
  label->setBuddy(control);
  row->addWidget(label);
  row->addWidget(control);
  row->addStretch(1);
  control->setAccessibleName(u8(text));
  return row;
}

QComboBox* option_menu(QWidget* parent, const QString& name, const QStringList& items, int width) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(name);
  menu->addItems(items);
  menu->setFixedWidth(width);
  return menu;
}

QPushButton* button(QWidget* parent, const QString& name, const char* text, int width = 0) {
  auto* b = new QPushButton(u8(text), parent);
  b->setObjectName(name);
  b->setAccessibleName(b->text());
  if (width > 0) {
    b->setFixedWidth(width);
  }
  return b;
}

// A button with the status label of what it started beside it.
QHBoxLayout* test_row(QPushButton* action, QLabel* status) {
  auto* row = new QHBoxLayout();
  row->setSpacing(14);
  row->addWidget(action, 0, Qt::AlignTop);
  row->addWidget(status, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return row;
}

QLabel* status_label(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setMaximumWidth(460);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void set_status(QLabel* label, const QString& text, Tone tone) {
  label->setText(text);
  theme::set_tone(label, tone);
}

}  // namespace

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
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] {
    if (save_->isEnabled()) {
      save();
    }
  });

  show_backend_panel(backend_->value());
}

QWidget* SettingsView::build_trendyol_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Trendyol Satıcı API");
  c.add(hint(c.parent(), u8(TRENDYOL_HINT)));
  seller_id_ = c.entry("Satıcı ID (Supplier ID)", {.name = QStringLiteral("trendyol_seller_id"),
                                                   .value = from(s.trendyol_seller_id),
                                                   .placeholder = u8("örn. 123456")});
  api_key_ = c.entry(
      "API Key",
      {.name = QStringLiteral("trendyol_api_key"), .value = from(s.secret("trendyol_api_key")), .secret = true});
  api_secret_ = c.entry(
      "API Secret",
      {.name = QStringLiteral("trendyol_api_secret"), .value = from(s.secret("trendyol_api_secret")), .secret = true});

  QStringList labels;
  QString selected;
  for (const auto& base : trendyol::base_urls(window().environment().origins)) {
    labels << from(base.label);
    if (base.url == s.trendyol_base_url) {
      selected = from(base.label);
    }
  }
  base_url_ = option_menu(c.parent(), QStringLiteral("trendyol_base_url"), labels, 200);
  base_url_->setCurrentIndex(selected.isEmpty() ? 0 : labels.indexOf(selected));
  c.add_row(labelled_row(c.parent(), "API adresi", base_url_));
  c.add(hint(c.parent(), u8(BASE_URL_HINT)));
  page_size_ = c.entry(
      "Sayfa başına ürün",
      {.name = QStringLiteral("trendyol_page_size"), .value = QString::number(s.trendyol_page_size), .width = 120});

  trendyol_test_ = button(c.parent(), QStringLiteral("trendyol_test"), "Bağlantıyı Test Et", 170);
  trendyol_status_ = status_label(c.parent(), QStringLiteral("trendyol_status"));
  connect(trendyol_test_, &QPushButton::clicked, this, &SettingsView::test_trendyol);
  c.add_row(test_row(trendyol_test_, trendyol_status_), 6);
  c.end();
  return c.frame();
}

QWidget* SettingsView::build_instagram_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Paylaşım Yöntemi");
  QStringList labels;
  for (const auto& entry : BACKEND_LABELS) {
    labels << u8(entry.label);
  }
  backend_ = c.add(new SegmentedButton(c.parent(), QStringLiteral("instagram_backend"), labels));
  backend_->setAccessibleName(u8("Paylaşım Yöntemi"));
  backend_->set_value(backend_label(s.instagram_backend));
  connect(backend_, &SegmentedButton::changed, this, &SettingsView::show_backend_panel);

  private_panel_ = c.add(build_private_panel(c.parent()), 4);
  graph_panel_ = c.add(build_graph_panel(c.parent()), 4);

  instagram_test_ = button(c.parent(), QStringLiteral("instagram_test"), "Giriş Yap / Test Et", 170);
  instagram_status_ = status_label(c.parent(), QStringLiteral("instagram_status"));
  connect(instagram_test_, &QPushButton::clicked, this, &SettingsView::test_instagram);
  c.add_row(test_row(instagram_test_, instagram_status_), 6);

  auto* guide =
      button(c.parent(), QStringLiteral("instagram_guide"), "Instagram API jetonu nasıl alınır? • Ayrıntılı kılavuz");
  theme::set_role(guide, "secondary");
  guide->setFixedHeight(38);
  connect(guide, &QPushButton::clicked, this, &SettingsView::open_instagram_guide);
  c.add(guide, 10);
  c.end();
  return c.frame();
}

QWidget* SettingsView::build_private_panel(QWidget* parent) {
  const auto& s = window().settings();
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("private_panel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(toned_text(panel, QStringLiteral("private_warning"), u8(PRIVATE_WARNING), Tone::warning, 640));
  username_ = new LabeledEntry(panel, u8("Instagram kullanıcı adı"),
                               {.name = QStringLiteral("instagram_username"), .value = from(s.instagram_username)});
  layout->addWidget(username_);
  password_ = new LabeledEntry(
      panel, u8("Şifre"),
      {.name = QStringLiteral("instagram_password"), .value = from(s.secret("instagram_password")), .secret = true});
  layout->addWidget(password_);
  code_ = new LabeledEntry(panel, u8("İki adımlı doğrulama kodu (yalnızca gerekiyorsa)"),
                           {.name = QStringLiteral("instagram_code"),
                            .placeholder = u8("6 haneli kod"),
                            .description = u8("Oturum açıldıktan sonra kaydedilir; her paylaşımda tekrar giriş "
                                              "yapılmaz."),
                            .width = 160});
  // Return in the code entry logs in with it.
  connect(code_->entry(), &QLineEdit::returnPressed, this, [this] {
    if (instagram_test_->isEnabled()) {
      test_instagram();
    }
  });
  layout->addWidget(code_);
  return panel;
}

QWidget* SettingsView::build_graph_panel(QWidget* parent) {
  const auto& s = window().settings();
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("graph_panel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* help = hint(panel, graph_help(), 640);
  help->setObjectName(QStringLiteral("graph_help"));
  layout->addWidget(help);
  ig_user_id_ = new LabeledEntry(panel, u8("Instagram İşletme Hesabı ID"),
                                 {.name = QStringLiteral("graph_ig_user_id"),
                                  .value = from(s.graph_ig_user_id),
                                  .placeholder = QStringLiteral("17841400000000000")});
  layout->addWidget(ig_user_id_);
  access_token_ = new LabeledEntry(
      panel, u8("Erişim jetonu (long-lived access token)"),
      {.name = QStringLiteral("graph_access_token"), .value = from(s.secret("graph_access_token")), .secret = true});
  layout->addWidget(access_token_);
  api_version_ =
      new LabeledEntry(panel, u8("API sürümü"),
                       {.name = QStringLiteral("graph_api_version"), .value = from(s.graph_api_version), .width = 120});
  layout->addWidget(api_version_);
  image_host_ = option_menu(panel, QStringLiteral("image_host"), IMAGE_HOSTS, 140);
  select_or_add(image_host_, from(s.image_host));
  layout->addLayout(labelled_row(panel, "Geçici görsel barındırma", image_host_));
  layout->addWidget(hint(panel, u8(IMAGE_HOST_HINT)));
  imgbb_key_ = new LabeledEntry(
      panel, u8("imgbb API anahtarı"),
      {.name = QStringLiteral("imgbb_api_key"), .value = from(s.secret("imgbb_api_key")), .secret = true});
  layout->addWidget(imgbb_key_);
  return panel;
}

QWidget* SettingsView::build_content_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Görsel");
  aspect_ = new SegmentedButton(c.parent(), QStringLiteral("default_aspect"), ASPECTS);
  aspect_->set_value(from(s.default_aspect));
  c.add_row(labelled_row(c.parent(), "Varsayılan oran", aspect_));
  c.add(hint(c.parent(), u8("Akış gönderileri için 4:5 en fazla alan kaplar.")));
  use_template_ = c.add(new Switch(c.parent(), QStringLiteral("use_template"),
                                   u8("Fiyat / indirim şablonunu görsele bas"), s.use_template),
                        4);
  prefer_carousel_ = c.add(new Switch(c.parent(), QStringLiteral("prefer_carousel"),
                                      u8("Birden fazla görsel varsa carousel olarak paylaş"), s.prefer_carousel));
  max_images_ = c.entry(
      "Carousel'de en fazla görsel (1-10)",
      {.name = QStringLiteral("max_carousel_images"), .value = QString::number(s.max_carousel_images), .width = 100});
  brand_color_ = c.entry("Marka rengi (HEX)", {.name = QStringLiteral("brand_color"),
                                               .value = from(s.brand_color),
                                               .description = u8("Rozet ve vurgu çubuğunda kullanılır. Örn. #F27A1A"),
                                               .width = 140});
  watermark_ = c.entry("Filigran metni (isteğe bağlı)", {.name = QStringLiteral("watermark_text"),
                                                         .value = from(s.watermark_text),
                                                         .placeholder = QStringLiteral("@magazaadi")});
  if (!content::has_truetype()) {
    c.add(toned_text(c.parent(), QStringLiteral("font_warning"), u8(FONT_WARNING), Tone::warning, 640));
  }

  c.section("Açıklama Şablonu");
  c.add(hint(c.parent(), placeholder_hint()))->setObjectName(QStringLiteral("placeholder_hint"));
  caption_template_ = c.add(new QPlainTextEdit(from(s.caption_template), c.parent()));
  caption_template_->setObjectName(QStringLiteral("caption_template"));
  caption_template_->setAccessibleName(u8("Açıklama Şablonu"));
  caption_template_->setFixedHeight(190);
  caption_template_->setMaximumWidth(720);
  caption_template_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  caption_template_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab moves on through the form; the template needs no tab characters.
  caption_template_->setTabChangesFocus(true);
  fixed_hashtags_ = c.entry("Her gönderiye eklenecek sabit hashtag'ler",
                            {.name = QStringLiteral("fixed_hashtags"), .value = from(s.fixed_hashtags), .width = 520});
  hashtag_count_ = c.entry("Ürün adından üretilecek hashtag sayısı",
                           {.name = QStringLiteral("auto_hashtag_count"),
                            .value = QString::number(s.auto_hashtag_count),
                            .description = u8("Instagram toplamda en fazla 30 hashtag kabul eder."),
                            .width = 100});
  c.end();
  return c.frame();
}

QWidget* SettingsView::build_general_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Görünüm");
  appearance_ = c.add(option_menu(c.parent(), QStringLiteral("appearance"), APPEARANCES, 160));
  appearance_->setAccessibleName(u8("Görünüm"));
  select_or_add(appearance_, from(s.appearance));
  // The look changes at once; the choice is kept only when it is applied.
  connect(appearance_, &QComboBox::currentTextChanged, this,
          [](const QString& appearance) { theme::apply(to(appearance)); });
  confirm_ = c.add(new Switch(c.parent(), QStringLiteral("confirm_before_publish"), u8("Paylaşmadan önce onay sor"),
                              s.confirm_before_publish),
                   4);

  c.section("Toplu Paylaşım");
  batch_delay_ = c.entry("Gönderiler arası bekleme (saniye)", {.name = QStringLiteral("batch_delay_seconds"),
                                                               .value = QString::number(s.batch_delay_seconds),
                                                               .description = batch_delay_hint(),
                                                               .width = 120});
  skip_posted_ = c.add(new Switch(c.parent(), QStringLiteral("batch_skip_posted"),
                                  u8("Toplu paylaşımda daha önce paylaşılanları atla"), s.batch_skip_posted),
                       4);

  c.section("Veri ve Güvenlik");
  // Asked once, at start-up, like the secrets were read.
  const bool vault = window().store().vault_available();
  c.add(toned_text(c.parent(), QStringLiteral("vault_message"), u8(vault ? VAULT_AVAILABLE : VAULT_MISSING),
                   vault ? Tone::muted : Tone::warning, 640));
  const QString dir = QString::fromStdString(window().paths().dir.string());
  auto* folder = c.add(hint(c.parent(), u8("Veri klasörü: ") + dir));
  folder->setObjectName(QStringLiteral("data_dir"));
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  auto* open = button(c.parent(), QStringLiteral("open_data_dir"), "Veri klasörünü aç", 170);
  connect(open, &QPushButton::clicked, this, [this, dir] { open_folder(dir, window().environment().opener); });
  row->addWidget(open);
  reset_ = button(c.parent(), QStringLiteral("reset_session"), "Instagram oturumunu sıfırla", 210);
  theme::set_role(reset_, "secondary");
  connect(reset_, &QPushButton::clicked, this, &SettingsView::reset_session);
  row->addWidget(reset_);
  row->addStretch(1);
  c.add_row(row, 4);
  c.end();
  return c.frame();
}

void SettingsView::show_backend_panel(const QString& label) {
  const bool private_backend = backend_value(label) == "private";
  private_panel_->setVisible(private_backend);
  graph_panel_->setVisible(!private_backend);
}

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
  const QString token = from(instagram::normalize_access_token(to(raw_token)));
  if (token != raw_token) {
    access_token_->set(token);
  }
  s.set_secret("graph_access_token", to(token));
  const QString version = api_version_->get();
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
  s.fixed_hashtags = to(fixed_hashtags_->get());
  s.auto_hashtag_count = read_int(hashtag_count_->entry()->text(), 8, 0, 30);
  s.appearance = to(appearance_->currentText());
  s.confirm_before_publish = confirm_->isChecked();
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

  window().settings_changed();
}

void SettingsView::set_footer(const QString& text, Tone tone) {
  set_status(footer_, text, tone);
}

void SettingsView::update_buttons() {
  const bool idle = !busy();
  save_->setEnabled(idle);
  reset_->setEnabled(idle);
  instagram_test_->setEnabled(idle);
  trendyol_test_->setEnabled(!trendyol_testing_);
}

void SettingsView::save() {
  if (busy()) {
    return;
  }
  apply_to_settings();
  saving_ = true;
  update_buttons();
  set_footer(u8("Kaydediliyor…"), Tone::muted);
  // The job writes a copy: the record itself belongs to the interface thread.
  const config::Settings snapshot = window().settings();
  const config::AppPaths paths = window().paths();
  SecureStore* store = &window().store();
  QPointer<SettingsView> self(this);
  window().runner().run(
      [snapshot, paths, store] {
        snapshot.save(paths, *store);
        return store->memory_only();
      },
      [self](bool memory_only) {
        if (self) {
          self->set_footer(u8(memory_only ? SAVED_IN_MEMORY : SAVED), memory_only ? Tone::warning : Tone::success);
        }
      },
      [self](std::exception_ptr error) {
        logging::log_exception(*log(), spdlog::level::err, "Ayarlar kaydedilemedi", error);
        if (self) {
          self->set_footer(error_message(error), Tone::error);
        }
      },
      [self] {
        if (!self) {
          return;
        }
        // The values are in effect whether or not the disk took them: the
        // next connection must use them.
        self->window().service().close();
        self->saving_ = false;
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
  const ServiceOrigins origins = window().environment().origins;
  trendyol_testing_ = true;
  update_buttons();
  QPointer<SettingsView> self(this);
  window().runner().run(
      [seller, key, secret, base, origins] {
        trendyol::TrendyolClient client(seller, key, secret, {.base_url = base, .origins = &origins});
        try {
          std::string message = client.test_connection();
          client.close();
          return message;
        } catch (...) {
          client.close();
          throw;
        }
      },
      [self](const std::string& message) {
        if (self) {
          set_status(self->trendyol_status_, from(message), Tone::success);
        }
      },
      [self](std::exception_ptr error) {
        if (self) {
          set_status(self->trendyol_status_, error_message(error), Tone::error);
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
  const std::string code = to(code_->get());
  instagram_testing_ = true;
  update_buttons();
  // The service outlives every job of the window's runner that it serves.
  services::PublishService* service = &window().service();
  auto needs_code = std::make_shared<bool>(false);
  QPointer<SettingsView> self(this);
  window().runner().run([service, code] { return service->connect(code); },
                        [self](const std::string& message) {
                          if (self) {
                            set_status(self->instagram_status_, from(message), Tone::success);
                          }
                        },
                        [self, needs_code](std::exception_ptr error) {
                          try {
                            std::rethrow_exception(error);
                          } catch (const instagram::TwoFactorRequired&) {
                            *needs_code = true;
                          } catch (...) {
                          }
                          if (self) {
                            set_status(self->instagram_status_, error_message(error), Tone::error);
                          }
                        },
                        [self, needs_code] {
                          if (!self) {
                            return;
                          }
                          self->instagram_testing_ = false;
                          self->update_buttons();
                          self->window().refresh_readiness();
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
  if (!answer || answer->trimmed().isEmpty()) {
    return;
  }
  code_->set(answer->trimmed());
  test_instagram();
}

void SettingsView::reset_session() {
  if (busy()) {
    return;
  }
  resetting_ = true;
  update_buttons();
  SecureStore* store = &window().store();
  const std::filesystem::path legacy = window().paths().session_legacy;
  QPointer<SettingsView> self(this);
  window().runner().run([store, legacy] { store->clear(SESSION_ENTRY, legacy); },
                        [self] {
                          if (self) {
                            self->set_footer(u8(SESSION_CLEARED), Tone::muted);
                          }
                        },
                        [self](std::exception_ptr error) {
                          if (self) {
                            self->set_footer(error_message(error), Tone::error);
                          }
                        },
                        [self] {
                          if (!self) {
                            return;
                          }
                          self->window().service().close();
                          self->resetting_ = false;
                          self->update_buttons();
                          self->window().refresh_readiness();
                        });
}

InstagramGuide* SettingsView::guide() const {
  return guide_.data();
}

void SettingsView::open_instagram_guide() {
  if (guide_) {
    guide_->raise();
    guide_->activateWindow();
    return;
  }
  guide_ = new InstagramGuide(this, window().environment().opener);
}

}  // namespace vtrv::ui

// The four tabs of the settings screen and the texts they show.
#include "app/config/config.hpp"
#include "app/content/caption.hpp"
#include "app/content/fonts.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/graph_api.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/trendyol/api_client.hpp"
#include "app/ui/app_window.hpp"
#include "app/ui/instagram_guide.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/settings_controls.hpp"
#include "app/ui/settings_form.hpp"
#include "app/ui/settings_view.hpp"
#include "app/ui/widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vtrv::ui {
namespace {

using namespace form;

// The texts are plain UTF-8 bytes, turned into a QString by `u8()` where a tab shows them; the
// source has to stay UTF-8 or the Turkish letters break.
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
// Names the vault of the system the program runs on.
#if defined(Q_OS_MACOS)
const char* const VAULT_AVAILABLE =
    "Şifre ve API anahtarları işletim sistemi anahtar kasasında saklanıyor (macOS Keychain).";
#elif defined(Q_OS_WIN)
const char* const VAULT_AVAILABLE =
    "Şifre ve API anahtarları işletim sistemi anahtar kasasında saklanıyor (Windows Credential Manager).";
#else
// Any system other than macOS and Windows gets this text.
const char* const VAULT_AVAILABLE =
    "Şifre ve API anahtarları işletim sistemi anahtar kasasında saklanıyor (Secret Service).";
#endif
// Takes the place of `VAULT_AVAILABLE` when the store reports no vault.
const char* const VAULT_MISSING =
    "⚠ Anahtar kasası kullanılamıyor. Sırlar yalnızca bu oturumda bellekte tutulur; programı yeniden açtığınızda "
    "bilgileri tekrar girmeniz gerekebilir.";
// The items of these three lists are both what the user sees and what stored settings are compared
// with. Respelling or translating one would leave a stored value without its item: it would show
// as an extra menu item, or as a row with no segment chosen.
const QStringList ASPECTS = {QStringLiteral("1:1"), QStringLiteral("4:5"), QStringLiteral("9:16")};
const QStringList IMAGE_HOSTS = {QStringLiteral("catbox"), QStringLiteral("imgbb")};
const QStringList APPEARANCES = {QStringLiteral("system"), QStringLiteral("dark"), QStringLiteral("light")};

// The Graph panel's help: the two token kinds by the prefix they begin with.
QString graph_help() {
  // Taken from `production_origins()`, not from the window's environment as the Trendyol addresses
  // are, so the help names the same host whatever origins the environment carries.
  const std::string host = host_of(production_origins().graph_instagram);
  // Both prefixes come from constants, so the help follows when one of them changes.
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
  // A function rather than a constant, because the name of the private backend is put into the
  // middle of the text.
  return u8("Instagram arka arkaya hızlı paylaşımı otomasyon işareti sayar ve hesabı kısıtlayabilir. 60 saniye ve "
            "üzeri önerilir; ") +
         u8(instagram::PRIVATE_BACKEND_NAME) +
         u8(" yöntemini kullanıyorsanız daha da uzun tutun. 0 = bekleme yok "
            "(riskli).");
}

QString placeholder_hint() {
  QStringList names;
  // Lists the whole table, so a placeholder added there appears in the hint without a change here.
  for (auto placeholder : content::PLACEHOLDERS) {
    names << u8(placeholder);
  }
  return u8("Kullanılabilir yer tutucular: ") + names.join(QStringLiteral("  "));
}

}  // namespace

// Fills the tab with copies of the current settings and returns its frame, which `tabs_` owns as
// parent. The members set here point into that widget tree, so they are valid for as long as the
// frame lives. Nothing typed is written back to the settings by this method.
QWidget* SettingsView::build_trendyol_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Trendyol Satıcı API");
  c.add(hint(c.parent(), u8(TRENDYOL_HINT)));
  seller_id_ = c.entry("Satıcı ID (Supplier ID)", {.name = QStringLiteral("trendyol_seller_id"),
                                                   .value = from(s.trendyol_seller_id),
                                                   .placeholder = u8("örn. 123456")});
  // Secrets are fetched by key through `secret()`, while plain settings are fields. The entry's
  // object name repeats the key.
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
    // Settings hold the URL, the menu shows the label. The comparison is exact: a URL that differs
    // by a trailing slash alone does not match.
    if (base.url == s.trendyol_base_url) {
      selected = from(base.label);
    }
  }
  base_url_ = option_menu(c.parent(), QStringLiteral("trendyol_base_url"), labels, 200);
  // With no match `selected` is still empty and the menu starts at its first address. If the
  // second address matched, `indexOf` finds its label at 1.
  base_url_->setCurrentIndex(selected.isEmpty() ? 0 : labels.indexOf(selected));
  c.add_row(labelled_row(c.parent(), "API adresi", base_url_));
  c.add(hint(c.parent(), u8(BASE_URL_HINT)));
  // `QString::number` writes plain digits without group separators, so 3600 appears as "3600".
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

// Builds the choice of backend, then the panels of both backends, then the test button they share.
// Both panels are built whichever backend is stored, so the entry members of both are set when
// this returns.
QWidget* SettingsView::build_instagram_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Paylaşım Yöntemi");
  QStringList labels;
  // The segments carry the labels of this table, not the stored identifiers. The order of the
  // table is the order on screen, and the index in it becomes part of each segment's object name.
  for (const auto& entry : BACKEND_LABELS) {
    labels << u8(entry.label);
  }
  backend_ = c.add(new SegmentedButton(c.parent(), QStringLiteral("instagram_backend"), labels));
  backend_->setAccessibleName(u8("Paylaşım Yöntemi"));
  // Set before `changed` is connected: `set_value` emits on each call, and `show_backend_panel`
  // would otherwise run while `private_panel_` and `graph_panel_` are not built yet. The stored
  // identifier is mapped to its label first, since the row knows labels alone.
  backend_->set_value(backend_label(s.instagram_backend));
  connect(backend_, &SegmentedButton::changed, this, &SettingsView::show_backend_panel);

  private_panel_ = c.add(build_private_panel(c.parent()), 4);
  graph_panel_ = c.add(build_graph_panel(c.parent()), 4);

  instagram_test_ = button(c.parent(), QStringLiteral("instagram_test"), "Giriş Yap / Test Et", 170);
  instagram_status_ = status_label(c.parent(), QStringLiteral("instagram_status"));
  connect(instagram_test_, &QPushButton::clicked, this, &SettingsView::test_instagram);
  c.add_row(test_row(instagram_test_, instagram_status_), 6);

  // No width is passed, so the long text sets the button's size hint instead of being cut at a
  // fixed width.
  auto* guide =
      button(c.parent(), QStringLiteral("instagram_guide"), "Instagram API jetonu nasıl alınır? • Ayrıntılı kılavuz");
  theme::set_role(guide, "secondary");
  guide->setFixedHeight(38);
  connect(guide, &QPushButton::clicked, this, &SettingsView::open_instagram_guide);
  c.add(guide, 10);
  c.end();
  return c.frame();
}

// Builds the panel for the private backend as a plain widget under `parent`. The caller places it
// in the column; here it gets a layout of its own, so that its rows can be shown or hidden as one.
QWidget* SettingsView::build_private_panel(QWidget* parent) {
  const auto& s = window().settings();
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("private_panel"));
  auto* layout = new QVBoxLayout(panel);
  // No margins, and below the same spacing of 10 that `Column` uses, so the panel's rows line up
  // with the rows around it.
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
  // Has no `.value`, unlike the entries above: a one-time code is not taken from the settings, so
  // the entry starts empty.
  code_ = new LabeledEntry(panel, u8("İki adımlı doğrulama kodu (yalnızca gerekiyorsa)"),
                           {.name = QStringLiteral("instagram_code"),
                            .placeholder = u8("6 haneli kod"),
                            .description = u8("Oturum açıldıktan sonra kaydedilir; her paylaşımda tekrar giriş "
                                              "yapılmaz."),
                            .width = 160});
  // Return in the code entry logs in with it.
  connect(code_->entry(), &QLineEdit::returnPressed, this, [this] {
    // Return follows the button's state, so it starts no login while the button is disabled. The
    // member is read when the key is pressed, not when the signal is connected:
    // `build_instagram_tab` creates the button after this panel.
    if (instagram_test_->isEnabled()) {
      test_instagram();
    }
  });
  layout->addWidget(code_);
  return panel;
}

// The counterpart of `build_private_panel` for the Graph backend, with the same margins and
// spacing, so that switching between the two does not shift the rows.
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
  // A stored host that the list lacks becomes a third item at index 2 and is selected, instead of
  // turning silently into the first host.
  select_or_add(image_host_, from(s.image_host));
  layout->addLayout(labelled_row(panel, "Geçici görsel barındırma", image_host_));
  layout->addWidget(hint(panel, u8(IMAGE_HOST_HINT)));
  // The key has an entry whichever host is selected; nothing here ties it to the menu above.
  imgbb_key_ = new LabeledEntry(
      panel, u8("imgbb API anahtarı"),
      {.name = QStringLiteral("imgbb_api_key"), .value = from(s.secret("imgbb_api_key")), .secret = true});
  layout->addWidget(imgbb_key_);
  return panel;
}

// Builds two sections, one for the image and one for the caption. Switches, segments and entries
// take their start values from the settings once, here; a later change of the settings does not
// reach them through this method.
QWidget* SettingsView::build_content_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  c.section("Görsel");
  // Not passed to `add` like the switches below: `labelled_row` puts it beside its label, and the
  // row as a whole goes into the column.
  aspect_ = new SegmentedButton(c.parent(), QStringLiteral("default_aspect"), ASPECTS);
  // A stored ratio outside `ASPECTS`, say "3:4", checks no segment but stays the row's value.
  aspect_->set_value(from(s.default_aspect));
  c.add_row(labelled_row(c.parent(), "Varsayılan oran", aspect_));
  c.add(hint(c.parent(), u8("Akış gönderileri için 4:5 en fazla alan kaplar.")));
  // `add` returns the widget it was given, which lets the name be set in the same statement.
  c.add(hint(c.parent(), u8("1:1 ve 4:5 akışa gider; 9:16 hikâye olarak paylaşılır.")))
      ->setObjectName(QStringLiteral("aspect_kinds_hint"));
  use_template_ = c.add(new Switch(c.parent(), QStringLiteral("use_template"),
                                   u8("Fiyat / indirim şablonunu görsele bas"), s.use_template),
                        4);
  prefer_carousel_ = c.add(new Switch(c.parent(), QStringLiteral("prefer_carousel"),
                                      u8("Birden fazla görsel varsa carousel olarak paylaş"), s.prefer_carousel));
  // The range is part of the label's text; no limits are passed to the entry, so whoever reads it
  // has to parse and clamp, as `read_int` does.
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
  // Checked while the tab is built: a font that turns up later does not remove the warning from a
  // tab already on screen. With a font present no row is added, so no gap is left either.
  if (!content::has_truetype()) {
    c.add(toned_text(c.parent(), QStringLiteral("font_warning"), u8(FONT_WARNING), Tone::warning, 640));
  }

  c.section("Açıklama Şablonu");
  c.add(hint(c.parent(), placeholder_hint()))->setObjectName(QStringLiteral("placeholder_hint"));
  // A `LabeledEntry` holds a one-line QLineEdit, while a caption template may span lines. The
  // plain-text editor also drops the formatting of pasted text.
  caption_template_ = c.add(new QPlainTextEdit(from(s.caption_template), c.parent()));
  caption_template_->setObjectName(QStringLiteral("caption_template"));
  // Named by hand, since the section title above is not made its buddy as the appearance menu's
  // title is.
  caption_template_->setAccessibleName(u8("Açıklama Şablonu"));
  caption_template_->setFixedHeight(190);
  caption_template_->setMaximumWidth(720);
  caption_template_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks between words where it can and inside a word where it must, so a long hashtag wraps
  // instead of running out of view.
  caption_template_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab moves on through the form; the template needs no tab characters.
  caption_template_->setTabChangesFocus(true);
  alt_text_template_ = c.entry("Görsel açıklaması (alt metin)",
                               {.name = QStringLiteral("alt_text_template"),
                                .value = from(s.alt_text_template),
                                .description = u8("Ekran okuyucular her görsel için bunu okur; aynı yer tutucular "
                                                  "kullanılır. Boş bırakılırsa gönderilmez."),
                                .width = 520});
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

// Builds the sections for appearance and confirmations, batch posting, and data and security. The
// appearance menu is the one control here that acts as soon as it is changed; the switches and the
// entry just hold their new state.
QWidget* SettingsView::build_general_tab() {
  const auto& s = window().settings();
  Column c(tabs_);
  QLabel* appearance_title = c.section("Görünüm");
  appearance_ = c.add(option_menu(c.parent(), QStringLiteral("appearance"), APPEARANCES, 160));
  // The section's title names the menu for a screen reader ("labelled by").
  appearance_title->setBuddy(appearance_);
  appearance_->setAccessibleName(u8("Görünüm"));
  // Selected before the signal is connected, so building the tab does not apply the theme again. A
  // stored "dark" moves the menu from index 0 to 1, which would otherwise fire
  // `currentTextChanged`.
  select_or_add(appearance_, from(s.appearance));
  // The look changes at once; the choice is kept only when it is applied.
  connect(appearance_, &QComboBox::currentTextChanged, this,
          [](const QString& appearance) { theme::apply(to(appearance)); });
  confirm_ = c.add(new Switch(c.parent(), QStringLiteral("confirm_before_publish"), u8("Paylaşmadan önce onay sor"),
                              s.confirm_before_publish),
                   4);
  check_prices_ =
      c.add(new Switch(c.parent(), QStringLiteral("check_prices_before_publish"),
                       u8("Paylaşmadan önce fiyatı ve stoğu yeniden kontrol et"), s.check_prices_before_publish),
            4);

  c.section("Toplu Paylaşım");
  // The hint states that 0 means no wait, so 0 is a meaningful value and not a sign of an empty
  // entry.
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
  // One flag picks both text and tone, so the warning cannot appear in the muted tone.
  c.add(toned_text(c.parent(), QStringLiteral("vault_message"), u8(vault ? VAULT_AVAILABLE : VAULT_MISSING),
                   vault ? Tone::muted : Tone::warning, 640));
  const QString dir = QString::fromStdString(window().paths().dir.string());
  auto* folder = c.add(hint(c.parent(), u8("Veri klasörü: ") + dir));
  folder->setObjectName(QStringLiteral("data_dir"));
  // Lets the user select and copy the path.
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  auto* open = button(c.parent(), QStringLiteral("open_data_dir"), "Veri klasörünü aç", 170);
  // `dir` is captured by value because the click comes long after this method has returned. The
  // opener is looked up at the click, through the window.
  connect(open, &QPushButton::clicked, this, [this, dir] { open_folder(dir, window().environment().opener); });
  row->addWidget(open);
  reset_ = button(c.parent(), QStringLiteral("reset_session"), "Instagram oturumunu sıfırla", 210);
  theme::set_role(reset_, "secondary");
  connect(reset_, &QPushButton::clicked, this, &SettingsView::reset_session);
  row->addWidget(reset_);
  // Takes the spare width, which keeps both buttons at the left at their fixed sizes.
  row->addStretch(1);
  c.add_row(row, 4);
  c.end();
  return c.frame();
}

}  // namespace vtrv::ui

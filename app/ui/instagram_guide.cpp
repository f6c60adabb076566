/*
 * Opens a modal window that explains, step by step, how to get, enter and renew the account ID and
 * access token for the Graph API. GUIDE_SECTIONS gives one tab for each section and one card for
 * each step; SOURCES gives the link buttons of a last tab, which open pages through the opener
 * passed in. The constructor builds all tabs at once, shows the window itself and returns without
 * waiting for it to close. The dialog deletes itself on closing, so its creator must not delete it
 * afterwards or rely on a bare pointer to it.
 */
#include "app/ui/instagram_guide.hpp"

#include "app/instagram/graph_api.hpp"
#include "app/net/origins.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vtrv::ui {
namespace {

// The prefixes come from the constants, not from typed text, so the guide follows when one
// changes. The ellipsis marks them as the start of a longer token.
const std::string IG_PREFIX = std::string(instagram::INSTAGRAM_LOGIN_PREFIX) + "…";
const std::string FB_PREFIX = std::string(FACEBOOK_LOGIN_PREFIX) + "…";
// Objects in one file are initialized in order of definition. These strings have to stay above
// GUIDE_SECTIONS, whose initializer copies them into its text; below it they would still be
// unconstructed when read.
const std::string IG_HOST = host_of(production_origins().graph_instagram);
const std::string FB_HOST = host_of(production_origins().graph_facebook);

// The focus is taken once the window manager has had time to map the window.
constexpr int FOCUS_DELAY_MS = 150;

}  // namespace

// Cuts off the scheme and its "://" and keeps the rest as it is, a port or path included. With
// "https" in front, "://" is found at 5, so the result starts at 5 + 3 = 8. Text without "://"
// comes back whole.
std::string host_of(std::string_view origin) {
  const auto scheme = origin.find("://");
  return std::string(scheme == std::string_view::npos ? origin : origin.substr(scheme + 3));
}

// Each entry is a tab title with its steps, and each step a heading with one paragraph, shown in
// the order given here. The compiler joins the pieces of a paragraph, so a space between two lines
// has to stand inside one of the quotes. Two paragraphs take in the prefix and host strings above:
// step 4 of "Instagram Login" and step 6 of "Facebook Login". Tab titles, link labels, fields and
// buttons are quoted in the text as plain words, so renaming one of them means searching the
// paragraphs too.
const std::vector<GuideSection> GUIDE_SECTIONS = {
    {"Başlangıç",
     {
         {"1. Bu program için gerekenler",
          "Resmî Instagram Graph API yöntemi iki bilgiyle çalışır. Instagram hesabı ID’si ve o hesaba erişim veren "
          "bir erişim jetonu gerekir. Kullanıcı adınız, Instagram şifreniz, Meta App ID veya App Secret bu iki alanın "
          "yerine geçmez. Sonraki sekmeler bu iki değeri Meta’nın resmî yollarıyla nasıl alacağınızı adım adım "
          "anlatır."},
         {"2. Instagram hesabını hazırlayın",
          "Instagram hesabınızı Profesyonel hesap türüne (İşletme veya İçerik Üretici / Creator) geçirin. Hesap "
          "türünü Instagram uygulamasında profilinize gidip sağ üstteki menüden ‘Hesap türü ve araçlar’ ya da "
          "‘Profesyonel araçlar’ bölümünde görebilirsiniz. Menü adları hesaba, uygulama sürümüne ve dile göre "
          "değişebilir. Hesabınız kişisel hesapsa önce hesap türünü değiştirin: kişisel hesaplarla API üzerinden "
          "gönderi paylaşılamaz."},
         {"3. Hangi yolu kullanmalıyım?",
          "Instagram hesabınızı bir Facebook Sayfası’na bağlamadan ilerlemek istiyorsanız ‘Instagram Login’ "
          "sekmesini izleyin. Hesabınız bir Facebook Sayfası’na bağlıysa ve mevcut kurulumunuz Facebook üzerinden "
          "çalışıyorsa ‘Facebook Login’ sekmesini izleyin. Bu iki yolun izinleri ve API sunucuları farklıdır; "
          "adımları birbirine karıştırmayın."},
         {"4. Kendi hesabınız ve müşteri hesapları",
          "Meta uygulamasını yöneten veya test eden hesaplar için verilen geliştirme erişimi, başka müşterilerin "
          "hesaplarına erişimle aynı şey değildir. Uygulama geliştirme modundayken kullanılacak hesabın uygulamada "
          "bir rolü olmalı ya da kendisine gönderilen test davetini kabul etmiş olmalıdır. Programı başka "
          "kullanıcıların hesaplarıyla kullanacaksanız Meta panelinde seçtiğiniz izinlerin erişim düzeyini, App "
          "Review (uygulama incelemesi) durumunu ve gerekiyorsa işletme doğrulamasını kontrol edin. Uygulamayı "
          "yalnızca Live yapmak tüm izinleri otomatik kazandırmaz."},
         {"5. Programda son adım",
          "Ayarlar → Instagram sekmesinde ‘Resmî Instagram Graph API’ yöntemini seçin. Profesyonel hesabın ID’sini "
          "‘Instagram İşletme Hesabı ID’ alanına, jetonu ‘Erişim jetonu’ alanına yapıştırın. API sürümünü rastgele "
          "değil, kendi Meta uygulamanızın desteklediği sürüme göre girin. Ardından ayarları kaydedin ve ‘Giriş Yap "
          "/ Test Et’ düğmesine basın. Sol menüde yalnızca gerçek test başarılıysa ‘Doğrulandı’ görünür."},
     }},
    {"Instagram Login",
     {
         {"1. Meta uygulamasını açın",
          "‘Resmî bağlantılar’ sekmesindeki ‘Meta Uygulamalarım’ bağlantısını açın. Kullanacağınız Meta uygulamasını "
          "seçin ya da profesyonel Instagram hesabınıza erişebilen yeni bir uygulama oluşturup ona Instagram kullanım "
          "senaryosunu (use case) veya Instagram ürününü ekleyin. Bu program sizin adınıza Meta uygulaması "
          "oluşturmaz."},
         {"2. Instagram ile giriş kurulumunu bulun",
          "Uygulama panelinde Instagram → ‘API setup with Instagram login’ bölümünü ya da Instagram ile giriş "
          "ayarlarını açın; bu bölüm Facebook ile giriş kurulumundan ayrıdır. Hesap ekleme veya erişim jetonu "
          "oluşturma adımında paylaşım yapılacak profesyonel hesabı ekleyin ve Meta’nın giriş ve onay adımlarını "
          "tamamlayın. O Instagram hesabına bir test daveti gönderildiyse daveti hesabın kendisinde kabul edin."},
         {"3. Gerekli izinleri onaylayın",
          "Temel hesap erişimi için instagram_business_basic, gönderi yayımlamak için "
          "instagram_business_content_publish izinleri gerekir. Onay ekranında doğru hesabın seçili olduğunu "
          "kontrol edin. Gönderi paylaşmak için yorum veya mesaj yönetimi izinlerine gerek yoktur."},
         {"4. Jetonu ve hesabı eşleştirin",
          "Panelin oluşturduğu Instagram kullanıcı erişim jetonunu (Instagram User access token) ve aynı profesyonel "
          "hesabın ID’sini alın. Program " +
              IG_PREFIX + " ile başlayan jetonları Instagram Graph sunucusunda (" + IG_HOST +
              ") kullanır; ancak bu başlangıç tek başına jetonun geçerli olduğunu kanıtlamaz. ID panelde "
              "görünmüyorsa yetkili bir API istemcisinde GET /me?fields=user_id,username çağrısının user_id alanını "
              "kontrol edin. Jetonu URL içeren ekran görüntülerinde paylaşmayın."},
         {"5. Kısa ömürlü jeton verildiyse",
          "Panelde oluşturulan jetonlar genellikle uzun ömürlüdür (60 gün); giriş akışından gelen jetonlar ise "
          "yalnızca "
          "bir saat geçerlidir. Kısa ömürlü bir jeton aldıysanız resmî Business Login kılavuzundaki uzun ömürlü "
          "jetona çevirme (long-lived token exchange) adımını izleyin. Bu değişim uygulamanın App Secret değerini "
          "gerektirdiğinden işlemi yalnızca kendi güvenilir sunucunuzda veya güvenli bir API aracında yapın. App "
          "Secret’ı bu programın erişim jetonu alanına yazmayın. Jetonun ne kadar geçerli kalacağını Meta’nın "
          "döndürdüğü expires_in değerinden veya bitiş tarihi bilgisinden izleyin."},
         {"6. Programa kaydedin ve test edin",
          "Ayarlar → Instagram sekmesinde aynı hesabın user_id değerini ‘Instagram İşletme Hesabı ID’ alanına, "
          "erişim jetonunu ‘Erişim jetonu’ alanına girin, kaydedin ve ‘Giriş Yap / Test Et’ düğmesine basın. Bu "
          "yolda Facebook Sayfası ID’si kullanılmaz. Test başarılı olunca görünen Instagram kullanıcı adının doğru "
          "hesaba ait olduğunu kontrol edin. Program sizin yerinize otomatik jeton üretmez veya yenilemez."},
     }},
    {"Facebook Login",
     {
         {"1. Hesap ve Sayfa bağlantısını doğrulayın",
          "Instagram profesyonel hesabınızı bir Facebook Sayfası’na bağlayın. Adımları yapan Facebook kullanıcısının "
          "o Sayfa’yı ve Instagram hesabını (Instagram varlığını) yönetme erişimi olmalıdır; bunu Sayfa ayarlarında "
          "veya Meta Business Suite’te görebilirsiniz. Kişisel Facebook profil ID’si, Sayfa ID’si ve Instagram hesap "
          "ID’si birbirinden farklıdır."},
         {"2. Doğru Meta uygulamasını seçin",
          "‘Meta Uygulamalarım’ sayfasında Instagram API’yi Facebook Login ile kullanan uygulamayı açın. ‘Resmî "
          "bağlantılar’ sekmesindeki Graph API Explorer’da da aynı uygulamanın seçili olduğunu kontrol edin. Başka "
          "bir Meta uygulamasında oluşturulmuş bir jetonu bu uygulamanın kurulumuyla karıştırmayın."},
         {"3. Kullanıcı jetonu alın",
          "Graph API Explorer’da Facebook kullanıcısı olarak giriş yapın ve pages_show_list, pages_read_engagement, "
          "instagram_basic ve instagram_content_publish izinlerini verin. Kurulumunuz veya varlık yönetiminiz ek "
          "izin isterse (örneğin Sayfa yetkisi Business Manager üzerinden geldiyse ads_management ya da ads_read) "
          "Meta’nın açıklamasını izleyin. Instagram Login yolundaki instagram_business_* izinlerini bu yolun yerine "
          "yazmayın."},
         {"4. Sayfa ve Instagram hesabını bulun",
          "Yetkili API aracında GET /me/accounts?fields=name,id,access_token,instagram_business_account isteğini "
          "çalıştırın. Sonuçta doğru Sayfa’yı seçin: o satırdaki access_token Sayfa jetonudur, "
          "instagram_business_account.id ise programın istediği Instagram İşletme Hesabı ID’sidir. Sayfa’nın kendi "
          "id değeri Instagram ID alanına yazılmaz. Bağlı bir Instagram hesabı dönmüyorsa Sayfa bağlantısını ve "
          "kullanıcının erişimini kontrol edin."},
         {"5. Süre ve jeton türünü kontrol edin",
          "Graph API Explorer’ın verdiği geçici kullanıcı jetonunu kalıcı kurulum olarak kullanmayın; süresi "
          "birkaç saat içinde dolar. Resmî Facebook Login jeton kılavuzunu izleyerek kullanıcı jetonunu uzun ömürlü "
          "jetona çevirin ve Sayfa jetonunu bu yetkiyle alın. Facebook Login ve Instagram Login jetonları farklı "
          "yollarla yenilenir. Sayfa jetonunun hiç sona ermeyeceğini veya iptal edilmeyeceğini varsaymayın: şifre "
          "değişikliği, geri alınan izinler ya da Sayfa erişimindeki değişiklikler onu geçersiz kılabilir."},
         {"6. Programa kaydedin",
          "Doğru Sayfa’nın access_token değerini ‘Erişim jetonu’ alanına, bağlı instagram_business_account.id "
          "değerini ‘Instagram İşletme Hesabı ID’ alanına girin. Program bu yolun " +
              FB_PREFIX + " ile başlayan jetonlarını Facebook Graph sunucusunda (" + FB_HOST +
              ") kullanır. Kaydedin ve hesabı ‘Giriş Yap / Test Et’ ile doğrulayın. Token Debugger bir jetonun "
              "hangi uygulamaya ait olduğunu, izinlerini ve geçerlilik süresini gösterir; ancak bazı araçlar her "
              "jeton türünü desteklemeyebilir."},
     }},
    {"Yenileme ve hatalar",
     {
         {"190 — Session has expired",
          "Bu hata jetonun süresinin dolduğunu söyler. Ekrandaki bitiş tarihini kontrol edin. Süresi dolmuş jetonla "
          "tekrar tekrar test etmek sorunu çözmez; aynı giriş yöntemiyle hesabı yeniden yetkilendirip yeni geçerli "
          "jeton alın. Programda eski jetonu değiştirin, kaydedin ve tekrar test edin."},
         {"Süre dolmadan yenileme",
          "Instagram Login ile alınmış uzun ömürlü bir jeton, süresi dolmadan resmî kılavuzdaki yenileme adımıyla "
          "(refresh_access_token / ig_refresh_token) yenilenebilir. Bunun için jetonun hâlâ geçerli olması ve "
          "Meta’nın yenileme koşullarının (örneğin jetonun en az 24 saatlik olması) sağlanması gerekir. Dönen yeni "
          "access_token değerini ve bitiş süresini saklayın, programdaki jetonu yenisiyle değiştirin. Bu adım "
          "Facebook Login jetonları için geçerli değildir. Bu program şu anda arka planda otomatik yenileme "
          "yapmaz."},
         {"190 — Jeton okunamıyor veya geçersiz",
          "Jetonun tırnak işaretleri, Bearer sözcüğü, örnek bir yer tutucu metin ya da başka bir hesabın ID’siyle "
          "karışmadığını kontrol edin. Uygulama boşlukları temizler; ancak kesilmiş ya da başka hesaba ait bir "
          "jetonu düzeltemez. Giriş yolunun, Meta uygulamasının ve hesabın birbiriyle eşleştiğini kontrol edin. "
          "Şifre değişikliği veya kaldırılan erişim de jetonu geçersiz kılabilir."},
         {"10 / 200 — İzin veya erişim sorunu",
          "Kullandığınız giriş yolunun paylaşım iznini (Instagram Login’de instagram_business_content_publish, "
          "Facebook Login’de instagram_content_publish), kullanıcıya verilen Sayfa ve Instagram erişimini ve Meta "
          "uygulamasının erişim düzeyini kontrol edin. Bir izin ekledikten sonra gerekirse kullanıcıyı yeniden "
          "yetkilendirip yeni jeton alın. Yeni izinler eski jetona her zaman kendiliğinden eklenmez."},
         {"Hesap veya Sayfa görünmüyor",
          "Facebook Login kullanıyorsanız Instagram hesabının Sayfa’ya bağlı olduğunu ve doğru Facebook "
          "kullanıcısının o Sayfa’ya erişimi olduğunu kontrol edin. Instagram Login kullanıyorsanız uygulamaya doğru "
          "profesyonel hesabın eklendiğini kontrol edin. ‘ID’ alanına kullanıcı adı veya Sayfa ID’si girmeyin. "
          "Birden fazla hesabınız varsa jeton ve ID aynı Instagram hesabına ait olmalıdır."},
         {"Test başarılı ama paylaşım başarısız",
          "Başarılı bir hesap sorgusu, paylaşım izninin verildiğini ya da görselin uygun olduğunu garanti etmez. "
          "Paylaşım iznini, Meta’nın medya sınırlarını (JPEG dosyası, en fazla 8 MB, 4:5 ile 1,91:1 arasında "
          "en-boy oranı) ve geçici görsel adresinin internetten erişilebilir olduğunu kontrol edin. 9004 gibi medya "
          "hataları, tek başına jetonun geçersiz olduğunu göstermez; çoğu zaman görsel adresine ulaşılamadığını "
          "anlatır. Meta ayrıca API ile paylaşılan gönderileri hesap başına 24 saatte 50 ile sınırlar (9 kodlu "
          "hata); program hesabın güncel sınırını Meta’dan okur ve “Gönderi Hazırla” ekranında kalan sayıyı "
          "gösterir."},
         {"Sol menüdeki durumlar",
          "‘Bilgiler eksik’: hesap ID’si veya erişim jetonu girilmemiş. ‘Test edilmedi’: bilgiler var, ancak bu "
          "oturumda doğrulanmadı. ‘Doğrulandı’: son gerçek bağlantı kontrolü başarılı. ‘Bağlantı hatası’: bağlantı "
          "testi veya jeton doğrulaması başarısız. Jetonu veya hesabı değiştirince yeniden test edin. Bu gösterge "
          "jetonun gelecekte de geçerli kalacağını garanti etmez."},
         {"Gizli bilgilerinizi koruyun",
          "Erişim jetonunu şifre gibi saklayın; destek mesajına, kaynak koduna veya ekran görüntüsüne eklemeyin. App "
          "Secret’ı masaüstü programına girmeyin. Program jetonu işletim sisteminin anahtar kasasında saklar. Bu "
          "kılavuzun bağlantıları kayıtlı jetonunuzu içermez; kılavuz sizden jeton istemez ve hiçbir Meta hesabına "
          "kendiliğinden giriş yapmaz."},
     }},
};

// Label and address of each link button, in display order. The steps send the reader to "Meta
// Uygulamalarım", "Graph API Explorer" and "Token Debugger" by name, so a changed label has to be
// changed there as well. The position also sets the button's object name: a link put in front
// becomes guide_source_0 and raises the number of the rest by one.
const std::vector<GuideSource> SOURCES = {
    {"Meta Uygulamalarım", "https://developers.facebook.com/apps/"},
    {"Instagram Login resmî kılavuzu",
     "https://developers.facebook.com/docs/instagram-platform/instagram-api-with-instagram-login/business-login/"},
    {"Facebook Login jeton kılavuzu",
     "https://developers.facebook.com/docs/facebook-login/guides/access-tokens/get-long-lived/"},
    {"Graph API Explorer", "https://developers.facebook.com/tools/explorer/"},
    {"Token Debugger", "https://developers.facebook.com/tools/debug/accesstoken/"},
    {"Meta’nın resmî API örnekleri", "https://www.postman.com/meta/instagram/overview"},
};

// Create it with new, and do not call show() or exec() afterwards. The opener is kept for the link
// buttons, which use it only when clicked.
InstagramGuide::InstagramGuide(QWidget* parent, DesktopOpener opener) : QDialog(parent), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("instagram_guide"));
  setWindowTitle(QString::fromUtf8("Instagram API • Jeton alma ve yenileme kılavuzu"));
  // The finished connection below asks for deletion as well; a second deleteLater() on the same
  // object has no further effect.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(900, 740);
  setMinimumSize(740, 560);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 18);
  column->setSpacing(14);

  auto* heading = new QLabel(QString::fromUtf8("Instagram API kurulum kılavuzu"), this);
  heading->setObjectName(QStringLiteral("guide_heading"));
  theme::set_role(heading, "guide_title");
  column->addWidget(heading);

  // Created before the pages, because build_section() and build_sources() give their frames tabs_
  // as parent.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("guide_tabs"));
  tabs_->setDocumentMode(false);
  // All pages are built now, so switching tabs later only shows what exists. QTabWidget reads an
  // ampersand in a title as a shortcut mark, so a real one has to be doubled.
  for (const auto& section : GUIDE_SECTIONS) {
    tabs_->addTab(build_section(section), QString::fromStdString(section.title));
  }
  // Stands after the sections. Steps that send the reader to the links quote this title, so the
  // two have to match.
  tabs_->addTab(build_sources(), QString::fromUtf8("Resmî bağlantılar"));
  // Stretch 1 gives the tabs the height left over, so a taller window shows more text while
  // heading and footer keep their size.
  column->addWidget(tabs_, 1);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  auto* close_button = new QPushButton(QString::fromUtf8("Kapat"), this);
  close_button->setObjectName(QStringLiteral("guide_close"));
  close_button->setAccessibleName(close_button->text());
  close_button->setFixedWidth(110);
  // Return closes the guide too, unless a link button has the focus.
  close_button->setDefault(true);
  // reject() is also what Escape calls, so both ways emit finished and reach the same deletion.
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(close_button);
  column->addLayout(footer);

  // A dialog closes on Escape by itself (reject); closing in any way lets
  // the window go.
  connect(this, &QDialog::finished, this, &QObject::deleteLater);

  // Qt fixes a window's modality when it is shown, so the guide is modal from
  // the start; the focus follows once the window manager has mapped it.
  setWindowModality(Qt::ApplicationModal);
  // show() returns at once, so the caller runs on while the guide is open. Modality keeps input
  // from the application's other windows; it does not hold the calling code as exec() would.
  show();
  // With this as the context object, Qt drops the call if the guide is destroyed within the 150
  // ms, so the lambda can't touch a deleted tabs_.
  QTimer::singleShot(FOCUS_DELAY_MS, this, [this] {
    raise();
    activateWindow();
    // The focus lands on the tab bar, so the arrow keys change sections without a click first. It
    // comes after the activation, since an inactive window gets no keyboard input.
    tabs_->setFocus(Qt::OtherFocusReason);
  });
}

// Turns one section into a scrollable page with a card for each step. The frame has tabs_ as its
// parent from the start, and the constructor passes it to addTab(). A section without steps would
// give an empty page.
QWidget* InstagramGuide::build_section(const GuideSection& section) {
  auto* frame = new ScrollableFrame(tabs_);
  auto* layout = frame->content_layout();
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  for (const auto& step : section.steps) {
    // Parented to the scrolled content, not to the frame around it, so the card moves with the
    // scrolling.
    auto* card = new QFrame(frame->content());
    theme::set_role(card, "card");
    auto* inner = new QVBoxLayout(card);
    // The paragraph's wrap width is the card's width less 2 × 20: these
    // margins and the card's 1-pixel border.
    inner->setContentsMargins(19, 14, 19, 16);
    inner->setSpacing(6);
    inner->addWidget(section_title(card, QString::fromStdString(step.heading)));
    // The string is decoded as UTF-8, which the Turkish letters need. QLabel's default format
    // guesses between plain and rich text, so a paragraph with something that looks like an HTML
    // tag would be shown as markup; such a text needs setTextFormat(Qt::PlainText).
    auto* paragraph = new QLabel(QString::fromStdString(step.text), card);
    paragraph->setObjectName(QStringLiteral("guide_paragraph"));
    paragraph->setWordWrap(true);
    paragraph->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A wrapping label can be squeezed narrow and grow tall instead; MIN_WRAP puts a floor under
    // its width.
    paragraph->setMinimumWidth(MIN_WRAP);
    // Lets the reader mark and copy permission names such as instagram_business_basic with the
    // mouse. The flag replaces the label's default set, so a link put in a paragraph would not be
    // clickable.
    paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(paragraph);
    layout->addWidget(card);
  }
  // Takes the height left under the last card, so a short section stays at the top and its cards
  // are not spread over the page.
  layout->addStretch(1);
  return frame;
}

// Builds the links page from SOURCES much like a section page, with buttons instead of cards and a
// note below them. Nothing is fetched here: an address serves as the tooltip and is opened only
// when its button is clicked.
QWidget* InstagramGuide::build_sources() {
  auto* frame = new ScrollableFrame(tabs_);
  auto* layout = frame->content_layout();
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(8);
  int index = 0;
  for (const auto& source : SOURCES) {
    auto* button = new QPushButton(QString::fromUtf8(source.label), frame->content());
    // The names count from 0 in table order, because index++ hands over the old value before
    // raising it: the first link is guide_source_0, the sixth guide_source_5.
    button->setObjectName(QStringLiteral("guide_source_%1").arg(index++));
    button->setAccessibleName(button->text());
    button->setToolTip(QString::fromUtf8(source.url));
    button->setCursor(Qt::PointingHandCursor);
    theme::set_role(button, "source");
    const QString url = QString::fromUtf8(source.url);
    // url is captured by value because the local ends with each turn of the loop, long before a
    // click. opener_ is read through this, and the connection ends with the dialog, so no click
    // can find it gone.
    connect(button, &QPushButton::clicked, this, [this, url] { open_url(url, opener_); });
    layout->addWidget(button);
  }
  layout->addSpacing(10);
  // The check date is fixed text that no code updates; it has to be edited by hand when the links
  // and steps are checked again.
  auto* note = new QLabel(QString::fromUtf8("Kontrol tarihi: 29 Ekim 2026\n"
                                            "Meta menüleri ve şartları değişebilir. Güncel resmî belgeyi esas alın."),
                          frame->content());
  note->setObjectName(QStringLiteral("guide_note"));
  note->setWordWrap(true);
  theme::set_tone(note, Tone::muted);
  layout->addWidget(note);
  // As in build_section(), keeps the buttons and the note at the top when the page is taller than
  // its content.
  layout->addStretch(1);
  return frame;
}

}  // namespace vtrv::ui

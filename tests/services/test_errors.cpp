/*
 * Checks how the text of a failure becomes advice for the user. The expected explanations are
 * written out in full in a table indexed by rule number, and expected_for turns the number in a
 * test row into the explanation that explain must return. Later tests cover what is built around
 * it: the box and line texts shown to the user, the daily-limit question that decides whether a
 * batch is held, and the reading of the number in parentheses. Because the texts are repeated
 * here, a change of wording or of rule order has to be made in this table and its rows too.
 */
#include "app/instagram/base.hpp"
#include "app/services/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtrv::services {
namespace {

// Spliced into the cause and action of rule 2, so the expected text follows the constant if the
// back end is renamed.
const std::string BACKEND = instagram::PRIVATE_BACKEND_NAME;
// Written out here and not taken from a shared constant, so rule 15 fails if the explanation
// starts naming another host.
const std::string HOST = "graph.instagram.com";

// The explanation of each rule, by rule number (index 0 unused).
const std::vector<Explanation>& rule_explanations() {
  // The position in this list is the rule number, so a new rule goes at the end, whatever its
  // place in the matching order; inserting one in the middle would shift each number after it. The
  // values are positional: summary, cause, action, severity, then retry_ok and stop_batch. The
  // last two are both bool, so swapping them compiles and shows up only as a failed comparison.
  static const std::vector<Explanation> rules = {
      {},
      /* 1 */
      {std::string("Meta, uygulamanın istek limitini doldurduğunuzu söylüyor."),
       std::string("Meta her uygulama için saatlik bir istek kotası uygular. Kısa sürede çok sayıda gönderi paylaşmak "
                   "bu kotayı doldurur. Kota saat başı yenilenir."),
       std::string("1–2 saat bekleyip tekrar deneyin. Toplu paylaşımda “gönderiler arası bekleme” süresini artırın "
                   "(120 sn veya üzeri) ve partileri küçük tutun. Instagram ayrıca API ile paylaşılan gönderileri 24 "
                   "saatte 50 ile sınırlar."),
       "warning", true, true},
      /* 2 */
      {std::string("Instagram bu işlemi geçici olarak engelledi."),
       std::string(
           "Hesap otomasyon şüphesiyle kısıtlanmış. Genellikle arka arkaya hızlı paylaşım veya resmî olmayan API (" +
           BACKEND + ") kullanımı tetikler."),
       std::string("Birkaç saat, gerekirse birkaç gün ara verin. Bekleme süresini artırın. " + BACKEND +
                   " kullanıyorsanız resmî Graph API'ye geçmeyi değerlendirin."),
       "warning", true, true},
      /* 3 */
      {std::string("Erişim jetonunun biçimi bozuk — süresi dolmuş değil."),
       std::string("Jeton kopyalanırken araya satır sonu, boşluk veya tırnak karışmış olabilir; ya da jeton yerine "
                   "başka bir değer (App ID gibi) yapıştırılmış."),
       std::string("Ayarlar > Instagram bölümünde jetonu baştan sona yeniden kopyalayıp yapıştırın ve “Ayarları "
                   "Kaydet”e basın."),
       "error", false, true},
      /* 4 */
      {std::string("Jeton bu uygulamaya ait değil ya da bozulmuş."),
       std::string("Jeton başka bir Meta uygulamasıyla üretilmiş olabilir."),
       std::string("Gönderiyi paylaşacağınız uygulamayla yeni bir jeton üretin."), "error", false, true},
      /* 5 */
      {std::string("Erişim jetonunun süresi dolmuş."),
       std::string("Kısa ömürlü jetonlar 1–2 saatte, uzun ömürlüler 60 günde sona erer."),
       std::string("Yeni bir uzun ömürlü jeton üretip Ayarlar'a girin."), "error", false, true},
      /* 6 */
      {std::string("Instagram oturumu düştü."), std::string("Kayıtlı oturum geçersiz hâle gelmiş."),
       std::string("Ayarlar > Instagram'dan tekrar giriş yapın."), "error", true, true},
      /* 7 */
      {std::string("Kullanıcı adı veya şifre hatalı."), std::string("Girilen bilgilerle giriş yapılamadı."),
       std::string("Ayarlar > Instagram bölümündeki bilgileri kontrol edin."), "error", false, true},
      /* 8 */
      {std::string("İki adımlı doğrulama kodu gerekiyor."), std::string("Hesapta iki adımlı doğrulama açık."),
       std::string("Ayarlar > Instagram bölümündeki kod alanına uygulamadan ya da SMS'ten gelen 6 haneli kodu girip "
                   "tekrar deneyin."),
       "error", true, true},
      /* 9 */
      {std::string("Instagram hesap doğrulaması istiyor."), std::string("Instagram girişi şüpheli bulmuş."),
       std::string("Telefonunuzdaki Instagram uygulamasından girişi onaylayıp tekrar deneyin."), "error", true, true},
      /* 10 */
      {std::string("Jetonda bu işlem için gerekli izin yok."),
       std::string("Gönderi paylaşımı instagram_business_content_publish iznini gerektirir; jeton bu izin olmadan "
                   "üretilmiş olabilir."),
       std::string("Meta Developer'da izni ekleyip jetonu yeniden üretin, sonra Ayarlar'a girin."), "error", false,
       true},
      /* 11 */
      {std::string("Instagram görseli kabul etmedi."),
       std::string("Görselin oranı, boyutu veya biçimi Instagram'ın beklediği aralıkta değil; ya da geçici barındırma "
                   "adresine Instagram erişemedi."),
       std::string("Ayarlar > İçerik'ten oranı 4:5 veya 1:1 yapın. Sorun sürerse geçici barındırmayı catbox yerine "
                   "imgbb (veya tersi) olarak deneyin."),
       "error", true, false},
      /* 12 */
      {std::string("Gönderi görselleri hazırlanamadı."),
       std::string("Ürünün görselleri indirilemedi veya üründe hiç görsel yok."),
       std::string("Ürünün Trendyol'daki görsellerini kontrol edin. Ürünler ekranında “Görseli olan” filtresiyle "
                   "görselsiz ürünleri ayıklayabilirsiniz."),
       "error", true, false},
      /* 13 */
      {std::string("Instagram görseli işlerken zaman aşımına uğradı."),
       std::string("Instagram görseli indirip işleyemedi; genellikle geçicidir."),
       std::string("Birkaç dakika sonra tekrar deneyin."), "warning", true, false},
      /* 14 */
      {std::string("Sunucuya bağlanılamadı."), std::string("İnternet bağlantısı koptu veya karşı taraf yanıt vermedi."),
       std::string("Bağlantınızı kontrol edip tekrar deneyin."), "warning", true, false},
      /* 15 */
      {std::string("Instagram hesap kimliği veya istek hatalı."),
       std::string("Ayarlardaki Instagram İşletme Hesabı ID'si yanlış olabilir."),
       std::string("Graph API akışında /me/accounts → connected_instagram_account, Instagram Login akışında " + HOST +
                   "/me?fields=user_id"
                   " ile doğrulayın."),
       "error", false, true},
      /* 16 */
      {std::string("Trendyol yetkilendirmeyi reddetti."),
       std::string("API Key, API Secret veya Satıcı ID hatalı ya da yetkiler eksik."),
       std::string("Ayarlar > Trendyol bölümündeki bilgileri yeniden kopyalayın."), "error", false, false},
      /* 17 */
      {std::string("Trendyol istek limitini aştınız."), std::string("Kısa sürede çok fazla istek gönderildi."),
       std::string("5–10 dakika bekleyip tekrar deneyin."), "warning", true, false},
      // Two rules of the program's own, numbered after the others: a revoked
      // token (between 4 and 5) and a post whose outcome is unknown (before 13).
      /* 18 */
      {std::string("Erişim jetonu geçersiz kılınmış — süresi dolmuş değil."),
       std::string(
           "Facebook oturumu kapatılmış ya da şifre değiştirilmiş; Meta bu durumda jetonu hemen geçersiz kılar."),
       std::string("Meta hesabınızla yeniden bağlanıp yeni bir uzun ömürlü jeton üretin ve Ayarlar'a girin."), "error",
       false, true},
      /* 19 */
      {std::string("Gönderinin paylaşılıp paylaşılmadığı bilinmiyor."),
       std::string("İstek Instagram'a ulaştı ama gönderiyi doğrulayan yanıt gelmedi; bağlantı yanıt beklenirken koptu "
                   "ya da yanıtta gönderi bilgisi yoktu."),
       std::string("Tekrar denemeden önce Instagram profilinizi kontrol edin: gönderi oradaysa yeniden paylaşmayın, "
                   "yoksa tekrar deneyin."),
       "warning", false, true},
      // The outside services' outages and refusals (between 14 and 15).
      /* 20 */
      {std::string("Görsel barındırma servisi şu an görsel almıyor."),
       std::string("catbox veya imgbb sunucusu hata döndürdü ya da görsel bağlantısı vermedi; görsel Instagram'a hiç "
                   "gönderilmedi."),
       std::string("Birkaç dakika sonra tekrar deneyin veya Ayarlar > Instagram bölümünden diğer görsel barındırma "
                   "servisini (catbox yerine imgbb ya da tersi) seçin."),
       "warning", true, true},
      /* 21 */
      {std::string("imgbb API anahtarı geçersiz ya da eksik."),
       std::string("imgbb her yükleme için geçerli bir API anahtarı ister."),
       std::string("Ayarlar > Instagram bölümüne imgbb'den aldığınız anahtarı girin veya barındırma servisi olarak "
                   "catbox'ı seçin."),
       "error", false, true},
      /* 22 */
      {std::string("Görsel barındırma servisi yüklemeyi reddetti."),
       std::string("Servis bu yüklemeyi kabul etmedi; anonim yüklemeler geçici olarak kapatılmış ya da dosya "
                   "reddedilmiş olabilir."),
       std::string("Ayarlar > Instagram bölümünden diğer görsel barındırma servisini seçip tekrar deneyin."), "error",
       false, true},
      /* 23 */
      {std::string("Trendyol şu an yanıt vermiyor."),
       std::string("Trendyol'un sunucusu geçici bir hata döndürdü; sorun sizin bilgilerinizde değil."),
       std::string("Birkaç dakika sonra tekrar deneyin."), "warning", true, false},
      /* 24 */
      {std::string("Trendyol isteği kabul etmedi."),
       std::string("Ayarlardaki API adresi veya Satıcı ID bu hesaba uymuyor olabilir."),
       std::string("Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar deneyin."), "error", false, false},
      /* 25 */
      {std::string("Instagram şu an yanıt vermiyor."),
       std::string("Instagram'ın sunucusu geçici bir hata döndürdü; gönderi oluşturulmadı."),
       std::string("Birkaç dakika sonra tekrar deneyin."), "warning", true, false},
      // The account's daily publishing limit, before rule 1 (Meta words it
      // "Application request limit reached" too).
      /* 26 */
      {std::string("Instagram'ın günlük paylaşım sınırı doldu."),
       std::string("Instagram, API ile paylaşılan gönderileri hesap başına 24 saatte 50 ile sınırlar. Sınır kayan bir "
                   "süredir: en eski gönderinin üzerinden 24 saat geçtikçe yer açılır."),
       std::string("24 saat içinde yeniden deneyin. Toplu paylaşım, sınır dolduğunda kalan ürünleri “bekliyor” olarak "
                   "bırakır."),
       "warning", true, true},
  };
  // The list is built on the first call, when a test runs, and by then BACKEND and HOST are
  // initialised. It lives until the program ends, so the references expected_for hands out stay
  // valid.
  return rules;
}

// What an empty message gets, and also one holding nothing but spaces, tabs and line breaks: no
// error text means the post succeeded. Cause and action are empty because there is nothing to
// advise.
const Explanation SUCCESS{"Bu paylaşım başarılı.", "", "", "info", true, false};
// The answer when no rule matches. It allows a retry and does not stop a batch, since an
// unrecognised message says nothing about whether the next product would fail too.
const Explanation FALLBACK{
    "Beklenmeyen bir hata oluştu.", "Hata mesajı tanınan kalıplardan hiçbirine uymuyor.",
    "Mesajın tamamını aşağıda görebilirsiniz. Sorun sürerse ayrıntıları kaydedip tekrar deneyin; uygulama günlüğü "
    "Ayarlar > Genel > Veri klasöründedir.",
    "error", true, false};

// Zero can stand for success because entry 0 of the rule list is a blank placeholder that no rule
// uses.
constexpr int SUCCESS_CASE = 0;
constexpr int FALLBACK_CASE = -1;

// Both special cases must be handled before the lookup. Without the first, 0 would return the
// blank entry; without the second, -1 would become a huge unsigned index. at() throws for a number
// beyond the list, so a mistyped rule fails loudly instead of reading past the end.
const Explanation& expected_for(int rule) {
  if (rule == SUCCESS_CASE) {
    return SUCCESS;
  }
  if (rule == FALLBACK_CASE) {
    return FALLBACK;
  }
  return rule_explanations().at(static_cast<std::size_t>(rule));
}

// Puts all six fields on one line, so a failed comparison shows which of them differs. The
// daily-limit test also uses it to search the whole explanation at once.
std::string describe(const Explanation& e) {
  return e.summary + " | " + e.cause + " | " + e.action + " | " + e.severity + " | retry " +
         (e.retry_ok ? "yes" : "no") + " | stop " + (e.stop_batch ? "yes" : "no");
}

// Messages as the program's own layers write them, and the rule each must
// get. The order of the rules decides where several would hold.
TEST(Explain, MessagesGetTheirRule) {
  // Several rows hold the words of more than one rule and fix which wins. "(9): Application
  // request limit reached" gets 26, while the same words with code 4 get 1. "Instagram görseli
  // işleyemedi" gets 11 when followed by "ERROR", but 26 when followed by 2207042. The
  // malformed-token text says "süresi dolmuş değil" and must get 3, not the expired-token rule 5.
  const struct {
    // The whole message takes part in the matching, including the hint after the blank line. Case
    // does not matter, in Turkish either: "Token EXPIRED" gets 5 and "ERİŞİM REDDEDİLDİ" gets 16,
    // although the latter needs the dotted capital İ folded to a plain i.
    std::string message;
    // A position in rule_explanations, or one of the two special cases. A number in parentheses is
    // not enough by itself to get a rule: "Instagram hatası (500)." ends in the fallback, while
    // (429) leads to 17 even in a sentence with no other known words.
    int rule;
  } cases[] = {
      {"", SUCCESS_CASE},
      {"  \n\t ", SUCCESS_CASE},
      {"Instagram hatası (4): Application request limit reached", 1},
      // Meta's daily-limit refusal, as the Graph publisher words it, is not the
      // request limit.
      {"Instagram hatası (9): Application request limit reached — You reached maximum number of posts that is "
       "allowed to be published by Content Publishing API.",
       26},
      {"Instagram hatası (9): Application request limit reached", 26},
      {"Instagram görseli işleyemedi: Error: 2207042", 26},
      {"Instagram hatası (4): (#10) Application does not have permission for this action", 1},  // code 4 wins
      {"Instagram hatası (17): User request limit reached", 1},
      {"Instagram hatası (32): Page request limit reached", 1},
      {"Instagram hatası (613): Calls to this api have exceeded the rate limit.", 1},
      {"Rate limit exceeded", 1},
      {"Instagram bu işlemi engelledi (feedback_required). Hesap otomasyon nedeniyle kısıtlanmış olabilir; bir süre "
       "ara verin.",
       2},
      {"Instagram geçici olarak istekleri sınırladı. 15-30 dakika bekleyip tekrar deneyin.", 2},
      {"Please wait a few minutes before you try again.", 2},
      {"Instagram hatası (190): Invalid OAuth access token - Cannot parse access token\n\nJetonun biçimi bozuk — "
       "süresi dolmuş değil. Jetonu tırnak ve satır sonu olmadan, baştan sona seçip yeniden kopyalayın.",
       3},
      {"Instagram hatası (190): Malformed access token", 3},
      {"Instagram hatası (190): Failed to decrypt\n\nJeton bu uygulamaya ait değil ya da bozulmuş. Jetonu, gönderiyi "
       "paylaşacağınız Meta uygulamasıyla yeniden üretin.",
       4},
      {"Instagram hatası (190): Error validating access token: Session has expired on Friday, 13-Dec-24 10:00:00 "
       "PST.\n\nJetonun süresi dolmuş. Yeni bir uzun ömürlü jeton üretin (kısa ömürlü jetonlar 1-2 saatte biter).",
       5},
      {"Token EXPIRED", 5},
      {"Oturum düştü. Ayarlardan tekrar giriş yapın.", 6},
      {"Instagram hatası (LoginRequired): login_required", 6},
      {"Kullanıcı adı veya şifre hatalı.", 7},
      {"Instagram hatası (BadPassword): The password you entered is incorrect.", 7},
      {"İki adımlı doğrulama açık. Uygulamadan/SMS'ten gelen 6 haneli kodu girip tekrar deneyin.", 8},
      {"Instagram hatası (TwoFactorRequired): two_factor_required", 8},
      {"Instagram hesap doğrulaması istiyor. Telefonunuzdaki Instagram uygulamasından girişi onaylayıp tekrar "
       "deneyin.",
       9},
      {"Instagram hatası (ChallengeRequired): challenge_required", 9},
      {"Instagram hatası (10): Application does not have permission for this action", 10},
      {"Instagram hatası (200): Permissions error\n\nJetonda gerekli izin yok. instagram_business_content_publish (ve "
       "pages_show_list) izinlerini ekleyip jetonu yeniden üretin.",
       10},
      {"Instagram hatası (803): Some of the aliases you requested do not exist", 10},
      // A code-190 error whose hint mentions a permission word ("izinli").
      {"Instagram hatası (190): Invalid OAuth access token.\n\nJeton geçersiz. instagram_business_content_publish "
       "izinli, uzun ömürlü bir jeton alın.",
       10},
      // Code 100 whose message mentions missing permissions: rule 10 comes first.
      {"Instagram hatası (100): Unsupported post request. Object with ID '1784' does not exist, cannot be loaded due "
       "to missing permissions, or does not support this operation.",
       10},
      {"Instagram görseli işleyemedi: ERROR", 11},
      {"Instagram hatası (9004): Only photo or video can be accepted as media type. image_url is not valid", 11},
      {"Instagram hatası (36003): The aspect ratio is not supported.", 11},
      {"Görseller hazırlanamadı: hiçbir görsel indirilemedi.", 12},
      {"Üründe görsel yok.", 12},
      {"Instagram hatası (190): The access token could not be decrypted\n\nJeton bu uygulamaya ait değil ya da "
       "bozulmuş. Jetonu, gönderiyi paylaşacağınız Meta uygulamasıyla yeniden üretin.",
       4},
      {"Instagram hatası (190): Error validating access token: This may be because the user logged out or may have "
       "changed their password.\n\nJeton geçersiz kılınmış (oturum kapatılmış ya da şifre değiştirilmiş) — süresi "
       "dolmuş değil. Meta hesabınızla yeniden bağlanıp yeni bir uzun ömürlü jeton üretin.",
       18},
      {"Instagram hatası (190): Error validating access token: The session has been invalidated because the user "
       "changed their password.",
       18},
      {instagram::POST_OUTCOME_UNKNOWN_MESSAGE, 19},
      {"Instagram gönderiyi onaylamadı (yanıtta gönderi bilgisi yok). Gönderi paylaşılmış da olabilir; tekrar "
       "denemeden önce Instagram profilinizi kontrol edin.",
       19},
      {"Instagram görseli işlemesi zaman aşımına uğradı.", 13},
      {"Instagram'a bağlanılamadı: Connection refused", 14},
      {"Instagram yanıt vermedi (zaman aşımı).", 14},
      {"Instagram ile bağlantı yarıda kesildi; yanıt alınamadı.", 14},
      {"Instagram'a güvenli bağlantı kurulamadı (TLS veya sertifika hatası).", 14},
      {"Görsel yüklenemedi (catbox): Sunucuyla bağlantı yarıda kesildi.", 14},
      {"Trendyol'a bağlanılamadı: zaman aşımı.", 14},
      {"Read timeout", 14},
      {"Instagram hatası (100): Invalid parameter\n\nInstagram İşletme Hesabı ID'sini kontrol edin. Graph API "
       "Explorer'da /me/accounts → connected_instagram_account ile bulabilirsiniz.",
       15},
      {"Instagram hatası (100): Invalid parameter\n\nInstagram Hesap ID'sini kontrol edin. Instagram Login akışında "
       "graph.instagram.com/me?fields=user_id ile bulabilirsiniz.",
       15},
      {"Unsupported get request.", 15},
      {"Yetkisiz (401). API Key/Secret veya Satıcı ID hatalı.", 16},
      {"Erişim reddedildi (403). Entegrasyon yetkilerini kontrol edin.", 16},
      {"ERİŞİM REDDEDİLDİ", 16},
      {"Trendyol API hatası (401).", 16},
      {"İstek limiti aşıldı (429). Bir süre bekleyip tekrar deneyin.", 17},
      {"Trendyol API hatası (429).", 17},
      // What the image hosts, the seller API and the Graph API clients say
      // when a service is down or refuses.
      {"catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.", 20},
      {"imgbb şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.", 20},
      {"catbox görsel bağlantısı yerine bir hata bildirdi. Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi "
       "seçin.",
       20},
      {"imgbb beklenmeyen yanıt döndü.", 20},
      {"imgbb URL döndürmedi.", 20},
      {"imgbb yükleme sınırı doldu. Biraz sonra tekrar deneyin veya Ayarlar'dan catbox'ı seçin.", 20},
      {"imgbb API anahtarını kabul etmedi. Ayarlar > Instagram bölümündeki imgbb anahtarını kontrol edin veya "
       "catbox'ı seçin.",
       21},
      {"imgbb için API anahtarı gerekli (Ayarlar > Instagram).", 21},
      {"catbox görseli kabul etmedi (HTTP 412). Ayarlar'dan imgbb'yi seçip tekrar deneyin.", 22},
      {"imgbb görseli kabul etmedi (HTTP 400). Ayarlar'dan catbox'ı seçip tekrar deneyin.", 22},
      {"Trendyol şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin.", 23},
      {"Trendyol isteği kabul etmedi (HTTP 400). Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar "
       "deneyin.",
       24},
      {"Trendyol ürün listesi bulunamadı (HTTP 404). Ayarlar > Trendyol bölümündeki API adresini ve Satıcı ID'yi "
       "kontrol edin.",
       24},
      {"Instagram şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin.", 25},
      {"Instagram hatası (2): Service temporarily unavailable", 25},
      {"Instagram hatası (1): An unknown error has occurred.", 25},
      // The parentheses hold more than digits: no code.
      {"Görsel bağlantısı indirilemiyor (HTTP 404).", FALLBACK_CASE},
      {"Instagram hatası (123456): something", FALLBACK_CASE},
      {"Instagram hatası (500).", FALLBACK_CASE},
      {"Beklenmeyen bir şey oldu", FALLBACK_CASE},
      // The first parenthesised number is the code.
      {"Hata (429) sonra (4)", 17},
      {"Hata (4) sonra (429)", 1},
  };
  // The checks inside do not stop the loop, so one run reports each row that a changed rule order
  // has broken.
  for (const auto& c : cases) {
    const Explanation got = explain(c.message);
    const Explanation& want = expected_for(c.rule);
    // The message is printed because the line number is the same for all rows. Equality covers all
    // the fields, so a right summary with a wrong severity or retry flag still fails.
    EXPECT_EQ(got, want) << "message: " << c.message << "\nwanted rule " << c.rule << ": " << describe(want)
                         << "\ngot: " << describe(got);
  }
}

TEST(Explain, EveryRuleHasItsOwnExplanation) {
  // Each rule reached through its first word, so a misplaced text shows up
  // against the rule it belongs to.
  const char* first_words[] = {nullptr,
                               "request limit reached",
                               "feedback_required",
                               "cannot parse access token",
                               "failed to decrypt",
                               "session has expired",
                               "oturum düştü",
                               "şifre hatalı",
                               "iki adımlı doğrulama",
                               "hesap doğrulaması",
                               "permission",
                               "görseli işleyemedi",
                               "görseller hazırlanamadı",
                               "zaman aşımına uğradı",
                               "bağlanılamadı",
                               "unsupported get request",
                               "yetkisiz",
                               "istek limiti asildi",
                               "logged out",
                               "paylaşılmış da olabilir",
                               "catbox şu an yanıt vermiyor",
                               "imgbb api anahtarını kabul etmedi",
                               "catbox görseli kabul etmedi",
                               "trendyol şu an yanıt vermiyor",
                               "trendyol isteği kabul etmedi",
                               "instagram şu an yanıt vermiyor",
                               "maximum number of posts"};
  // Entry 0 of first_words is a null pointer that only keeps index and rule number equal, so the
  // loop has to start at 1. A new rule needs three things together: an entry in rule_explanations,
  // a phrase at the same index here, and a higher upper bound.
  for (int rule = 1; rule <= 26; ++rule) {
    // These phrases are lower case and carry no code, so the words alone must lead to the rule.
    // Entry 17 is spelled with plain Latin letters, "asildi", and must get the same rule as
    // "aşıldı" in the rows above.
    EXPECT_EQ(explain(first_words[rule]), expected_for(rule)) << "rule " << rule;
  }
}

TEST(Explain, NamesThePrivateBackEnd) {
  // The comparison for rule 2 takes the name from the same constant as the program and would pass
  // with any name. The literal text here fixes what the user actually reads.
  const Explanation e = explain("feedback_required");
  EXPECT_NE(e.cause.find("(Mobil API)"), std::string::npos);
  EXPECT_NE(e.action.find("Mobil API kullanıyorsanız"), std::string::npos);
}

TEST(Explain, AnyTextWithoutFailing) {
  // Two bytes that are not valid UTF-8, then a parenthesis that is never closed. The 4 is
  // therefore no code, and the message ends in the fallback rather than in rule 1.
  EXPECT_EQ(explain("\xFF\xFE (4"), FALLBACK);
  // The bytes spell "İki adımlı doğrulama" followed by a stray 0xFF. The capital İ must still
  // match its small form, and the bad byte at the end must not spoil the words before it.
  EXPECT_EQ(explain("\xC4\xB0ki ad\xC4\xB1ml\xC4\xB1 do\xC4\x9frulama \xFF"), expected_for(8));
  // 1,048,576 opening parentheses, each a possible start of a code. The search has to give up on
  // each one quickly; rescanning the rest of the text from each would make this test crawl.
  const std::string huge(1 << 20, '(');
  EXPECT_EQ(explain(huge), FALLBACK);
  // The length is given because a plain literal would end at the zero byte: 7 letters, the zero
  // and "(4)" make 11. The code after the zero must still be found, since code 4 gives rule 1
  // while "timeout" alone would give rule 14.
  EXPECT_EQ(explain(std::string("timeout\0(4)", 11)), expected_for(1));
}

TEST(UserMessage, InstagramsOwnWordsFollowTheTurkishExplanation) {
  // For the "Instagram hatası" rows, the box holds summary and action, then a new line with
  // "Ayrıntı:" and the message itself; the cause is left out. For the program's own sentences
  // nothing is added, so the advice they already contain is not said twice.
  const struct {
    std::string message;
    // Keeps the line breaks of the program's own text, as the row with "Görseller hazırlanamadı:"
    // shows. Inside the detail part they are flattened: the blank line between "Monday." and
    // "Jetonun" becomes one space.
    std::string box;   // user_message
    // Meant to fit on one line, so the detail part is dropped and a line break in the program's
    // own text becomes a space.
    std::string line;  // user_line
  } cases[] = {
      {"Instagram hatası (4): (#4) Application request limit reached",
       "Meta, uygulamanın istek limitini doldurduğunuzu söylüyor. 1–2 saat bekleyip tekrar deneyin. Toplu paylaşımda "
       "“gönderiler arası bekleme” süresini artırın (120 sn veya üzeri) ve partileri küçük tutun. Instagram ayrıca "
       "API ile paylaşılan gönderileri 24 saatte 50 ile sınırlar.\nAyrıntı: Instagram hatası (4): (#4) Application "
       "request limit reached",
       "Meta, uygulamanın istek limitini doldurduğunuzu söylüyor. 1–2 saat bekleyip tekrar deneyin. Toplu paylaşımda "
       "“gönderiler arası bekleme” süresini artırın (120 sn veya üzeri) ve partileri küçük tutun. Instagram ayrıca "
       "API ile paylaşılan gönderileri 24 saatte 50 ile sınırlar."},
      {"Instagram hatası (190): Error validating access token: Session has expired on Monday.\n\nJetonun süresi "
       "dolmuş. Yeni bir uzun ömürlü jeton üretin (kısa ömürlü jetonlar 1-2 saatte biter).",
       "Erişim jetonunun süresi dolmuş. Yeni bir uzun ömürlü jeton üretip Ayarlar'a girin.\nAyrıntı: Instagram "
       "hatası (190): Error validating access token: Session has expired on Monday. Jetonun süresi dolmuş. Yeni bir "
       "uzun ömürlü jeton üretin (kısa ömürlü jetonlar 1-2 saatte biter).",
       "Erişim jetonunun süresi dolmuş. Yeni bir uzun ömürlü jeton üretip Ayarlar'a girin."},
      // Unknown words of Instagram's still lead with Turkish.
      {"Instagram hatası (123456): something",
       "Beklenmeyen bir hata oluştu. Mesajın tamamını aşağıda görebilirsiniz. Sorun sürerse ayrıntıları kaydedip "
       "tekrar deneyin; uygulama günlüğü Ayarlar > Genel > Veri klasöründedir.\nAyrıntı: Instagram hatası (123456): "
       "something",
       "Beklenmeyen bir hata oluştu. Mesajın tamamını aşağıda görebilirsiniz. Sorun sürerse ayrıntıları kaydedip "
       "tekrar deneyin; uygulama günlüğü Ayarlar > Genel > Veri klasöründedir."},
      // The program's own Turkish sentences are shown as they are.
      {instagram::POST_OUTCOME_UNKNOWN_MESSAGE, instagram::POST_OUTCOME_UNKNOWN_MESSAGE,
       instagram::POST_OUTCOME_UNKNOWN_MESSAGE},
      {"catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.",
       "catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.",
       "catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin."},
      {"Görseller hazırlanamadı:\nhiçbir görsel indirilemedi.", "Görseller hazırlanamadı:\nhiçbir görsel indirilemedi.",
       "Görseller hazırlanamadı: hiçbir görsel indirilemedi."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // An empty message must give an empty text here, although explain answers it with the success
    // explanation; a caller without an error therefore shows nothing.
    EXPECT_EQ(user_message(c.message), c.box) << c.message;
    EXPECT_EQ(user_line(c.message), c.line) << c.message;
  }
}

TEST(Explain, TheDailyLimitIsTheOnlyMessageThatHoldsABatch) {
  // Here code 9 and the phrase about the maximum number of posts come together. The explanation
  // below is fetched with code 9 and the general words only, and must still be the daily limit.
  EXPECT_TRUE(is_daily_limit(
      "Instagram hatası (9): Application request limit reached — You reached maximum number of posts that is "
      "allowed to be published by Content Publishing API."));
  // The number needs neither parentheses nor known words around it. At seven digits it is too long
  // for error_code, so it has to be found as text.
  EXPECT_TRUE(is_daily_limit("Error 2207042"));
  // The wording is the same as in the daily refusal; only code 4 marks it as the hourly request
  // limit, which must not hold the batch as a daily limit would.
  EXPECT_FALSE(is_daily_limit("Instagram hatası (4): (#4) Application request limit reached"));
  EXPECT_FALSE(is_daily_limit("Instagram hatası (190): Session has expired"));
  // No message means no failure, so success must not be taken for a limit.
  EXPECT_FALSE(is_daily_limit(""));
  // The explanation names Meta's current figure, not an older one.
  const Explanation limit = explain("Instagram hatası (9): Application request limit reached");
  // The space after 50 is part of the check: without it a figure such as 500 would pass as well.
  EXPECT_THAT(limit.cause, ::testing::HasSubstr("24 saatte 50 "));
  // Rules 26 and 1 both quote the daily figure, the first in its cause and the second in its
  // action. Searching the joined text of describe covers either place.
  for (const Explanation& e : {limit, explain("Instagram hatası (4): (#4) Application request limit reached")}) {
    EXPECT_EQ(describe(e).find("25 gönderi"), std::string::npos) << describe(e);
  }
}

TEST(ErrorCode, FirstOneToFiveDigitsBetweenParentheses) {
  // The digits must fill the parentheses completely. "(12a) (3)" gives 3 because the first pair is
  // skipped and the search goes on, and "((7))" gives 7 from the inner pair. "( 4)" and "(HTTP
  // 404)" give nothing, which keeps an HTTP status written that way from being read as an error
  // code.
  const struct {
    const char* message;
    // Empty when there is no code, which differs from a code of 0. Five digits is the limit: 99999
    // is read, while 123456 gives nothing at all rather than its first five digits. Leading zeros
    // count as digits but not towards the value, so "(00042)" is 42.
    std::optional<int> code;
  } cases[] = {
      {"Instagram hatası (4): x", 4},
      {"a (12) b (4)", 12},
      {"(00042)", 42},
      {"(99999)", 99999},
      {"((7))", 7},
      {"(123456)", std::nullopt},
      {"(HTTP 404)", std::nullopt},
      {"( 4)", std::nullopt},
      {"(4", std::nullopt},
      {"()", std::nullopt},
      {"(12a) (3)", 3},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The message is printed to identify the row, since several rows share the same expected
    // result.
    EXPECT_EQ(error_code(c.message), c.code) << c.message;
  }
}

}  // namespace
}  // namespace vtrv::services

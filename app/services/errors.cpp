/*
 * Turns the text of an error into a Turkish explanation: what happened, why, what to do, how
 * severe it is, whether a retry makes sense and whether a batch should stop. The text is repaired,
 * trimmed and folded, a number in brackets is read from it as the code, and an ordered rule list
 * is searched for the first match. That list is built once at first use and only read afterwards,
 * so the order in which rules are added decides between overlapping ones. The functions that make
 * text for the screen go through this search only for messages that begin with Instagram's prefix;
 * others keep their own wording.
 */
#include "app/services/errors.hpp"

#include "app/logging/security.hpp"

#include "app/base/text.hpp"
#include "app/instagram/base.hpp"
#include "app/net/origins.hpp"
#include "app/services/catalog.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace vtrv::services {
namespace {

// A rule holds when the message's code is one of `codes` or one of `words`
// occurs in the folded message.
struct Rule {
  // Empty for a rule that goes by words alone.
  std::vector<int> codes;
  std::vector<std::string> words;  // folded once, when the list is built
  Explanation explanation;

  // `folded` must come from catalog::fold, as the words do, or letters that differ only by folding
  // would not match. A listed code is enough by itself, whatever the text says. Words match
  // anywhere, also inside longer ones, so a short word catches more than it seems to. An empty
  // word would be found in every message and hide all the rules below it.
  bool holds(std::string_view folded, std::optional<int> code) const {
    if (code && std::find(codes.begin(), codes.end(), *code) != codes.end()) {
      return true;
    }
    return std::any_of(words.begin(), words.end(),
                       [folded](const std::string& word) { return folded.find(word) != std::string_view::npos; });
  }
};

// The words are folded and copied here, so the list can be written with Turkish letters and
// capitals, and a search folds only the message.
Rule rule(std::initializer_list<int> codes, std::initializer_list<std::string_view> words, Explanation explanation) {
  Rule r{codes, {}, std::move(explanation)};
  for (std::string_view word : words) {
    r.words.push_back(catalog::fold(word));
  }
  return r;
}

// Fills Explanation by position, so the arguments must keep the order of its fields. The two flags
// at the end are both bool: swapping them still compiles, but turns "may be retried" into "stops
// the batch".
Explanation make(std::string summary, std::string cause, std::string action, std::string_view severity,
                 bool retry_ok, bool stop_batch) {
  return Explanation{std::move(summary), std::move(cause), std::move(action), std::string(severity), retry_ok,
                     stop_batch};
}

// The Instagram Login Graph host without its scheme.
std::string graph_instagram_host() {
  // With "https" as the scheme the separator is found at index 5 and the host starts at 8. The
  // npos case needs its own branch: npos + 3 wraps round to 2 and would cut two characters off an
  // origin without a scheme.
  const std::string& origin = production_origins().graph_instagram;
  const std::size_t scheme_end = origin.find("://");
  return scheme_end == std::string::npos ? origin : origin.substr(scheme_end + 3);
}

// `before`, the daily post limit, `after`.
std::string with_daily_limit(std::string_view before, std::string_view after) {
  return std::string(before).append(std::to_string(instagram::DAILY_POST_LIMIT)).append(after);
}

// The account's daily publishing limit. It comes before the request limit:
// Meta words it "Application request limit reached" as well.
const Rule& daily_limit_rule() {
  // One object serves both the head of the rule list and is_daily_limit, so a message that passes
  // that test is also explained as the daily limit. Being a local static, it is built at the first
  // call, and C++ makes that safe between threads.
  static const Rule r =
      rule({9}, {"2207042", "maximum number of posts"},
           make("Instagram'ın günlük paylaşım sınırı doldu.",
                with_daily_limit("Instagram, API ile paylaşılan gönderileri hesap başına 24 saatte ",
                                 " ile sınırlar. Sınır kayan bir süredir: en eski gönderinin üzerinden 24 saat "
                                 "geçtikçe yer açılır."),
                "24 saat içinde yeniden deneyin. Toplu paylaşım, sınır dolduğunda kalan ürünleri “bekliyor” olarak "
                "bırakır.",
                WARNING, true, true));
  return r;
}

// In order: the first rule that holds explains the message.
std::vector<Rule> build_rules() {
  const std::string backend = instagram::PRIVATE_BACKEND_NAME;
  std::vector<Rule> rules;
  rules.push_back(daily_limit_rule());
  // "Application request limit reached (4)" has neither code 9 nor the words of the daily limit,
  // so it falls through to this rule. The batch stops because the quota belongs to the application
  // and the next post would meet it too.
  rules.push_back(rule(
      {4, 17, 32, 613}, {"request limit reached", "rate limit"},
      make("Meta, uygulamanın istek limitini doldurduğunuzu söylüyor.",
           "Meta her uygulama için saatlik bir istek kotası uygular. Kısa sürede çok sayıda gönderi paylaşmak bu "
           "kotayı doldurur. Kota saat başı yenilenir.",
           with_daily_limit("1–2 saat bekleyip tekrar deneyin. Toplu paylaşımda “gönderiler arası bekleme” süresini "
                            "artırın (120 sn veya üzeri) ve partileri küçük tutun. Instagram ayrıca API ile "
                            "paylaşılan gönderileri 24 saatte ",
                            " ile sınırlar."),
           WARNING, true, true)));
  rules.push_back(rule(
      {}, {"feedback_required", "istekleri sınırladı", "please wait a few minutes"},
      make("Instagram bu işlemi geçici olarak engelledi.",
           "Hesap otomasyon şüphesiyle kısıtlanmış. Genellikle arka arkaya hızlı paylaşım veya resmî olmayan API (" +
               backend + ") kullanımı tetikler.",
           "Birkaç saat, gerekirse birkaç gün ara verin. Bekleme süresini artırın. " + backend +
               " kullanıyorsanız resmî Graph API'ye geçmeyi değerlendirin.",
           WARNING, true, true)));
  // No retry for a broken token: the same text is sent again until the seller pastes a new one.
  // The batch stops because its other posts use that token as well.
  rules.push_back(rule(
      {}, {"cannot parse access token", "malformed"},
      make("Erişim jetonunun biçimi bozuk — süresi dolmuş değil.",
           "Jeton kopyalanırken araya satır sonu, boşluk veya tırnak karışmış olabilir; ya da jeton yerine başka bir "
           "değer (App ID gibi) yapıştırılmış.",
           "Ayarlar > Instagram bölümünde jetonu baştan sona yeniden kopyalayıp yapıştırın ve “Ayarları Kaydet”e "
           "basın.",
           ERROR, false, true)));
  rules.push_back(rule({}, {"failed to decrypt", "could not be decrypted"},
                       make("Jeton bu uygulamaya ait değil ya da bozulmuş.",
                            "Jeton başka bir Meta uygulamasıyla üretilmiş olabilir.",
                            "Gönderiyi paylaşacağınız uygulamayla yeni bir jeton üretin.", ERROR, false, true)));
  // Meta revokes a token at once when the user logs out or changes the
  // password; that is no expiry, and the cure is a new log-in.
  rules.push_back(rule({}, {"logged out", "invalidated", "changed their password", "geçersiz kılınmış"},
                       make("Erişim jetonu geçersiz kılınmış — süresi dolmuş değil.",
                            "Facebook oturumu kapatılmış ya da şifre değiştirilmiş; Meta bu durumda jetonu hemen "
                            "geçersiz kılar.",
                            "Meta hesabınızla yeniden bağlanıp yeni bir uzun ömürlü jeton üretin ve Ayarlar'a girin.",
                            ERROR, false, true)));
  // "expired" alone catches any text with that word in it, so the narrower token rules have to
  // stand above this one.
  rules.push_back(rule({}, {"session has expired", "süresi dolmuş", "expired"},
                       make("Erişim jetonunun süresi dolmuş.",
                            "Kısa ömürlü jetonlar 1–2 saatte, uzun ömürlüler 60 günde sona erer.",
                            "Yeni bir uzun ömürlü jeton üretip Ayarlar'a girin.", ERROR, false, true)));
  rules.push_back(rule({}, {"oturum düştü", "loginrequired", "login required"},
                       make("Instagram oturumu düştü.", "Kayıtlı oturum geçersiz hâle gelmiş.",
                            "Ayarlar > Instagram'dan tekrar giriş yapın.", ERROR, true, true)));
  rules.push_back(rule({}, {"şifre hatalı", "badpassword"},
                       make("Kullanıcı adı veya şifre hatalı.", "Girilen bilgilerle giriş yapılamadı.",
                            "Ayarlar > Instagram bölümündeki bilgileri kontrol edin.", ERROR, false, true)));
  rules.push_back(rule({}, {"iki adımlı doğrulama", "two_factor", "twofactorrequired"},
                       make("İki adımlı doğrulama kodu gerekiyor.", "Hesapta iki adımlı doğrulama açık.",
                            "Ayarlar > Instagram bölümündeki kod alanına uygulamadan ya da SMS'ten gelen 6 haneli "
                            "kodu girip tekrar deneyin.",
                            ERROR, true, true)));
  rules.push_back(rule({}, {"hesap doğrulaması", "challenge"},
                       make("Instagram hesap doğrulaması istiyor.", "Instagram girişi şüpheli bulmuş.",
                            "Telefonunuzdaki Instagram uygulamasından girişi onaylayıp tekrar deneyin.", ERROR, true,
                            true)));
  // These codes decide only when no rule above has matched by its words, since the search goes
  // rule by rule and not codes first.
  rules.push_back(rule({10, 200, 803}, {"permission", "izin"},
                       make("Jetonda bu işlem için gerekli izin yok.",
                            "Gönderi paylaşımı instagram_business_content_publish iznini gerektirir; jeton bu izin "
                            "olmadan üretilmiş olabilir.",
                            "Meta Developer'da izni ekleyip jetonu yeniden üretin, sonra Ayarlar'a girin.", ERROR,
                            false, true)));
  // The batch goes on, because the fault lies with one product's image and the next product has
  // others. It stands above the rule for code 100, so a message with both "image_url" and "(100)"
  // is explained as an image problem and not as a wrong account ID.
  rules.push_back(rule({},
                       {"görseli işleyemedi", "media upload", "unsupported format", "unsupported media",
                        "aspect ratio", "image_url", "oranları kabul eder"},
                       make("Instagram görseli kabul etmedi.",
                            "Görselin oranı, boyutu veya biçimi Instagram'ın beklediği aralıkta değil; ya da geçici "
                            "barındırma adresine Instagram erişemedi.",
                            "Ayarlar > İçerik'ten oranı 4:5 veya 1:1 yapın. Sorun sürerse geçici barındırmayı "
                            "catbox yerine imgbb (veya tersi) olarak deneyin.",
                            ERROR, true, false)));
  rules.push_back(rule({}, {"görseller hazırlanamadı", "hiçbir görsel", "görsel yok", "en az bir görsel"},
                       make("Gönderi görselleri hazırlanamadı.",
                            "Ürünün görselleri indirilemedi veya üründe hiç görsel yok.",
                            "Ürünün Trendyol'daki görsellerini kontrol edin. Ürünler ekranında “Görseli olan” "
                            "filtresiyle görselsiz ürünleri ayıklayabilirsiniz.",
                            ERROR, true, false)));
  // The request that makes the post went out and no answer came (or one that
  // did not describe the post): it may be online. Trying again unchecked can
  // post it twice, and the batch stops so the seller can look first.
  rules.push_back(rule({}, {"paylaşılmış da olabilir", "gönderiyi onaylamadı"},
                       make("Gönderinin paylaşılıp paylaşılmadığı bilinmiyor.",
                            "İstek Instagram'a ulaştı ama gönderiyi doğrulayan yanıt gelmedi; bağlantı yanıt "
                            "beklenirken koptu ya da yanıtta gönderi bilgisi yoktu.",
                            "Tekrar denemeden önce Instagram profilinizi kontrol edin: gönderi oradaysa yeniden "
                            "paylaşmayın, yoksa tekrar deneyin.",
                            WARNING, false, true)));
  // Must come before the connection rule: "zaman aşımına uğradı" contains that rule's "zaman
  // aşımı", and a slow image would otherwise be explained as a lost connection.
  rules.push_back(rule({}, {"zaman aşımına uğradı", "işlemesi zaman"},
                       make("Instagram görseli işlerken zaman aşımına uğradı.",
                            "Instagram görseli indirip işleyemedi; genellikle geçicidir.",
                            "Birkaç dakika sonra tekrar deneyin.", WARNING, true, false)));
  // Broad words, so the narrower cases stand above. Most important is the rule for a post that may
  // already be online: its message can speak of a lost connection too, and this rule would allow
  // the retry that posts twice.
  rules.push_back(rule({},
                       {"bağlanılamadı", "zaman aşımı", "timeout", "connection", "bağlantı kurulamadı",
                        "bağlantı yarıda kesildi"},
                       make("Sunucuya bağlanılamadı.", "İnternet bağlantısı koptu veya karşı taraf yanıt vermedi.",
                            "Bağlantınızı kontrol edip tekrar deneyin.", WARNING, true, false)));
  // Outages and refusals of the outside services, in the wording of the
  // clients that meet them (image hosts, the seller API, the Graph API).
  rules.push_back(rule({},
                       {"catbox şu an yanıt vermiyor", "imgbb şu an yanıt vermiyor", "yerine bir hata bildirdi",
                        "imgbb beklenmeyen yanıt", "imgbb url döndürmedi", "imgbb yükleme sınırı doldu"},
                       make("Görsel barındırma servisi şu an görsel almıyor.",
                            "catbox veya imgbb sunucusu hata döndürdü ya da görsel bağlantısı vermedi; görsel "
                            "Instagram'a hiç gönderilmedi.",
                            "Birkaç dakika sonra tekrar deneyin veya Ayarlar > Instagram bölümünden diğer görsel "
                            "barındırma servisini (catbox yerine imgbb ya da tersi) seçin.",
                            WARNING, true, true)));
  // Unlike an outage of the image host, a missing or refused key does not mend itself, so there is
  // no retry until the settings change.
  rules.push_back(
      rule({}, {"imgbb api anahtarını kabul etmedi", "imgbb için api anahtarı gerekli"},
           make("imgbb API anahtarı geçersiz ya da eksik.", "imgbb her yükleme için geçerli bir API anahtarı ister.",
                "Ayarlar > Instagram bölümüne imgbb'den aldığınız anahtarı girin veya barındırma servisi "
                "olarak catbox'ı seçin.",
                ERROR, false, true)));
  rules.push_back(rule({}, {"catbox görseli kabul etmedi", "imgbb görseli kabul etmedi"},
                       make("Görsel barındırma servisi yüklemeyi reddetti.",
                            "Servis bu yüklemeyi kabul etmedi; anonim yüklemeler geçici olarak kapatılmış ya da dosya "
                            "reddedilmiş olabilir.",
                            "Ayarlar > Instagram bölümünden diğer görsel barındırma servisini seçip tekrar deneyin.",
                            ERROR, false, true)));
  // A passing fault on the server's side may be retried; the refusal in the next rule may not, as
  // the same settings would be refused again.
  rules.push_back(rule({}, {"trendyol şu an yanıt vermiyor"},
                       make("Trendyol şu an yanıt vermiyor.",
                            "Trendyol'un sunucusu geçici bir hata döndürdü; sorun sizin bilgilerinizde değil.",
                            "Birkaç dakika sonra tekrar deneyin.", WARNING, true, false)));
  rules.push_back(
      rule({}, {"trendyol isteği kabul etmedi", "trendyol ürün listesi bulunamadı"},
           make("Trendyol isteği kabul etmedi.", "Ayarlardaki API adresi veya Satıcı ID bu hesaba uymuyor olabilir.",
                "Ayarlar > Trendyol bölümündeki bilgileri kontrol edip tekrar deneyin.", ERROR, false, false)));
  // Meta's codes 1 and 2 are its "unknown" and "temporarily unavailable" errors.
  rules.push_back(rule(
      {1, 2}, {"instagram şu an yanıt vermiyor"},
      make("Instagram şu an yanıt vermiyor.", "Instagram'ın sunucusu geçici bir hata döndürdü; gönderi oluşturulmadı.",
           "Birkaç dakika sonra tekrar deneyin.", WARNING, true, false)));
  // Code 100 stands this low so that a message carrying it is first tried against the words of the
  // more telling rules above.
  rules.push_back(rule({100}, {"unsupported get request"},
                       make("Instagram hesap kimliği veya istek hatalı.",
                            "Ayarlardaki Instagram İşletme Hesabı ID'si yanlış olabilir.",
                            "Graph API akışında /me/accounts → connected_instagram_account, Instagram Login "
                            "akışında " +
                                graph_instagram_host() + "/me?fields=user_id ile doğrulayın.",
                            ERROR, false, true)));
  // The seller API client's own wording, given here already folded.
  rules.push_back(rule({401, 403}, {"yetkisiz", "erisim reddedildi"},
                       make("Trendyol yetkilendirmeyi reddetti.",
                            "API Key, API Secret veya Satıcı ID hatalı ya da yetkiler eksik.",
                            "Ayarlar > Trendyol bölümündeki bilgileri yeniden kopyalayın.", ERROR, false, false)));
  rules.push_back(rule({429}, {"istek limiti asildi"},
                       make("Trendyol istek limitini aştınız.", "Kısa sürede çok fazla istek gönderildi.",
                            "5–10 dakika bekleyip tekrar deneyin.", WARNING, true, false)));
  return rules;
}

// Built at the first call, by one thread while others wait. If building throws, the next call
// tries again. The reference stays valid until the program ends.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = build_rules();
  return list;
}

// An empty message means that there was no error, so this is an answer and not a rule.
Explanation success() { return make("Bu paylaşım başarılı.", "", "", INFO, true, false); }

// An unknown error allows a retry and lets the batch go on, since nothing shows that the next
// product would fail too.
Explanation fallback() {
  return make("Beklenmeyen bir hata oluştu.", "Hata mesajı tanınan kalıplardan hiçbirine uymuyor.",
              "Mesajın tamamını aşağıda görebilirsiniz. Sorun sürerse ayrıntıları kaydedip tekrar deneyin; uygulama "
              "günlüğü Ayarlar > Genel > Veri klasöründedir.",
              ERROR, true, false);
}

// Plain ASCII comparison: std::isdigit is undefined for negative values, which the bytes of
// Turkish letters have where char is signed.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The first bracket pair holding one to five digits and nothing else gives the code: "hata (x)
// (190)" skips the first pair and returns 190. Empty, unclosed or mixed brackets are passed over,
// and without a match the result is nothing.
std::optional<int> error_code(std::string_view message) {
  for (std::size_t open = message.find('('); open != std::string_view::npos; open = message.find('(', open + 1)) {
    std::size_t end = open + 1;
    int value = 0;
    // Reads at most five digits, so the value stays within 99999 and cannot overflow. For
    // "(123456)" the loop stops before the 6, which is not a closing bracket, and the number is
    // rejected whole instead of being cut to 12345.
    while (end < message.size() && end - open <= 5 && is_digit(message[end])) {
      value = value * 10 + (message[end] - '0');
      ++end;
    }
    const std::size_t digits = end - open - 1;
    if (digits >= 1 && digits <= 5 && end < message.size() && message[end] == ')') {
      return value;
    }
  }
  return std::nullopt;
}

// Prepares the message just as explain does, so both judge the same text. An empty message, which
// stands for success, is not the limit.
bool is_daily_limit(std::string_view message) {
  const std::string trimmed = text::trim(text::repair_utf8(message));
  return !trimmed.empty() && daily_limit_rule().holds(catalog::fold(trimmed), error_code(trimmed));
}

Explanation explain(std::string_view message) {
  // Repair comes first, so that trimming and folding work on valid UTF-8 even when a service sent
  // broken bytes.
  const std::string trimmed = text::trim(text::repair_utf8(message));
  if (trimmed.empty()) {
    return success();
  }
  const std::string folded = catalog::fold(trimmed);
  const std::optional<int> code = error_code(trimmed);
  // A message with only "(613)" fails the daily limit rule, which knows code 9, and is explained
  // by the request limit rule after it. The caller gets a copy, so changing it leaves the shared
  // list as it was.
  for (const Rule& r : rules()) {
    if (r.holds(folded, code)) {
      return r.explanation;
    }
  }
  return fallback();
}

namespace {

// Instagram's own words are passed on behind this prefix (the Graph API's
// error object, the mobile API's message).
constexpr std::string_view OUTSIDE_TEXT_PREFIX = "Instagram hatası";

// Looks at the start only, so the message must be trimmed first. A text shorter than the prefix
// gives a shorter piece and compares unequal.
bool carries_outside_text(std::string_view trimmed) {
  return trimmed.substr(0, OUTSIDE_TEXT_PREFIX.size()) == OUTSIDE_TEXT_PREFIX;
}

// Runs of spaces and line breaks become one space, with none at either end: "a\n  b" gives "a b".
// Blank input gives an empty string.
std::string one_line(std::string_view s) {
  std::string out;
  for (const std::string& word : text::split_whitespace(s)) {
    out += out.empty() ? "" : " ";
    out += word;
  }
  return out;
}

// Leaves out the cause to stay short. Without an action there is no trailing space.
std::string summary_and_action(const Explanation& e) {
  return e.action.empty() ? e.summary : e.summary + " " + e.action;
}

}  // namespace

// Messages in the program's own words are returned as they are, inner line breaks included.
// Instagram's words are explained first and then quoted on a second line, flattened so that the
// quote cannot add more lines.
std::string user_message(std::string_view message) {
  const std::string trimmed = text::trim(text::repair_utf8(message));
  if (!carries_outside_text(trimmed)) {
    return trimmed;
  }
  return summary_and_action(explain(trimmed)) + "\nAyrıntı: " + one_line(trimmed);
}

// For places with room for one line: own messages are flattened, and Instagram's text is replaced
// by the explanation without the quoted detail.
std::string user_line(std::string_view message) {
  const std::string trimmed = text::trim(text::repair_utf8(message));
  if (!carries_outside_text(trimmed)) {
    return one_line(trimmed);
  }
  return summary_and_action(explain(trimmed));
}

// `error` must not be null, as rethrowing a null pointer is undefined. Rethrowing is how the
// standard library gives access to the exception behind the pointer.
std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // what() can repeat parts of a request, so it passes through redact before it reaches a
    // caller.
    return security::redact(e.what());
  } catch (...) {
    // Something thrown that is not a std::exception has no text to read, so it gets a fixed
    // sentence.
    return "Beklenmeyen bir hata oluştu.";
  }
}

}  // namespace vtrv::services

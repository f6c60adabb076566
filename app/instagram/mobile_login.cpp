// The password log-in of the mobile API client: the encrypted password
// envelope, the logged-out warm-up calls that hand out its key, the log-in
// itself and its two-step variant.
#include "app/base/text.hpp"
#include "app/instagram/mobile_client.hpp"
#include "app/instagram/mobile_client_state.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace vtrv::instagram {
using namespace mobile_internal;

namespace {

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// --- RAII owners for OpenSSL handles -------------------------------------

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

[[noreturn]] void envelope_failure(std::string_view step) {
  // The word "password" is kept out of this text on purpose: the publisher
  // reads that word as "wrong credentials".
  throw MobileAPIError(MobileErrorKind::other, "giriş bilgisi şifrelenemedi (" + std::string(step) + ")");
}

std::string rsa_encrypt(std::string_view pem, std::string_view data) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    envelope_failure("key buffer");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    envelope_failure("server key unreadable");
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    envelope_failure("rsa set-up");
  }
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, data.size()) <= 0) {
    envelope_failure("rsa size");
  }
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, data.size()) <= 0) {
    envelope_failure("rsa");
  }
  out.resize(size);
  return out;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

Sealed aes_gcm_seal(std::string_view key, std::string_view iv, std::string_view aad, std::string_view plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, v) != 1) {
    envelope_failure("aes set-up");
  }
  int n = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1) {
    envelope_failure("aes aad");
  }
  Sealed out;
  out.ciphertext.assign(plain.size() + 16, '\0');
  int written = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
    envelope_failure("aes");
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.ciphertext.data()) + written, &tail) != 1) {
    envelope_failure("aes final");
  }
  out.ciphertext.resize(static_cast<std::size_t>(written + tail));
  out.tag.assign(16, '\0');
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()) != 1) {
    envelope_failure("aes tag");
  }
  return out;
}
}  // namespace

namespace detail {

std::string jazoest(std::string_view phone_id) {
  unsigned long sum = 0;
  for (const char c : phone_id) {
    sum += static_cast<unsigned char>(c);
  }
  // Built by appending: GCC 12 misreports `"2" + std::string` at -O3 (-Wrestrict).
  std::string out = "2";
  out += std::to_string(sum);
  return out;
}
std::string encrypt_password(std::string_view password, int key_id, std::string_view public_key_b64,
                             std::string_view ts) {
  if (key_id < 0 || key_id > 255) {
    envelope_failure("key id out of range");
  }
  const auto pem = base64_decode(public_key_b64);
  if (!pem || pem->empty()) {
    envelope_failure("server key not base64");
  }
  const std::string key = random_bytes(32);
  const std::string iv = random_bytes(12);
  const std::string rsa = rsa_encrypt(*pem, key);
  const Sealed sealed = aes_gcm_seal(key, iv, ts, password);

  std::string payload;
  payload += '\x01';
  payload += static_cast<char>(key_id);
  payload += iv;
  payload += static_cast<char>(rsa.size() & 0xff);  // little-endian length
  payload += static_cast<char>((rsa.size() >> 8) & 0xff);
  payload += rsa;
  payload += sealed.tag;
  payload += sealed.ciphertext;
  return "#PWD_INSTAGRAM:4:" + std::string(ts) + ":" + base64_encode(payload);
}
}  // namespace detail

void MobileClient::State::pre_login() {
  const auto tolerate = [](const MobileAPIError& e) {
    // Logged-out warm-up calls often answer 429 or "please wait"; only a
    // dead connection matters here, the log-in itself reports the rest.
    if (e.kind() == MobileErrorKind::network) {
      throw e;
    }
  };
  try {
    send_signed("launcher/sync/", ordered_json{{"id", id.uuid}, {"server_config_retrieval", "1"}});
  } catch (const MobileAPIError& e) {
    tolerate(e);
  }
  if (!key_id || public_key.empty()) {
    try {
      send({.method = "GET", .path = std::string(API_BASE) + "qe/sync/", .content_type = {}});
    } catch (const MobileAPIError& e) {
      tolerate(e);
    }
  }
}

json MobileClient::State::two_factor_login(const json& challenge, const std::string& code,
                                           const std::string& fallback_user) {
  const json info = challenge.value("two_factor_info", json::object());
  const std::string identifier = json_text(info, "two_factor_identifier");
  if (identifier.empty()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "iki adımlı giriş yanıtında tanımlayıcı yok");
  }
  std::string user = json_text(info, "username");
  if (user.empty()) {
    user = fallback_user;
  }
  const bool totp = info.value("totp_two_factor_on", false);
  const std::string method = code.size() == 8 ? "2" : (totp ? "3" : "1");
  return send_signed("accounts/two_factor_login/", ordered_json{{"verification_code", code},
                                                                {"two_factor_identifier", identifier},
                                                                {"username", user},
                                                                {"device_id", id.android_device_id},
                                                                {"guid", id.uuid},
                                                                {"phone_id", id.phone_id},
                                                                {"trust_this_device", "1"},
                                                                {"verification_method", method},
                                                                {"waterfall_id", detail::new_uuid()}});
}

void MobileClient::State::finish_login(const json& body) {
  const json user = body.value("logged_in_user", json());
  if (!user.is_object()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "giriş yanıtında hesap bilgisi yok", 200);
  }
  if (std::string pk = id_text(user.value("pk", json())); !pk.empty()) {
    user_id = pk;
  } else if (std::string pk_id = id_text(user.value("pk_id", json())); !pk_id.empty()) {
    user_id = pk_id;
  }
  username = json_text(user, "username");
  if (authorization.empty() || user_id.empty()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "giriş yanıtında oturum anahtarı yok", 200);
  }
  last_login = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

json MobileClient::State::answer_two_factor(const std::string& code) {
  try {
    json body = two_factor_login(two_factor_request, code, two_factor_user);
    two_factor_request = json();
    return body;
  } catch (const MobileAPIError& e) {
    // A wrong code leaves the request open (the app lets the user type the
    // code again); after anything else only a new log-in can go on.
    if (e.kind() != MobileErrorKind::invalid_code) {
      two_factor_request = json();
    }
    throw;
  }
}

namespace {

// The code as typed, with every white space removed (it is text: leading
// zeros stay).
std::string compact_code(const std::string& typed) {
  std::string code;
  for (const auto& part : text::split_whitespace(typed)) {
    code += part;
  }
  return code;
}

}  // namespace

void MobileClient::login(const std::string& username, const std::string& password,
                         const std::string& verification_code) {
  State& s = *state_;
  s.clear_auth();
  const std::string user = text::trim(username);
  const std::string code = compact_code(verification_code);

  s.pre_login();
  if (!s.key_id || s.public_key.empty()) {
    throw MobileAPIError(MobileErrorKind::bad_response, "Instagram giriş için şifreleme anahtarı vermedi");
  }
  const std::string ts =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.now().time_since_epoch()).count());
  const ordered_json params = {
      {"jazoest", detail::jazoest(s.id.phone_id)},
      {"country_codes",
       dump(ordered_json::array({{{"country_code", s.profile.country_code}, {"source", {"default"}}}}))},
      {"phone_id", s.id.phone_id},
      {"enc_password", detail::encrypt_password(password, *s.key_id, s.public_key, ts)},
      {"username", user},
      {"adid", s.id.advertising_id},
      {"guid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"google_tokens", "[]"},
      {"login_attempt_count", "0"},
  };
  json body;
  try {
    body = s.send_signed("accounts/login/", params);
  } catch (const MobileAPIError& e) {
    if (e.kind() != MobileErrorKind::two_factor_required) {
      throw;
    }
    // Kept, so that a code typed later answers this very request.
    s.two_factor_request = e.body();
    s.two_factor_user = user;
    if (code.empty()) {
      throw;
    }
    body = s.answer_two_factor(code);
  }
  s.finish_login(body);
}

bool MobileClient::two_factor_pending() const {
  return state_->two_factor_request.is_object();
}

void MobileClient::finish_two_factor(const std::string& verification_code) {
  State& s = *state_;
  if (!two_factor_pending()) {
    throw MobileAPIError(MobileErrorKind::other, "yanıt bekleyen iki adımlı giriş isteği yok");
  }
  const std::string code = compact_code(verification_code);
  if (code.empty()) {
    throw MobileAPIError(MobileErrorKind::two_factor_required, "two_factor_required (kod girilmedi)");
  }
  s.finish_login(s.answer_two_factor(code));
}

}  // namespace vtrv::instagram

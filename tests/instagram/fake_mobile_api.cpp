#include "tests/instagram/fake_mobile_api.hpp"

#include "app/logging/logging_setup.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <vips/vips8>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vtrv::test {
namespace {

using json = nlohmann::json;

// --- the server's key pair -------------------------------------------------

struct KeyPair {
  EVP_PKEY* key = nullptr;
  std::string public_pem_b64;
};

std::string b64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> b64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    return std::nullopt;
  }
  std::size_t size = static_cast<std::size_t>(n);
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
    --size;
  }
  out.resize(size);
  return out;
}

// One 2048-bit key for the whole test run (generating one takes a while).
const KeyPair& server_key() {
  static const KeyPair pair = [] {
    KeyPair p;
    p.key = EVP_RSA_gen(2048);
    if (p.key == nullptr) {
      throw std::runtime_error("RSA key generation failed");
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, p.key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    p.public_pem_b64 = b64_encode(std::string_view(data, static_cast<std::size_t>(size)));
    BIO_free(bio);
    return p;
  }();
  return pair;
}

// Opens a "#PWD_INSTAGRAM:4:{ts}:{base64}" envelope: the layout is version
// byte, key id, 12-byte IV, little-endian RSA length, RSA block, GCM tag,
// ciphertext; the AES key is in the RSA block and the time stamp is the AAD.
std::optional<std::string> open_envelope(const std::string& envelope) {
  constexpr std::string_view prefix = "#PWD_INSTAGRAM:4:";
  if (envelope.rfind(prefix, 0) != 0) {
    return std::nullopt;
  }
  const std::string rest = envelope.substr(prefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  const std::string ts = rest.substr(0, colon);
  const auto payload = b64_decode(rest.substr(colon + 1));
  if (!payload || payload->size() < 32 || (*payload)[0] != 1 ||
      static_cast<unsigned char>((*payload)[1]) != FAKE_KEY_ID) {
    return std::nullopt;
  }
  const std::string& p = *payload;
  const std::string iv = p.substr(2, 12);
  const std::size_t rsa_len =
      static_cast<unsigned char>(p[14]) | (static_cast<std::size_t>(static_cast<unsigned char>(p[15])) << 8);
  if (p.size() < 16 + rsa_len + 16) {
    return std::nullopt;
  }
  const std::string rsa = p.substr(16, rsa_len);
  const std::string tag = p.substr(16 + rsa_len, 16);
  const std::string ciphertext = p.substr(32 + rsa_len);

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(server_key().key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY_decrypt_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  std::string aes_key(512, '\0');
  std::size_t key_len = aes_key.size();
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(aes_key.data()), &key_len,
                       reinterpret_cast<const unsigned char*>(rsa.data()), rsa.size()) <= 0 ||
      key_len != 32) {
    return std::nullopt;
  }

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> aes(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(aes.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(aes.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(aes.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(aes_key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  int n = 0;
  EVP_DecryptUpdate(aes.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(ts.data()),
                    static_cast<int>(ts.size()));
  std::string plain(ciphertext.size() + 16, '\0');
  int written = 0;
  if (!ciphertext.empty()) {
    EVP_DecryptUpdate(aes.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                      reinterpret_cast<const unsigned char*>(ciphertext.data()), static_cast<int>(ciphertext.size()));
  }
  EVP_CIPHER_CTX_ctrl(aes.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data()));
  int tail = 0;
  if (EVP_DecryptFinal_ex(aes.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) != 1) {
    return std::nullopt;  // tag mismatch
  }
  plain.resize(static_cast<std::size_t>(written + tail));
  return plain;
}

// --- form bodies -------------------------------------------------------------

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

json form_fields(std::string_view body) {
  json out = json::object();
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const auto eq = pair.find('=');
    out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return out;
}

std::string fields(const json& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* TWO_FACTOR_BODY =
    R"({"message":"","two_factor_required":true,"two_factor_info":{"username":"shop.example","two_factor_identifier":"@ID@","sms_two_factor_on":@SMS@,"totp_two_factor_on":@TOTP@,"obfuscated_phone_number":"9449","show_messenger_code_option":false,"show_trusted_device_option":true,"phone_verification_settings":{"max_sms_count":2,"resend_sms_delay_sec":60,"robocall_after_max_sms":true,"robocall_count_down_time_sec":30}},"phone_verification_settings":{"max_sms_count":2,"resend_sms_delay_sec":60,"robocall_after_max_sms":true,"robocall_count_down_time_sec":30},"status":"fail","error_type":"two_factor_required"})";

const char* TIMELINE_BODY =
    R"({"num_results":0,"more_available":false,"auto_load_more_enabled":true,"feed_items":[],"next_max_id":"","status":"ok"})";

const char* INVALID_PARAMETERS = R"({"message":"Invalid Parameters","status":"fail"})";

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

}  // namespace

std::string Received::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The route table: every path the fake knows, and who answers it.
const std::vector<FakeMobileAPI::Route>& FakeMobileAPI::routes() {
  static const std::vector<Route> table = {
      {"POST", "/api/v1/launcher/sync/", false, &FakeMobileAPI::pre_login},
      {"GET", "/api/v1/qe/sync/", false, &FakeMobileAPI::pre_login},
      {"POST", "/api/v1/qe/sync/", false, &FakeMobileAPI::pre_login},
      {"POST", "/api/v1/accounts/login/", false, &FakeMobileAPI::login},
      {"POST", "/api/v1/accounts/two_factor_login/", false, &FakeMobileAPI::two_factor_login},
      {"POST", "/api/v1/feed/timeline/", false, &FakeMobileAPI::timeline},
      {"GET", "/api/v1/accounts/current_user/", false, &FakeMobileAPI::current_user},
      {"POST", "/rupload_igphoto/", true, &FakeMobileAPI::rupload},
      {"POST", "/api/v1/media/configure/", false, &FakeMobileAPI::configure},
      {"POST", "/api/v1/media/configure_sidecar/", false, &FakeMobileAPI::configure_sidecar},
      {"POST", "/api/v1/media/configure_to_story/", false, &FakeMobileAPI::configure_to_story},
  };
  return table;
}

FakeMobileAPI::FakeMobileAPI(std::string password, std::string username)
    : password_(std::move(password)), username_(std::move(username)) {
  server_key();  // make the key before the first request needs it
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.server().Get(".*", handler);
  server_.server().Post(".*", handler);
  server_.start();
}

void FakeMobileAPI::require_two_factor(bool totp, std::string code) {
  std::lock_guard lock(mutex_);
  two_factor_ = true;
  totp_ = totp;
  code_ = std::move(code);
}

void FakeMobileAPI::fail(std::string path_prefix, int status, std::string body, int times) {
  std::lock_guard lock(mutex_);
  canned_.push_back({std::move(path_prefix), {status, std::move(body), {}}, times});
}

void FakeMobileAPI::expire_sessions() {
  std::lock_guard lock(mutex_);
  valid_tokens_.clear();
}

std::vector<Received> FakeMobileAPI::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<Received> FakeMobileAPI::requests_to(std::string_view path_prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<Received> out;
  for (const auto& r : received_) {
    if (r.path.rfind(path_prefix, 0) == 0) {
      out.push_back(r);
    }
  }
  return out;
}

std::size_t FakeMobileAPI::count(std::string_view path_prefix) const { return requests_to(path_prefix).size(); }

std::vector<std::optional<std::string>> FakeMobileAPI::decrypted_passwords() const {
  std::lock_guard lock(mutex_);
  return decrypted_;
}

std::string FakeMobileAPI::issued_authorization() const {
  std::lock_guard lock(mutex_);
  return last_token_;
}

void FakeMobileAPI::serve(const httplib::Request& req, httplib::Response& res) {
  Received r{req.method, req.path, req.headers, req.body, nullptr, false};
  constexpr std::string_view sig = "signed_body=SIGNATURE.";
  if (req.body.rfind(sig, 0) == 0) {
    const json fields_json = form_fields(req.body);
    r.params = json::parse(fields(fields_json, "signed_body").substr(std::string_view("SIGNATURE.").size()),
                           nullptr, false);
    r.is_signed = true;
  } else if (!req.body.empty() && req.get_header_value("Content-Type").rfind("application/x-www-form", 0) == 0) {
    // Form fields, or a JSON text sent with the form type (both are in use).
    json parsed = json::parse(req.body, nullptr, false);
    r.params = parsed.is_object() ? parsed : form_fields(req.body);
  }
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(r);
    reply = dispatch(r);
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) {
    res.set_header(name.c_str(), value);
  }
  res.set_content(reply.body, "application/json");
}

// Called with the lock held.
FakeMobileAPI::Reply FakeMobileAPI::dispatch(const Received& request) {
  for (auto it = canned_.begin(); it != canned_.end(); ++it) {
    if (request.path.rfind(it->prefix, 0) == 0 && it->times != 0) {
      Reply reply = it->reply;
      if (it->times > 0 && --it->times == 0) {
        canned_.erase(it);
      }
      return reply;
    }
  }
  for (const auto& route : routes()) {
    const bool path_matches = route.prefix ? request.path.rfind(route.path, 0) == 0 : request.path == route.path;
    if (path_matches && request.method == route.method) {
      return (this->*route.handler)(request);
    }
  }
  return {404, R"({"message":"Not Found","status":"fail"})", {}};
}

FakeMobileAPI::Reply FakeMobileAPI::pre_login(const Received&) {
  return {200,
          R"({"status":"ok"})",
          {{"ig-set-password-encryption-key-id", std::to_string(FAKE_KEY_ID)},
           {"ig-set-password-encryption-pub-key", server_key().public_pem_b64},
           {"ig-set-x-mid", "ZZtestmid0001"},
           {"Set-Cookie", "csrftoken=fakecsrf0001; Path=/; Secure"}}};
}

FakeMobileAPI::Reply FakeMobileAPI::logged_in_reply() {
  ++sessions_;
  const std::string session = std::string(FAKE_USER_PK) + "%3Afake" + std::to_string(sessions_) + "%3A1%3AAY";
  const json token = {{"ds_user_id", FAKE_USER_PK}, {"sessionid", session}, {"should_use_header_over_cookies", true}};
  last_token_ = "Bearer IGT:2:" + b64_encode(token.dump());
  valid_tokens_.insert(last_token_);
  const std::string body = R"({"logged_in_user":{"pk":1234567890,"pk_id":"1234567890","username":")" + username_ +
                           R"(","full_name":"Shop","is_private":false,"profile_pic_url":"https://example.invalid/p.jpg","is_verified":false,"account_type":2},"status":"ok"})";
  return {200,
          body,
          {{"ig-set-authorization", last_token_},
           {"ig-set-ig-u-ds-user-id", FAKE_USER_PK},
           {"ig-set-ig-u-rur", "RVA,1234567890,1800000000:01f7test"},
           {"x-ig-set-www-claim", "hmac.ARtestclaim"},
           {"Set-Cookie", "sessionid=" + session + "; Path=/; HttpOnly"},
           {"Set-Cookie", std::string("ds_user_id=") + FAKE_USER_PK + "; Path=/"}}};
}

bool FakeMobileAPI::authorized(const Received& request) const {
  return valid_tokens_.count(request.header("Authorization")) > 0 &&
         request.header("IG-U-DS-USER-ID") == FAKE_USER_PK;
}

FakeMobileAPI::Reply FakeMobileAPI::login(const Received& request) {
  const json& p = request.params;
  if (!request.is_signed || !p.is_object() || fields(p, "guid").empty() || fields(p, "phone_id").empty() ||
      fields(p, "device_id").empty() || fields(p, "jazoest").empty() || fields(p, "enc_password").empty()) {
    return {400, INVALID_PARAMETERS, {}};
  }
  const auto password = open_envelope(fields(p, "enc_password"));
  decrypted_.push_back(password);
  if (fields(p, "username") != username_) {
    return {400, bodies::INVALID_USER, {}};
  }
  if (!password || *password != password_) {
    return {400, bodies::BAD_PASSWORD, {}};
  }
  if (two_factor_) {
    two_factor_identifier_ = "HS4n5Tjm10-" + std::to_string(decrypted_.size());
    std::string body = replace_all(TWO_FACTOR_BODY, "@ID@", two_factor_identifier_);
    body = replace_all(body, "@TOTP@", totp_ ? "true" : "false");
    body = replace_all(body, "@SMS@", totp_ ? "false" : "true");
    return {400, body, {}};
  }
  return logged_in_reply();
}

FakeMobileAPI::Reply FakeMobileAPI::two_factor_login(const Received& request) {
  const json& p = request.params;
  if (!request.is_signed || !p.is_object() || fields(p, "two_factor_identifier") != two_factor_identifier_ ||
      fields(p, "verification_code") != code_ || fields(p, "username") != username_) {
    return {400, bodies::BAD_CODE, {}};
  }
  return logged_in_reply();
}

FakeMobileAPI::Reply FakeMobileAPI::timeline(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  if (!request.params.is_object() || !request.params.contains("reason")) {
    return {400, INVALID_PARAMETERS, {}};
  }
  return {200, TIMELINE_BODY, {}};
}

FakeMobileAPI::Reply FakeMobileAPI::current_user(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  return {200, R"({"user":{"pk":1234567890,"username":")" + username_ + R"("},"status":"ok"})", {}};
}

FakeMobileAPI::Reply FakeMobileAPI::rupload(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  const std::string name = request.path.substr(std::string_view("/rupload_igphoto/").size());
  const json params = json::parse(request.header("X-Instagram-Rupload-Params"), nullptr, false);
  const std::string upload_id = params.is_object() ? fields(params, "upload_id") : "";
  const std::string size = std::to_string(request.body.size());
  const bool ok = !upload_id.empty() && name.rfind(upload_id + "_0_", 0) == 0 &&
                  request.header("X-Entity-Name") == name && request.header("X-Entity-Length") == size &&
                  request.header("Content-Length") == size && request.header("X-Entity-Type") == "image/jpeg" &&
                  request.header("Offset") == "0" && request.body.rfind("\xff\xd8", 0) == 0;
  if (!ok) {
    return {400, bodies::UPLOAD_FAILED, {}};
  }
  uploads_[upload_id] = fields(params, "is_sidecar") == "1";
  return {200, R"({"upload_id":")" + upload_id + R"(","xsharing_nonces":{},"status":"ok"})", {}};
}

FakeMobileAPI::Reply FakeMobileAPI::configure(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  const auto it = uploads_.find(fields(request.params, "upload_id"));
  if (!request.is_signed || it == uploads_.end() || it->second) {
    return {200, bodies::NEEDS_REUPLOAD, {}};
  }
  return {200,
          R"({"media":{"taken_at":1797409980,"pk":3456789012345678901,"id":"3456789012345678901_1234567890","media_type":1,"code":"C_4-0q4Vmw1","caption":{"text":"x"},"image_versions2":{"candidates":[{"width":1080,"height":1350,"url":"https://example.invalid/a.jpg"}]},"original_width":1080,"original_height":1350,"user":{"pk":1234567890,"username":"shop.example"}},"upload_id":")" +
              it->first + R"(","status":"ok"})",
          {}};
}

FakeMobileAPI::Reply FakeMobileAPI::configure_to_story(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  const auto it = uploads_.find(fields(request.params, "upload_id"));
  if (!request.is_signed || it == uploads_.end() || it->second || fields(request.params, "configure_mode") != "1") {
    return {400, INVALID_PARAMETERS, {}};
  }
  // A Story answers without a short code and with the time it disappears.
  return {
      200,
      std::string(R"({"media":{"taken_at":1797409980,"pk":)") + FAKE_STORY_PK + R"(,"id":")" + FAKE_STORY_PK +
          R"(_1234567890","media_type":1,"expiring_at":1797496380,"user":{"pk":1234567890,"username":"shop.example"}},"upload_id":")" +
          it->first + R"(","status":"ok"})",
      {}};
}

FakeMobileAPI::Reply FakeMobileAPI::configure_sidecar(const Received& request) {
  if (!authorized(request)) {
    return {403, bodies::LOGIN_REQUIRED, {}};
  }
  const json& p = request.params;
  if (!request.is_signed || !p.is_object() || !p.contains("children_metadata") ||
      !p["children_metadata"].is_array()) {
    return {400, INVALID_PARAMETERS, {}};
  }
  const json& children = p["children_metadata"];
  if (children.size() < 2 || children.size() > 10) {
    return {400, INVALID_PARAMETERS, {}};
  }
  json carousel = json::array();
  std::uint64_t child_pk = 3456789012345678951ULL;
  for (const auto& child : children) {
    const auto it = uploads_.find(fields(child, "upload_id"));
    if (it == uploads_.end() || !it->second) {
      return {200, bodies::NEEDS_REUPLOAD, {}};
    }
    carousel.push_back({{"pk", child_pk},
                        {"id", std::to_string(child_pk) + "_1234567890"},
                        {"media_type", 1},
                        {"carousel_parent_id", "3456789012345678950_1234567890"}});
    ++child_pk;
  }
  const json body = {{"client_sidecar_id", fields(p, "client_sidecar_id")},
                     {"media",
                      {{"pk", 3456789012345678950ULL},
                       {"id", "3456789012345678950_1234567890"},
                       {"code", FAKE_ALBUM_CODE},
                       {"media_type", 8},
                       {"carousel_media_count", children.size()},
                       {"carousel_media", carousel},
                       {"caption", {{"text", fields(p, "caption")}}},
                       {"user", {{"pk", 1234567890}, {"username", username_}}}}},
                     {"status", "ok"}};
  return {200, body.dump(), {}};
}

void write_test_image(const std::filesystem::path& path, int width, int height, bool progressive) {
  if (VIPS_INIT("vitrova-tests") != 0) {
    throw std::runtime_error("libvips did not start");
  }
  // A gradient, so the encoder has real content to compress.
  const vips::VImage xy = vips::VImage::xyz(width, height);
  const vips::VImage red = (xy[0] * (255.0 / std::max(1, width))).cast(VIPS_FORMAT_UCHAR);
  const vips::VImage green = (xy[1] * (255.0 / std::max(1, height))).cast(VIPS_FORMAT_UCHAR);
  vips::VImage image = vips::VImage::bandjoin(std::vector<vips::VImage>{red, green, red})
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  if (path.extension() == ".png") {
    image.pngsave(path.c_str());
  } else {
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 85)->set("interlace", progressive));
  }
}



}  // namespace vtrv::test

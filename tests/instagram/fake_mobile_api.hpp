#pragma once
// A loopback stand-in for Instagram's private mobile API, written from our
// protocol notes. It keeps its own RSA key pair and decrypts the password
// envelope, issues session tokens and checks them, accepts photo uploads and
// turns them into posts, and records every request so tests can assert on
// headers, signed bodies and upload headers. Failures are injected per path.

#include "tests/support/fake_server.hpp"
#include "tests/support/log_capture.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtrv::test {

inline constexpr const char* FAKE_USER_PK = "1234567890";
inline constexpr const char* FAKE_USERNAME = "shop.example";
inline constexpr int FAKE_KEY_ID = 41;
inline constexpr const char* FAKE_MEDIA_PK = "3456789012345678901";
inline constexpr const char* FAKE_MEDIA_CODE = "C_4-0q4Vmw1";
inline constexpr const char* FAKE_ALBUM_PK = "3456789012345678950";
inline constexpr const char* FAKE_ALBUM_CODE = "C_4-0q4Vmxm";
inline constexpr const char* FAKE_STORY_PK = "3456789012345678999";

// One request as the server saw it.
struct Received {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  // The parameters: the JSON of a signed body, or the form fields (or a JSON
  // text body) as an object; null for raw uploads and bodiless GETs.
  nlohmann::json params;
  bool is_signed = false;

  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeMobileAPI {
public:
  explicit FakeMobileAPI(std::string password, std::string username = FAKE_USERNAME);
  FakeMobileAPI(const FakeMobileAPI&) = delete;
  FakeMobileAPI& operator=(const FakeMobileAPI&) = delete;

  std::string origin() const { return server_.origin(); }
  int port() const { return server_.port(); }

  // Log-in answers with a two-step request until the code is sent to
  // accounts/two_factor_login/. `totp` chooses the authenticator-app flag.
  void require_two_factor(bool totp = true, std::string code = "012345");
  // The next `times` requests whose path starts with `path_prefix` get this
  // answer instead of the normal one (every such request when `times` < 0).
  void fail(std::string path_prefix, int status, std::string body, int times = -1);
  // Every token issued so far stops working (the session was logged out).
  void expire_sessions();

  std::vector<Received> requests() const;
  std::vector<Received> requests_to(std::string_view path_prefix) const;
  std::size_t count(std::string_view path_prefix) const;
  // What each log-in's enc_password decrypted to (nothing when it did not).
  std::vector<std::optional<std::string>> decrypted_passwords() const;
  // The Authorization value of the last successful log-in.
  std::string issued_authorization() const;

private:
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Canned {
    std::string prefix;
    Reply reply;
    int times;
  };
  using Handler = Reply (FakeMobileAPI::*)(const Received&);
  struct Route {
    const char* method;
    const char* path;  // exact, or a prefix when it ends with '/' and `prefix` is set
    bool prefix;
    Handler handler;
  };
  static const std::vector<Route>& routes();

  void serve(const httplib::Request& req, httplib::Response& res);
  Reply dispatch(const Received& request);

  Reply pre_login(const Received& request);
  Reply login(const Received& request);
  Reply two_factor_login(const Received& request);
  Reply timeline(const Received& request);
  Reply current_user(const Received& request);
  Reply rupload(const Received& request);
  Reply configure(const Received& request);
  Reply configure_sidecar(const Received& request);
  Reply configure_to_story(const Received& request);

  Reply logged_in_reply();
  bool authorized(const Received& request) const;

  const std::string password_;
  const std::string username_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<Canned> canned_;
  std::vector<std::optional<std::string>> decrypted_;
  std::set<std::string> valid_tokens_;
  std::string last_token_;
  int sessions_ = 0;
  bool two_factor_ = false;
  bool totp_ = true;
  std::string code_;
  std::string two_factor_identifier_;
  std::map<std::string, bool> uploads_;  // upload id -> sent as a carousel child
  FakeServer server_;
};

// Bodies of the failures the real service is known to send.
namespace bodies {
inline constexpr const char* BAD_PASSWORD =
    R"({"message":"The password you entered is incorrect. Please try again.","invalid_credentials":true,"error_title":"Incorrect password for shop.example","buttons":[{"title":"Try Again","action":"dismiss"}],"status":"fail","error_type":"bad_password","exception_name":"UserInvalidCredentials"})";
inline constexpr const char* INVALID_USER =
    R"({"message":"The username you entered doesn't appear to belong to an account. Please check your username and try again.","invalid_credentials":true,"error_title":"Incorrect Username","status":"fail","error_type":"invalid_user"})";
inline constexpr const char* CHALLENGE =
    R"({"message":"challenge_required","challenge":{"url":"https://i.instagram.com/challenge/1234567890/AbCdEf1234/","api_path":"/challenge/1234567890/AbCdEf1234/","hide_webview_header":true,"lock":true,"logout":false,"native_flow":true},"status":"fail","error_type":"checkpoint_challenge_required"})";
inline constexpr const char* CHECKPOINT =
    R"({"message":"checkpoint_required","checkpoint_url":"https://i.instagram.com/challenge/1234567890/x/","lock":true,"status":"fail"})";
inline constexpr const char* LOGIN_REQUIRED = R"({"message":"login_required","logout_reason":2,"status":"fail"})";
inline constexpr const char* PLEASE_WAIT = R"({"message":"Please wait a few minutes before you try again.","status":"fail"})";
inline constexpr const char* FEEDBACK =
    R"({"message":"feedback_required","spam":true,"feedback_title":"Try Again Later","feedback_message":"We limit how often you can do certain things on Instagram to protect our community. Tell us if you think we made a mistake.","feedback_url":"repute/report_problem/scraping/","feedback_appeal_label":"Tell us","feedback_ignore_label":"OK","feedback_action":"report_problem","status":"fail"})";
inline constexpr const char* NEEDS_UPGRADE =
    R"({"message":"Your version of Instagram is out of date. Please upgrade your app to log in to Instagram.","status":"fail","error_type":"needs_upgrade"})";
inline constexpr const char* ASPECT_RATIO = R"({"message":"Uploaded image isn't in an allowed aspect ratio","status":"fail"})";
inline constexpr const char* NEEDS_REUPLOAD =
    R"({"status":"ok","error_title":"bad image input extra:{}","message":"media_needs_reupload"})";
inline constexpr const char* UPLOAD_FAILED = R"({"message":"upload failed","status":"fail"})";
inline constexpr const char* BAD_CODE =
    R"({"message":"Please check the security code we sent you and try again.","status":"fail","error_type":"sms_code_validation_code_invalid"})";
inline constexpr const char* RATE_LIMIT_ERROR = R"({"message":"rate limited","status":"fail","error_type":"rate_limit_error"})";
}  // namespace bodies

// A small JPEG (or, by extension, PNG) written with the image library.
void write_test_image(const std::filesystem::path& path, int width, int height, bool progressive = false);

}  // namespace vtrv::test

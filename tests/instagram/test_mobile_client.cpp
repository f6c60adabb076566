/*
 * Checks the client that speaks Instagram's mobile API, against an in-process fake server that
 * records requests and can be told to fail chosen endpoints. The shared fixture owns that fake, a
 * temporary directory for generated images, and a list that collects the client's sleeps, so
 * timing is asserted without waiting. A typical test arms the fake, drives the client through
 * log-in, two-step code, settings, timeline or upload, then reads back headers, parameters, counts
 * and sleeps. Failures are to arrive as MobileAPIError with a kind, and one parameterized table
 * maps server answers to those kinds. Log-in adds requests and sleeps of its own, so tests that
 * measure posting reset or offset them afterwards.
 */
#include "app/instagram/mobile_client.hpp"

#include "app/base/files.hpp"
#include "tests/instagram/fake_mobile_api.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <regex>
#include <tuple>
#include <set>

namespace vtrv::instagram {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::FakeMobileAPI;
using test::Received;

// Non-ASCII and a space on purpose: the envelope must carry UTF-8 exactly.
constexpr const char* PASSWORD = "gizli Şifre-ğüı 🔑";
// Line breaks, an emoji and non-ASCII letters make any re-encoding of the caption visible when the
// recorded parameter is compared with this constant.
constexpr const char* CAPTION = "Yeni ürün ✨\nFiyat: 1.234,50 TL\n\n#trendyol #indirim";

// Tests deriving from this fixture get a fresh fake, directory and sleep list each, so request
// counts start at zero in every test.
class MobileClientTest : public ::testing::Test {
protected:
  // The sleep hook records the duration and returns at once. With the default draw of 0.5 a paced
  // wait is 2 + 0.5 * (5 - 2) = 3.5 seconds, which is the 3500 ms that later tests expect. Both
  // hooks capture the fixture, so a client built from these options must not outlive it.
  MobileClientOptions options() {
    return {.origin = api.origin(),
            .delay_min_seconds = 2,
            .delay_max_seconds = 5,
            .sleep = [this](milliseconds d) { sleeps.push_back(d); },
            .random = [this] { return random_value; }};
  }
  // By the time this returns, the pre-login call and the log-in are already in the fake's record
  // and in the sleep list.
  std::unique_ptr<MobileClient> logged_in_client() {
    auto client = std::make_unique<MobileClient>(options());
    client->login(test::FAKE_USERNAME, PASSWORD);
    return client;
  }
  // Returns the path inside the temporary directory. Reusing a name within one test points both
  // uses at the same file.
  std::filesystem::path image(const std::string& name, int w, int h, bool progressive = false) {
    const auto path = dir / name;
    test::write_test_image(path, w, h, progressive);
    return path;
  }

  // Built with the expected password so that the fake can judge log-ins.
  FakeMobileAPI api{PASSWORD};
  test::TempDir dir;
  // Holds paced waits, settling pauses and retry pauses together in call order; tests tell them
  // apart by length.
  std::vector<milliseconds> sleeps;
  // Read through the hook at each draw, so changing it affects clients that already exist.
  double random_value = 0.5;
};

// --- protocol building blocks ----------------------------------------------

TEST(MobileProtocol, FixedVectorsFromTheNotes) {
  // The character codes of this UUID add up to 2413, and the expected text is that sum with a 2 in
  // front.
  EXPECT_EQ(detail::jazoest("57d64c41-a916-3fa5-bd7a-3796c1dab122"), "22413");
  // The JSON is compact and percent-encoded, so a quote becomes %22 and a colon %3A. Key order is
  // part of the compared text, hence the ordered JSON type.
  EXPECT_EQ(detail::signed_body(nlohmann::ordered_json{{"id", "8aa373c6-f316-44d7-b49e-d74563f4a8f3"},
                                                       {"server_config_retrieval", "1"}}),
            "signed_body=SIGNATURE.%7B%22id%22%3A%228aa373c6-f316-44d7-b49e-d74563f4a8f3%22%2C%22server_config_"
            "retrieval%22%3A%221%22%7D");
  // The code is the numeric pk written in base 64 with the URL-safe alphabet, most significant
  // digit first. For 3456789012345678901 the remainder modulo 64 is 53, which is the digit 1, the
  // last character of its code. Text that is not a number gives an empty code, not an exception.
  const std::pair<const char*, const char*> codes[] = {{"2110901750722920960", "B1LbfVPlwIA"},
                                                       {"2278584739065882267", "B-fKL9qpeab"},
                                                       {"1865362680669764409", "BnjGXmWl3s5"},
                                                       {"3456789012345678901", "C_4-0q4Vmw1"},
                                                       {"not a number", ""}};
  for (const auto& [pk, code] : codes) {
    EXPECT_EQ(detail::media_code_from_pk(pk), code) << pk;
  }
  // The pattern pins the version digit to 4 and the variant digit to 8, 9, a or b, as a random
  // UUID requires. Comparing two results afterwards catches a generator that returns a constant.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = detail::new_uuid();
  EXPECT_TRUE(std::regex_match(a, uuid4)) << a;
  EXPECT_NE(a, detail::new_uuid());
}

TEST_F(MobileClientTest, PasswordEnvelopeHasTheDocumentedLayout) {
  // The fake's key is served by the pre-login call; take it from there.
  MobileClient client(options());
  client.login(test::FAKE_USERNAME, PASSWORD);
  const auto sync = api.requests_to("/api/v1/launcher/sync/");
  ASSERT_FALSE(sync.empty());
  const std::string envelope = api.requests_to("/api/v1/accounts/login/").front().params["enc_password"];
  // The two groups capture the digits after the version number and the base64 payload. The payload
  // is measured below, so the whole envelope has to match, not just a part of it.
  const std::regex shape("^#PWD_INSTAGRAM:4:([0-9]+):([A-Za-z0-9+/=]+)$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(envelope, m, shape)) << envelope;
  // 288 bytes of framing for a 2048-bit key, then the UTF-8 password.
  const std::size_t b64 = m[2].length();
  // Base64 carries 3 bytes in 4 characters, less one byte for each trailing equals sign. The
  // password is 24 bytes in UTF-8, so the payload is 288 + 24 = 312 bytes, or 416 characters with
  // no padding. Counting characters instead of bytes would give a smaller number and fail.
  const std::size_t padding = static_cast<std::size_t>(std::count(envelope.end() - 2, envelope.end(), '='));
  EXPECT_EQ(b64 / 4 * 3 - padding, 288 + std::string(PASSWORD).size());
  // Comparing the whole list proves both that the fake recovers the exact UTF-8 text and that only
  // one password was sent.
  EXPECT_EQ(api.decrypted_passwords(), (std::vector<std::optional<std::string>>{std::string(PASSWORD)}));

  // An unusable key has to surface as the client's own error type, because callers that catch
  // MobileAPIError would miss a library exception.
  EXPECT_THROW(detail::encrypt_password("x", 41, "bm90IGEga2V5", "1"), MobileAPIError);
  EXPECT_THROW(detail::encrypt_password("x", 300, "bm90IGEga2V5", "1"), MobileAPIError);
}

// --- log-in -------------------------------------------------------------------

TEST_F(MobileClientTest, FreshLoginSendsTheDeviceIdentityAndUsesTheIssuedSession) {
  auto client = logged_in_client();
  EXPECT_TRUE(client->logged_in());
  EXPECT_EQ(client->user_id(), "1234567890");
  EXPECT_EQ(client->username(), "shop.example");

  // Using at(0) makes a request that never happened fail the test with an exception instead of
  // reading past the end.
  const Received sync = api.requests_to("/api/v1/launcher/sync/").at(0);
  const Received login = api.requests_to("/api/v1/accounts/login/").at(0);
  EXPECT_EQ(api.count("/api/v1/qe/sync/"), 0u) << "the key came with the first call";
  ASSERT_TRUE(login.is_signed);
  const json& p = login.params;
  // The same identifiers travel both in the signed parameters and in the headers. They are
  // compared with each other, not with constants, since they are generated for each new client.
  EXPECT_EQ(sync.params["id"], login.header("X-IG-Device-ID"));
  EXPECT_EQ(p["guid"], login.header("X-IG-Device-ID"));
  EXPECT_EQ(p["phone_id"], login.header("X-IG-Family-Device-ID"));
  EXPECT_EQ(p["device_id"], login.header("X-IG-Android-ID"));
  // The checksum is taken over the phone id, not over the device or user identifiers beside it.
  EXPECT_EQ(p["jazoest"], detail::jazoest(p["phone_id"].get<std::string>()));
  EXPECT_EQ(p["username"], "shop.example");
  // This value is JSON text held in a string field, so spacing and key order count in the
  // comparison.
  EXPECT_EQ(p["country_codes"], R"([{"country_code":"1","source":["default"]}])");
  EXPECT_THAT(login.header("X-IG-Android-ID"), ::testing::MatchesRegex("android-[0-9a-f]{16}"));
  EXPECT_EQ(login.header("User-Agent"),
            "Instagram 446.0.0.49.77 Android (34/14; 480dpi; 1344x2992; Google/google; Pixel 8 Pro; husky; husky; "
            "en_US; 385211303)");
  EXPECT_EQ(login.header("X-IG-App-ID"), "567067343352427");
  EXPECT_EQ(login.header("X-Bloks-Version-Id"), DeviceProfile{}.bloks_versioning_id);
  EXPECT_EQ(login.header("X-MID"), "ZZtestmid0001") << "learnt from the pre-login answer";
  // Before log-in there is no user to name, so the header carries 0; after log-in it carries the
  // account's pk, as the feed request below shows.
  EXPECT_EQ(login.header("IG-INTENDED-USER-ID"), "0");
  EXPECT_FALSE(login.has_header("Authorization"));

  client->get_timeline_feed();
  // The first request after log-in shows whether the values issued by the log-in answer were taken
  // over into the client's headers.
  const Received feed = api.requests_to("/api/v1/feed/timeline/").at(0);
  EXPECT_EQ(feed.header("Authorization"), api.issued_authorization());
  EXPECT_EQ(feed.header("IG-U-DS-USER-ID"), "1234567890");
  EXPECT_EQ(feed.header("IG-INTENDED-USER-ID"), "1234567890");
  EXPECT_EQ(feed.header("IG-U-RUR"), "RVA,1234567890,1800000000:01f7test");
  EXPECT_EQ(feed.header("X-IG-WWW-Claim"), "hmac.ARtestclaim");
  // The loopback server library percent-decodes header values, hence the colons.
  EXPECT_THAT(feed.header("Cookie"), ::testing::HasSubstr("sessionid=1234567890:fake1:1:AY"));
  EXPECT_THAT(feed.header("Cookie"), ::testing::HasSubstr("csrftoken=fakecsrf0001"));
  EXPECT_EQ(feed.params["reason"], "cold_start_fetch");
  EXPECT_EQ(feed.header("X-DEVICE-ID"), login.header("X-IG-Device-ID"));
}

// A throttled first call is not fatal: the client goes on to a second endpoint that can also
// supply the encryption key. The successful log-in proves that the key from there was usable.
TEST_F(MobileClientTest, ThrottledPreLoginStillLogsInWithTheKeyFromTheNextCall) {
  api.fail("/api/v1/launcher/sync/", 429, test::bodies::PLEASE_WAIT);
  auto client = logged_in_client();
  EXPECT_TRUE(client->logged_in());
  EXPECT_EQ(api.requests_to("/api/v1/qe/sync/").at(0).method, "GET");
}

// With both key sources throttled there is nothing to encrypt with, so log-in must stop there. The
// zero count at the end shows that no log-in request left the client, in plain text or otherwise.
TEST_F(MobileClientTest, NoEncryptionKeyAnywhereFailsBeforeThePasswordIsSent) {
  api.fail("/api/v1/launcher/sync/", 429, "");
  api.fail("/api/v1/qe/sync/", 429, "");
  MobileClient client(options());
  try {
    client.login(test::FAKE_USERNAME, PASSWORD);
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::bad_response);
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("password")));
  }
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 0u);
}

// Each case makes two log-ins: one without a code, which must stop and ask for it, and one with
// the typed code, which must finish. A fake of its own per case keeps the request indexes and
// identifiers from running on between cases.
TEST_F(MobileClientTest, TwoStepLoginNeedsTheCodeAndSendsItWithTheNewIdentifier) {
  struct Case {
    bool totp;
    std::string typed;
    std::string sent;
    std::string method;
  };
  // Spaces are removed from the typed code before it is sent. Six digits give method 3 when the
  // account uses an authenticator app and 1 when it does not; eight digits give 2 even though the
  // app flag is set, so the length is weighed too.
  const Case cases[] = {{true, " 012 345 ", "012345", "3"},
                        {false, "012345", "012345", "1"},
                        {true, "1234 5678", "12345678", "2"}};
  for (const auto& c : cases) {
    FakeMobileAPI fake(PASSWORD);
    fake.require_two_factor(c.totp, c.sent);
    MobileClientOptions o = options();
    // The fixture's options point at the shared fake, so the origin has to be replaced before the
    // client is built.
    o.origin = fake.origin();
    MobileClient client(o);
    try {
      client.login(test::FAKE_USERNAME, PASSWORD);
      FAIL() << "no two-step request";
    } catch (const MobileAPIError& e) {
      EXPECT_EQ(e.kind(), MobileErrorKind::two_factor_required);
    }
    EXPECT_FALSE(client.logged_in());
    // Without a code the client must not post an empty one; it only reports that a code is needed.
    EXPECT_EQ(fake.count("/api/v1/accounts/two_factor_login/"), 0u);

    client.login(test::FAKE_USERNAME, PASSWORD, c.typed);
    EXPECT_TRUE(client.logged_in());
    const Received step = fake.requests_to("/api/v1/accounts/two_factor_login/").at(0);
    // Index 1 is the second log-in. Its answer issues a new identifier, ending in 2, and the code
    // must be sent with that one, since the identifier from the first attempt has been superseded.
    const Received second_login = fake.requests_to("/api/v1/accounts/login/").at(1);
    EXPECT_EQ(step.params["two_factor_identifier"], "HS4n5Tjm10-2") << "the identifier of the latest log-in";
    EXPECT_EQ(step.params["verification_code"], c.sent);
    EXPECT_EQ(step.params["verification_method"], c.method);
    EXPECT_EQ(step.params["username"], "shop.example");
    // The two steps have to come from the same device, so the identifiers must not be regenerated
    // between them.
    EXPECT_EQ(step.params["guid"], second_login.params["guid"]);
    EXPECT_EQ(step.params["device_id"], second_login.params["device_id"]);
    EXPECT_EQ(step.params["phone_id"], second_login.params["phone_id"]);
  }
}

// Here the code is passed straight to login, so the error comes from the second step within one
// call. Its separate kind lets a caller ask for the code again instead of for the password.
TEST_F(MobileClientTest, WrongTwoStepCodeIsItsOwnKind) {
  api.require_two_factor(true, "012345");
  MobileClient client(options());
  try {
    client.login(test::FAKE_USERNAME, PASSWORD, "999999");
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::invalid_code);
    EXPECT_EQ(e.name(), "InvalidVerificationCode");
  }
}

// Answering through finish_two_factor reuses the identifier of the open request. Calling login
// with a code would instead start a new request and replace it.
TEST_F(MobileClientTest, AnOpenTwoStepRequestIsAnsweredWithoutLoggingInAgain) {
  api.require_two_factor(/*totp=*/false, "012345");
  MobileClient client(options());
  EXPECT_FALSE(client.two_factor_pending());
  EXPECT_THROW(client.login(test::FAKE_USERNAME, PASSWORD), MobileAPIError);
  EXPECT_TRUE(client.two_factor_pending());

  try {
    client.finish_two_factor("999999");
    FAIL() << "a wrong code was accepted";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::invalid_code);
  }
  // Keeping the request open lets the user correct a typing mistake without another log-in.
  EXPECT_TRUE(client.two_factor_pending()) << "a wrong code leaves the request open";
  EXPECT_FALSE(client.logged_in());

  client.finish_two_factor(" 012 345 ");
  EXPECT_TRUE(client.logged_in());
  EXPECT_FALSE(client.two_factor_pending());
  EXPECT_EQ(client.user_id(), test::FAKE_USER_PK);
  // Still one log-in after a wrong and a right code, and both steps carry the identifier that ends
  // in 1.
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
  const auto steps = api.requests_to("/api/v1/accounts/two_factor_login/");
  ASSERT_EQ(steps.size(), 2u);
  for (const Received& step : steps) {
    EXPECT_EQ(step.params["two_factor_identifier"], "HS4n5Tjm10-1");
    EXPECT_EQ(step.params["verification_method"], "1");
  }
  EXPECT_EQ(steps[1].params["verification_code"], "012345");
  // The session obtained this way must also be usable for an ordinary request; a throw here fails
  // the test.
  client.get_timeline_feed();
}

// Three outcomes are separated: an empty code is refused locally and keeps the request open, a
// wrong code keeps it open as tested above, and any different server answer, here a challenge,
// closes it.
TEST_F(MobileClientTest, AnyOtherAnswerToTheCodeClosesTheRequest) {
  api.require_two_factor();
  MobileClient client(options());
  EXPECT_THROW(client.login(test::FAKE_USERNAME, PASSWORD), MobileAPIError);
  try {
    client.finish_two_factor("");
    FAIL() << "an empty code was sent";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::two_factor_required);
  }
  EXPECT_TRUE(client.two_factor_pending());
  EXPECT_EQ(api.count("/api/v1/accounts/two_factor_login/"), 0u);

  // The final argument limits the failure to one answer. A further code would therefore reach a
  // working endpoint, so the count staying at 1 proves that the client itself stopped the second
  // attempt.
  api.fail("/api/v1/accounts/two_factor_login/", 400, test::bodies::CHALLENGE, 1);
  try {
    client.finish_two_factor("012345");
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::challenge_required);
  }
  EXPECT_FALSE(client.two_factor_pending());
  EXPECT_THROW(client.finish_two_factor("012345"), MobileAPIError);
  EXPECT_EQ(api.count("/api/v1/accounts/two_factor_login/"), 1u) << "nothing left to answer";
}

// --- session settings -----------------------------------------------------------

TEST_F(MobileClientTest, SavedSettingsResumeTheSessionWithoutLoggingIn) {
  // The timeline is fetched before saving so that there is a recorded request to compare with the
  // resumed client's. Passing the settings through text and back drops anything that survives only
  // in memory.
  auto first = logged_in_client();
  first->get_timeline_feed();
  const json saved = json::parse(first->get_settings().dump());  // as it comes back from storage

  MobileClient second(options());
  second.set_settings(saved);
  // A complete set of settings must load without any field being filled in or replaced; otherwise
  // the flag would be true.
  EXPECT_FALSE(second.settings_repaired());
  second.get_timeline_feed();
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);

  const auto feeds = api.requests_to("/api/v1/feed/timeline/");
  ASSERT_EQ(feeds.size(), 2u);
  // These headers make up the device and session identity. They must match between the two
  // clients, or the resumed session would look like a different phone.
  for (const char* name : {"Authorization", "IG-U-DS-USER-ID", "X-MID", "IG-U-RUR", "X-IG-WWW-Claim", "X-IG-Device-ID",
                           "X-IG-Family-Device-ID", "X-IG-Android-ID", "User-Agent", "Cookie", "X-Bloks-Version-Id"}) {
    EXPECT_EQ(feeds[1].header(name), feeds[0].header(name)) << name;
  }
  EXPECT_EQ(saved["authorization"], api.issued_authorization());
  EXPECT_EQ(saved["user_id"], "1234567890");
  // The cookie is stored still percent-encoded, with %3A for each colon, so it can be sent back as
  // it was received.
  EXPECT_EQ(saved["cookies"]["sessionid"], "1234567890%3Afake1%3A1%3AAY");
}

TEST_F(MobileClientTest, LoadingIsTolerantAndKeepsThePhoneAcrossAppUpgrades) {
  // The input mixes valid, missing and wrongly typed fields: one usable UUID, an older app
  // version, a textual Android version, and a number where the token should be. Each has to be
  // treated on its own instead of rejecting the whole object.
  const json partial = {{"uuids", {{"uuid", "11111111-2222-4333-8444-555555555555"}}},
                        {"device_settings",
                         {{"app_version", "428.0.0.47.67"},
                          {"version_code", "961145276"},
                          {"model", "Mi Note 3"},
                          {"manufacturer", "Xiaomi/xiaomi"},
                          {"android_version", "not a number"}}},
                        {"authorization", 17}};
  MobileClient client(options());
  client.set_settings(partial);
  // A repaired load still succeeds, but the unusable token leaves the client logged out.
  EXPECT_TRUE(client.settings_repaired());
  EXPECT_FALSE(client.logged_in());
  const json once = client.get_settings();
  EXPECT_EQ(once["uuids"]["uuid"], "11111111-2222-4333-8444-555555555555");
  EXPECT_THAT(once["uuids"]["android_device_id"].get<std::string>(), ::testing::MatchesRegex("android-[0-9a-f]{16}"));
  // The phone's model is kept, the unreadable Android version falls back to 34, and the app
  // version and its code move to the current ones together.
  EXPECT_EQ(once["device_settings"]["model"], "Mi Note 3");
  EXPECT_EQ(once["device_settings"]["android_version"], 34);
  EXPECT_EQ(once["device_settings"]["app_version"], "446.0.0.49.77") << "our app version wins";
  EXPECT_EQ(once["device_settings"]["version_code"], "385211303");
  // Missing identifiers must be generated at load time. Generating them in the getter would give a
  // new phone on every save.
  EXPECT_EQ(client.get_settings()["uuids"], once["uuids"]) << "generated once, then stable";

  // Reloading what was generated needs no more repair.
  MobileClient again(options());
  again.set_settings(once);
  EXPECT_FALSE(again.settings_repaired());
  EXPECT_EQ(again.get_settings()["uuids"], once["uuids"]);

  // Tolerance ends at the outer type: settings that are not an object are refused with an
  // exception.
  EXPECT_THROW(client.set_settings(json::array()), MobileAPIError);
  // Without a token the check fails locally, without asking Instagram.
  try {
    client.get_timeline_feed();
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::login_required);
  }
  EXPECT_EQ(api.count("/api/v1/feed/timeline/"), 0u);
}

// A session that the server has dropped is reported to the caller, who then logs in on the same
// client. Restored identifiers must survive that log-in while the token must not.
TEST_F(MobileClientTest, ExpiredSessionLogsInAgainAsTheSamePhone) {
  auto first = logged_in_client();
  const json saved = first->get_settings();
  const std::string old_token = api.issued_authorization();
  api.expire_sessions();

  MobileClient client(options());
  client.set_settings(saved);
  try {
    client.get_timeline_feed();
    FAIL() << "expired session accepted";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::login_required);
    // The 403 shows that the server was asked, unlike the local refusal when there is no token at
    // all.
    EXPECT_EQ(e.status(), 403);
  }
  client.login(test::FAKE_USERNAME, PASSWORD);
  const auto logins = api.requests_to("/api/v1/accounts/login/");
  ASSERT_EQ(logins.size(), 2u);
  for (const char* field : {"guid", "phone_id", "device_id", "adid"}) {
    EXPECT_EQ(logins[1].params[field], logins[0].params[field]) << field;
  }
  EXPECT_FALSE(logins[1].has_header("Authorization")) << "the dead token is dropped before the log-in";
  const json fresh = client.get_settings();
  // Both comparisons are needed: the token must differ from the saved one and equal the one issued
  // last.
  EXPECT_NE(fresh["authorization"], old_token);
  EXPECT_EQ(fresh["authorization"], api.issued_authorization());
  client.get_timeline_feed();
}

// --- posting ---------------------------------------------------------------------

TEST_F(MobileClientTest, PhotoPostUploadsTheFileAndConfiguresItOnce) {
  auto client = logged_in_client();
  const auto path = image("post.jpg", 1080, 1350);
  // Drops the waits recorded during log-in so that the exact list at the end covers the upload
  // alone.
  sleeps.clear();
  const std::size_t before = api.requests().size();

  const MobileMedia media = client->photo_upload(path, CAPTION);
  // The pk is far above 2^53, about 9.0e15, beyond which a double cannot hold each integer, so it
  // has to stay text or a 64-bit integer.
  EXPECT_EQ(media.pk, "3456789012345678901") << "kept exactly, not through a double";
  EXPECT_EQ(media.code, "C_4-0q4Vmw1");
  EXPECT_EQ(media.id, "3456789012345678901_1234567890");
  EXPECT_EQ(media.media_type, 1);

  const Received upload = api.requests_to("/rupload_igphoto/").at(0);
  const std::string bytes = *files::read_file(path);
  EXPECT_EQ(upload.path, "/rupload_igphoto/" + upload.header("X-Entity-Name"));
  // Wrapped in EXPECT_TRUE so that a mismatch prints the message and not two binary files. At 1080
  // by 1350 the image sits exactly on the 4:5 limit and still needs no re-encoding.
  EXPECT_TRUE(upload.body == bytes) << "a JPEG within the limits goes up unchanged";
  EXPECT_EQ(upload.header("X-Entity-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(upload.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(upload.header("Authorization"), api.issued_authorization());
  EXPECT_TRUE(upload.has_header("X_FB_PHOTO_WATERFALL_ID"));
  const json rupload = json::parse(upload.header("X-Instagram-Rupload-Params"));
  EXPECT_EQ(rupload["media_type"], "1");
  // The sidecar flag marks album children, so a single photo must leave the key out entirely.
  EXPECT_FALSE(rupload.contains("is_sidecar"));
  EXPECT_TRUE(json::parse(rupload["image_compression"].get<std::string>()).is_object()) << "JSON text inside JSON";
  // The entity name is tied to the upload id: the id, then _0_, then ten digits.
  EXPECT_THAT(upload.header("X-Entity-Name"),
              ::testing::MatchesRegex(rupload["upload_id"].get<std::string>() + "_0_[0-9]{10}"));

  const Received configure = api.requests_to("/api/v1/media/configure/").at(0);
  ASSERT_TRUE(configure.is_signed);
  const json& p = configure.params;
  // The configure step finds the uploaded file through this id, so the two requests must agree on
  // it.
  EXPECT_EQ(p["upload_id"], rupload["upload_id"]);
  EXPECT_EQ(p["caption"], CAPTION);
  EXPECT_EQ(p["source_type"], "4");
  // For a single photo this is a nested object; inside an album child the same data is JSON text.
  EXPECT_EQ(p["extra"], json({{"source_width", 1080}, {"source_height", 1350}}));
  EXPECT_EQ(p["edits"]["crop_original_size"], json({1080.0, 1350.0}));
  EXPECT_EQ(p["device"]["model"], "Pixel 8 Pro");
  EXPECT_EQ(p["_uuid"], configure.header("X-IG-Device-ID"));
  EXPECT_EQ(p["device_id"], configure.header("X-IG-Android-ID"));

  // A paced wait before each of the two requests, and the settling pause
  // between upload and configure.
  EXPECT_EQ(api.requests().size() - before, 2u);
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(3500), milliseconds(3000), milliseconds(3500)}));
}

TEST_F(MobileClientTest, PacingStaysWithinTheRangeBeforeEveryRequest) {
  // Each request takes one draw and the wait is 2 + draw * 3 seconds. The first draw, 0.0, gives
  // 2000 ms for the pre-login call; the third, 0.25, gives 2750 ms for the timeline.
  std::vector<double> draws = {0.0, 0.999999, 0.25, 1.0};
  std::size_t next = 0;
  MobileClientOptions o = options();
  o.random = [&] { return draws[next++ % draws.size()]; };
  MobileClient client(o);
  client.login(test::FAKE_USERNAME, PASSWORD);
  client.get_timeline_feed();
  // Equal sizes show that no request went out unpaced, the pre-login call included.
  ASSERT_EQ(sleeps.size(), api.requests().size());
  for (const auto& d : sleeps) {
    EXPECT_GE(d, milliseconds(2000));
    EXPECT_LE(d, milliseconds(5000));
  }
  EXPECT_EQ(sleeps.front(), milliseconds(2000));
  EXPECT_EQ(sleeps.at(2), milliseconds(2750));
}

TEST_F(MobileClientTest, AlbumUploadsEachImageAsAChildInOrder) {
  auto client = logged_in_client();
  // The third image is narrower than the others, so an error in the order of the children shows up
  // in their widths.
  const std::vector<std::filesystem::path> paths = {image("a.jpg", 1080, 1350), image("b.jpg", 1080, 1080),
                                                    image("c.jpg", 800, 1000)};
  const MobileMedia media = client->album_upload(paths, CAPTION);
  EXPECT_EQ(media.pk, "3456789012345678950");
  EXPECT_EQ(media.code, "C_4-0q4Vmxm");
  EXPECT_EQ(media.media_type, 8);

  const auto uploads = api.requests_to("/rupload_igphoto/");
  ASSERT_EQ(uploads.size(), 3u);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const json params = json::parse(uploads[i].header("X-Instagram-Rupload-Params"));
    EXPECT_EQ(params["is_sidecar"], "1");
    EXPECT_TRUE(uploads[i].body == *files::read_file(paths[i])) << "upload " << i << " differs from its file";
    ids.push_back(params["upload_id"]);
  }
  // Building a set drops duplicates, so a size of 3 means that no id was reused; a repeated id
  // would make two children refer to the same upload.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u) << "distinct upload ids";

  const Received sidecar = api.requests_to("/api/v1/media/configure_sidecar/").at(0);
  const json& children = sidecar.params["children_metadata"];
  ASSERT_TRUE(children.is_array());
  ASSERT_EQ(children.size(), 3u);
  const int widths[] = {1080, 1080, 800};
  // The order of the children decides the order of the pictures in the album, so ids and widths
  // are checked by index.
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(children[i]["upload_id"], ids[i]);
    ASSERT_TRUE(children[i]["device"].is_string()) << "JSON text in a child";
    ASSERT_TRUE(children[i]["extra"].is_string());
    ASSERT_TRUE(children[i]["edits"].is_string());
    EXPECT_EQ(json::parse(children[i]["extra"].get<std::string>())["source_width"], widths[i]);
  }
  // The album's own device field is an object, while the children carry theirs as text; mixing the
  // two forms up would change the request.
  EXPECT_TRUE(sidecar.params["device"].is_object());
  EXPECT_EQ(sidecar.params["client_sidecar_id"], sidecar.params["upload_id"]);
  EXPECT_EQ(sidecar.params["caption"], CAPTION);

  // Sizes just outside the accepted range are refused before any file is sent, which the unchanged
  // upload count confirms.
  for (const std::size_t n : {std::size_t{1}, std::size_t{11}}) {
    const std::vector<std::filesystem::path> wrong(n, paths[0]);
    EXPECT_THROW(client->album_upload(wrong, CAPTION), MobileAPIError) << n;
  }
  EXPECT_EQ(api.count("/rupload_igphoto/"), 3u) << "refused albums upload nothing";
}

// A gateway error on configure is answered by repeating only that request. The two failures end on
// the third attempt.
TEST_F(MobileClientTest, ConfigureIsRetriedWhileInstagramIsStillProcessing) {
  auto client = logged_in_client();
  const auto path = image("post.jpg", 1080, 1080);
  api.fail("/api/v1/media/configure/", 502, "<html>Bad Gateway</html>", 2);
  sleeps.clear();
  const MobileMedia media = client->photo_upload(path, CAPTION);
  EXPECT_EQ(media.code, "C_4-0q4Vmw1");
  EXPECT_EQ(api.count("/api/v1/media/configure/"), 3u);
  // Paced waits are 3500 ms here, so counting entries of exactly 3000 ms picks out just the
  // settling and retry pauses.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), milliseconds(3000)), 3) << "one settle, two retry pauses";
  EXPECT_EQ(api.count("/rupload_igphoto/"), 1u) << "the upload is not repeated";
}

// An ok answer without the media is ambiguous: the post may already exist. It gets a kind of its
// own and is not retried, since a repeat could publish the post twice.
TEST_F(MobileClientTest, AnOkWithoutThePostIsNoSuccess) {
  auto client = logged_in_client();
  api.fail("/api/v1/media/configure/", 200, R"({"status":"ok"})");
  try {
    client->photo_upload(image("post.jpg", 1080, 1080), CAPTION);
    FAIL() << "taken for a post";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), MobileErrorKind::unconfirmed);
    EXPECT_EQ(e.name(), "PostNotConfirmed");
  }
  EXPECT_EQ(api.count("/api/v1/media/configure/"), 1u) << "never sent again";
}

// A 408 is repeated after a full minute. That pause cannot be mistaken for pacing, which ends at 5
// seconds.
TEST_F(MobileClientTest, RequestTimedOutAtInstagramIsSentOnceMore) {
  auto client = logged_in_client();
  api.fail("/api/v1/feed/timeline/", 408, "", 1);
  sleeps.clear();
  client->get_timeline_feed();
  EXPECT_EQ(api.count("/api/v1/feed/timeline/"), 2u);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), milliseconds(60'000)), 1);
}

// --- errors --------------------------------------------------------------------

enum class Step { login, timeline, photo };

struct ErrorCase {
  const char* label;
  // The step and the path belong together: the path is the endpoint that fails, the step is the
  // call that runs into it.
  Step step;
  const char* path;
  int status;
  const char* body;
  MobileErrorKind kind;
};

// Test listings show the case's label instead of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.label; }

// Combines the fixture with a parameter, so each case runs with a new fake and none inherits a
// failure armed by another.
class MobileErrorTable : public MobileClientTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MobileErrorTable, AnswerBecomesTheRightKind) {
  const ErrorCase& c = GetParam();
  std::unique_ptr<MobileClient> client;
  std::filesystem::path path;
  // Steps after log-in need a working session first. The failure is armed only after this block,
  // so the setup cannot trip over it.
  if (c.step != Step::login) {
    client = logged_in_client();
    path = image("p.jpg", 1080, 1080);
  } else {
    client = std::make_unique<MobileClient>(options());
  }
  api.fail(c.path, c.status, c.body);
  try {
    switch (c.step) {
      case Step::login:
        client->login(test::FAKE_USERNAME, PASSWORD);
        break;
      case Step::timeline:
        client->get_timeline_feed();
        break;
      case Step::photo:
        client->photo_upload(path, CAPTION);
        break;
    }
    // FAIL records the failure and returns from the test body, so a call that wrongly succeeds
    // does not go on to the checks in the handler.
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.name() << ": " << e.what();
    // The HTTP status is kept as received even when the body decided the kind, so an error can
    // carry status 200.
    EXPECT_EQ(e.status(), c.status);
  }
}

constexpr const char* LOGIN = "/api/v1/accounts/login/";
constexpr const char* CONFIGURE = "/api/v1/media/configure/";
// Has an empty message and no further hints, so the presence of two_factor_info alone must be
// enough to recognize the two-step request.
constexpr const char* TWO_FACTOR_MINIMAL =
    R"({"message":"","two_factor_info":{"two_factor_identifier":"x"},"status":"fail"})";

// Neither the status nor the body alone decides the kind. The please-wait body gives please_wait
// with 400 and with 429, while a 429 with an empty or HTML body gives rate_limit. A 200 is still
// an error when its status field says fail, when the log-in brings no token, or when it carries an
// error title. The labels become test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, MobileErrorTable,
    ::testing::Values(
        ErrorCase{"two_factor_info_only", Step::login, LOGIN, 400, TWO_FACTOR_MINIMAL, MobileErrorKind::two_factor_required},
        ErrorCase{"challenge", Step::login, LOGIN, 400, test::bodies::CHALLENGE, MobileErrorKind::challenge_required},
        ErrorCase{"checkpoint", Step::login, LOGIN, 400, test::bodies::CHECKPOINT, MobileErrorKind::challenge_required},
        ErrorCase{"bad_password", Step::login, LOGIN, 400, test::bodies::BAD_PASSWORD, MobileErrorKind::bad_password},
        ErrorCase{"invalid_user", Step::login, LOGIN, 400, test::bodies::INVALID_USER, MobileErrorKind::invalid_user},
        ErrorCase{"please_wait_400", Step::login, LOGIN, 400, test::bodies::PLEASE_WAIT, MobileErrorKind::please_wait},
        ErrorCase{"please_wait_429", Step::login, LOGIN, 429, test::bodies::PLEASE_WAIT, MobileErrorKind::please_wait},
        ErrorCase{"empty_429", Step::login, LOGIN, 429, "", MobileErrorKind::rate_limit},
        ErrorCase{"html_429", Step::login, LOGIN, 429, "<html>slow down</html>", MobileErrorKind::rate_limit},
        ErrorCase{"rate_limit_error", Step::login, LOGIN, 400, test::bodies::RATE_LIMIT_ERROR, MobileErrorKind::rate_limit},
        ErrorCase{"needs_upgrade", Step::login, LOGIN, 400, test::bodies::NEEDS_UPGRADE, MobileErrorKind::needs_upgrade},
        ErrorCase{"status_fail_on_200", Step::login, LOGIN, 200, R"({"status":"fail","message":"odd"})", MobileErrorKind::other},
        ErrorCase{"login_without_token", Step::login, LOGIN, 200, R"({"logged_in_user":{"pk":1},"status":"ok"})",
                  MobileErrorKind::bad_response},
        ErrorCase{"login_required", Step::timeline, "/api/v1/feed/timeline/", 403, test::bodies::LOGIN_REQUIRED,
                  MobileErrorKind::login_required},
        ErrorCase{"logged_out_401", Step::timeline, "/api/v1/feed/timeline/", 401,
                  R"({"message":"user_has_logged_out","status":"fail"})", MobileErrorKind::login_required},
        ErrorCase{"upload_failed", Step::photo, "/rupload_igphoto/", 400, test::bodies::UPLOAD_FAILED,
                  MobileErrorKind::upload_failed},
        ErrorCase{"upload_login_required", Step::photo, "/rupload_igphoto/", 403, test::bodies::LOGIN_REQUIRED,
                  MobileErrorKind::login_required},
        ErrorCase{"feedback_required", Step::photo, CONFIGURE, 400, test::bodies::FEEDBACK, MobileErrorKind::feedback_required},
        ErrorCase{"configure_please_wait", Step::photo, CONFIGURE, 400, test::bodies::PLEASE_WAIT, MobileErrorKind::please_wait},
        ErrorCase{"configure_challenge", Step::photo, CONFIGURE, 400, test::bodies::CHALLENGE, MobileErrorKind::challenge_required},
        ErrorCase{"configure_login_required", Step::photo, CONFIGURE, 403, test::bodies::LOGIN_REQUIRED,
                  MobileErrorKind::login_required},
        ErrorCase{"aspect_ratio", Step::photo, CONFIGURE, 400, test::bodies::ASPECT_RATIO, MobileErrorKind::other},
        ErrorCase{"ok_with_error_title", Step::photo, CONFIGURE, 200, test::bodies::NEEDS_REUPLOAD, MobileErrorKind::other}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.label); });

TEST_F(MobileClientTest, NoAnswerAtAllIsAConnectionError) {
  MobileClientOptions o = options();
  o.origin = "http://127.0.0.1:1";  // nothing listens on port 1
  MobileClient client(o);
  try {
    client.login(test::FAKE_USERNAME, PASSWORD);
    FAIL() << "no error";
  } catch (const MobileAPIError& e) {
    // With no HTTP answer there is no status or body to judge, so this kind stands apart from the
    // table above. The message is compared word for word.
    EXPECT_EQ(e.kind(), MobileErrorKind::network);
    EXPECT_EQ(e.name(), "ConnectionError");
    EXPECT_STREQ(e.what(), "Instagram'a bağlanılamadı.");
  }
}

TEST_F(MobileClientTest, NoSecretInLogLinesUrlsOrErrors) {
  // Capturing starts before the client exists, so the lines written during log-in are examined
  // too.
  test::LogCapture capture("instagram.private");
  auto client = logged_in_client();
  client->get_timeline_feed();
  client->photo_upload(image("p.jpg", 1080, 1080), CAPTION);
  // Armed after one successful post, so the log covers a good and a refused upload, and the
  // refusal supplies the error text.
  api.fail(CONFIGURE, 400, test::bodies::FEEDBACK);
  std::string error_text;
  try {
    client->photo_upload(image("q.jpg", 1080, 1080), CAPTION);
  } catch (const MobileAPIError& e) {
    error_text = e.what();
  }
  const std::string token = api.issued_authorization();
  const std::string session = client->get_settings()["cookies"]["sessionid"];
  // The token is also searched without its first seven characters, so a line that shows only its
  // main part is caught as well.
  const std::vector<std::string> secrets = {PASSWORD, token, token.substr(7), session};
  // A log line may hold just the method and a plain path. The pattern has no question mark, so a
  // query string would fail it.
  const std::regex request_line("^(GET|POST) /[A-Za-z0-9_/]+$");
  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(std::regex_match(lines.front(), request_line)) << lines.front();
  for (const auto& r : api.requests()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(r.path.find(secret), std::string::npos) << r.path;
    }
  }
  for (const auto& secret : secrets) {
    EXPECT_EQ(error_text.find(secret), std::string::npos);
  }
}

// --- images --------------------------------------------------------------------

TEST_F(MobileClientTest, ImagesOutsideTheFeedLimitsAreReencoded) {
  // Each case gives the input size and the size expected after preparation. For small.jpg the
  // width rises from 200 to 320, a factor of 1.6, which takes the height from 250 to 400 and keeps
  // the ratio.
  struct Case {
    const char* name;
    int w, h;
    bool progressive;
    int out_w, out_h;
  };
  const Case cases[] = {
      {"square.png", 800, 800, false, 800, 800},   // PNG → JPEG
      {"big.jpg", 2160, 2160, false, 1080, 1080},  // scaled down
      {"small.jpg", 200, 250, false, 320, 400},    // scaled up
      {"prog.jpg", 1080, 1080, true, 1080, 1080},  // progressive → baseline
  };
  for (const auto& c : cases) {
    const auto path = image(c.name, c.w, c.h, c.progressive);
    const detail::PreparedImage prepared = detail::prepare_image(path);
    EXPECT_EQ(prepared.width, c.out_w) << c.name;
    EXPECT_EQ(prepared.height, c.out_h) << c.name;
    // Fatal on purpose, because the next check reads the first two bytes, the marker that opens a
    // JPEG file.
    ASSERT_GE(prepared.bytes.size(), 2u);
    EXPECT_EQ(prepared.bytes.substr(0, 2), "\xff\xd8") << c.name;
    // Different bytes prove that the image was re-encoded and not passed through, which the size
    // alone cannot show for square.png and prog.jpg.
    EXPECT_TRUE(prepared.bytes != *files::read_file(path)) << c.name;
    const vips::VImage out = vips::VImage::new_from_buffer(prepared.bytes, "");
    EXPECT_EQ(out.width(), c.out_w);
    // Three bands mean plain colour without an alpha channel. libvips reports type 0 for a field
    // that is absent, so the next check means that the result is not progressive.
    EXPECT_EQ(out.bands(), 3);
    EXPECT_EQ(out.get_typeof("interlaced"), 0u) << c.name;
  }

  // A ratio outside 4:5 to 1.91:1 is refused, never cut to fit: cutting a
  // 9:16 post to 4:5 took its price template off.
  for (const auto& [name, w, h] : {std::tuple{"tall.jpg", 1080, 1920}, std::tuple{"wide.png", 1000, 400}}) {
    // The ratios lie on either side of the range: 1080 / 1920 is about 0.56, below 0.8, and 1000 /
    // 400 is 2.5, above 1.91.
    try {
      detail::prepare_image(image(name, w, h));
      FAIL() << name;
    } catch (const MobileAPIError& e) {
      EXPECT_EQ(e.kind(), MobileErrorKind::image);
      EXPECT_THAT(e.what(), ::testing::HasSubstr("aspect ratio")) << name;
    }
  }

  // Begins like a JPEG but holds no picture, so the failure comes from decoding and not from a
  // missing file. The length of 15 is four marker bytes, ten characters of text and the literal's
  // closing zero byte.
  test::write_text(dir / "broken.jpg", std::string("\xff\xd8\xff\xe0 truncated", 15));
  // An absent file and an undecodable one give the same kind, so a caller needs a single branch
  // for unusable images.
  for (const auto& bad : {dir / "missing.jpg", dir / "broken.jpg"}) {
    try {
      detail::prepare_image(bad);
      FAIL() << bad;
    } catch (const MobileAPIError& e) {
      EXPECT_EQ(e.kind(), MobileErrorKind::image);
    }
  }
}

}  // namespace
}  // namespace vtrv::instagram

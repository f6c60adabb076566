/*
 * Drives the publisher against a fake mobile API on a local origin and checks what the user is
 * told, what requests arrived and what was stored. The fixture owns the fake, a temporary
 * directory, an in-memory vault behind the store, a manual clock and the set of waiting two-step
 * log-ins. Publishers are cheap and short-lived: a test makes several, and what carries over
 * between them goes through that shared state. Where answers must be lost, a proxy is put in front
 * of the fake before the publisher is made. The last part checks error translation, first directly
 * and then through server replies.
 */
#include "app/instagram/private_api.hpp"

#include "app/base/files.hpp"
#include "tests/instagram/fake_mobile_api.hpp"
#include "tests/support/dropping_proxy.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace vtrv::instagram {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::FakeMobileAPI;
using test::Received;
using ::testing::HasSubstr;

// Non-ASCII letters and spaces are deliberate test data: the fake is built with the same value, so
// a log-in succeeds only if the text survives encoding unchanged.
constexpr const char* PASSWORD = "Çok-gizli şifre 42";
// The emoji takes four bytes in UTF-8 and the hash sign has a meaning in URLs, so the caption
// comparison after a publish also covers encoding.
constexpr const char* CAPTION = "Yeni sezon 🌸 #trendyol";

// A credential vault in process memory, so tests can look inside it.
class MemoryVault final : public Vault {
public:
  bool available() override { return usable; }
  std::optional<std::string> get(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(entry);
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set(std::string_view entry, std::string_view value) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(entry)] = std::string(value);
  }
  bool remove(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(entry);
    if (it == entries_.end()) {
      return false;
    }
    entries_.erase(it);
    return true;
  }
  // Takes no lock itself because get() does; std::mutex is not recursive, so locking here as well
  // would deadlock. An absent entry gives nullopt, while an entry that is not JSON makes the parse
  // throw and fails the test.
  std::optional<json> session() {
    const auto raw = get(SESSION_ENTRY);
    return raw ? std::optional<json>(json::parse(*raw)) : std::nullopt;
  }

  // Changes only what available() reports. get, set and remove go on working, so a test that turns
  // this off can still see whether something was written to the vault.
  bool usable = true;

private:
  std::mutex mutex_;
  // The transparent comparator lets find() take a string_view directly, without building a
  // std::string for each lookup.
  std::map<std::string, std::string, std::less<>> entries_;
};

// GoogleTest builds a new fixture object for each test, so the vault, waiting log-ins, recorded
// requests and clock do not leak from one test to the next. Within one test they are shared by the
// publishers that publisher() makes.
class PrivateAPITest : public ::testing::Test {
protected:
  // Evaluated anew for each publisher, so the origin is picked at that moment: the proxy if one
  // exists, otherwise the fake. The callbacks hold a pointer to the fixture, which is why a change
  // to clock is seen by publishers that already exist.
  PrivateAPIOptions options() {
    ServiceOrigins origins;
    origins.mobile_api = proxy ? proxy->origin() : api.origin();
    return {.origins = origins,
            .sleep = [this](milliseconds d) { sleeps.push_back(d); },
            .random = [] { return 0.5; },
            .now = [this] { return clock; },
            .pending = &pending};
  }
  std::unique_ptr<PrivateAPIPublisher> publisher(const std::string& user = test::FAKE_USERNAME,
                                                 const std::string& password = PASSWORD) {
    return std::make_unique<PrivateAPIPublisher>(user, password, store, paths, options());
  }
  // Writes image0.jpg, image1.jpg and so on with sides of 400, 440, 480 pixels. A second call in
  // the same test writes the same names again, so paths from an earlier call then point at the
  // rewritten files.
  std::vector<std::string> images(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      const auto path = dir / ("image" + std::to_string(i) + ".jpg");
      // Different sizes give each file different bytes, so uploads can be
      // matched to their files.
      test::write_test_image(path, 400 + 40 * i, 400 + 40 * i);
      out.push_back(path.string());
    }
    return out;
  }
  // A valid session of the fake's account as the client would save it.
  json live_session() {
    // Logs in straight at the fake, past the publisher and its store. This adds one request to the
    // fake's log-in count, which the tests using it must include in their expected totals.
    MobileClient client({.origin = api.origin()});
    client.login(test::FAKE_USERNAME, PASSWORD);
    return client.get_settings();
  }
  // Searches the raw bytes of each regular file below the temporary directory, so a leak is found
  // whatever the file is called, including in files the test does not know about.
  void expect_no_file_contains(const std::vector<std::string>& needles) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) {
        continue;
      }
      const std::string content = files::read_file(entry.path()).value_or("");
      for (const auto& needle : needles) {
        EXPECT_EQ(content.find(needle), std::string::npos) << entry.path() << " holds a secret";
      }
    }
  }

  // Puts a proxy that loses the answers to the requests `rule` picks between
  // the publishers made from now on and the fake.
  void lose_answers(test::DroppingProxy::Rule rule) {
    proxy = std::make_unique<test::DroppingProxy>(api.port());
    proxy->drop_when(std::move(rule));
    proxy->start();
  }
  // Counts requests as the proxy saw them, including those whose answer was lost. It dereferences
  // the proxy, so lose_answers() must have been called and the proxy not yet reset.
  int arrivals(const std::string& path_prefix) const {
    int n = 0;
    for (const auto& a : proxy->arrivals()) {
      // rfind with position 0 looks only at the start of the path, which makes it a prefix test.
      // The closing slash in a prefix matters: "/api/v1/media/configure/" does not match
      // "/api/v1/media/configure_sidecar/".
      n += a.path.rfind(path_prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }

  // Members are built in this order and destroyed in reverse. The proxy goes before the fake it
  // forwards to, paths needs dir, and store needs vault, so reordering these declarations would
  // break construction or teardown.
  FakeMobileAPI api{PASSWORD};
  std::unique_ptr<test::DroppingProxy> proxy;
  test::TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path());
  // Shared with store, so a test can read through this pointer what the publisher saved through
  // the store.
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  SecureStore store{vault};
  std::vector<milliseconds> sleeps;
  // Starts at the real time but stands still until a test moves it. Timestamps sent in requests
  // can therefore be compared exactly, and expiry can be tested without waiting.
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
  // Log-ins waiting for a two-step code; one set per test, as one per run.
  PendingTwoFactor pending;
};

TEST_F(PrivateAPITest, CredentialsAreCheckedAtConstructionWithoutNetwork) {
  // An empty name, a name of blanks only and an empty password. The blank name shows that trimming
  // comes before the check for emptiness.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"", PASSWORD}, {"   ", PASSWORD}, {test::FAKE_USERNAME, ""}}) {
    try {
      publisher(user, password);
      FAIL() << "accepted '" << user << "'";
    } catch (const InstagramError& e) {
      EXPECT_STREQ(e.what(), "Instagram kullanıcı adı ve şifresi gerekli.");
    }
  }
  EXPECT_EQ(publisher("  shop.example \t")->username(), "shop.example");
  // Covers the rejected constructions and the accepted one: building a publisher sends nothing,
  // the network is first used by connect() or a publish.
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(PrivateAPITest, TwoStepLoginSavesTheSessionInTheVaultAndALaterConnectReusesIt) {
  api.require_two_factor(true, "012345");
  auto first = publisher("  shop.example  ");
  try {
    first->connect();
    FAIL() << "no two-step request";
  } catch (const TwoFactorRequired& e) {
    EXPECT_STREQ(e.what(),
                 "İki adımlı doğrulama açık. Uygulamadan/SMS'ten gelen 6 haneli kodu girip tekrar deneyin.");
  }
  // Stopping at the two-step request must leave no trace of a session. A half-finished log-in
  // saved here would be picked up by the next connect as if it were complete.
  EXPECT_FALSE(first->connected());
  EXPECT_FALSE(vault->session());

  // Blanks are removed inside the code as well as around it, and the leading zero must survive, so
  // the code has to be handled as text and not as a number.
  EXPECT_EQ(first->connect(" 012 345 "), "@shop.example hesabına giriş yapıldı.");
  EXPECT_TRUE(first->connected());
  const auto record = vault->session();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["_username"], "shop.example") << "the trimmed name";
  EXPECT_EQ((*record)["authorization"], api.issued_authorization());
  EXPECT_FALSE(store.memory_only());
  EXPECT_FALSE(std::filesystem::exists(paths.session_legacy));
  const std::string token = api.issued_authorization();
  // The token is searched for with and without its "Bearer " prefix, since a file holding only the
  // bare part would slip past the first search. "_username" is no secret, but it is a key of the
  // session record, so finding it would mean the record itself reached the disk.
  expect_no_file_contains({token, token.substr(std::string("Bearer ").size()),
                           (*record)["cookies"]["sessionid"].get<std::string>(),
                           PASSWORD, "_username"});

  // Taken before the second publisher connects, so the comparison below depends only on what that
  // connect sends and not on how many log-ins came earlier.
  const std::size_t logins = api.count("/api/v1/accounts/login/");
  auto later = publisher();
  EXPECT_EQ(later->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), logins) << "no password log-in";
  EXPECT_EQ(api.count("/api/v1/accounts/two_factor_login/"), 1u);
  // The saved session is checked with one timeline request. It is the last request made, and it
  // must carry the token from the vault.
  EXPECT_EQ(api.requests().back().path, "/api/v1/feed/timeline/");
  EXPECT_EQ(api.requests().back().header("Authorization"), token);
}

// Each connect builds a new publisher, as the publish service does when the
// settings screen connects again with the code.
TEST_F(PrivateAPITest, TheTypedCodeAnswersTheFirstTwoStepRequestWithoutASecondPasswordLogIn) {
  api.require_two_factor(/*totp=*/false, "012345");
  // This publisher is destroyed at the end of the statement. What the next one needs, the
  // request's identifier and the ids of the phone, can reach it only through the fixture's pending
  // set, as nothing has been saved in the vault.
  EXPECT_THROW(publisher()->connect(), TwoFactorRequired);
  ASSERT_EQ(api.count("/api/v1/accounts/login/"), 1u);
  const Received login = api.requests_to("/api/v1/accounts/login/").at(0);

  auto second = publisher();
  EXPECT_EQ(second->connect(" 012 345 "), "@shop.example hesabına giriş yapıldı.");
  EXPECT_TRUE(second->connected());
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u) << "the password was sent once";
  const auto steps = api.requests_to("/api/v1/accounts/two_factor_login/");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].params["two_factor_identifier"], "HS4n5Tjm10-1") << "the first request's identifier";
  EXPECT_EQ(steps[0].params["verification_code"], "012345");
  EXPECT_EQ(steps[0].params["verification_method"], "1") << "SMS";
  // The code step must come from the same device that sent the password, so the ids are compared
  // with those in the recorded log-in request. A new publisher that made up its own ids would fail
  // here.
  for (const char* id : {"guid", "phone_id", "device_id"}) {
    EXPECT_EQ(steps[0].params[id], login.params[id]) << id << ": the phone that logged in";
  }
  const auto record = vault->session();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["authorization"], api.issued_authorization());
  // The device ids are saved with the session too, so later connects continue as the phone that
  // passed the two-step check.
  EXPECT_EQ((*record)["uuids"]["uuid"], login.params["guid"]);

  // Answered once: a later connect resumes the saved session.
  EXPECT_EQ(publisher()->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
}

TEST_F(PrivateAPITest, AWrongCodeKeepsTheRequestOpenForTheNextCode) {
  api.require_two_factor(/*totp=*/false, "012345");
  // Opens the request that the remaining connects share. Each of them uses a new publisher, so the
  // request has to stay in the pending set after a wrong code and leave it only after the right
  // one.
  EXPECT_THROW(publisher()->connect(), TwoFactorRequired);
  try {
    publisher()->connect("999999");
    FAIL() << "a wrong code was accepted";
  } catch (const TwoFactorRequired& e) {
    EXPECT_STREQ(e.what(), WRONG_CODE_MESSAGE);
  }
  // Without a code (a publish meanwhile) the request is raised again and
  // nothing goes out: a password log-in would open a new request.
  const std::size_t sent = api.requests().size();
  try {
    publisher()->connect();
    FAIL() << "connected without the code";
  } catch (const TwoFactorRequired& e) {
    EXPECT_STREQ(e.what(), TWO_FACTOR_MESSAGE);
  }
  EXPECT_EQ(api.requests().size(), sent);

  EXPECT_EQ(publisher()->connect("012345"), "@shop.example hesabına giriş yapıldı.");
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
  const auto steps = api.requests_to("/api/v1/accounts/two_factor_login/");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].params["verification_code"], "999999");
  EXPECT_EQ(steps[1].params["verification_code"], "012345");
  // The second attempt still names the first request. A suffix of -2 would mean that a new
  // password log-in had replaced it.
  EXPECT_EQ(steps[1].params["two_factor_identifier"], "HS4n5Tjm10-1");
}

// When the waiting request is gone, the password is the only way in, as the
// client logged in before: a log-in, then the code for its new request.
TEST_F(PrivateAPITest, WithoutAWaitingRequestTheCodeFollowsANewPasswordLogIn) {
  // Two ways to lose the waiting request. "expired" keeps the same set but moves the clock one
  // minute past TWO_FACTOR_WAIT; "restarted" stays well inside a short delay of one minute but
  // connects with an empty set, as a new process would have.
  const struct {
    const char* name;
    std::chrono::minutes later;
    bool restart;
  } cases[] = {{"expired", TWO_FACTOR_WAIT + std::chrono::minutes(1), false},
               {"restarted", std::chrono::minutes(1), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake for each case, so that its request counts and the number at the end of its
    // identifiers start again. That is why both cases can expect two log-ins and the suffix -2.
    FakeMobileAPI fresh(PASSWORD);
    ServiceOrigins origins;
    origins.mobile_api = fresh.origin();
    PendingTwoFactor first_run;
    PendingTwoFactor second_run;
    // Stands in for publisher(), whose options always point at the fixture's fake and pending set.
    // The clock is still the fixture's, so moving it below affects these publishers too.
    const auto make = [&](PendingTwoFactor* set) {
      return std::make_unique<PrivateAPIPublisher>(test::FAKE_USERNAME, PASSWORD, store, paths,
                                                   PrivateAPIOptions{.origins = origins,
                                                                     .sleep = [](milliseconds) {},
                                                                     .random = [] { return 0.5; },
                                                                     .now = [this] { return clock; },
                                                                     .pending = set});
    };
    fresh.require_two_factor(/*totp=*/true, "012345");
    EXPECT_THROW(make(&first_run)->connect(), TwoFactorRequired);
    clock += c.later;
    EXPECT_EQ(make(c.restart ? &second_run : &first_run)->connect("012345"), "@shop.example hesabına giriş yapıldı.");
    EXPECT_EQ(fresh.count("/api/v1/accounts/login/"), 2u);
    const auto steps = fresh.requests_to("/api/v1/accounts/two_factor_login/");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].params["two_factor_identifier"], "HS4n5Tjm10-2") << "the new request's identifier";
  }
}

TEST_F(PrivateAPITest, SessionOfAnotherAccountIsIgnoredAndReplaced) {
  // The session is valid on the fake and only its owner's name is changed. If it were tried it
  // would work, so the log-in seen below can come only from the comparison of names.
  json other = live_session();
  other["_username"] = "someone.else";
  store.write(SESSION_ENTRY, other.dump(), paths.session_legacy);
  const std::size_t timelines = api.count("/api/v1/feed/timeline/");

  EXPECT_EQ(publisher()->connect(), "@shop.example hesabına giriş yapıldı.");
  EXPECT_EQ(api.count("/api/v1/feed/timeline/"), timelines) << "the foreign session is never tried";
  // One log-in is from live_session() and the other from the publisher.
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 2u);
  const json replaced = *vault->session();
  EXPECT_EQ(replaced["_username"], "shop.example");
  // Device ids belong to an account's session. Reusing those of the foreign session would tie two
  // accounts to one device.
  EXPECT_NE(replaced["uuids"]["uuid"], other["uuids"]["uuid"]) << "a phone of its own";
}

TEST_F(PrivateAPITest, SessionWithoutOwnerIsTriedForAnyAccount) {
  // Saved without "_username", unlike a session the publisher writes itself. With no owner to
  // compare, the session is tried, and the single log-in counted below is the one live_session()
  // made.
  store.write(SESSION_ENTRY, live_session().dump(), paths.session_legacy);
  EXPECT_EQ(publisher()->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
}

TEST_F(PrivateAPITest, SessionMissingItsDeviceIdsKeepsTheOnesGeneratedForIt) {
  json record = live_session();
  // The authorization is kept, so the session still works, but the publisher has to generate
  // device ids. They must be written back: otherwise each start would show the same session on a
  // different phone.
  record.erase("uuids");
  record["_username"] = "shop.example";
  store.write(SESSION_ENTRY, record.dump(), paths.session_legacy);

  EXPECT_EQ(publisher()->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
  const json repaired = *vault->session();
  const std::string uuid = repaired["uuids"]["uuid"];
  EXPECT_EQ(api.requests().back().header("X-IG-Device-ID"), uuid) << "the ids in use are the ids saved";
  EXPECT_EQ(repaired["authorization"], record["authorization"]);

  publisher()->connect();
  EXPECT_EQ(api.requests().back().header("X-IG-Device-ID"), uuid) << "stable from then on";
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
}

TEST_F(PrivateAPITest, UnreadableOrEmptySessionMeansAPasswordLogin) {
  // One text that is not JSON, an empty object, and two valid JSON values that are not objects.
  // Parsing alone does not prove a usable session, and reading keys from the last two must not let
  // an error escape from connect().
  for (const char* raw : {"{not json", "{}", "[]", "\"text\""}) {
    store.write(SESSION_ENTRY, raw, paths.session_legacy);
    // Each round ends with a good session saved, so the next round overwrites it with the next bad
    // text, and the log-ins are compared with a count taken per round.
    const std::size_t before = api.count("/api/v1/accounts/login/");
    EXPECT_EQ(publisher()->connect(), "@shop.example hesabına giriş yapıldı.") << raw;
    EXPECT_EQ(api.count("/api/v1/accounts/login/"), before + 1) << raw;
  }
}

TEST_F(PrivateAPITest, StaleSessionFallsBackToThePasswordAsTheSamePhone) {
  publisher()->connect();
  const json first = *vault->session();
  // The saved token stops working on the server while the vault still holds it, so the next
  // connect finds out only from the answer to its check.
  api.expire_sessions();

  test::LogCapture capture("instagram.private");
  EXPECT_EQ(publisher()->connect(), "@shop.example hesabına giriş yapıldı.");
  EXPECT_THAT(capture.lines(),
              ::testing::Contains("Kayıtlı oturum geçersiz (LoginRequired), yeniden giriş yapılacak."));
  const json second = *vault->session();
  // The device ids are carried over from the refused session and only the authorization is new.
  // Falling back to a fresh client would look like a log-in from an unknown phone.
  EXPECT_EQ(second["uuids"], first["uuids"]);
  EXPECT_NE(second["authorization"], first["authorization"]);
  EXPECT_EQ(second["authorization"], api.issued_authorization());
}

TEST_F(PrivateAPITest, StaleSessionNeedingACodeAsksForTheCode) {
  publisher()->connect();
  api.expire_sessions();
  // Turned on only after the first log-in, so the saved session exists and the two-step request
  // comes from the password log-in that follows the refused session. It must surface as
  // TwoFactorRequired and not be hidden by the first failure.
  api.require_two_factor();
  EXPECT_THROW(publisher()->connect(), TwoFactorRequired);
}

TEST_F(PrivateAPITest, ASavedSessionThatCannotBeCheckedForWantOfAnAnswerIsNoReasonToLogIn) {
  publisher()->connect();
  const std::size_t logins = api.count("/api/v1/accounts/login/");
  // Only the session check loses its answer. The log-in path stays open through the proxy, so a
  // fallback to the password would succeed and be counted. A refused session justifies a log-in; a
  // missing answer says nothing about the session.
  lose_answers([](const test::DroppingProxy::Arrival& a) { return a.path == "/api/v1/feed/timeline/"; });
  test::LogCapture capture("instagram.private");
  try {
    publisher()->connect();
    FAIL() << "connected";
  } catch (const InstagramError& e) {
    EXPECT_STREQ(e.what(), "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı.");
  }
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), logins) << "no password log-in";
  EXPECT_THAT(capture.lines(), ::testing::Contains("Kayıtlı oturum denetlenemedi (ConnectionError)."));
  EXPECT_TRUE(vault->session()) << "the session stays for the next try";
}

// A server that reads a request and goes away without answering. No request
// is sent twice; the seller is told what is unknown.
TEST_F(PrivateAPITest, RequestsWhoseAnswerIsLostAreSentOnce) {
  // The message depends on what may have happened. A lost log-in or upload has published nothing,
  // so the plain connection message is enough. After a lost configure the post may exist, and the
  // seller must be told that the outcome is unknown.
  const struct {
    const char* label;
    const char* path;
    int images;  // 0: connect only
    const char* message;
  } cases[] = {
      {"log-in", "/api/v1/accounts/login/", 0, "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı."},
      {"photo upload", "/rupload_igphoto/", 1, "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı."},
      {"configure", "/api/v1/media/configure/", 1, POST_OUTCOME_UNKNOWN_MESSAGE},
      {"album upload", "/rupload_igphoto/", 3, "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı."},
      {"configure album", "/api/v1/media/configure_sidecar/", 3, POST_OUTCOME_UNKNOWN_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round may have saved a session. Clearing it makes each round begin with a
    // password log-in, which the first case needs in order to see a log-in request at all.
    store.clear(SESSION_ENTRY, paths.session_legacy);
    // An own copy that the rule captures by value, since the rule is handed to the proxy and runs
    // after this statement.
    const std::string path = c.path;
    lose_answers([path](const test::DroppingProxy::Arrival& a) { return a.path.rfind(path, 0) == 0; });
    auto p = publisher();
    try {
      if (c.images == 0) {
        p->connect();
      } else {
        p->publish(images(c.images), CAPTION);
      }
      // Not FAIL(), which would return from the test and skip the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const InstagramError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // One arrival means no retry. For the album with three images it also means that the first
    // lost upload stops the rest, since the other two uploads would match the same prefix.
    EXPECT_EQ(arrivals(c.path), 1);
    proxy.reset();
  }
}

TEST_F(PrivateAPITest, PublishWithNoImagesContactsNothing) {
  auto p = publisher();
  // An empty list is answered with a result whose ok is false, not with an exception, and before
  // the publisher connects.
  const models::PublishResult result = p->publish({}, CAPTION);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Paylaşılacak görsel yok.");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_FALSE(p->connected());
}

TEST_F(PrivateAPITest, SinglePostConnectsOnDemandAndLinksThePost) {
  auto p = publisher();
  test::LogCapture capture("instagram.private");
  const models::PublishResult result = p->publish(images(1), CAPTION);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Gönderi paylaşıldı.");
  EXPECT_EQ(result.media_id, "3456789012345678901");
  // The short code is the media id in base 64 with the alphabet A-Z, a-z, 0-9, - and _. For
  // 3456789012345678901 the remainder by 64 is 53, which is the digit 1, the last character of the
  // code.
  EXPECT_EQ(result.permalink, "https://www.instagram.com/p/C_4-0q4Vmw1/");
  EXPECT_THAT(capture.lines(), ::testing::Contains("Gönderi paylaşıldı: https://www.instagram.com/p/C_4-0q4Vmw1/"));
  EXPECT_EQ(api.requests_to("/api/v1/media/configure/").at(0).params["caption"], CAPTION);
  // Every request was preceded by a wait inside the 2-5 s range.
  const auto paced = std::count_if(sleeps.begin(), sleeps.end(), [](milliseconds d) {
    return d >= milliseconds(2000) && d <= milliseconds(5000) && d != milliseconds(3000);
  });
  // Includes the requests of the connect that publish() made by itself, because the publisher was
  // not connected before.
  EXPECT_EQ(static_cast<std::size_t>(paced), api.requests().size());
}

TEST_F(PrivateAPITest, TwelveImagesPublishAnAlbumOfTheFirstTen) {
  auto p = publisher();
  p->connect();
  // The paths are kept in order because each upload is later compared with the file at the same
  // index.
  const auto paths12 = images(12);
  const models::PublishResult result = p->publish(paths12, CAPTION);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.media_id, "3456789012345678950");
  // Same encoding as for a single post: 3456789012345678950 leaves 38 when divided by 64, which is
  // the letter m at the end.
  EXPECT_EQ(result.permalink, "https://www.instagram.com/p/C_4-0q4Vmxm/");

  const auto uploads = api.requests_to("/rupload_igphoto/");
  ASSERT_EQ(uploads.size(), 10u);
  // The order of the children decides the order of the album, so both links are checked: file i is
  // upload i, and child i names the upload_id of upload i.
  const json children = api.requests_to("/api/v1/media/configure_sidecar/").at(0).params["children_metadata"];
  ASSERT_EQ(children.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // EXPECT_TRUE with == instead of EXPECT_EQ, which would print both image bodies on a failure.
    EXPECT_TRUE(uploads[i].body == *files::read_file(paths12[i])) << "file " << i << " in its place";
    EXPECT_EQ(children[i]["upload_id"], json::parse(uploads[i].header("X-Instagram-Rupload-Params"))["upload_id"]);
  }
}

TEST_F(PrivateAPITest, AStoryIsUploadedAsAPhotoAndConfiguredToTheStoryWithoutCaption) {
  auto p = publisher();
  const std::filesystem::path story = dir / "story.jpg";
  test::write_test_image(story, 1080, 1920);
  const models::PublishResult result = p->publish_story(story.string());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Hikâye paylaşıldı.");
  EXPECT_EQ(result.media_id, test::FAKE_STORY_PK);
  // A Story has no /p/ page; no address is made up for it.
  EXPECT_EQ(result.permalink, "");

  // The 9:16 file went up as it is, as a plain photo upload.
  const auto uploads = api.requests_to("/rupload_igphoto/");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].body == *files::read_file(story));
  const json rupload = json::parse(uploads[0].header("X-Instagram-Rupload-Params"));
  // This flag would mark the upload as part of an album, and a Story is a photo on its own.
  EXPECT_FALSE(rupload.contains("is_sidecar"));
  EXPECT_EQ(rupload["media_type"], "1");

  EXPECT_EQ(api.count("/api/v1/media/configure/"), 0u);
  const auto configures = api.requests_to("/api/v1/media/configure_to_story/");
  ASSERT_EQ(configures.size(), 1u);
  const Received& c = configures[0];
  EXPECT_TRUE(c.is_signed);
  const json& f = c.params;
  EXPECT_EQ(f["upload_id"], rupload["upload_id"]);
  EXPECT_EQ(f["source_type"], "4");
  EXPECT_EQ(f["configure_mode"], "1");
  EXPECT_EQ(f["audience"], "default");
  EXPECT_EQ(f["capture_type"], "normal");
  // Whole seconds of the fixture's clock, cut off and not rounded. An exact comparison works only
  // because that clock stands still between the publish and this line.
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.time_since_epoch()).count());
  EXPECT_EQ(f["client_shared_at"], seconds);
  EXPECT_EQ(f["client_timestamp"], seconds);
  // The size must be that of the file written above, 1080 by 1920, with the width first.
  EXPECT_EQ(f["extra"], json({{"source_width", 1080}, {"source_height", 1920}}));
  EXPECT_EQ(f["edits"]["crop_original_size"], json::array({1080.0, 1920.0}));
  EXPECT_EQ(f["_uid"], test::FAKE_USER_PK);
  // These ids are generated, so the test can ask only that they are present and not empty.
  EXPECT_TRUE(f["_uuid"].is_string() && !f["_uuid"].get<std::string>().empty());
  EXPECT_TRUE(f["device_id"].is_string() && !f["device_id"].get<std::string>().empty());
  EXPECT_TRUE(f["device"].is_object());
  EXPECT_FALSE(f.contains("caption"));
}

TEST_F(PrivateAPITest, AStoryRefusedByInstagramIsTranslated) {
  auto p = publisher();
  const std::filesystem::path story = dir / "story.jpg";
  test::write_test_image(story, 1080, 1920);
  // Only the configure step is refused. Connecting and uploading succeed first, so the error comes
  // from the last step of the Story path.
  api.fail("/api/v1/media/configure_to_story/", 400, test::bodies::FEEDBACK);
  try {
    p->publish_story(story.string());
    ADD_FAILURE() << "published";
  } catch (const InstagramError& e) {
    EXPECT_EQ(std::string(e.what()), FEEDBACK_MESSAGE);
  }
}

TEST_F(PrivateAPITest, TheAltTextIsTheAccessibilityCaptionOfASinglePhotoOnly) {
  auto p = publisher();
  const std::string alt = "Lale Moda Deri Çanta, 899,90 TL";
  ASSERT_TRUE(p->publish_post(images(1), CAPTION, {.alt_text = alt}).ok);
  EXPECT_EQ(api.requests_to("/api/v1/media/configure/").at(0).params["custom_accessibility_caption"], alt);

  // Empty: no field at all.
  ASSERT_TRUE(p->publish_post(images(1), CAPTION, {}).ok);
  // Index 1 is the configure of the second publish; the fake keeps the requests of the whole test
  // in order.
  EXPECT_FALSE(api.requests_to("/api/v1/media/configure/").at(1).params.contains("custom_accessibility_caption"));

  // The album configure has no such field, neither on the album nor on its
  // children.
  ASSERT_TRUE(p->publish_post(images(2), CAPTION, {.alt_text = alt}).ok);
  const json album = api.requests_to("/api/v1/media/configure_sidecar/").at(0).params;
  EXPECT_FALSE(album.contains("custom_accessibility_caption"));
  for (const auto& child : album["children_metadata"]) {
    EXPECT_FALSE(child.contains("custom_accessibility_caption"));
  }
}

TEST_F(PrivateAPITest, AfterCloseAPublishResumesTheSavedSession) {
  auto p = publisher();
  p->connect();
  p->close();
  // Closing a publisher that is already closed must do nothing.
  p->close();
  EXPECT_FALSE(p->connected());
  EXPECT_TRUE(p->publish(images(1), CAPTION).ok);
  EXPECT_EQ(api.count("/api/v1/accounts/login/"), 1u);
  // The first connect used the password and made no timeline request, so the single one counted
  // here is the session check made when the publish connected again.
  EXPECT_EQ(api.count("/api/v1/feed/timeline/"), 1u);
}

TEST_F(PrivateAPITest, WithoutAVaultTheSessionLivesInMemoryOnly) {
  vault->usable = false;
  publisher()->connect();
  // The session now lives in the store object. It is a member of the fixture, so the second
  // publisher below can resume it, but it would be gone with the process.
  EXPECT_TRUE(store.memory_only());
  EXPECT_FALSE(vault->session());
  EXPECT_FALSE(std::filesystem::exists(paths.session_legacy));
  expect_no_file_contains({api.issued_authorization(), "_username"});
  EXPECT_EQ(publisher()->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
}

TEST_F(PrivateAPITest, PlainSessionFileOfAnOlderVersionIsMovedIntoTheVault) {
  json legacy = live_session();
  legacy["_username"] = "shop.example";
  // Written directly to the old location, past the store, so the vault is empty when the publisher
  // looks for a session.
  test::write_text(paths.session_legacy, legacy.dump());
  EXPECT_EQ(publisher()->connect(), "@shop.example oturumu hazır (kayıtlı oturum).");
  // Moving includes deleting: the plain file must not stay behind once the vault holds the
  // session.
  EXPECT_FALSE(std::filesystem::exists(paths.session_legacy));
  EXPECT_EQ((*vault->session())["authorization"], legacy["authorization"]);
}

TEST_F(PrivateAPITest, NoSecretInTheLogOrInErrors) {
  test::LogCapture capture("instagram.private");
  auto p = publisher();
  p->publish(images(1), CAPTION);
  // Set after one successful publish, so the log covers both the normal path and the path where
  // the server's text is passed on in an error.
  api.fail("/api/v1/media/configure/", 400, test::bodies::ASPECT_RATIO);
  std::string error;
  try {
    p->publish(images(1), CAPTION);
  } catch (const InstagramError& e) {
    error = e.what();
  }
  // Also proves that the second publish threw. Without this an empty error text would pass the
  // search for secrets below.
  EXPECT_THAT(error, HasSubstr("aspect ratio"));
  const json record = *vault->session();
  const std::string token = record["authorization"];
  for (const auto& line : capture.lines()) {
    for (const std::string& secret :
         {std::string(PASSWORD), token, token.substr(7), record["cookies"]["sessionid"].get<std::string>()}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(error.find(secret), std::string::npos);
    }
  }
}

// --- error translation -----------------------------------------------------------

struct CheckpointChallengeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(PrivateAPITranslation, EveryRowOfTheTable) {
  using K = MobileErrorKind;
  using T = detail::TranslatedKind;
  // "ş" takes two bytes in UTF-8, so this is 400 characters in 800 bytes. The expected cut is at
  // 250 characters, or 500 bytes; a cut counted in bytes would end after 125 letters.
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) {
      s += "ş";
    }
    return s;
  }();
  std::string first_250;
  for (int i = 0; i < 250; ++i) {
    first_250 += "ş";
  }
  struct Case {
    // Throws instead of returning an exception, so translate() gets a reference to the object with
    // its real type, as in a real catch block.
    std::function<void()> raise;
    T kind;
    std::string message;
  };
  // Rows cover each way of recognising an error: the client's kind, the type's name, and words in
  // the message in upper or lower case. Words can outweigh the kind: upload_failed with "Password
  // expired" counts as bad credentials. What matches nothing falls through to a general message
  // with the name of the kind or type and the text, cut at 250 characters.
  const Case cases[] = {
      {[] { throw MobileAPIError(K::two_factor_required, "two_factor_required"); }, T::two_factor, TWO_FACTOR_MESSAGE},
      {[] { throw std::runtime_error("step two_factor missing"); }, T::two_factor, TWO_FACTOR_MESSAGE},
      {[] { throw MobileAPIError(K::challenge_required, "checkpoint_required"); }, T::challenge, CHALLENGE_MESSAGE},
      {[] { throw CheckpointChallengeError("x"); }, T::challenge, CHALLENGE_MESSAGE},
      {[] { throw std::runtime_error("got CHALLENGE_REQUIRED"); }, T::challenge, CHALLENGE_MESSAGE},
      {[] { throw MobileAPIError(K::bad_password, "incorrect"); }, T::generic, BAD_CREDENTIALS_MESSAGE},
      {[] { throw MobileAPIError(K::invalid_user, "no such account"); }, T::generic, BAD_CREDENTIALS_MESSAGE},
      {[] { throw MobileAPIError(K::upload_failed, "media upload rejected: Password expired"); }, T::generic,
       BAD_CREDENTIALS_MESSAGE},
      {[] { throw MobileAPIError(K::login_required, "login_required"); }, T::generic, SESSION_LOST_MESSAGE},
      {[] { throw MobileAPIError(K::please_wait, "x"); }, T::generic, THROTTLED_MESSAGE},
      {[] { throw MobileAPIError(K::rate_limit, "too many requests (HTTP 429)"); }, T::generic, THROTTLED_MESSAGE},
      {[] { throw std::runtime_error("Please Wait A Few Minutes"); }, T::generic, THROTTLED_MESSAGE},
      {[] { throw MobileAPIError(K::feedback_required, "feedback_required"); }, T::generic, FEEDBACK_MESSAGE},
      {[] { throw MobileAPIError(K::needs_upgrade, "Your version of Instagram is out of date."); }, T::generic,
       "Instagram hatası (NeedsUpgrade): Your version of Instagram is out of date."},
      {[] { throw std::runtime_error("boom"); }, T::generic, "Instagram hatası (runtime_error): boom"},
      {[&] { throw MobileAPIError(K::other, long_text); }, T::generic, "Instagram hatası (ClientError): " + first_250},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    try {
      cases[i].raise();
    } catch (const std::exception& e) {
      const detail::Translated t = detail::translate(e);
      EXPECT_EQ(t.kind, cases[i].kind) << i;
      EXPECT_EQ(t.message, cases[i].message) << i;
    }
  }
}

TEST(PrivateAPITranslation, RaisesTheMatchingErrorKind) {
  EXPECT_THROW(detail::raise_translated(MobileAPIError(MobileErrorKind::two_factor_required, "")), TwoFactorRequired);
  EXPECT_THROW(detail::raise_translated(MobileAPIError(MobileErrorKind::challenge_required, "")), ChallengeRequired);
  try {
    detail::raise_translated(MobileAPIError(MobileErrorKind::login_required, ""));
  } catch (const TwoFactorRequired&) {
    FAIL() << "wrong sub-kind";
  } catch (const ChallengeRequired&) {
    FAIL() << "wrong sub-kind";
  } catch (const InstagramError& e) {
    EXPECT_STREQ(e.what(), SESSION_LOST_MESSAGE);
  }
}

// Tells the test whether the failure is met while connecting or after a successful connect, during
// a publish.
enum class Stage { connect, publish };
// Lets a table row name the exception class it expects, since a type cannot be stored in a struct
// as a value.
enum class Raised { generic, two_factor, challenge };

struct ServerCase {
  // Also becomes part of the test's name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* label;
  Stage stage;
  const char* path;
  int status;
  const char* body;
  Raised raised;
  const char* message;
};

// Test listings show the case's label instead of its bytes.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.label; }

// PrivateAPITest derives from plain Test, so the parameter support is added with
// WithParamInterface instead of TestWithParam, which would bring in a second Test base.
class PrivateAPIServerErrors : public PrivateAPITest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(PrivateAPIServerErrors, ReachTheUserInTurkish) {
  const ServerCase& c = GetParam();
  auto p = publisher();
  std::vector<std::string> files;
  // Connecting and writing the images come before the failure is set up, so in the publish rows
  // nothing but the publish itself can raise the error.
  if (c.stage == Stage::publish) {
    p->connect();
    files = images(1);
  }
  api.fail(c.path, c.status, c.body);
  try {
    if (c.stage == Stage::connect) {
      p->connect();
    } else {
      p->publish(files, CAPTION);
    }
    FAIL() << "no error";
  } catch (const TwoFactorRequired& e) {
    // Each handler compares with the row, so an exception of the wrong class shows up as a
    // mismatch in raised and not only as a different message.
    EXPECT_EQ(c.raised, Raised::two_factor);
    EXPECT_STREQ(e.what(), c.message);
  } catch (const ChallengeRequired& e) {
    EXPECT_EQ(c.raised, Raised::challenge);
    EXPECT_STREQ(e.what(), c.message);
  } catch (const InstagramError& e) {
    EXPECT_EQ(c.raised, Raised::generic);
    EXPECT_STREQ(e.what(), c.message);
  }
  // Publish rows are left out because they connected and saved a session before the failure.
  if (c.stage == Stage::connect) {
    EXPECT_FALSE(p->connected()) << "a failed connect keeps nothing";
    EXPECT_FALSE(vault->session());
  }
}

constexpr const char* LOGIN = "/api/v1/accounts/login/";
constexpr const char* CONFIGURE = "/api/v1/media/configure/";

// Rows differ in what identifies the error: the two-step row has an empty message and relies on
// its other fields, while the rate-limit row has an empty body and leaves only status 429. The
// last argument names each test after its label instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateAPIServerErrors,
    ::testing::Values(
        ServerCase{"two_factor", Stage::connect, LOGIN, 400,
                   R"({"message":"","two_factor_required":true,"two_factor_info":{"two_factor_identifier":"x"},"status":"fail","error_type":"two_factor_required"})",
                   Raised::two_factor, TWO_FACTOR_MESSAGE},
        ServerCase{"challenge", Stage::connect, LOGIN, 400, test::bodies::CHALLENGE, Raised::challenge,
                   CHALLENGE_MESSAGE},
        ServerCase{"challenge_on_post", Stage::publish, CONFIGURE, 400, test::bodies::CHALLENGE, Raised::challenge,
                   CHALLENGE_MESSAGE},
        ServerCase{"bad_password", Stage::connect, LOGIN, 400, test::bodies::BAD_PASSWORD, Raised::generic,
                   BAD_CREDENTIALS_MESSAGE},
        ServerCase{"invalid_user", Stage::connect, LOGIN, 400, test::bodies::INVALID_USER, Raised::generic,
                   BAD_CREDENTIALS_MESSAGE},
        ServerCase{"login_required", Stage::publish, CONFIGURE, 403, test::bodies::LOGIN_REQUIRED, Raised::generic,
                   SESSION_LOST_MESSAGE},
        ServerCase{"please_wait", Stage::connect, LOGIN, 400, test::bodies::PLEASE_WAIT, Raised::generic,
                   THROTTLED_MESSAGE},
        ServerCase{"rate_limit", Stage::connect, LOGIN, 429, "", Raised::generic, THROTTLED_MESSAGE},
        ServerCase{"feedback_required", Stage::publish, CONFIGURE, 400, test::bodies::FEEDBACK, Raised::generic,
                   FEEDBACK_MESSAGE},
        // "ok" without the post: neither a success nor a plain failure.
        ServerCase{"ok_without_the_post", Stage::publish, CONFIGURE, 200, R"({"status":"ok"})", Raised::generic,
                   POST_NOT_CONFIRMED_MESSAGE},
        // The client's own words are Turkish too.
        ServerCase{"html_502", Stage::connect, LOGIN, 502, "<html>Bad Gateway</html>", Raised::generic,
                   "Instagram hatası (ClientError): beklenmeyen yanıt (HTTP 502)"},
        ServerCase{"needs_upgrade", Stage::connect, LOGIN, 400, test::bodies::NEEDS_UPGRADE, Raised::generic,
                   "Instagram hatası (NeedsUpgrade): Your version of Instagram is out of date. Please upgrade your "
                   "app to log in to Instagram. [needs_upgrade] (HTTP 400)"}),
    [](const ::testing::TestParamInfo<ServerCase>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace vtrv::instagram

/*
 * Checks token cleaning, publisher construction and the whole posting flow against local fake
 * servers. The token functions are called directly, the constructor is tried with good and bad
 * arguments, and the rest runs through the GraphTest fixture, which starts a fake Graph server and
 * a fake image host and records waits instead of sleeping. A post passes from image upload and a
 * trial download to container creation, status polls, publish and a permalink look-up, and the
 * tests read that path back from the request log of the fake. Tests that redirect a host change
 * the shared origins before they build a publisher, because options() reads them at that moment.
 */
#include "app/instagram/graph_api.hpp"
#include "app/logging/security.hpp"

#include "tests/support/dropping_proxy.hpp"
#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace vtrv::instagram {
namespace {

namespace fs = std::filesystem;
using test::FakeGraph;
using Route = test::FakeGraph::Route;
using ::testing::HasSubstr;
using ::testing::Not;

// 5 + 60 + 4 = 69 characters, well above the 50 that access_token_problem accepts as the shortest
// length, and without the IGAA prefix, so api_host_for picks the Facebook host.
const std::string TOKEN = "EAAOc" + std::string(60, 'x') + "ZDZD";
// The IGAA prefix is what selects the Instagram host; with 74 characters the length check passes
// too.
const std::string IG_TOKEN = "IGAA" + std::string(70, 'y');
// Shared by the fake servers and options(), so the version in the request paths matches the one
// the fake was built with.
const std::string VERSION{config::DEFAULT_GRAPH_API_VERSION};

// Gives a token of an exact length, so cases can stand on either side of the limit; another fill
// character changes the kind of token without changing its length.
std::string token_of(std::size_t length, char fill = 'a') {
  return std::string(length, fill);
}

// ---------------------------------------------------------------- tokens

TEST(AccessToken, NormalisationRemovesCopyAndPasteDamage) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // The outer white space has to go before the quotes are looked at, or the first row would not
  // show a pair at its ends. The row with a single quote character guards against taking one
  // character as both the opening and the closing quote. The no-break space takes more than one
  // byte in UTF-8, so a test of single ASCII blanks would leave it in.
  const std::vector<Case> cases = {
      {"  \"EAAab\ncd\r\nef\"  ", "EAAabcdef"},
      {"'EAAabc'", "EAAabc"},
      {"\"EAAabc", "\"EAAabc"},         // one quote only: kept, and then refused
      {"\"EAAabc'", "\"EAAabc'"},       // quotes that do not pair up
      {"\"\"EAA\"\"", "\"EAA\""},       // one pair only
      {"EAA ab\tc\u00a0d", "EAAabcd"},  // white space inside, no-break space too
      {"\"", "\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_access_token(c.raw), c.expected) << c.raw;
  }
}

// An empty result means that the token is acceptable. Each other row has one expected text, so a
// token with two faults shows which check comes first: five digits are both too short and all
// digits, and the digits message must win.
TEST(AccessToken, ProblemsAreFoundInOrder) {
  const std::string digits =
      "Girilen değer yalnızca rakamlardan oluşuyor — bu bir Uygulama Kimliği (App ID) veya hesap ID'si, erişim "
      "jetonu değil. Graph API Explorer'dan uzun ömürlü bir erişim jetonu alın.";
  const std::string bad_chars =
      "Erişim jetonu geçersiz karakter içeriyor. Jetonu tırnak, boşluk veya satır sonu olmadan, eksiksiz kopyalayın.";
  const std::string app_token =
      "Bu bir Uygulama Jetonu (App ID|App Secret) gibi görünüyor. Gönderi paylaşımı için Kullanıcı veya Sayfa "
      "erişim jetonu gerekir.";
  // The message carries the measured length, so a row checks the count as well as the choice of
  // problem.
  auto too_short = [](int n) {
    return "Erişim jetonu çok kısa (" + std::to_string(n) +
           " karakter). Uzun ömürlü jetonlar genellikle 150+ karakterdir; kopyalama yarıda kesilmiş olabilir.";
  };
  struct Case {
    std::string token;
    std::string problem;
  };
  // The unpaired quote goes through the normaliser first, which keeps it, and must then be refused
  // here. 49 and 50 characters mark the two sides of the length limit. The row with the vertical
  // bar must be named an app token and not a token with bad characters, while underscore, dot,
  // hyphen and tilde are ordinary token characters.
  const std::vector<Case> cases = {
      {"", "Erişim jetonu boş."},
      {token_of(60, '7'), digits},
      {"12345", digits},  // digits win over the length check
      {normalize_access_token("\"" + token_of(60)), bad_chars},
      {token_of(60) + "=", bad_chars},
      {token_of(49), too_short(49)},
      {token_of(50), ""},
      {"1234567890|" + token_of(69), app_token},
      {"EAA_.-~" + token_of(60), ""},
      {TOKEN, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_token_problem(c.token), c.problem) << c.token;
  }
}

TEST(AccessToken, InstagramLoginTokensGoToTheInstagramHost) {
  ServiceOrigins origins;
  EXPECT_EQ(api_host_for(IG_TOKEN, origins), origins.graph_instagram);
  EXPECT_EQ(api_host_for(TOKEN, origins), origins.graph_facebook);
  EXPECT_EQ(api_host_for("", origins), origins.graph_facebook);
  // The prefix is matched with its case: lower-case letters leave the token on the Facebook host,
  // which is also the choice for an empty token.
  EXPECT_EQ(api_host_for("igaa" + token_of(60), origins), origins.graph_facebook);
}

// ----------------------------------------------------------- construction

TEST(GraphConstruction, MissingOrMalformedCredentialsFailBeforeAnyNetworkUse) {
  const std::string missing = "Graph API için Instagram İşletme Hesabı ID'si ve erişim jetonu gerekli.";
  struct Case {
    std::string id;
    std::string token;
    std::string message;
  };
  // The two arguments are treated differently. An id of blanks counts as missing, but a token of
  // blanks gets past that first check, becomes empty when cleaned and is then reported as empty.
  // The last row shows that the text from access_token_problem becomes the exception's message
  // unchanged.
  const std::vector<Case> cases = {
      {"", TOKEN, missing},
      {"   ", TOKEN, missing},
      {"17841400000000001", "", missing},
      {"17841400000000001", "  \n ", "Erişim jetonu boş."},
      {"17841400000000001", token_of(49),
       "Erişim jetonu çok kısa (49 karakter). Uzun ömürlü jetonlar genellikle "
       "150+ karakterdir; kopyalama yarıda kesilmiş olabilir."},
  };
  for (const auto& c : cases) {
    try {
      // No call follows the constructor, so the exception has to come from construction itself.
      GraphAPIPublisher publisher(c.id, c.token);
      ADD_FAILURE() << "accepted " << c.token;
    } catch (const InstagramError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The host depends on the cleaned token: the raw text starts with a quote, so the IGAA prefix is
// found only once the line break and the quotes are gone. The blanks around the id are dropped as
// well.
TEST(GraphConstruction, FieldsComeFromTheArguments) {
  ServiceOrigins origins;
  GraphAPIPublisher publisher(" 17841400000000001 ", "\"" + IG_TOKEN + "\"\n",
                              {.api_version = "v23.0", .origins = origins});
  EXPECT_EQ(publisher.ig_user_id(), "17841400000000001");
  EXPECT_EQ(publisher.host(), origins.graph_instagram);
  EXPECT_EQ(publisher.base(), origins.graph_instagram + "/v23.0");
  // Without options the version falls back to the configured default and the origins to those of a
  // fresh ServiceOrigins.
  GraphAPIPublisher default_version("1", TOKEN);
  EXPECT_EQ(default_version.base(), origins.graph_facebook + "/" + VERSION);
}

// ------------------------------------------------------ against the fakes

class GraphTest : public ::testing::Test {
 protected:
  // Both servers are started first, and their addresses are read further down, once they are
  // running.
  void SetUp() override {
    graph.start();
    images.start();
    // All twelve files hold the same bytes, so uploads can be told apart by file name and not by
    // content.
    const std::string jpeg = test::read_text(fs::path(VITROVA_TEST_DATA) / "instagram" / "post.jpg");
    // Twelve is two more than the ten images a carousel takes, which lets one test pass the whole
    // list and see the rest left out.
    for (int i = 1; i <= 12; ++i) {
      // Numbers below ten get a leading zero, giving 01.jpg to 12.jpg, so that name order and list
      // order agree. The append calls bind tighter than the slash, so the name is complete before
      // it is joined to the directory.
      const fs::path p = dir / std::string(i < 10 ? "0" : "").append(std::to_string(i)).append(".jpg");
      test::write_text(p, jpeg);
      paths.push_back(p.string());
    }
    origins.graph_facebook = graph.origin();
    origins.graph_instagram = "http://127.0.0.1:9";  // must never be reached with a Facebook token
    origins.catbox_api = images.catbox_api();
    origins.imgbb_api = images.imgbb_api();
  }

  // The pause function notes the requested wait and returns at once, so a time-out of twenty waits
  // of three seconds costs no real minute. It captures the fixture, so a publisher built from
  // these options must not be used after the test object is gone. The download function belongs to
  // a fixture member, whose call count shows how often an image link was tried.
  GraphOptions options() {
    return {.api_version = VERSION,
            .origins = origins,
            .pause = [this](std::chrono::seconds s) { pauses.push_back(s); },
            .download = download.function()};
  }

  // Each call builds a new publisher from the current origins. A test that needs two calls on one
  // connection, or a connect before a publish, must keep the returned object.
  GraphAPIPublisher publisher(const std::string& token = TOKEN) {
    return GraphAPIPublisher(graph.account_id, token, options());
  }

  // Gives the text of the error that connect is expected to throw. The publisher is built outside
  // the try block, so a refusal by the constructor fails the test instead of passing for a connect
  // error.
  std::string connect_error() {
    auto p = publisher();
    try {
      p.connect();
    } catch (const InstagramError& e) {
      return e.what();
    }
    // FAIL cannot be used here because it returns without a value; this marks the test as failed
    // and lets the function go on to return an empty text.
    ADD_FAILURE() << "connect succeeded";
    return {};
  }

  // Returned by value, so a test can keep its list while later calls add to the log or clear it.
  std::vector<test::RecordedRequest> graph_requests() { return graph.log().all(); }

  // Every Graph request carried the token in the header and nowhere else.
  void expect_token_only_in_header(const std::string& token = TOKEN) {
    // An empty log passes this loop without a check, so tests that rely on it also pin the number
    // of requests.
    for (const auto& r : graph_requests()) {
      EXPECT_EQ(r.header("Authorization"), "Bearer " + token) << r.target;
      EXPECT_EQ(r.target.find(token), std::string::npos) << r.target;
      // A token with reserved characters would appear in the target in its encoded form, which the
      // plain search above would miss.
      EXPECT_EQ(r.target.find(security::percent_encode(token, false)), std::string::npos);
      EXPECT_FALSE(r.has_param("access_token"));
      // POST parameters travel in the query string, so a body that is not empty would be a second
      // place for values to hide.
      EXPECT_TRUE(r.body.empty()) << r.target;
    }
  }

  test::TempDir dir;
  // Built with the same token and version that publisher() and options() use by default; a test
  // with another token brings its own fake.
  FakeGraph graph{TOKEN, VERSION};
  test::FakeImageHost images;
  test::LoopbackDownload download;
  ServiceOrigins origins;
  std::vector<std::string> paths;
  // One entry for each wait between status polls; it stays empty when the first poll already
  // settles the container.
  std::vector<std::chrono::seconds> pauses;
};

TEST_F(GraphTest, ConnectNamesTheAccountWithItsCounts) {
  auto p = publisher();
  EXPECT_EQ(p.connect(), "@linora.official bağlandı (212 gönderi, 1843 takipçi).");
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/" + VERSION + "/" + graph.account_id);
  EXPECT_EQ(requests[0].param("fields"), "username,followers_count,media_count");
  expect_token_only_in_header();
}

TEST_F(GraphTest, AnAccountIdStaysOnePathSegment) {
  // Left as it stands, the slash would lead to another endpoint, the question mark would start a
  // query and the hash a fragment. Percent-encoded, as %2F, %3F, %3D and %23, the text remains one
  // segment and the real query begins after it.
  GraphAPIPublisher p("1/media_publish?x=1#", TOKEN, options());
  EXPECT_THROW(p.connect(), InstagramError);
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 1u);
  // A search from the back that may start only at position 0 is a prefix test; the same form is
  // used below wherever a hint or further text follows the part that matters.
  EXPECT_EQ(requests[0].target.rfind("/" + VERSION + "/1%2Fmedia_publish%3Fx%3D1%23?fields=", 0), 0u)
      << requests[0].target;
}

TEST_F(GraphTest, ConnectShowsOnlyTheCountsItGot) {
  // Each count is shown only if the answer has it. A missing user name becomes a question mark, a
  // count given as text, here "7", is read as a number, and with no count at all the brackets go
  // as well.
  graph.set_account({{"username", "linora"}, {"followers_count", 5}});
  EXPECT_EQ(publisher().connect(), "@linora bağlandı (5 takipçi).");
  graph.set_account({{"media_count", "7"}});
  EXPECT_EQ(publisher().connect(), "@? bağlandı (7 gönderi).");
  graph.set_account(nlohmann::json::object());
  EXPECT_EQ(publisher().connect(), "@? bağlandı.");
}

// connect asks first for the name with both counts. If those fields are refused, it asks once more
// for the name alone, so the account is still confirmed, only without counts.
TEST_F(GraphTest, ConnectFallsBackToTheUserNameWhenExtendedFieldsAreRefused) {
  test::LogCapture log("instagram.graph");
  graph.set_extended_fields_supported(false);
  EXPECT_EQ(publisher().connect(), "@linora.official bağlandı.");
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].param("fields"), "username");
  EXPECT_NE(log.text().find("Genişletilmiş alanlar desteklenmiyor, sade istek deneniyor."), std::string::npos);

  // "Unsupported get request" takes the same path, and the second answer's
  // error is what the user sees.
  graph.log().clear();
  // Code 100 together with this wording takes the road to the plain request, although the text
  // itself speaks of a missing object.
  const std::string unsupported = test::graph_error(
      100,
      "Unsupported get request. Object with ID '17841400000000001' does not exist, cannot be loaded due to "
      "missing permissions, or does not support this operation.",
      "GraphMethodException");
  // The 2 covers both requests, the full one and the plain retry, so that the retry fails as well
  // and its error comes out.
  graph.script(Route::account, 400, unsupported, "application/json", 2);
  const std::string message = connect_error();
  EXPECT_EQ(message.rfind("Instagram hatası (100): Unsupported get request.", 0), 0u) << message;
  EXPECT_EQ(graph.log().size(), 2u);
}

TEST_F(GraphTest, ConnectDoesNotRetryOtherErrors) {
  // Code 4 has nothing to do with the fields asked for, so it is reported after a single request.
  graph.script(Route::account, 400, test::graph_error(4, "(#4) Application request limit reached"));
  EXPECT_EQ(connect_error(), "Instagram hatası (4): (#4) Application request limit reached");
  EXPECT_EQ(graph.log().size(), 1u);
}

TEST_F(GraphTest, MetaErrorsBecomeTurkishMessagesWithHints) {
  const std::string expired_message =
      "Error validating access token: Session has expired on Monday, 09-Nov-26 10:00:00 PST. The current time is "
      "Tuesday, 10-Nov-26 01:12:44 PST.";
  struct Case {
    int code;
    std::string message;
    std::string user_msg;
    std::string expected;
  };
  // Code 190 alone does not decide the hint; the text does. Several rows share the opening "Error
  // validating access token" and still need different advice, so the later words have to be
  // examined: an expired session, an ended session and an app without consent each get their own.
  // Codes 100 and 200 have one hint each here, and 9004 gets none. When Meta sends a separate user
  // text, it follows the message after a dash.
  const std::vector<Case> cases = {
      {190, expired_message, "",
       "Instagram hatası (190): " + expired_message +
           "\n\nJetonun süresi dolmuş. Yeni bir uzun ömürlü jeton üretin (kısa ömürlü jetonlar 1-2 saatte biter)."},
      {190, "Invalid OAuth access token - Cannot parse access token", "",
       "Instagram hatası (190): Invalid OAuth access token - Cannot parse access token\n\nJetonun biçimi bozuk — "
       "süresi dolmuş değil. Jetonu tırnak ve satır sonu olmadan, baştan sona seçip yeniden kopyalayın."},
      {190, "Malformed access token ABC", "",
       "Instagram hatası (190): Malformed access token ABC\n\nJetonun biçimi bozuk — süresi dolmuş değil. Jetonu "
       "tırnak ve satır sonu olmadan, baştan sona seçip yeniden kopyalayın."},
      {190, "The access token could not be decrypted: Failed to decrypt", "",
       "Instagram hatası (190): The access token could not be decrypted: Failed to decrypt\n\nJeton bu uygulamaya "
       "ait değil ya da bozulmuş. Jetonu, gönderiyi paylaşacağınız Meta uygulamasıyla yeniden üretin."},
      // Meta's current wording alone.
      {190, "The access token could not be decrypted", "",
       "Instagram hatası (190): The access token could not be decrypted\n\nJeton bu uygulamaya ait değil ya da "
       "bozulmuş. Jetonu, gönderiyi paylaşacağınız Meta uygulamasıyla yeniden üretin."},
      // A token revoked by a log-out or a password change has not expired.
      {190,
       "Error validating access token: The session has been invalidated because the user changed their password "
       "or Facebook has changed the session for security reasons.",
       "",
       "Instagram hatası (190): Error validating access token: The session has been invalidated because the user "
       "changed their password or Facebook has changed the session for security reasons.\n\nJeton geçersiz "
       "kılınmış (oturum kapatılmış ya da şifre değiştirilmiş) — süresi dolmuş değil. Meta hesabınızla yeniden "
       "bağlanıp yeni bir uzun ömürlü jeton üretin."},
      {190,
       "Error validating access token: This may be because the user logged out or may have changed their "
       "password.",
       "",
       "Instagram hatası (190): Error validating access token: This may be because the user logged out or may have "
       "changed their password.\n\nJeton geçersiz kılınmış (oturum kapatılmış ya da şifre değiştirilmiş) — süresi "
       "dolmuş değil. Meta hesabınızla yeniden bağlanıp yeni bir uzun ömürlü jeton üretin."},
      {190, "Error validating access token: The user has not authorized application 123.", "",
       "Instagram hatası (190): Error validating access token: The user has not authorized application 123.\n\nJeton "
       "geçersiz. instagram_business_content_publish izinli, uzun ömürlü bir jeton alın."},
      {100, "(#100) Invalid parameter", "",
       "Instagram hatası (100): (#100) Invalid parameter\n\nInstagram İşletme "
       "Hesabı ID'sini kontrol edin. Graph API Explorer'da /me/accounts → connected_instagram_account ile "
       "bulabilirsiniz."},
      {200, "(#200) Permissions error", "",
       "Instagram hatası (200): (#200) Permissions error\n\nJetonda gerekli izin yok. "
       "instagram_business_content_publish (ve pages_show_list) izinlerini ekleyip jetonu yeniden üretin."},
      {9004, "Only photo or video can be accepted as media type.",
       "The media could not be fetched from this URI: https://files.catbox.moe/a1b2c3.jpg.",
       "Instagram hatası (9004): Only photo or video can be accepted as media type. — The media could not be fetched "
       "from this URI: https://files.catbox.moe/a1b2c3.jpg."},
  };
  for (const auto& c : cases) {
    graph.script(Route::account, 400, test::graph_error(c.code, c.message, "OAuthException", c.user_msg));
    EXPECT_EQ(connect_error(), c.expected);
  }
}

TEST_F(GraphTest, AnswersThatAreNotMetaErrorObjects) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string expected;
  };
  // Without an error object the status decides: 500 and above means not answering, whether the
  // body is JSON or not. Below that, a body that is not a JSON object is unexpected, and an object
  // gives its HTTP status in the brackets. With an error object the code may be text or a float:
  // "200" and 190.0 count as whole numbers and choose a hint, while 190.5 is dropped and leaves
  // the message alone.
  const std::vector<Case> cases = {
      {"502 html", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html",
       "Instagram şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin."},
      {"503 plain text", 503, "Service Unavailable", "text/plain",
       "Instagram şu an yanıt vermiyor (HTTP 503). Biraz sonra tekrar deneyin."},
      {"200 html", 200, "<html>maintenance</html>", "text/html", "Instagram beklenmeyen bir yanıt döndü."},
      {"404 html", 404, "<html>not found</html>", "text/html", "Instagram beklenmeyen bir yanıt döndü."},
      {"500 json without error", 500, R"({"result":"fail"})", "application/json",
       "Instagram şu an yanıt vermiyor (HTTP 500). Biraz sonra tekrar deneyin."},
      {"400 json without error", 400, R"({"result":"fail"})", "application/json", "Instagram hatası (400)."},
      {"200 json array", 200, "[1,2]", "application/json", "Instagram beklenmeyen bir yanıt döndü."},
      {"error without code", 400, R"({"error":{"message":"Something broke"}})", "application/json",
       "Instagram hatası: Something broke"},
      {"error without message", 400, R"({"error":{"code":1}})", "application/json", "Instagram hatası (1): "},
      {"code as text", 400, R"({"error":{"code":"200","message":"denied"}})", "application/json",
       "Instagram hatası (200): denied\n\nJetonda gerekli izin yok. instagram_business_content_publish (ve "
       "pages_show_list) izinlerini ekleyip jetonu yeniden üretin."},
      {"code as a float", 400, R"({"error":{"code":190.0,"message":"Malformed access token"}})", "application/json",
       "Instagram hatası (190): Malformed access token\n\nJetonun biçimi bozuk — süresi dolmuş değil. Jetonu "
       "tırnak ve satır sonu olmadan, baştan sona seçip yeniden kopyalayın."},
      {"code as a fraction", 400, R"({"error":{"code":190.5,"message":"odd"}})", "application/json",
       "Instagram hatası: odd"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into any failure reported inside the loop, which would otherwise show
    // only the two texts.
    SCOPED_TRACE(c.name);
    graph.script(Route::account, c.status, c.body, c.content_type);
    EXPECT_EQ(connect_error(), c.expected);
  }
}

TEST_F(GraphTest, NetworkFailuresNameTheConnection) {
  origins.graph_facebook = "http://127.0.0.1:9";  // nothing listens there
  // A connection that could not be opened has its own message, apart from the one for a connection
  // that breaks after a request went out, because here Instagram cannot have received anything.
  EXPECT_EQ(connect_error(), "Instagram'a bağlanılamadı.");
}

TEST_F(GraphTest, APublishWhoseAnswerIsLostIsSentOnceAndMaySoBeOnline) {
  // The proxy stands between the publisher and the fake, so a connection can be cut at a chosen
  // request while the others reach the fake.
  test::DroppingProxy proxy(graph.port());
  const std::string publish_path = "/" + VERSION + "/" + graph.account_id + "/media_publish";
  // The rule matches every arrival on the publish path and not just the first, so a repeated
  // request would be cut as well and would raise the count checked below.
  proxy.drop_when([&](const test::DroppingProxy::Arrival& a) { return a.path == publish_path; });
  proxy.start();
  origins.graph_facebook = proxy.origin();
  auto p = publisher();
  p.connect();  // the connection the publish could have reused
  try {
    p.publish({paths[0]}, "x");
    FAIL() << "published";
  } catch (const InstagramError& e) {
    // The publisher cannot tell a request that was lost from an answer that was lost, so it must
    // not claim that the post failed; a user who believed that might post twice.
    EXPECT_STREQ(e.what(), POST_OUTCOME_UNKNOWN_MESSAGE);
  }
  EXPECT_EQ(proxy.count("POST", publish_path), 1) << "sent once";
  // In this run the fake made no post, yet the message is rightly the same as when one was made,
  // since both look alike from the publisher's side.
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, APublishAnsweredByAServerErrorIsALostAnswerAndIsSentOnce) {
  const std::string error_page =
      "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    bool made;  // the fake makes the post before the answer goes wrong
  };
  // Two things make the outcome unknown: a status of 500 or above, and Meta's codes -1 and -2
  // whatever the status, as the row with 400 shows. A definite refusal such as code 9 is reported
  // as an ordinary error instead, which another test covers.
  const std::vector<Case> cases = {
      {"502 page after the post was made", 502, error_page, "text/html", true},
      {"500 with Meta's code -1", 500, test::graph_error(-1, "An unexpected error has occurred."), "application/json",
       true},
      {"400 with Meta's code -2", 400, test::graph_error(-2, "Media download has timed out."), "application/json",
       false},
      {"503 JSON without an error object", 503, R"({"result":"fail"})", "application/json", false},
  };
  const std::string publish_path = "/" + VERSION + "/" + graph.account_id + "/media_publish";
  std::size_t published = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each row, so the status found in the log below belongs to this row and not
    // to an earlier one.
    test::LogCapture log("instagram.graph");
    if (c.made) {
      // Here the fake carries out the publish and then gives the scripted answer; in the other
      // branch the scripted answer takes the place of the publish.
      graph.script_after(Route::publish, c.status, c.body, c.content_type);
    } else {
      graph.script(Route::publish, c.status, c.body, c.content_type);
    }
    // The fake's log runs on through all rows, so counting starts at the length it had before this
    // one.
    const std::size_t before = graph.log().size();
    try {
      publisher().publish({paths[0]}, "x");
      ADD_FAILURE() << "published";
    } catch (const InstagramError& e) {
      EXPECT_STREQ(e.what(), POST_OUTCOME_UNKNOWN_MESSAGE);
    }
    std::size_t publish_requests = 0;
    const auto requests = graph.log().all();
    for (std::size_t i = before; i < requests.size(); ++i) {
      publish_requests += requests[i].path == publish_path ? 1 : 0;
    }
    EXPECT_EQ(publish_requests, 1u) << "never sent again";
    // The running total of posts made goes 1, 2, 2, 2 over the four rows, because the fake keeps
    // its list of posts between them.
    published += c.made ? 1 : 0;
    EXPECT_EQ(graph.published_media().size(), published);
    // Meta's or the gateway's words stay in the log.
    EXPECT_THAT(log.text(), HasSubstr(std::string("HTTP ") + std::to_string(c.status)));
    EXPECT_THAT(log.text(), Not(HasSubstr("<")));
  }
}

TEST_F(GraphTest, ACarouselItemWhoseAnswerIsLostIsSentOnce) {
  test::DroppingProxy proxy(graph.port());
  const std::string media_path = "/" + VERSION + "/" + graph.account_id + "/media";
  int seen = 0;
  // The counter moves only when the path matches, since the right side of && is skipped otherwise,
  // so just the container requests are numbered. The second one is dropped. A resend would arrive
  // as number three, pass through, and show up as a higher count than two.
  proxy.drop_when([&](const test::DroppingProxy::Arrival& a) { return a.path == media_path && ++seen == 2; });
  proxy.start();
  origins.graph_facebook = proxy.origin();
  auto p = publisher();
  try {
    p.publish({paths[0], paths[1], paths[2]}, "x");
    FAIL() << "published";
  } catch (const InstagramError& e) {
    // Only a container was at stake, never a post: a plain connection error.
    EXPECT_STREQ(e.what(), "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı.");
  }
  EXPECT_EQ(proxy.count("POST", media_path), 2) << "the first item, then the lost one once";
  // The first item reached the fake and stays there as a container without a post; the dropped
  // item never became one, and neither the third item nor the parent was attempted.
  EXPECT_EQ(graph.containers().size(), 1u);
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, InstagramLoginTokensUseTheInstagramHostAndItsHint) {
  // A second fake, built for the Instagram token, stands in for the other host; its own account id
  // is used for the publisher.
  FakeGraph instagram{IG_TOKEN, VERSION};
  instagram.start();
  origins.graph_instagram = instagram.origin();
  origins.graph_facebook = "http://127.0.0.1:9";  // a Facebook call would fail to connect
  GraphAPIPublisher p(instagram.account_id, IG_TOKEN, options());

  const auto result = p.publish({paths[0]}, "Yeni ürün");
  EXPECT_TRUE(result.ok);
  // A single post takes four requests: container, status, publish and permalink.
  EXPECT_GE(instagram.log().size(), 4u);
  for (const auto& r : instagram.log().all()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + IG_TOKEN);
    EXPECT_EQ(r.target.find(IG_TOKEN), std::string::npos);
  }

  // Code 100 has a different hint on this host: it points to the /me address of the Instagram host
  // and not to the page accounts named in the Facebook hint.
  instagram.script(Route::account, 400, test::graph_error(100, "(#100) Invalid user id"));
  try {
    p.connect();
    FAIL() << "connected";
  } catch (const InstagramError& e) {
    const std::string host = instagram.origin().substr(std::string("http://").size());
    EXPECT_EQ(std::string(e.what()),
              "Instagram hatası (100): (#100) Invalid user id\n\nInstagram Hesap ID'sini "
              "kontrol edin. Instagram Login akışında " +
                  host + "/me?fields=user_id ile bulabilirsiniz.");
  }
}

TEST_F(GraphTest, SinglePostEndToEnd) {
  test::LogCapture log("instagram.graph");
  // The percent sign, ampersand, hash, line breaks and Turkish letters each break a query that is
  // not encoded properly: a bare ampersand, for one, would end the caption after the price.
  const std::string caption = "Keten Gömlek — %40 indirim!\nFiyat: 899,90 TL & ücretsiz kargo\n\n#trendyol #gömlek";
  auto p = publisher();
  const auto result = p.publish({paths[0]}, caption);

  // One upload, verified by downloading it, before Instagram saw anything.
  ASSERT_EQ(images.uploads().size(), 1u);
  const std::string image_url = images.uploads()[0].url;
  // The one download is the trial of the uploaded link, made so that a dead link is found before a
  // container is created.
  EXPECT_EQ(download.calls().size(), 1u);

  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string base = "/" + VERSION + "/";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, base + graph.account_id + "/media");
  // The whole list of pairs is compared, so an extra parameter or another order fails here, not
  // just a wrong value.
  EXPECT_EQ(requests[0].query,
            (std::vector<std::pair<std::string, std::string>>{{"image_url", image_url}, {"caption", caption}}));
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].kind, "image");

  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, base + containers[0].id);
  EXPECT_EQ(requests[1].param("fields"), "status_code,status");

  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].path, base + graph.account_id + "/media_publish");
  // The id that came back from the container request is what ties the publish to the image; the
  // poll before it used the same id as its path.
  EXPECT_EQ(requests[2].param("creation_id"), containers[0].id);

  const std::string media_id = graph.published_media().at(0);
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].path, base + media_id);
  EXPECT_EQ(requests[3].param("fields"), "permalink");

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Gönderi paylaşıldı.");
  EXPECT_EQ(result.media_id, media_id);
  EXPECT_EQ(result.permalink, "https://www.instagram.com/p/DAbC12xyz1/");
  // The first poll found the container finished, and no wait comes before the first poll.
  EXPECT_TRUE(pauses.empty());

  expect_token_only_in_header();
  // Reads share the publisher's connection; each POST goes out on one of its
  // own, so that it is never sent a second time.
  std::set<int> ports;
  for (const auto& r : requests) {
    ports.insert(r.remote_port);
  }
  EXPECT_EQ(ports.size(), 2u);
  EXPECT_NE(requests[0].remote_port, requests[2].remote_port);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);

  // Requests are logged by method and path only.
  const std::string text = log.text();
  // The line break at the end of the searched text proves that the logged path stops there, with
  // no query behind it.
  EXPECT_NE(text.find("info POST /" + VERSION + "/" + graph.account_id + "/media\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Gönderi paylaşıldı: https://www.instagram.com/p/DAbC12xyz1/"), std::string::npos);
  EXPECT_EQ(text.find(TOKEN), std::string::npos);
  EXPECT_EQ(text.find("image_url"), std::string::npos);
  // A query needs a question mark, so its absence from the whole log covers parameters that the
  // searches above do not name.
  EXPECT_EQ(text.find('?'), std::string::npos);
}

TEST_F(GraphTest, AnEmptyCaptionIsLeftOutOfASinglePostButSentOnACarousel) {
  auto p = publisher();
  p.publish({paths[0]}, "");
  auto requests = graph_requests();
  EXPECT_FALSE(requests.at(0).has_param("caption"));

  graph.log().clear();
  p.publish({paths[0], paths[1]}, "");
  requests = graph_requests();
  // Two images make requests 0 and 1 the carousel items, which puts the parent at 2.
  const auto& parent = requests.at(2);
  EXPECT_EQ(parent.param("media_type"), "CAROUSEL");
  EXPECT_TRUE(parent.has_param("caption"));
  EXPECT_EQ(parent.param("caption"), "");
}

TEST_F(GraphTest, EachStoryIsItsOwnStoriesContainerWithTheImageOnly) {
  auto p = publisher();
  const auto first = p.publish_story(paths[0]);
  const auto second = p.publish_story(paths[1]);

  ASSERT_EQ(images.uploads().size(), 2u);
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 2u);
  const auto requests = graph_requests();
  // Per Story: container, status, publish; no permalink look-up.
  ASSERT_EQ(requests.size(), 6u);
  const std::string base = "/" + VERSION + "/";
  // Each Story fills three entries of the log, so Story i starts at 3 * i: the second has its
  // container at 3, its poll at 4 and its publish at 5.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& create = requests[3 * i];
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.path, base + graph.account_id + "/media");
    // Exactly these two: no caption, no alt text.
    EXPECT_EQ(create.query, (std::vector<std::pair<std::string, std::string>>{{"media_type", "STORIES"},
                                                                              {"image_url", images.uploads()[i].url}}));
    EXPECT_EQ(containers[i].kind, "story");
    EXPECT_EQ(requests[3 * i + 1].path, base + containers[i].id);
    EXPECT_EQ(requests[3 * i + 2].path, base + graph.account_id + "/media_publish");
    EXPECT_EQ(requests[3 * i + 2].param("creation_id"), containers[i].id);
  }
  const auto media = graph.published_media();
  ASSERT_EQ(media.size(), 2u);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.message, "Hikâye paylaşıldı.");
  EXPECT_EQ(first.media_id, media[0]);
  EXPECT_EQ(second.media_id, media[1]);
  // An empty permalink is the normal result for a Story, as no look-up is made, and does not mean
  // that something failed.
  EXPECT_EQ(first.permalink, "");
  EXPECT_EQ(second.permalink, "");
  expect_token_only_in_header();
}

TEST_F(GraphTest, AFailedSecondStoryLeavesTheFirstOneOut) {
  auto p = publisher();
  EXPECT_TRUE(p.publish_story(paths[0]).ok);
  // Scripted after the first Story has gone out, so the refusal meets the container request of the
  // second.
  graph.script(Route::create_media, 400, test::graph_error(36003, "The aspect ratio is not supported."));
  try {
    p.publish_story(paths[1]);
    ADD_FAILURE() << "second Story published";
  } catch (const InstagramError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Instagram hatası (36003)"));
  }
  // The first Story stays published: the error of a later one is neither undone backwards nor
  // hidden, and each call stands for itself.
  EXPECT_EQ(graph.published_media().size(), 1u);
}

TEST_F(GraphTest, TheAltTextGoesWithEveryImageContainerButNotTheCarouselParent) {
  auto p = publisher();
  const std::string alt = "Lale Moda Deri Çanta, 899,90 TL";
  // The full comparison below also fixes the order of the parameters, with the alternative text
  // last.
  ASSERT_TRUE(p.publish_post({paths[0]}, "Yeni sezon", {.alt_text = alt}).ok);
  auto requests = graph_requests();
  EXPECT_EQ(requests.at(0).query,
            (std::vector<std::pair<std::string, std::string>>{
                {"image_url", images.uploads().at(0).url}, {"caption", "Yeni sezon"}, {"alt_text", alt}}));

  graph.log().clear();
  ASSERT_TRUE(p.publish_post({paths[0], paths[1], paths[2]}, "Yeni sezon", {.alt_text = alt}).ok);
  requests = graph_requests();
  // Three images give requests 0 to 2 as the items and 3 as the parent. The text describes a
  // picture, so it belongs to the items.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests.at(i).param("is_carousel_item"), "true");
    EXPECT_EQ(requests.at(i).param("alt_text"), alt) << i;
  }
  EXPECT_EQ(requests.at(3).param("media_type"), "CAROUSEL");
  EXPECT_FALSE(requests.at(3).has_param("alt_text"));
}

TEST_F(GraphTest, AnEmptyAltTextIsNotSentAndALongOneIsCutBetweenCharacters) {
  auto p = publisher();
  // Checked both ways: publish_post with default options and publish, which takes no such option.
  ASSERT_TRUE(p.publish_post({paths[0]}, "Yeni sezon", {}).ok);
  ASSERT_TRUE(p.publish({paths[0], paths[1]}, "Yeni sezon").ok);
  for (const auto& r : graph_requests()) {
    EXPECT_FALSE(r.has_param("alt_text")) << r.target;
  }

  // 999 one-byte letters and then two-byte ones: the 1,000th character is
  // "ş", whose two bytes both stay; nothing after it is sent.
  graph.log().clear();
  const std::string long_text = std::string(999, 'a') + "şğüöç";
  ASSERT_TRUE(p.publish_post({paths[0]}, "", {.alt_text = long_text}).ok);
  const std::string sent = graph_requests().at(0).param("alt_text");
  EXPECT_EQ(sent, std::string(999, 'a') + "ş");
  // 999 one-byte letters and one letter of two bytes make 1,001 bytes. The limit counts
  // characters; a cut at 1,000 bytes would have split the last letter and left broken UTF-8.
  EXPECT_EQ(sent.size(), 1001u);
}

TEST_F(GraphTest, ThePublishingQuotaIsReadFromTheAccount) {
  graph.set_publishing_quota(3, 50);
  auto p = publisher();
  const std::optional<PublishingLimit> limit = p.publishing_limit();
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->used, 3);
  EXPECT_EQ(limit->total, 50);
  EXPECT_EQ(limit->duration, std::chrono::hours(24));
  // 50 allowed less 3 used leaves 47.
  EXPECT_EQ(limit->remaining(), 47);
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/" + VERSION + "/" + graph.account_id + "/content_publishing_limit");
  EXPECT_EQ(requests[0].param("fields"), "quota_usage,config");
  expect_token_only_in_header();

  // A post made counts; more used than allowed leaves none, not fewer.
  ASSERT_TRUE(p.publish({paths[0]}, "").ok);
  EXPECT_EQ(p.publishing_limit()->used, 4);
  graph.set_publishing_quota(60, 50);
  // 50 less 60 would be -10; the result stops at 0, so callers can use it as a number of posts
  // left.
  EXPECT_EQ(p.publishing_limit()->remaining(), 0);
}

TEST_F(GraphTest, AQuotaAnswerWithoutMetasTotalPlansWithFiftyAndOneWithoutUsageFails) {
  // The usage comes as text and the config part is missing: the text is read as 7, and the total
  // falls back to 50.
  graph.script(Route::publishing_limit, 200, R"({"data":[{"quota_usage":"7"}]})");
  auto p = publisher();
  const auto limit = p.publishing_limit();
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->used, 7);
  EXPECT_EQ(limit->total, 50);

  // Three ways for the usage to be absent: an empty list, an entry with nothing but its total, and
  // no list at all. Unlike the total, the usage has no fallback, because an assumed number could
  // promise posts that are already used up.
  for (const std::string body : {R"({"data":[]})", R"({"data":[{"config":{"quota_total":50}}]})", R"({})"}) {
    graph.script(Route::publishing_limit, 200, body);
    try {
      p.publishing_limit();
      ADD_FAILURE() << body;
    } catch (const InstagramError& e) {
      EXPECT_STREQ(e.what(), "Instagram günlük paylaşım sınırını bildirmedi.") << body;
    }
  }
  // A refusal by Meta keeps its own code and text and is not turned into the message about a
  // missing quota.
  graph.script(Route::publishing_limit, 400, test::graph_error(10, "(#10) Application does not have permission"));
  try {
    p.publishing_limit();
    ADD_FAILURE() << "a refusal was read as a quota";
  } catch (const InstagramError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Instagram hatası (10)"));
  }
}

TEST_F(GraphTest, APostBeyondTheQuotaIsRefusedWithMetasDailyLimitError) {
  // All 50 posts are used, so the next publish has to be turned down.
  graph.set_publishing_quota(50, 50);
  auto p = publisher();
  try {
    p.publish({paths[0]}, "");
    ADD_FAILURE() << "published beyond the quota";
  } catch (const InstagramError& e) {
    // Code 9 is a definite answer, so the user sees Meta's text, joined to its user text by a
    // dash, and not the message for an unknown outcome.
    EXPECT_THAT(e.what(), HasSubstr("Instagram hatası (9): Application request limit reached — You reached maximum "
                                    "number of posts"));
  }
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, TwelvePathsPublishACarouselOfTheFirstTen) {
  auto p = publisher();
  const auto result = p.publish(paths, "Yeni sezon");
  ASSERT_TRUE(result.ok);

  const auto uploads = images.uploads();
  ASSERT_EQ(uploads.size(), 10u);
  // The names must run from 01.jpg to 10.jpg in order: the first ten are kept, and the upload
  // order follows the caller's list.
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(uploads[i].filename, fs::path(paths[i]).filename().string());
  }

  const auto requests = graph_requests();
  // Ten children, the parent, one status poll, publish, permalink.
  ASSERT_EQ(requests.size(), 14u);
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 11u);
  // Rebuilds the expected list of ids, joined by commas without one in front, in the order of the
  // items. That order becomes the order of the pictures, so a different one would fail the
  // comparison with the parent's query.
  std::string children;
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.query, (std::vector<std::pair<std::string, std::string>>{{"image_url", uploads[i].url},
                                                                         {"is_carousel_item", "true"}}));
    EXPECT_EQ(containers[i].kind, "carousel_item");
    children += (i == 0 ? "" : ",") + containers[i].id;
  }
  EXPECT_EQ(requests[10].query, (std::vector<std::pair<std::string, std::string>>{
                                    {"media_type", "CAROUSEL"}, {"children", children}, {"caption", "Yeni sezon"}}));
  EXPECT_EQ(containers[10].kind, "carousel");
  // Only the parent is polled and published.
  EXPECT_EQ(requests[11].path, "/" + VERSION + "/" + containers[10].id);
  EXPECT_EQ(requests[12].param("creation_id"), containers[10].id);
  for (std::size_t i = 0; i < 10; ++i) {
    // Zero polls for each item shows that waiting is done on the parent alone; polling every item
    // would add ten requests to the fourteen.
    EXPECT_EQ(containers[i].polls, 0);
  }
  EXPECT_EQ(result.media_id, graph.published_media().at(0));
  expect_token_only_in_header();
}

TEST_F(GraphTest, NoImagesIsNotAnErrorAndTouchesNothing) {
  auto p = publisher();
  const auto result = p.publish({}, "caption");
  // An empty list gives a result that is not ok instead of an exception, so callers must look at
  // the flag and cannot rely on a catch block alone.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Paylaşılacak görsel yok.");
  EXPECT_EQ(graph.log().size(), 0u);
  EXPECT_EQ(images.uploads_log().size(), 0u);
}

TEST_F(GraphTest, AContainerFinishingAtTheTwentiethPollIsPublished) {
  // Nineteen polls answer that the work is still going on and the twentieth that it is done, which
  // is the last chance before the time-out.
  graph.set_polls_before_finished(19);
  const auto result = publisher().publish({paths[0]}, "x");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(graph.containers().at(0).polls, 20);
  // A wait follows each unfinished poll, so 20 polls with success at the last one mean 19 waits of
  // 3 seconds, 57 in all.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(19, std::chrono::seconds(3)));
}

TEST_F(GraphTest, AContainerStillInProgressAfterTwentyPollsTimesOut) {
  // Far more than the publisher will ever ask for, so the limit of polls has to end the loop.
  graph.set_polls_before_finished(1000);
  try {
    publisher().publish({paths[0]}, "x");
    FAIL() << "published";
  } catch (const InstagramError& e) {
    EXPECT_STREQ(e.what(), "Instagram görseli işlemesi zaman aşımına uğradı.");
  }
  EXPECT_EQ(graph.containers().at(0).polls, 20);
  // The twentieth poll is unfinished too and is also followed by a wait, so there is one more than
  // in the case that succeeds at the last poll: 20 waits, 60 seconds.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(20, std::chrono::seconds(3)));
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, AContainerInErrorFailsWithItsStatus) {
  // The status text set here must come back at the end of the error message, as it holds the only
  // detail on why the picture was refused.
  graph.set_container_error("Error: 2207026");
  try {
    publisher().publish({paths[0], paths[1]}, "x");
    FAIL() << "published";
  } catch (const InstagramError& e) {
    EXPECT_STREQ(e.what(), "Instagram görseli işleyemedi: Error: 2207026");
  }
  // An error is final, so the first poll ends the loop without a wait.
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, AnExpiredContainerEndsTheWaitAtOnce) {
  test::LogCapture log("instagram.graph");
  // An expired container cannot recover, so this status is final like an error. The user gets a
  // fixed text with advice, and Meta's own status text goes to the log, which the last check looks
  // for.
  graph.script(Route::container_status, 200, R"({"status_code":"EXPIRED","status":"Expired: not published in time"})");
  try {
    publisher().publish({paths[0]}, "x");
    FAIL() << "published";
  } catch (const InstagramError& e) {
    EXPECT_STREQ(e.what(), "Instagram görseli işleyemedi: medya kabının süresi doldu, yeniden paylaşmayı deneyin.");
  }
  EXPECT_TRUE(pauses.empty()) << "no further polls";
  EXPECT_TRUE(graph.published_media().empty());
  EXPECT_NE(log.text().find("Expired: not published in time"), std::string::npos);
}

TEST_F(GraphTest, AFailedPermalinkLookUpStillReportsThePost) {
  test::LogCapture log("instagram.graph");
  // At this point the post is already online. An exception would tell the user that it failed and
  // invite a second post, so the result stays ok with an empty link, and the log line names the
  // media id in place of the link.
  graph.script(Route::permalink, 500, test::graph_error(1, "An unknown error has occurred."));
  const auto result = publisher().publish({paths[0]}, "x");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.permalink, "");
  EXPECT_EQ(result.media_id, graph.published_media().at(0));
  EXPECT_NE(log.text().find("Gönderi paylaşıldı: " + result.media_id), std::string::npos);
}

TEST_F(GraphTest, OtherStepsThatFailEndThePublish) {
  struct Case {
    const char* name;
    Route route;
    std::string body;
    std::string expected;
  };
  // The rows for the publish step differ on purpose: a success answer without an id leaves the
  // post unconfirmed and has its own message, while Meta's limit error is a clear refusal and
  // keeps its text.
  const std::vector<Case> cases = {
      {"container refused", Route::create_media,
       test::graph_error(36003, "The submitted image with aspect ratio ('0.5625') cannot be published."),
       "Instagram hatası (36003): The submitted image with aspect ratio ('0.5625') cannot be published."},
      {"container without id", Route::create_media, R"({"ok":true})",
       "Instagram yanıtında medya kimliği (id) yok; gönderi oluşturulamadı."},
      {"publish without id", Route::publish, R"({})", POST_NOT_CONFIRMED_MESSAGE},
      {"publish limit", Route::publish, test::graph_error(9, "Application request limit reached"),
       "Instagram hatası (9): Application request limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is derived from the body: those made by graph_error contain the word "error" and
    // go out with 400, the two plain objects with 200. A new row whose body holds that word by
    // chance would get 400 as well.
    graph.script(c.route, c.body.find("error") != std::string::npos ? 400 : 200, c.body);
    try {
      publisher().publish({paths[0]}, "x");
      ADD_FAILURE() << "published";
    } catch (const InstagramError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
  EXPECT_TRUE(graph.published_media().empty());
}

TEST_F(GraphTest, UploadErrorsPassThroughAndNothingIsCreated) {
  // The host refuses the upload itself, so the run ends at the first image. The exception is
  // caught as the uploader's own type: the publisher lets it through without wrapping it.
  images.script_catbox({.status = 412, .body = "No files given."});
  try {
    publisher().publish({paths[0], paths[1], paths[2]}, "x");
    FAIL() << "published";
  } catch (const instagram::uploader::UploadError& e) {
    EXPECT_STREQ(e.what(), "catbox görseli kabul etmedi (HTTP 412). Ayarlar'dan imgbb'yi seçip tekrar deneyin.");
  }
  EXPECT_EQ(graph.log().size(), 0u);

  // The second image fails its delivery check: the first stays on the host,
  // the third is never uploaded and Instagram sees nothing.
  images.script_delivery(1, {.status = 500, .body = "error"});
  try {
    publisher().publish({paths[0], paths[1], paths[2]}, "x");
    FAIL() << "published";
  } catch (const instagram::uploader::ImageDeliveryError& e) {
    EXPECT_STREQ(e.what(), "Görsel bağlantısı indirilemiyor (HTTP 500).");
    EXPECT_EQ(e.status(), 500);
  }
  // Two in all over both runs: the refused upload of the first run is not recorded, and the second
  // run sent its first two images.
  EXPECT_EQ(images.uploads().size(), 2u);
  EXPECT_EQ(graph.log().size(), 0u);
}

TEST_F(GraphTest, ImgbbIsUsedWithItsKeyWhenChosen) {
  test::FakeImageHost keyed{"imgbb-secret-key-42"};
  keyed.start();
  // Set before options() is called, which reads the origins; a later change would not be part of
  // the options made here.
  origins.imgbb_api = keyed.imgbb_api();
  auto o = options();
  o.image_host = "imgbb";
  o.imgbb_key = "imgbb-secret-key-42";
  GraphAPIPublisher p(graph.account_id, TOKEN, o);
  const auto result = p.publish({paths[0]}, "x");
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(keyed.uploads().size(), 1u);
  EXPECT_EQ(keyed.uploads()[0].service, "imgbb");
  EXPECT_EQ(graph_requests().at(0).param("image_url"), keyed.uploads()[0].url);
  // The key belongs to the image host alone, so no Graph request may show it in its path or query.
  for (const auto& r : graph_requests()) {
    EXPECT_EQ(r.target.find("imgbb-secret-key-42"), std::string::npos);
  }
}

TEST_F(GraphTest, SecretsInMetaTextsAreMasked) {
  // The list of secrets is shared by the whole process, not held by the publisher, so it is
  // emptied again below before any check can end the test.
  security::register_secrets({TOKEN});
  graph.script(Route::account, 400,
               test::graph_error(
                   190, "Token " + TOKEN + " is invalid, see https://graph.example/x?access_token=abcdef for details"));
  const std::string message = connect_error();
  security::clear_secrets();
  EXPECT_EQ(message.find(TOKEN), std::string::npos);
  // This value was not registered. It has to be masked because of the parameter name in front of
  // it, which covers secrets the program does not know.
  EXPECT_EQ(message.find("abcdef"), std::string::npos);
  EXPECT_EQ(
      message.rfind(
          "Instagram hatası (190): Token *** is invalid, see https://graph.example/x?access_token=*** for details", 0),
      0u)
      << message;
}

TEST_F(GraphTest, TheTokenAsSentIsMaskedWhenAnAnswerEchoesIt) {
  // Stored with the copy-and-paste damage the publisher removes; the settings
  // register the stored form only.
  const std::string sent = "EAAEcho" + std::string(60, 'q') + "ZZ";
  // Without its two quotes and the line break in the middle this is exactly the text above. The
  // registered form therefore does not occur in the echo, and a search for it alone would let the
  // token through; the cleaned form must be masked as well.
  const std::string stored = "\"EAAEcho" + std::string(30, 'q') + "\n" + std::string(30, 'q') + "ZZ\"";
  FakeGraph echoing{sent, VERSION};
  echoing.start();
  origins.graph_facebook = echoing.origin();
  // Emptied first, so that a secret left over from elsewhere cannot do the masking in place of the
  // publisher.
  security::clear_secrets();
  security::register_secrets({stored});
  GraphAPIPublisher p(echoing.account_id, stored, options());
  echoing.script(Route::account, 400, test::graph_error(190, "Invalid OAuth access token: " + sent));
  // Stays empty if connect does not throw, and then the prefix check below fails, so no separate
  // failure is needed after the call.
  std::string message;
  try {
    p.connect();
  } catch (const InstagramError& e) {
    message = e.what();
  }
  security::clear_secrets();
  EXPECT_EQ(message.rfind("Instagram hatası (190): Invalid OAuth access token: ***", 0), 0u) << message;
  // Looks for the start of the token as well, so that a mask over just a part of it would be
  // noticed.
  EXPECT_EQ(message.find("EAAEcho"), std::string::npos);
}

TEST_F(GraphTest, CloseEndsTheConnectionAndALaterCallOpensANewOne) {
  auto p = publisher();
  p.connect();
  p.close();
  // A second close finds nothing open and must do no harm, and the publisher must still be usable
  // afterwards.
  p.close();
  p.connect();
  const auto requests = graph_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Different client ports prove that the second call opened a new connection and did not go on
  // with the old one.
  EXPECT_NE(requests[0].remote_port, requests[1].remote_port);
}

}  // namespace
}  // namespace vtrv::instagram

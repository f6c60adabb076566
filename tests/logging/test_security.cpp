#include "app/logging/security.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vtrv::security {
namespace {

class RedactTest : public ::testing::Test {
protected:
  void SetUp() override { clear_secrets(); }
  void TearDown() override { clear_secrets(); }
};

struct Case {
  const char* name;
  const char* input;
  const char* expected;
};

TEST_F(RedactTest, QueryParametersAndAuthorizationValues) {
  const Case cases[] = {
      {"token followed by another parameter", "https://g.example/me?access_token=EAAabc123&fields=id",
       "https://g.example/me?access_token=***&fields=id"},
      {"name in capitals", "https://x.example/?ACCESS_TOKEN=abc", "https://x.example/?ACCESS_TOKEN=***"},
      {"every secret name", "?key=1&api_key=2&password=3&client_secret=4",
       "?key=***&api_key=***&password=***&client_secret=***"},
      {"value stops at quote and angle bracket", "<a href=\"/x?key=abc\">", "<a href=\"/x?key=***\">"},
      {"value stops at fragment", "/x?key=abc#top", "/x?key=***#top"},
      {"empty value left alone", "/x?key=&a=1", "/x?key=&a=1"},
      {"empty value before space", "/x?password= next", "/x?password= next"},
      {"longer name is not masked", "/x?monkey=1&keys=2&api_keyx=3", "/x?monkey=1&keys=2&api_keyx=3"},
      {"name without ? or & is not masked", "key=abc", "key=abc"},
      {"bearer header", "Authorization: Bearer EAAG.abc-def_1+/=", "Authorization: Bearer ***"},
      {"lower case scheme and several spaces", "authorization: bearer    tok123", "authorization: bearer    ***"},
      {"basic", "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
      {"basic in prose masks the next word", "this is basic stuff", "this is basic ***"},
      {"scheme inside a word is no scheme", "xBearer tok", "xBearer tok"},
      {"scheme needs white space", "Bearer:tok", "Bearer:tok"},
      {"no token after scheme", "Bearer  !", "Bearer  !"},
      {"session token with colons", "Authorization: Bearer IGT:2:eyJkc191c2VyX2lkIjoiMSJ9",
       "Authorization: Bearer ***"},
      {"empty", "", ""},
      // The boundary before the scheme is decided on the decoded character:
      // punctuation beyond ASCII is no letter.
      {"typographic quotes", "Yetkisiz: \u201cBearer abc123\u201d", "Yetkisiz: \u201cBearer ***\u201d"},
      {"guillemets", "(\u00abBasic dXNlcjpwYXNz\u00bb)", "(\u00abBasic ***\u00bb)"},
      {"after an ellipsis", "\u2026Bearer tok", "\u2026Bearer ***"},
      {"after a letter beyond ASCII", "\u00e7Bearer tok", "\u00e7Bearer tok"},
      {"after a Turkish capital", "KAPSAM\u0130Bearer tok", "KAPSAM\u0130Bearer tok"},
      {"after a digit", "9Bearer tok", "9Bearer tok"},
      {"no-break space after the scheme", "Bearer\u00a0abc123", "Bearer\u00a0***"},
      {"ideographic space after the scheme", "Basic\u3000abc123", "Basic\u3000***"},
      {"no-break space ends a query value", "/x?key=abc\u00a0rest", "/x?key=***\u00a0rest"},
      {"letters beyond ASCII stay in a query value", "/x?password=\u015fifre1 z", "/x?password=*** z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact(c.input), c.expected) << c.name;
  }
}

TEST_F(RedactTest, RegisteredSecretsInAllThreeForms) {
  register_secrets({"my secret/42", "abc"});
  EXPECT_EQ(redact("pw=my secret/42 end"), "pw=*** end");
  EXPECT_EQ(redact("u=my%20secret%2F42"), "u=***");
  EXPECT_EQ(redact("body=my+secret%2F42&x=1"), "body=***&x=1");
  // Three characters are below the lower bound and stay visible, also when
  // their UTF-8 form is longer than four bytes.
  EXPECT_EQ(redact("abc"), "abc");
  register_secrets({"çğü"});
  EXPECT_EQ(redact("çğü"), "çğü");
}

// Outside answers echo a secret in their own encodings: lower-case percent
// escapes, and JSON strings with escaped slashes, quotes or \uXXXX.
TEST_F(RedactTest, SecretsAreMaskedInTheFormsOutsideAnswersGiveThem) {
  register_secrets({"ab/cd \"şifre\" \\x"});
  const char* echoes[] = {
      "ab/cd \"şifre\" \\x",
      "ab%2Fcd%20%22%C5%9Fifre%22%20%5Cx",
      "ab%2fcd%20%22%c5%9fifre%22%20%5cx",
      "ab%2fcd+%22%c5%9fifre%22+%5cx",
      "ab/cd \\\"şifre\\\" \\\\x",
      "ab\\/cd \\\"şifre\\\" \\\\x",
      "ab\\/cd \\\"\\u015fifre\\\" \\\\x",
      "ab/cd \\\"\\u015Fifre\\\" \\\\x",
  };
  for (const char* echo : echoes) {
    EXPECT_EQ(redact(std::string("{\"error\":\"") + echo + "\"}"), "{\"error\":\"***\"}") << echo;
  }
  register_secrets({"emoji-\U0001F600-key"});
  EXPECT_EQ(redact("x emoji-\\ud83d\\ude00-key y"), "x *** y");
}

TEST_F(RedactTest, SessionSecretsSurviveTheRebuildOfSettingsSecrets) {
  register_session_secrets({"sessionid=998877665544"});
  register_secrets({"settings-secret"});
  clear_secrets();
  EXPECT_EQ(redact("settings-secret sessionid=998877665544"), "settings-secret ***");
}

TEST_F(RedactTest, LongestSecretIsMaskedWhole) {
  register_secrets({"token", "token-with-suffix"});
  EXPECT_EQ(redact("x token-with-suffix y"), "x *** y");
}

TEST_F(RedactTest, ReRegisteringDropsOldValues) {
  register_secrets({"old-secret"});
  clear_secrets();
  register_secrets({"new-secret"});
  EXPECT_EQ(redact("old-secret new-secret"), "old-secret ***");
}

TEST_F(RedactTest, IsIdempotentAndTakesAnyBytes) {
  register_secrets({"s3cr3t-value"});
  const std::string once = redact("s3cr3t-value ?key=abc Bearer zzz \xff\xfe\x00 tail");
  EXPECT_EQ(redact(once), once);
  const std::string big(2'000'000, 'a');
  EXPECT_EQ(redact(big).size(), big.size());
}

TEST_F(RedactTest, PercentEncodingMatchesFormAndUrlRules) {
  EXPECT_EQ(percent_encode("a b/ç~", false), "a%20b%2F%C3%A7~");
  EXPECT_EQ(percent_encode("a b+", true), "a+b%2B");
}

TEST_F(RedactTest, ConcurrentRegistrationAndRedaction) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        register_secrets({"secret-" + std::to_string(t) + "-" + std::to_string(i)});
        EXPECT_EQ(redact("secret-" + std::to_string(t) + "-" + std::to_string(i)), "***");
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
}

}  // namespace
}  // namespace vtrv::security

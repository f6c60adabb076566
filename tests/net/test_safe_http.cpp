#include "app/net/safe_http.hpp"

#include "tests/support/fake_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vtrv::safe_http {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Helpers

// A name lookup from a table; every call is recorded. Names missing from the
// table fail to resolve.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> table;
  std::vector<std::string> calls;

  Resolver fn() {
    return [this](const std::string& host, int port) -> std::optional<std::vector<IpAddress>> {
      EXPECT_EQ(port, 443);
      calls.push_back(host);
      const auto it = table.find(host);
      if (it == table.end()) {
        return std::nullopt;
      }
      std::vector<IpAddress> out;
      for (const auto& a : it->second) {
        out.push_back(*IpAddress::parse(a));
      }
      return out;
    };
  }
};

FakeResolver public_names() {
  FakeResolver r;
  r.table = {{"shop.example", {"93.184.216.34"}},
             {"cdn.example", {"93.184.216.35", "2606:2800:220:1:248:1893:25c8:1946"}},
             {"www.trendyol.com", {"104.18.20.1"}},
             {"trendyol.com", {"104.18.20.2"}},
             {"m.trendyol.com", {"104.18.20.3"}},
             {"ty.gl", {"104.18.30.1"}},
             {"evil.example", {"93.184.216.40"}},
             {"nottrendyol.com", {"93.184.216.41"}},
             {"trendyol.com.evil.example", {"93.184.216.42"}},
             {"mixed.example", {"93.184.216.36", "10.0.0.5"}},
             {"mixed6.example", {"2606:4700::1111", "fd00::1"}},
             {"intranet.example", {"192.168.1.20"}},
             {"cgnat.example", {"100.64.1.1"}},
             {"empty.example", {}}};
  return r;
}

// A scripted response for an injected GET function.
struct Scripted {
  int status = 200;
  std::vector<http::Header> headers;
  std::string body;
};

struct FakeGet {
  std::map<std::string, Scripted> routes;
  std::vector<std::string> urls;
  std::vector<GetOptions> options;
  int reads = 0;
  int closes = 0;

  class FakeResponse final : public Response {
  public:
    FakeResponse(Scripted s, FakeGet& owner) : s_(std::move(s)), owner_(owner) {}
    ~FakeResponse() override { close(); }
    FakeResponse(const FakeResponse&) = delete;
    FakeResponse& operator=(const FakeResponse&) = delete;
    int status() const override { return s_.status; }
    std::optional<std::string> header(std::string_view name) const override {
      for (const auto& h : s_.headers) {
        if (h.name == name) {
          return h.value;
        }
      }
      return std::nullopt;
    }
    std::string read(std::size_t size) override {
      ++owner_.reads;
      std::string chunk = s_.body.substr(std::min(pos_, s_.body.size()), size);
      pos_ += chunk.size();
      return chunk;
    }
    void close() override {
      if (!closed_) {
        closed_ = true;
        ++owner_.closes;
      }
    }

  private:
    Scripted s_;
    FakeGet& owner_;
    std::size_t pos_ = 0;
    bool closed_ = false;
  };

  GetFunction fn() {
    return [this](const std::string& url, const GetOptions& o) -> std::unique_ptr<Response> {
      urls.push_back(url);
      options.push_back(o);
      const auto it = routes.find(url);
      if (it == routes.end()) {
        ADD_FAILURE() << "unexpected request to " << url;
        return std::make_unique<FakeResponse>(Scripted{599, {}, {}}, *this);
      }
      return std::make_unique<FakeResponse>(it->second, *this);
    };
  }
};

Scripted redirect(const std::string& location) { return {302, {{"Location", location}}, "moved"}; }

template <typename Error, typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong kind: ") + error_kind(e) + ": " + e.what();
  }
  return "no error";
}

// ---------------------------------------------------------------------------
// Address classification

TEST(IsGlobal, FollowsTheSpecialPurposeRegistries) {
  const std::pair<const char*, bool> cases[] = {
      // Public unicast.
      {"93.184.216.34", true}, {"8.8.8.8", true}, {"1.1.1.1", true}, {"100.63.255.255", true},
      {"100.128.0.0", true}, {"172.15.255.255", true}, {"172.32.0.0", true}, {"192.0.0.9", true},
      {"192.0.0.10", true}, {"192.31.196.1", true}, {"192.52.193.1", true}, {"198.17.255.255", true},
      {"198.20.0.0", true}, {"223.255.255.255", true},
      // IPv4 blocks that are not globally reachable.
      {"0.0.0.0", false}, {"0.1.2.3", false}, {"10.1.2.3", false}, {"100.64.0.1", false},
      {"100.127.255.255", false}, {"127.0.0.1", false}, {"127.255.255.254", false}, {"169.254.169.254", false},
      {"172.16.0.1", false}, {"172.31.255.255", false}, {"192.0.0.1", false}, {"192.0.0.8", false},
      {"192.0.0.170", false}, {"192.0.2.1", false}, {"192.88.99.1", false}, {"192.168.1.1", false},
      {"198.18.0.1", false}, {"198.19.255.255", false}, {"198.51.100.1", false}, {"203.0.113.1", false},
      {"224.0.0.1", false}, {"239.255.255.250", false}, {"240.0.0.1", false}, {"255.255.255.255", false},
      // Public IPv6.
      {"2606:4700::1111", true}, {"2001:4860:4860::8888", true}, {"2a00:1450:4001::200e", true},
      {"2001:1::1", true}, {"2001:1::3", true}, {"2001:3::1", true}, {"2001:4:112::1", true},
      {"2001:20::1", true}, {"2001:30::1", true},
      // Translated forms are judged by the IPv4 address they carry.
      {"64:ff9b::808:808", true}, {"64:ff9b::7f00:1", false}, {"64:ff9b::a00:1", false},
      {"2002:808:808::1", true}, {"2002:7f00:1::1", false}, {"2002:c0a8:101::1", false},
      // IPv6 blocks that are not globally reachable.
      {"::", false}, {"::1", false}, {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", false},
      {"::7f00:1", false}, {"64:ff9b:1::1", false}, {"100::1", false}, {"100:0:0:1::1", false},
      {"2001::1", false}, {"2001:2::1", false}, {"2001:10::1", false}, {"2001:1::4", false},
      {"2001:db8::1", false}, {"3fff::1", false}, {"5f00::1", false}, {"fc00::1", false},
      {"fd12:3456::1", false}, {"fe80::1", false}, {"febf::1", false}, {"fec0::1", false},
      {"ff02::1", false}, {"4000::1", false},
  };
  for (const auto& [text, expected] : cases) {
    const auto ip = IpAddress::parse(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_EQ(is_global(*ip), expected) << text;
  }
}

TEST(IsGlobal, ParsesOnlyNumericAddresses) {
  EXPECT_FALSE(IpAddress::parse("example.com").has_value());
  EXPECT_FALSE(IpAddress::parse("2130706433").has_value());
  EXPECT_FALSE(IpAddress::parse("[::1]").has_value());
  EXPECT_EQ(IpAddress::parse("::ffff:7f00:1")->to_string(), "::ffff:127.0.0.1");
  EXPECT_EQ(IpAddress::parse("10.0.0.1"), IpAddress::v4(10, 0, 0, 1));
}

// ---------------------------------------------------------------------------
// validate_url

TEST(ValidateUrl, RefusesMalformedAndNonHttpsAddressesBeforeAnyLookup) {
  const char* refused[] = {
      "http://shop.example/",           "ftp://shop.example/",     "file:///etc/passwd",
      "https://user:pw@shop.example/",  "https://user@shop.example/", "https://:pw@shop.example/",
      "https://@shop.example/",         "https://shop.example:8443/", "https://shop.example:80/",
      "https://shop.example:99999/",    "https://shop.example:x/", "https://",
      "https:///",                      "not a link",              "",
      "javascript:alert(1)",            "//shop.example/a",        "https://sh op.example/",
      "https://[fe80::1%25eth0]/",      "https://./",
  };
  for (const char* url : refused) {
    FakeResolver r = public_names();
    EXPECT_EQ(message_of<ValueError>([&] { validate_url(url, {.resolve = r.fn()}); }), MSG_INVALID_URL) << url;
    EXPECT_TRUE(r.calls.empty()) << url;
  }
}

TEST(ValidateUrl, AcceptsPublicHostsOnTheDefaultPort) {
  FakeResolver r = public_names();
  for (const char* url : {"https://shop.example/a.jpg", "https://shop.example:443/a.jpg", "HTTPS://SHOP.Example/x",
                          "https://shop.example./x", "https://shop.example../x", "https://cdn.example/?q=1#f",
                          "https://93.184.216.34/", "https://[2606:4700::1111]/"}) {
    EXPECT_NO_THROW(validate_url(url, {.resolve = r.fn()})) << url;
  }
  // Lower case, trailing dots removed, literals never looked up.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"shop.example", "shop.example", "shop.example", "shop.example",
                                               "shop.example", "cdn.example"}));
}

TEST(ValidateUrl, RefusesPrivateAddressesWrittenInTheLink) {
  const char* refused[] = {
      "https://127.0.0.1/",        "https://2130706433/",       "https://0177.0.0.1/",
      "https://0x7f.0.0.1/",       "https://127.1/",            "https://017700000001/",
      "https://10.0.0.1/",         "https://172.16.5.4/",       "https://192.168.1.1/",
      "https://169.254.169.254/",  "https://100.64.0.1/",       "https://0.0.0.0/",
      "https://[::1]/",            "https://[::]/",             "https://[::ffff:127.0.0.1]/",
      "https://[::ffff:7f00:1]/",  "https://[::ffff:8.8.8.8]/", "https://[fe80::1]/",
      "https://[fc00::1]/",        "https://[fd00::abcd]/",     "https://[64:ff9b::a00:1]/",
  };
  for (const char* url : refused) {
    FakeResolver r = public_names();
    EXPECT_EQ(message_of<ValueError>([&] { validate_url(url, {.resolve = r.fn()}); }), MSG_PRIVATE_ADDRESS) << url;
    EXPECT_TRUE(r.calls.empty()) << url;
  }
}

TEST(ValidateUrl, RefusesHostsThatResolveToAnyPrivateAddress) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"https://mixed.example/", MSG_PRIVATE_ADDRESS},   // one public, one private
      {"https://mixed6.example/", MSG_PRIVATE_ADDRESS},
      {"https://intranet.example/", MSG_PRIVATE_ADDRESS},
      {"https://cgnat.example/", MSG_PRIVATE_ADDRESS},
      {"https://empty.example/", MSG_PRIVATE_ADDRESS},   // no address at all
      {"https://unknown.example/", MSG_UNRESOLVED},
  };
  for (const auto& [url, message] : cases) {
    FakeResolver r = public_names();
    EXPECT_EQ(message_of<ValueError>([&] { validate_url(url, {.resolve = r.fn()}); }), message) << url;
  }
}

TEST(ValidateUrl, ATrailingDotHidesNoNumericAddress) {
  // A resolver that gives a public address for every name, as a wildcard DNS
  // name can: only reading the host as an address refuses these.
  std::vector<std::string> asked;
  const Resolver anything_public = [&](const std::string& host, int) -> std::optional<std::vector<IpAddress>> {
    asked.push_back(host);
    return std::vector<IpAddress>{IpAddress::v4(93, 184, 216, 34)};
  };
  for (const char* url : {"https://0177.0.0.1./", "https://0177.0.0.1../x", "https://127.1./", "https://0x7f.0.0.1./",
                          "https://2130706433./", "https://127.0.0.1./", "https://0300.0250.0.1./",
                          "https://0xa000001./"}) {
    EXPECT_EQ(message_of<ValueError>([&] { validate_url(url, {.resolve = anything_public}); }), MSG_PRIVATE_ADDRESS)
        << url;
    EXPECT_EQ(detail::parse_url(url).host.find_first_not_of("0123456789."), std::string::npos) << url;
  }
  EXPECT_TRUE(asked.empty()) << asked.front();
  // A name with a trailing dot stays a name.
  EXPECT_NO_THROW(validate_url("https://shop.example./", {.resolve = anything_public}));
  EXPECT_EQ(detail::parse_url("https://Shop.Example./a").host, "shop.example");
}

TEST(ValidateUrl, TheSystemResolverSeesLocalhost) {
  EXPECT_EQ(message_of<ValueError>([] { validate_url("https://localhost/"); }), MSG_PRIVATE_ADDRESS);
  EXPECT_EQ(message_of<ValueError>([] { validate_url("https://LOCALHOST./x"); }), MSG_PRIVATE_ADDRESS);
}

TEST(ValidateUrl, MarketplaceOnlyModeChecksTheDomainBeforeAnyLookup) {
  const char* accepted[] = {"https://www.trendyol.com/linora/gomlek-p-845120337", "https://trendyol.com/",
                            "https://trendyol.com./", "https://WWW.Trendyol.COM/x", "https://m.trendyol.com/x"};
  for (const char* url : accepted) {
    FakeResolver r = public_names();
    EXPECT_NO_THROW(validate_url(url, {.trendyol = true, .resolve = r.fn()})) << url;
  }
  const char* refused[] = {"https://nottrendyol.com/", "https://trendyol.com.evil.example/",
                           "https://evil.example/www.trendyol.com", "https://ty.gl/abc",
                           "https://93.184.216.34/", "https://trendyol.co/"};
  for (const char* url : refused) {
    FakeResolver r = public_names();
    EXPECT_EQ(message_of<ValueError>([&] { validate_url(url, {.trendyol = true, .resolve = r.fn()}); }),
              MSG_NOT_MARKETPLACE)
        << url;
    EXPECT_TRUE(r.calls.empty()) << url;
  }
  // The scheme rule comes first.
  EXPECT_EQ(message_of<ValueError>([] { validate_url("http://www.trendyol.com/", {.trendyol = true}); }),
            MSG_INVALID_URL);
}

TEST(ValidateUrl, ShortLinkHostsOnlyWhenAllowed) {
  FakeResolver r = public_names();
  EXPECT_NO_THROW(validate_url("https://ty.gl/a1b2c3", {.trendyol = true, .allow_short_link = true, .resolve = r.fn()}));
  EXPECT_EQ(message_of<ValueError>([&] {
              validate_url("https://x.ty.gl/a", {.trendyol = true, .allow_short_link = true, .resolve = r.fn()});
            }),
            MSG_NOT_MARKETPLACE);
  // The marketplace domain comes from the injected origins.
  ServiceOrigins origins;
  origins.web_domain = "shop.example";
  EXPECT_NO_THROW(validate_url("https://shop.example/", {.trendyol = true, .origins = &origins, .resolve = r.fn()}));
  EXPECT_EQ(message_of<ValueError>([&] {
              validate_url("https://www.trendyol.com/", {.trendyol = true, .origins = &origins, .resolve = r.fn()});
            }),
            MSG_NOT_MARKETPLACE);
}

// ---------------------------------------------------------------------------
// download with an injected GET function

class DownloadTest : public ::testing::Test {
protected:
  FakeResolver resolver = public_names();
  FakeGet fake;

  std::string run(const std::string& url, std::size_t max_bytes = 1000, bool trendyol = false) {
    return download(url, {.get = fake.fn(),
                          .max_bytes = max_bytes,
                          .timeout = 7s,
                          .headers = {{"User-Agent", "Vitrova-Test"}},
                          .trendyol = trendyol,
                          .resolve = resolver.fn()});
  }
  void expect_all_closed() const { EXPECT_EQ(fake.closes, static_cast<int>(fake.urls.size())); }
};

TEST_F(DownloadTest, FollowsFiveRedirectsWithTheSameHeadersAndTimeout) {
  fake.routes["https://shop.example/0"] = redirect("https://shop.example/1");
  fake.routes["https://shop.example/1"] = {301, {{"Location", "/2"}}, ""};
  fake.routes["https://shop.example/2"] = {303, {{"Location", "//cdn.example/3"}}, ""};
  fake.routes["https://cdn.example/3"] = {307, {{"Location", "4?x=1"}}, ""};
  fake.routes["https://cdn.example/4?x=1"] = {308, {{"Location", "https://shop.example/5"}}, ""};
  fake.routes["https://shop.example/5"] = {200, {}, "image-bytes"};
  EXPECT_EQ(run("https://shop.example/0"), "image-bytes");
  ASSERT_EQ(fake.urls.size(), 6u);
  for (const auto& o : fake.options) {
    EXPECT_EQ(o.timeout, 7s);
    ASSERT_EQ(o.headers.size(), 1u);
    EXPECT_EQ(o.headers[0].value, "Vitrova-Test");
    EXPECT_EQ(o.max_bytes, 1000u);
  }
  expect_all_closed();
}

TEST_F(DownloadTest, SixRedirectsInARowFailAfterTheSixthResponse) {
  for (int i = 0; i < 7; ++i) {
    fake.routes[std::string("https://shop.example/").append(std::to_string(i))] =
        redirect(std::string("/").append(std::to_string(i + 1)));
  }
  EXPECT_EQ(message_of<ValueError>([&] { run("https://shop.example/0"); }), MSG_TOO_MANY_REDIRECTS);
  EXPECT_EQ(fake.urls.size(), 6u);
  expect_all_closed();
}

TEST_F(DownloadTest, RedirectWithoutUsableLocationFails) {
  fake.routes["https://shop.example/none"] = {302, {}, ""};
  fake.routes["https://shop.example/empty"] = {301, {{"Location", "  "}}, ""};
  fake.routes["https://shop.example/js"] = redirect("javascript:alert(1)");
  for (const char* url : {"https://shop.example/none", "https://shop.example/empty", "https://shop.example/js"}) {
    EXPECT_EQ(message_of<ValueError>([&] { run(url); }), MSG_BAD_REDIRECT) << url;
  }
  expect_all_closed();
}

TEST_F(DownloadTest, EveryHopIsCheckedBeforeItIsRequested) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"http://shop.example/plain", MSG_INVALID_URL},
      {"file:///etc/passwd", MSG_INVALID_URL},
      {"https://shop.example:8443/x", MSG_INVALID_URL},
      {"https://user:pw@shop.example/x", MSG_INVALID_URL},
      {"https://127.0.0.1/admin", MSG_PRIVATE_ADDRESS},
      {"https://2130706433/", MSG_PRIVATE_ADDRESS},
      {"https://[::ffff:10.0.0.1]/", MSG_PRIVATE_ADDRESS},
      {"https://intranet.example/", MSG_PRIVATE_ADDRESS},
      {"https://mixed.example/", MSG_PRIVATE_ADDRESS},
      {"https://unknown.example/", MSG_UNRESOLVED},
  };
  for (const auto& [target, message] : cases) {
    fake.urls.clear();
    fake.closes = 0;
    fake.routes["https://shop.example/start"] = redirect(target);
    EXPECT_EQ(message_of<ValueError>([&] { run("https://shop.example/start"); }), message) << target;
    EXPECT_EQ(fake.urls.size(), 1u) << target;  // the refused hop was never requested
    expect_all_closed();
  }
}

TEST_F(DownloadTest, ALinkToAnotherDomainFailsBeforeAnyTraffic) {
  EXPECT_EQ(message_of<ValueError>([&] { run("https://evil.example/p", 1000, true); }), MSG_NOT_MARKETPLACE);
  EXPECT_TRUE(fake.urls.empty());
  EXPECT_TRUE(resolver.calls.empty());
}

TEST_F(DownloadTest, MarketplaceRedirectAwayFromTheDomainIsRefusedAtThatHop) {
  fake.routes["https://www.trendyol.com/p"] = redirect("https://evil.example/p");
  EXPECT_EQ(message_of<ValueError>([&] { run("https://www.trendyol.com/p", 1000, true); }), MSG_NOT_MARKETPLACE);
  EXPECT_EQ(fake.urls.size(), 1u);
  fake.routes["https://www.trendyol.com/q"] = redirect("https://m.trendyol.com/q");
  fake.routes["https://m.trendyol.com/q"] = {200, {}, "<html>page</html>"};
  EXPECT_EQ(run("https://www.trendyol.com/q", 1000, true), "<html>page</html>");
}

TEST_F(DownloadTest, TellsTheAddressTheBodyCameFrom) {
  fake.routes["https://ty.gl/ok"] = {301, {{"Location", "https://www.trendyol.com/linora/g-p-1?boutiqueId=61"}}, ""};
  fake.routes["https://www.trendyol.com/linora/g-p-1?boutiqueId=61"] = {200, {}, "product page"};
  const DownloadOptions options{
      .get = fake.fn(), .max_bytes = 1000, .timeout = 7s, .trendyol = true, .resolve = resolver.fn()};
  const Downloaded got = download_with_address("https://ty.gl/ok", options);
  EXPECT_EQ(got.body, "product page");
  EXPECT_EQ(got.url, "https://www.trendyol.com/linora/g-p-1?boutiqueId=61");
  EXPECT_EQ(download_with_address("https://www.trendyol.com/linora/g-p-1?boutiqueId=61", options).url,
            "https://www.trendyol.com/linora/g-p-1?boutiqueId=61");
}

TEST_F(DownloadTest, ShortLinksMustLandOnTheMarketplace) {
  fake.routes["https://ty.gl/ok"] = {301, {{"Location", "https://www.trendyol.com/linora/g-p-1"}}, ""};
  fake.routes["https://www.trendyol.com/linora/g-p-1"] = {200, {}, "product page"};
  EXPECT_EQ(run("https://ty.gl/ok", 1000, true), "product page");

  fake.routes["https://ty.gl/away"] = redirect("https://evil.example/");
  fake.routes["https://ty.gl/again"] = redirect("https://ty.gl/ok");
  fake.routes["https://ty.gl/page"] = {200, {}, "not a product page"};
  for (const char* url : {"https://ty.gl/away", "https://ty.gl/again", "https://ty.gl/page"}) {
    EXPECT_EQ(message_of<ValueError>([&] { run(url, 1000, true); }), MSG_NOT_MARKETPLACE) << url;
  }
  fake.routes["https://ty.gl/gone"] = {404, {}, "yok"};
  try {
    run("https://ty.gl/gone", 1000, true);
    ADD_FAILURE() << "no error";
  } catch (const HTTPStatusError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  // Outside marketplace-only mode a short link is an ordinary host.
  EXPECT_EQ(run("https://ty.gl/page"), "not a product page");
  expect_all_closed();
}

TEST_F(DownloadTest, SizeLimitBeforeAndWhileStreaming) {
  const std::size_t limit = 200'000;  // more than three chunks
  fake.routes["https://shop.example/declared"] = {200, {{"Content-Length", std::to_string(limit + 1)}}, "x"};
  EXPECT_EQ(message_of<ValueError>([&] { run("https://shop.example/declared", limit); }), MSG_TOO_LARGE);
  EXPECT_EQ(fake.reads, 0);  // refused before the body was read

  fake.routes["https://shop.example/grows"] = {200, {}, std::string(limit + 1, 'a')};
  EXPECT_EQ(message_of<ValueError>([&] { run("https://shop.example/grows", limit); }), MSG_TOO_LARGE);

  fake.routes["https://shop.example/exact"] = {200, {{"Content-Length", std::to_string(limit)}},
                                               std::string(limit, 'b')};
  EXPECT_EQ(run("https://shop.example/exact", limit).size(), limit);

  // A length that is not a plain number is ignored; streaming still bounds it.
  fake.routes["https://shop.example/odd"] = {200, {{"Content-Length", "-5"}}, "abc"};
  EXPECT_EQ(run("https://shop.example/odd", limit), "abc");
  fake.routes["https://shop.example/huge"] = {200, {{"Content-Length", "99999999999999999999999"}}, "abc"};
  EXPECT_EQ(message_of<ValueError>([&] { run("https://shop.example/huge", limit); }), MSG_TOO_LARGE);
  expect_all_closed();
}

TEST_F(DownloadTest, ErrorStatusesFailWithoutReadingTheBody) {
  fake.routes["https://shop.example/missing"] = {404, {}, "not found page"};
  try {
    run("https://shop.example/missing");
    ADD_FAILURE() << "no error";
  } catch (const HTTPStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos);
  }
  EXPECT_EQ(fake.reads, 0);
  fake.routes["https://shop.example/down"] = {503, {}, ""};
  try {
    run("https://shop.example/down");
    ADD_FAILURE() << "no error";
  } catch (const HTTPStatusError& e) {
    EXPECT_EQ(e.status(), 503);
  }
  fake.routes["https://shop.example/empty"] = {204, {}, ""};
  fake.routes["https://shop.example/same"] = {304, {}, "cached"};
  EXPECT_EQ(run("https://shop.example/empty"), "");
  EXPECT_EQ(run("https://shop.example/same"), "cached");
  expect_all_closed();
}

TEST(Download, RequiresALimitAndATimeout) {
  EXPECT_THROW(download("https://shop.example/", {.max_bytes = 0, .timeout = 1s}), std::invalid_argument);
  EXPECT_THROW(download("https://shop.example/", {.max_bytes = 10}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The guarded libcurl GET

TEST(PublicGet, RefusesPrivatePeersAtConnectTime) {
  // Loopback only: should the guard ever regress, nothing leaves this machine.
  const std::string hosts[] = {"https://localhost/", "https://127.0.0.1/", "https://[::1]/",
                               "https://127.1.2.3/", "https://[::ffff:127.0.0.1]/"};
  for (const auto& url : hosts) {
    try {
      public_get(url, {.timeout = 2s});
      ADD_FAILURE() << url;
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), http::Failure::connect) << url;
      EXPECT_EQ(std::string(e.what()), MSG_PRIVATE_ADDRESS) << url;
    }
  }
  EXPECT_EQ(message_of<ValueError>([] { public_get("http://shop.example/", {.timeout = 2s}); }), MSG_INVALID_URL);
}

TEST(PublicGet, ANameThatChangesBetweenCheckAndConnectIsRefused) {
  // The check sees a public address, the connection's own lookup a private one.
  int lookups = 0;
  const Resolver rebinding = [&](const std::string&, int) -> std::optional<std::vector<IpAddress>> {
    ++lookups;
    return std::vector<IpAddress>{lookups == 1 ? IpAddress::v4(93, 184, 216, 34) : IpAddress::v4(127, 0, 0, 1)};
  };
  try {
    download("https://rebind.example/a.jpg", {.max_bytes = 1000, .timeout = 2s, .resolve = rebinding});
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_PRIVATE_ADDRESS);
  }
  EXPECT_EQ(lookups, 2);
}

TEST(PublicGet, TheSocketHookRefusesADialledAddressThatWasNotVetted) {
  // The vetting lookup answers with a public address while libcurl is handed
  // another answer: the socket-open hook sees the address really dialled.
  const Resolver vetted = [](const std::string&, int) -> std::optional<std::vector<IpAddress>> {
    return std::vector<IpAddress>{IpAddress::v4(93, 184, 216, 34)};
  };
  // Only addresses of this machine: should the hook ever regress, the test
  // must not send traffic anywhere else.
  const std::vector<std::vector<IpAddress>> dialled = {
      {IpAddress::v4(127, 0, 0, 1)},
      {*IpAddress::parse("::1")},
      {IpAddress::v4(127, 0, 0, 2), IpAddress::v4(127, 0, 0, 1)},
  };
  for (const auto& dial : dialled) {
    try {
      detail::guarded_get("https://rebind.example/", {.timeout = 2s, .resolve = vetted}, dial);
      ADD_FAILURE() << dial[0].to_string();
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), http::Failure::connect);
      EXPECT_EQ(std::string(e.what()), MSG_PRIVATE_ADDRESS) << dial[0].to_string() << " " << e.detail();
    }
  }
}

TEST(PublicGet, EveryEdgeCaseOfTheDownloadIsRefusedOverTheRealClient) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"http://example.com/a.jpg", MSG_INVALID_URL},
      {"https://user:secret@example.com/", MSG_INVALID_URL},
      {"https://example.com:8443/", MSG_INVALID_URL},
      {"file:///etc/passwd", MSG_INVALID_URL},
      {"https://example.com:70000/", MSG_INVALID_URL},
      {"https://localhost/", MSG_PRIVATE_ADDRESS},
      {"https://localhost./", MSG_PRIVATE_ADDRESS},
      {"https://127.0.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://2130706433/", MSG_PRIVATE_ADDRESS},
      {"https://0177.0.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://10.0.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://172.16.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://192.168.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://169.254.169.254/latest/meta-data/", MSG_PRIVATE_ADDRESS},
      {"https://100.64.0.1/", MSG_PRIVATE_ADDRESS},
      {"https://[::1]/", MSG_PRIVATE_ADDRESS},
      {"https://[fe80::1]/", MSG_PRIVATE_ADDRESS},
      {"https://[fc00::1]/", MSG_PRIVATE_ADDRESS},
      {"https://[::ffff:127.0.0.1]/", MSG_PRIVATE_ADDRESS},
  };
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { download(url, {.max_bytes = 1000, .timeout = 2s}); }), message) << url;
  }
  EXPECT_EQ(message_of<ValueError>(
                [] { download("https://example.com/p", {.max_bytes = 1000, .timeout = 2s, .trendyol = true}); }),
            MSG_NOT_MARKETPLACE);
}

// ---------------------------------------------------------------------------
// The streaming libcurl response against a loopback server. Links name a
// public host; the GET function sends them to the fake server.

class StreamingTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake.server().Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(test::read_text(std::string(VITROVA_TEST_DATA) + "/safe_http/zeros_4mib.gz"),
                      "application/octet-stream");
    });
    fake.server().Get("/stream", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoul(req.get_param_value("n"));
      res.set_chunked_content_provider("application/octet-stream", [total, sent = std::size_t{0}](
                                                                       std::size_t, httplib::DataSink& sink) mutable {
        if (sent >= total) {
          sink.done();
          return true;
        }
        const std::size_t n = std::min<std::size_t>(10'000, total - sent);
        const std::string piece(n, 'z');
        sent += n;
        return sink.write(piece.data(), piece.size());
      });
    });
    fake.server().Get("/hop", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        agents.push_back(req.get_header_value("User-Agent"));
        cookies.push_back(req.get_header_value("Cookie"));
        ports.insert(req.remote_port);
      }
      const int left = std::stoi(req.get_param_value("left"));
      if (left > 0) {
        res.status = 302;
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_header("Location", "/hop?left=" + std::to_string(left - 1));
        return;
      }
      res.set_content("{\"ok\":true,\"text\":\"" + std::string(5000, 'j') + "\"}", "application/json");
    });
    fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
    });
    fake.start();
  }

  // Sends "https://shop.example/<path>" to the fake server.
  GetFunction to_fake() {
    return [this](const std::string& url, const GetOptions& o) {
      const std::string prefix = "https://shop.example";
      EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
      return detail::loopback_get(fake.origin() + url.substr(prefix.size()), o);
    };
  }
  std::string fetch(const std::string& path, std::size_t max_bytes, std::chrono::milliseconds timeout = 5s) {
    return download("https://shop.example" + path, {.get = to_fake(),
                                                     .max_bytes = max_bytes,
                                                     .timeout = timeout,
                                                     .headers = {{"User-Agent", "Vitrova-Test/1.0"}},
                                                     .resolve = resolver.fn()});
  }

  FakeResolver resolver = public_names();
  test::FakeServer fake;
  std::mutex mutex;
  std::vector<std::string> agents;
  std::vector<std::string> cookies;
  std::set<int> ports;
};

TEST_F(StreamingTest, TheLimitAppliesToDecodedBytes) {
  // 4 KiB on the wire, 4 MiB once decoded.
  EXPECT_EQ(message_of<ValueError>([&] { fetch("/bomb", 1024 * 1024); }), MSG_TOO_LARGE);
  const std::string body = fetch("/bomb", 4 * 1024 * 1024);
  EXPECT_EQ(body.size(), 4u * 1024 * 1024);
  EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos);
}

TEST_F(StreamingTest, BodiesWithoutLengthAreBoundedWhileStreaming) {
  EXPECT_EQ(fetch("/stream?n=300000", 300'000).size(), 300'000u);
  EXPECT_EQ(message_of<ValueError>([&] { fetch("/stream?n=300001", 300'000); }), MSG_TOO_LARGE);
  EXPECT_EQ(message_of<ValueError>([&] { fetch("/stream?n=50000000", 300'000); }), MSG_TOO_LARGE);
}

TEST_F(StreamingTest, RedirectsAreFollowedHereWithoutSharingCookiesOrConnections) {
  const std::string body = fetch("/hop?left=3", 100'000);
  EXPECT_NE(body.find("\"ok\":true"), std::string::npos);
  std::lock_guard lock(mutex);
  EXPECT_EQ(agents, std::vector<std::string>(4, "Vitrova-Test/1.0"));
  EXPECT_EQ(cookies, std::vector<std::string>(4, ""));
  EXPECT_EQ(ports.size(), 4u);  // a fresh connection for every hop
}

TEST_F(StreamingTest, StatusTimeoutAndConnectionFailures) {
  try {
    fetch("/missing", 1000);
    ADD_FAILURE() << "no error";
  } catch (const HTTPStatusError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  try {
    fetch("/slow", 1000, 200ms);
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), http::Failure::timeout);
  }
  const int port = fake.port();
  fake.stop();
  try {
    detail::loopback_get("http://127.0.0.1:" + std::to_string(port) + "/", {.timeout = 2s});
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), http::Failure::connect);
    EXPECT_EQ(std::string(e.what()), MSG_CONNECT_FAILED);
  }
}

TEST_F(StreamingTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  test::FakeServer proxy;
  std::atomic<int> proxied{0};
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("from the proxy", "text/plain");
  });
  proxy.start();
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, proxy.origin().c_str(), 1);
  }
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  std::string body;
  EXPECT_NO_THROW(body = fetch("/hop?left=0", 100'000));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  EXPECT_NE(body.find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(proxied.load(), 0);
}

TEST_F(StreamingTest, WorksFromSeveralThreadsAtOnce) {
  const Resolver stateless = [](const std::string&, int) -> std::optional<std::vector<IpAddress>> {
    return std::vector<IpAddress>{IpAddress::v4(93, 184, 216, 34)};
  };
  const GetFunction get = to_fake();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        const std::string body = download("https://shop.example/stream?n=120000",
                                          {.get = get, .max_bytes = 200'000, .timeout = 5s, .resolve = stateless});
        if (body.size() == 120'000u) {
          ++ok;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 12);
}

TEST(LoopbackGet, DialsNothingButLoopback) {
  try {
    // 0.0.0.0 is not loopback but, if dialled, never leaves this machine.
    detail::loopback_get("http://0.0.0.0/", {.timeout = 2s});
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_PRIVATE_ADDRESS);
  }
}

}  // namespace
}  // namespace vtrv::safe_http

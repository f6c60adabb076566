#include "app/net/http_client.hpp"

#include "tests/support/dropping_proxy.hpp"
#include "tests/support/fake_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vtrv::http {
namespace {

TEST(HttpClient, SendsHeadersAndReturnsStatusHeadersAndBody) {
  test::FakeServer fake;
  std::string seen_agent;
  std::string seen_extra;
  fake.server().Get("/items", [&](const httplib::Request& req, httplib::Response& res) {
    seen_agent = req.get_header_value("User-Agent");
    seen_extra = req.get_header_value("X-Extra");
    res.status = 418;
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    res.set_content("{\"ok\":true}", "application/json");
  });
  fake.start();

  Client client;
  client.set_default_headers({{"User-Agent", "Vitrova-Test"}});
  const Response r = client.perform({.url = fake.origin() + "/items", .headers = {{"X-Extra", "1"}}});
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.headers_named("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(seen_agent, "Vitrova-Test");
  EXPECT_EQ(seen_extra, "1");
}

TEST(HttpClient, PostsFormsAndMultipartFiles) {
  test::FakeServer fake;
  std::string form_body;
  std::string file_name;
  std::string file_content;
  std::string field;
  fake.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
    form_body = req.body;
    res.set_content("ok", "text/plain");
  });
  fake.server().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    field = req.get_file_value("reqtype").content;
    file_name = req.get_file_value("fileToUpload").filename;
    file_content = req.get_file_value("fileToUpload").content;
    res.set_content("ok", "text/plain");
  });
  fake.start();

  Client client;
  client.perform({.method = "POST", .url = fake.origin() + "/form", .body = form_encode({{"a b", "ç&="}})});
  EXPECT_EQ(form_body, "a+b=%C3%A7%26%3D");
  const std::string bytes("\xff\xd8\x00\x01", 4);
  client.perform({.method = "POST",
                  .url = fake.origin() + "/upload",
                  .multipart = {{"reqtype", "fileupload", "", ""}, {"fileToUpload", bytes, "01.jpg", "image/jpeg"}}});
  EXPECT_EQ(field, "fileupload");
  EXPECT_EQ(file_name, "01.jpg");
  EXPECT_EQ(file_content, bytes);
}

TEST(HttpClient, ReusesOneConnectionAcrossRequests) {
  test::FakeServer fake;
  std::set<int> ports;
  fake.server().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    ports.insert(req.remote_port);
    res.set_content("x", "text/plain");
  });
  fake.start();
  Client client;
  for (int i = 0; i < 5; ++i) {
    client.perform({.url = fake.origin() + "/p"});
  }
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpClient, FailuresCarryTheirKind) {
  test::FakeServer fake;
  fake.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2000, 'x'), "text/plain");
  });
  fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  fake.start();
  Client client;
  try {
    client.perform({.url = fake.origin() + "/big", .max_body = 1000});
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), Failure::too_large);
    EXPECT_EQ(std::string(e.what()), "Sunucunun yanıtı güvenli boyut sınırını aşıyor.");
  }
  try {
    client.perform({.url = fake.origin() + "/slow", .timeout = std::chrono::milliseconds(200)});
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), Failure::timeout);
    EXPECT_EQ(std::string(e.what()), "Sunucu zamanında yanıt vermedi (zaman aşımı).");
    EXPECT_NE(e.detail().find("imed out"), std::string::npos) << "libcurl's own words stay for the log: " << e.detail();
    EXPECT_TRUE(e.request_sent());
  }
  const int closed_port = fake.port();
  fake.stop();
  try {
    client.perform({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), Failure::connect);
    EXPECT_EQ(std::string(e.what()), "Sunucuya bağlanılamadı.");
    EXPECT_FALSE(e.request_sent()) << "nothing went out";
  }
}

TEST(HttpClient, ServiceMessagesNameTheServiceAndTheCause) {
  struct Case {
    Failure kind;
    const char* message;
  };
  const Case cases[] = {
      {Failure::timeout, "Instagram yanıt vermedi (zaman aşımı)."},
      {Failure::resolve, "Instagram'a bağlanılamadı: sunucu adresi çözülemedi."},
      {Failure::connect, "Instagram'a bağlanılamadı."},
      {Failure::tls, "Instagram'a güvenli bağlantı kurulamadı (TLS veya sertifika hatası)."},
      {Failure::too_large, "Instagram beklenenden büyük bir yanıt gönderdi."},
      {Failure::cut, "Instagram ile bağlantı yarıda kesildi; yanıt alınamadı."},
      {Failure::encoding, "Instagram bozuk sıkıştırılmış veri gönderdi."},
      {Failure::other, "Instagram'a bağlanılamadı."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_failure(NetworkError(c.kind, "libcurl text"), "Instagram", "Instagram'a"), c.message);
  }
}

// A server that reads a request on a reused connection and goes away without
// answering: libcurl sends the request again on a new connection unless told
// not to. A post must never be sent twice.
TEST(HttpClient, ARequestThatChangesSomethingIsSentOnceEvenWhenItsAnswerIsLost) {
  test::FakeServer fake;
  fake.server().Get("/read",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("r", "text/plain"); });
  fake.server().Post("/publish", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"id\":\"1\"}", "application/json");
  });
  fake.start();
  test::DroppingProxy proxy(fake.port());
  proxy.drop_when([](const test::DroppingProxy::Arrival& a) { return a.method != "GET"; });
  proxy.start();

  Client client;
  client.perform({.url = proxy.origin() + "/read"});
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    try {
      client.perform({.method = method, .url = proxy.origin() + "/publish", .body = "caption=a"});
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind(), Failure::cut) << e.detail();
      EXPECT_TRUE(e.request_sent());
      EXPECT_EQ(std::string(e.what()), "Sunucuyla bağlantı yarıda kesildi.");
    }
  }
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    EXPECT_EQ(proxy.count(method, "/publish"), 1) << method;
  }
  // A multipart upload is a POST as well.
  try {
    client.perform({.method = "POST", .url = proxy.origin() + "/publish", .multipart = {{"image", "x", "a.jpg", ""}}});
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_TRUE(e.request_sent());
  }
  EXPECT_EQ(proxy.count("POST", "/publish"), 2);
}

TEST(HttpClient, ReadsShareTheConnectionAndWritesGetTheirOwn) {
  test::FakeServer fake;
  fake.server().Get("/read",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("r", "text/plain"); });
  fake.server().Post("/write",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("w", "text/plain"); });
  fake.start();
  test::DroppingProxy proxy(fake.port());
  proxy.start();

  Client client;
  for (const char* method : {"GET", "GET", "POST", "GET", "GET", "POST", "GET"}) {
    const bool read = std::string(method) == "GET";
    const Response r = client.perform({.method = method, .url = proxy.origin() + (read ? "/read" : "/write")});
    EXPECT_EQ(r.body, read ? "r" : "w");
  }
  std::set<int> read_connections;
  std::set<int> write_connections;
  for (const auto& a : proxy.arrivals()) {
    (a.method == "GET" ? read_connections : write_connections).insert(a.connection);
  }
  EXPECT_EQ(write_connections.size(), 2u) << "a connection of its own for every write";
  for (const int c : write_connections) {
    const auto arrivals = proxy.arrivals();
    const auto first = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.connection == c; });
    EXPECT_EQ(first->method, "POST") << "a write never rides on a connection opened before it";
  }
  EXPECT_LE(read_connections.size() + write_connections.size(), 3u) << "reads keep reusing open connections";
}

}  // namespace
}  // namespace vtrv::http

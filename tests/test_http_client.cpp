#include "app/http_client.hpp"

#include "tests/support/fake_server.hpp"

#include <gtest/gtest.h>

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
  }
  try {
    client.perform({.url = fake.origin() + "/slow", .timeout = std::chrono::milliseconds(200)});
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), Failure::timeout);
  }
  const int closed_port = fake.port();
  fake.stop();
  try {
    client.perform({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind(), Failure::connect);
  }
}

}  // namespace
}  // namespace vtrv::http

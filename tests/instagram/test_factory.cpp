/*
 * Checks how build_publisher turns a Settings value and a PublisherContext into a working
 * Publisher. graph_settings() supplies a valid starting point that the tests then spoil or extend
 * one field at a time, and build_error() turns the expected InstagramError into text that can be
 * compared. The choice of back-end is read from the built object's dynamic type. The last test
 * goes further and drives the built publisher through connect, publish and close against loopback
 * servers, which are started before their origins are copied into the context.
 */
#include "app/instagram/factory.hpp"
#include "app/secrets/secure_store.hpp"

#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vtrv::instagram {
namespace {

namespace fs = std::filesystem;

const std::string TOKEN = "EAAOc" + std::string(60, 'q');

config::Settings graph_settings() {
  config::Settings s;
  s.instagram_backend = "graph";
  s.graph_ig_user_id = "17841400000000001";
  s.secrets["graph_access_token"] = TOKEN;
  return s;
}

// Returns the message of the InstagramError that building throws. If the build succeeds, a failure
// is recorded without ending the test (FAIL() would not compile in a function that returns a
// value) and the caller's comparison then runs against an empty string.
std::string build_error(const config::Settings& settings, const PublisherContext& context = {}) {
  try {
    build_publisher(settings, context);
  } catch (const InstagramError& e) {
    return e.what();
  }
  ADD_FAILURE() << "built";
  return {};
}

TEST(BuildPublisher, OnlyTheExactBackEndNamesAreKnown) {
  // Case variants and a leading space are rejected, so the name is matched without trimming or
  // case folding, and the message repeats it exactly as given.
  for (const std::string name : {"Graph", "GRAPH", "Private", " graph", "mobile", ""}) {
    config::Settings s = graph_settings();
    s.instagram_backend = name;
    EXPECT_EQ(build_error(s), "Bilinmeyen Instagram yöntemi: " + name);
  }
}

TEST(BuildPublisher, GraphTakesItsValuesFromTheSettings) {
  config::Settings s = graph_settings();
  s.graph_api_version = "v24.0";
  ServiceOrigins origins;
  origins.graph_facebook = "http://127.0.0.1:9";
  const auto publisher = build_publisher(s, {.origins = origins});
  // The cast gives null for any other publisher class, so the ASSERT has to come before the
  // accessors are used.
  const auto* graph = dynamic_cast<const GraphAPIPublisher*>(publisher.get());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->ig_user_id(), "17841400000000001");
  EXPECT_EQ(graph->base(), "http://127.0.0.1:9/v24.0");
}

TEST(BuildPublisher, GraphCredentialsAreCheckedWithoutNetworkUse) {
  const std::string missing = "Graph API için Instagram İşletme Hesabı ID'si ve erişim jetonu gerekli.";
  config::Settings no_id = graph_settings();
  no_id.graph_ig_user_id.clear();
  EXPECT_EQ(build_error(no_id), missing);
  config::Settings no_token = graph_settings();
  // Clearing the map tests an absent key, and it must give the same message as an empty account
  // ID.
  no_token.secrets.clear();
  EXPECT_EQ(build_error(no_token), missing);
  config::Settings app_id = graph_settings();
  app_id.secrets["graph_access_token"] = "123456789012345";
  // A token made of digits alone gets its own message. rfind from position 0 compares just the
  // opening, leaving the rest of the wording free.
  EXPECT_EQ(build_error(app_id).rfind("Girilen değer yalnızca rakamlardan oluşuyor", 0), 0u);
}

TEST(BuildPublisher, PrivateGetsTheUserNameAndPasswordAndTheContext) {
  // Keeps what the factory hands to make_private, so the test can inspect it without building the
  // real private publisher.
  struct Recorded : Publisher {
    PrivateCredentials credentials;
    SecureStore* store = nullptr;
    std::string connect(const std::string&) override { return {}; }
    models::PublishResult publish(const std::vector<std::string>&, const std::string&) override { return {}; }
  };
  config::Settings s;
  s.instagram_backend = "private";
  s.instagram_username = "linora.official";
  s.secrets["instagram_password"] = "parola 123";
  SecureStore secure_store(nullptr);  // only passed along, never used here
  SecureStore* store = &secure_store;
  const auto publisher = build_publisher(
      s, {.store = store, .make_private = [](const PrivateCredentials& c, const PublisherContext& context) {
            auto p = std::make_unique<Recorded>();
            p->credentials = c;
            p->store = context.store;
            return p;
          }});
  const auto* recorded = dynamic_cast<const Recorded*>(publisher.get());
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->credentials.username, "linora.official");
  EXPECT_EQ(recorded->credentials.password, "parola 123");
  // Compares addresses: the context's store must arrive as the same object.
  EXPECT_EQ(recorded->store, store);
}

TEST(BuildPublisher, ABuiltGraphPublisherPublishesThroughTheChosenImageHost) {
  const std::string key = "imgbb-factory-key-777";
  test::FakeGraph graph{TOKEN, "v25.0"};
  test::FakeImageHost images{key};
  test::LoopbackDownload download;
  graph.start();
  images.start();
  test::TempDir dir;
  test::write_text(dir / "01.jpg", test::read_text(fs::path(VITROVA_TEST_DATA) / "instagram" / "post.jpg"));

  config::Settings s = graph_settings();
  s.graph_api_version = "v25.0";
  s.image_host = "imgbb";
  s.secrets["imgbb_api_key"] = key;
  ServiceOrigins origins;
  origins.graph_facebook = graph.origin();
  origins.imgbb_api = images.imgbb_api();
  // Nothing here serves this address, so the upload has to reach the imgbb fake chosen by
  // image_host.
  origins.catbox_api = "http://127.0.0.1:9/user/api.php";
  int pauses = 0;
  // Two unfinished polls mean two calls of the pause hook, which counts instead of waiting; hence
  // pauses == 2 below.
  graph.set_polls_before_finished(2);
  const auto publisher = build_publisher(
      s, {.origins = origins, .pause = [&](std::chrono::seconds) { ++pauses; }, .download = download.function()});

  EXPECT_EQ(publisher->connect(), "@linora.official bağlandı (212 gönderi, 1843 takipçi).");
  const auto result = publisher->publish({(dir / "01.jpg").string()}, "Yeni");
  publisher->close();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(pauses, 2);
  // Stops the test before uploads()[0] is read from an empty list.
  ASSERT_EQ(images.uploads().size(), 1u);
  EXPECT_EQ(images.uploads()[0].service, "imgbb");
  EXPECT_EQ(images.uploads_log().all().at(0).field("key")->content, key);
}

}  // namespace
}  // namespace vtrv::instagram

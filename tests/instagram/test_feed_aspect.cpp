// A 9:16 post is rendered to look at but never published: the publish service
// refuses the draft before it renders or sends anything, and both back-ends
// refuse a file outside the feed's ratios before they upload anything, instead
// of failing at Instagram (Graph) or cutting the price template off (mobile).
#include "app/instagram/feed_aspect.hpp"
#include "app/instagram/graph_api.hpp"
#include "app/instagram/private_api.hpp"
#include "app/services/errors.hpp"
#include "app/services/publisher.hpp"

#include "tests/instagram/fake_mobile_api.hpp"
#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string TOKEN = "EAAOc" + std::string(60, 'x') + "ZDZD";
// Given to both FakeGraph and the directly built publisher, so the two agree on the versioned
// path.
const std::string VERSION{config::DEFAULT_GRAPH_API_VERSION};
constexpr const char* PASSWORD = "gizli-şifre-9";

// The full text is compared in two places, the result of aspect_refusal() and the message of a
// refused publish, so both must change together.
const std::string REFUSAL =
    "9:16 oranı Instagram akışında paylaşılamaz: Instagram akışı yalnızca 4:5 (dikey) ile 1,91:1 (yatay) arasındaki "
    "oranları kabul eder. Paylaşmak için 1:1 veya 4:5 seçin. 9:16 görseller “Gönderi Hazırla” ekranındaki "
    "“Yalnızca Görselleri Oluştur” düğmesiyle hazırlanabilir.";

TEST(FeedAspect, OnlyRatiosFrom4To5Through191To1Pass) {
  struct Case {
    int width, height;
    bool ok;
  };
  // As width / height, 1080x1350 is exactly 0.8 and 1080x566 is about 1.908. 1079x1350 is about
  // 0.7993, just under 4:5, yet must pass, so the check needs some tolerance; 1080x1400, about
  // 0.771, must stay outside it. A zero side is refused rather than divided by.
  const Case cases[] = {
      {1080, 1080, true},  {1080, 1350, true},  {1080, 566, true},   // 1:1, 4:5, 1.91:1
      {1079, 1350, true},                                            // rounded pixels
      {1080, 1920, false}, {1080, 1400, false}, {1000, 400, false},  // 9:16, taller than 4:5, 2.5:1
      {0, 100, false},     {100, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instagram::feed_aspect_ok(c.width, c.height), c.ok) << c.width << "x" << c.height;
  }
  // An empty string means the ratio may be published.
  EXPECT_EQ(aspect_refusal("1:1"), "");
  EXPECT_EQ(aspect_refusal("4:5"), "");
  EXPECT_EQ(aspect_refusal("bilinmeyen"), "") << "an unknown name renders as 4:5";
  EXPECT_EQ(aspect_refusal("9:16"), REFUSAL);
  // The history explains it as the image being refused, with the advice to
  // choose 4:5 or 1:1; it does not stop a batch on its own.
  const Explanation explanation = explain(REFUSAL);
  EXPECT_EQ(explanation.summary, "Instagram görseli kabul etmedi.");
  EXPECT_FALSE(explanation.stop_batch);
}

// Runs the service and both back-ends against local fakes that record their traffic, so a test can
// prove that nothing was sent. Members are built in declaration order and destroyed in reverse:
// dir comes first because paths and history are made from it, and they are gone before it is.
class FeedAspectServiceTest : public ::testing::Test {
 protected:
  // The 600x900 photo is the product's source picture, not a finished post; the service renders
  // the post from it.
  FeedAspectServiceTest() {
    graph.start();
    images.start();
    test::write_test_image(dir / "photo.jpg", 600, 900);
  }

  // The context holds pointers to the fixture's store and paths, so a service built from these
  // options must not outlive the fixture. The pause hook does nothing, which keeps polling from
  // slowing the tests.
  PublishServiceOptions options() {
    ServiceOrigins origins;
    origins.graph_facebook = graph.origin();
    origins.graph_instagram = "http://127.0.0.1:9";
    origins.catbox_api = images.catbox_api();
    origins.imgbb_api = images.imgbb_api();
    origins.mobile_api = mobile.origin();
    return {.context = {.origins = origins,
                        .store = &store,
                        .paths = &paths,
                        .pause = [](std::chrono::seconds) {},
                        .download = download.function()},
            .images = {.cache_dir = dir / "cache", .fetch = {}},
            .output_dir = dir / "output"};
  }

  // Fills in the credentials of both back-ends whatever the choice, so a refusal cannot come from
  // a missing login. The 9:16 ratio enters through default_aspect, which make_draft() copies into
  // the draft.
  config::Settings settings(const std::string& backend) {
    config::Settings s;
    s.instagram_backend = backend;
    s.graph_ig_user_id = graph.account_id;
    s.secrets["graph_access_token"] = TOKEN;
    s.instagram_username = test::FAKE_USERNAME;
    s.secrets["instagram_password"] = PASSWORD;
    s.default_aspect = "9:16";
    return s;
  }

  models::PostDraft draft(PublishService& service) {
    const models::Product product{.title = "Uzun Elbise", .images = {(dir / "photo.jpg").string()}, .barcode = "869"};
    models::PostDraft d = service.make_draft(product);
    // Guards the premise of the tests: with another ratio in the draft, they would not exercise
    // the 9:16 case.
    EXPECT_EQ(d.aspect, "9:16");
    return d;
  }

  test::TempDir dir;
  config::AppPaths paths = config::AppPaths::in(dir.path());
  SecureStore store{std::make_shared<test::MemoryVault>()};
  test::FakeGraph graph{TOKEN, VERSION};
  test::FakeImageHost images;
  test::LoopbackDownload download;
  test::FakeMobileAPI mobile{PASSWORD};
  History history{dir / "history.db"};
};

TEST_F(FeedAspectServiceTest, TheServiceRefusesA916DraftBeforeAnythingOnBothBackEnds) {
  // Both rounds share the same fakes, history and output folder, so the checks after the loop
  // cover the two back-ends together.
  for (const std::string backend : {"graph", "private"}) {
    PublishService service(settings(backend), history, options());
    std::vector<std::string> lines;
    const models::PublishResult result =
        service.publish(draft(service), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(result.ok) << backend;
    EXPECT_EQ(result.message, REFUSAL) << backend;
    EXPECT_TRUE(lines.empty()) << backend << ": nothing was rendered";
    // An empty optional differs from false: it says that no connection result exists yet, good or
    // bad.
    EXPECT_FALSE(service.instagram_connection_verified().has_value()) << backend << ": no connection was tried";
  }
  EXPECT_FALSE(fs::exists(dir / "output"));
  EXPECT_TRUE(images.uploads().empty());
  EXPECT_TRUE(graph.log().all().empty());
  EXPECT_TRUE(mobile.requests().empty());
  EXPECT_EQ(history.count(), 0) << "refused like an over-long caption: no attempt, no row";
}

TEST_F(FeedAspectServiceTest, 916ImagesAreStillRenderedToLookAt) {
  PublishService service(settings("graph"), history, options());
  // prepare_images() does not apply the refusal that publish() does, so the same kind of draft
  // still yields its file.
  const auto files = service.prepare_images(draft(service));
  ASSERT_EQ(files.size(), 1u);
  const auto image = content::load_image(files[0].string(), {.cache_dir = dir / "cache", .fetch = {}}, false);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(image.size(), (content::Size{1080, 1920}));
}

TEST_F(FeedAspectServiceTest, TheGraphBackEndRefusesATallFileBeforeUploading) {
  test::write_test_image(dir / "01.jpg", 1080, 1350);
  // The bad file comes second on purpose. Its ratio is 0.5625 against 0.8 for the first, so a
  // publisher that checked and uploaded one file at a time would already have sent 01.jpg.
  test::write_test_image(dir / "02.jpg", 1080, 1920);
  // Built directly, without the service, so the service's own refusal of the draft cannot hide a
  // missing check in the back-end.
  instagram::GraphAPIPublisher publisher(
      graph.account_id, TOKEN,
      {.api_version = VERSION, .origins = options().context.origins, .download = download.function()});
  try {
    publisher.publish({(dir / "01.jpg").string(), (dir / "02.jpg").string()}, "Açıklama");
    // Reached when publish() returns normally; FAIL() records the failure and leaves the test.
    FAIL() << "published";
  } catch (const instagram::InstagramError& e) {
    // The size in the message is that of 02.jpg, which shows which file caused the refusal.
    EXPECT_EQ(std::string(e.what()),
              "Görselin oranı Instagram akışına uygun değil (1080 × 1920): Instagram akışı yalnızca 4:5 (dikey) ile "
              "1,91:1 (yatay) arasındaki oranları kabul eder. Paylaşmak için 1:1 veya 4:5 seçin.");
  }
  EXPECT_TRUE(images.uploads().empty()) << "not even the first, fitting image";
  EXPECT_TRUE(graph.log().all().empty());
}

TEST_F(FeedAspectServiceTest, TheMobileBackEndRefusesATallFileInsteadOfCuttingIt) {
  test::write_test_image(dir / "01.jpg", 1080, 1920);
  ServiceOrigins origins;
  origins.mobile_api = mobile.origin();
  // The user name and password match those the fake was built with, and the origin points at it,
  // so any log-in attempt would appear in mobile.requests(). The sleep hook does nothing and the
  // random source is fixed, which keeps the run quick and repeatable.
  instagram::PrivateAPIPublisher publisher(
      test::FAKE_USERNAME, PASSWORD, store, paths,
      {.origins = origins, .sleep = [](std::chrono::milliseconds) {}, .random = [] { return 0.5; }});
  try {
    publisher.publish({(dir / "01.jpg").string()}, "Açıklama");
    FAIL() << "published";
  } catch (const instagram::InstagramError& e) {
    // Matches the opening with the measured size and the allowed range, not the whole sentence;
    // the Graph test above compares the full wording.
    EXPECT_THAT(e.what(), StartsWith("Görselin oranı Instagram akışına uygun değil (1080 × 1920)"));
    EXPECT_THAT(e.what(), HasSubstr("4:5 (dikey) ile 1,91:1 (yatay)"));
  }
  EXPECT_TRUE(mobile.requests().empty()) << "refused before logging in or uploading";
}

}  // namespace
}  // namespace vtrv::services

// The publish service and the batch through the real parts: product images
// fetched by the guarded download from a loopback image server, the real
// renderer, the real catbox upload and delivery check against the fake host,
// the real Graph back-end against the fake Graph API, and a real history.db.
#include "app/content/images.hpp"
#include "app/services/batch.hpp"
#include "app/services/errors.hpp"
#include "app/services/publisher.hpp"

#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/loopback_fetch.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;
using models::PostDraft;
using models::Product;
using models::PublishResult;
using test::FakeGraph;
using Route = test::FakeGraph::Route;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The same constant goes into the fake Graph API's constructor and into the settings, so the two
// sides agree on the token without a second literal.
const std::string TOKEN = "EAAOc" + std::string(60, 'x') + "ZDZD";
const std::string VERSION{config::DEFAULT_GRAPH_API_VERSION};
// Product image addresses start with this prefix, and the loopback fetch is given the same prefix
// together with the image server's origin. product() and ImageServer::fetch() must keep using one
// value, or the downloads would no longer match the redirected host.
const std::string CDN = "https://cdn.example";

// Serves the product photos at /img/<name>; "missing" answers 404.
class ImageServer {
 public:
  // The photo is read once and captured by value, so every name under /img/ answers with the same
  // bytes and tests tell images apart by path alone. The route is registered before the server
  // starts, so no request can arrive without it.
  ImageServer() {
    const std::string photo = test::read_text(fs::path(VITROVA_TEST_DATA) / "images" / "photo.jpg");
    server_.server().Get("/img/(.*)", [this, photo](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the server's threads while the test thread reads hits(), so the
        // map is locked. Counting comes before the 404 branch, so a refused image is counted too;
        // the mixed batch test relies on that for missing.jpg.
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
      }
      // matches[1] is the part of the path after /img/, and only this exact name gets the 404.
      if (req.matches[1] == "missing.jpg") {
        res.status = 404;
        res.set_content("yok", "text/plain");
        return;
      }
      res.set_content(photo, "image/jpeg");
    });
    server_.start();
  }

  // The guarded download, with only its GET sent to this server.
  content::FetchFunction fetch() { return test::loopback_image_fetch(CDN, server_.origin()); }

  // Returns a copy taken under the lock, so a caller can compare or index it while requests still
  // arrive. Keys are full paths such as "/img/a.jpg", without the host.
  std::map<std::string, int> hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  test::FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// The members are wired by declaration order: the temporary directory and the fakes come first,
// then the servers are started, then settings, history and the service that uses them all. Moving
// a member can hand options() something not yet built. Destruction runs the other way, so the
// service goes before the history and servers it refers to.
class EndToEndTest : public ::testing::Test {
 protected:
  // The body runs after every member is built, so the service already exists and was constructed
  // from default settings. The assignments fill in the fixture's settings, and the update_settings
  // call at the end hands them to the service.
  EndToEndTest() {
    settings.instagram_backend = "graph";
    settings.graph_ig_user_id = graph.account_id;
    settings.secrets["graph_access_token"] = TOKEN;
    settings.graph_api_version = VERSION;
    settings.image_host = "catbox";
    settings.default_aspect = "4:5";
    settings.use_template = true;
    settings.caption_template = "{title}\n\nFiyat: {price}\n{hashtags}";
    settings.fixed_hashtags = "#trendyol";
    settings.auto_hashtag_count = 2;
    service.update_settings(settings);
  }

  // Called from the initializer of service, so it may use only members declared above it, and the
  // fake servers must be listening already because their origins are read here. The empty pause
  // keeps the waits it replaces from taking real time.
  PublishServiceOptions options() {
    ServiceOrigins origins;
    origins.graph_facebook = graph.origin();
    origins.graph_instagram = "http://127.0.0.1:9";  // never reached with a Facebook token
    origins.catbox_api = images.catbox_api();
    origins.imgbb_api = images.imgbb_api();
    return {.context = {.origins = origins, .pause = [](std::chrono::seconds) {}, .download = download.function()},
            .images = {.cache_dir = dir / "cache", .fetch = server.fetch()},
            .output_dir = dir / "output"};
  }

  // Builds a product whose image names become addresses on the CDN prefix; an empty list gives a
  // product without images. The barcode also ends the product URL, so different barcodes give
  // different URLs, and it is copied rather than moved because it is needed twice.
  static Product product(std::string title, std::vector<std::string> names, std::string barcode) {
    std::vector<std::string> urls;
    for (const auto& name : names) urls.push_back(CDN + "/img/" + name);
    return Product{.title = std::move(title),
                   .images = std::move(urls),
                   .brand = "Lale",
                   .category = "Çanta",
                   .barcode = barcode,
                   .sale_price = 899.9,
                   .list_price = 1199.9,
                   .url = "https://www.trendyol.com/lale/urun-p-" + barcode};
  }

  // Counts GET requests for exactly the account's own path. Longer paths under the account, such
  // as the one ending in /media_publish, do not match. Tests use the count to tell a reused
  // publisher (the number stays) from a newly built one (it rises by one).
  std::size_t account_checks() {
    std::size_t n = 0;
    for (const auto& r : graph.log().all()) {
      n += r.path == "/" + VERSION + "/" + graph.account_id && r.method == "GET" ? 1 : 0;
    }
    return n;
  }

  test::TempDir dir;
  FakeGraph graph{TOKEN, VERSION};
  test::FakeImageHost images;
  test::LoopbackDownload download;
  ImageServer server;
  // Before the service, which takes the servers' addresses.
  const bool started = (graph.start(), images.start(), true);
  // Tests that need other settings change this object and then call service.update_settings again,
  // as the constructor does.
  config::Settings settings;
  // The database lies in the test's own temporary directory, so row counts start from zero and
  // tests cannot see each other's posts.
  History history{dir / "history.db"};
  PublishService service{settings, history, options()};
  std::vector<std::string> lines;
  // Each line is copied into a string, since the view is only good for the length of the call.
  // Tests that check the wording or the order of progress pass this callback; others leave it out.
  Progress progress = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(EndToEndTest, ACarouselTravelsFromTheImageServerToInstagramAndTheHistory) {
  const Product bag = product("Kadın Deri Omuz Çantası", {"a.jpg", "b.jpg"}, "8691234567890");
  const PostDraft draft = service.make_draft(bag);
  // The expectations below, three containers but one published post, hold only for a carousel, so
  // the test stops here if the draft is something else.
  ASSERT_TRUE(draft.as_carousel);
  const PublishResult result = service.publish(draft, progress);

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Gönderi paylaşıldı.");
  EXPECT_EQ(result.permalink, "https://www.instagram.com/p/DAbC12xyz1/");
  // The output folder is named after the title in lower-case ASCII with hyphens: "Kadın Deri Omuz
  // Çantası" becomes "kadin-deri-omuz-cantasi", with ı turned into i and ç into c.
  const fs::path folder = dir / "output" / "kadin-deri-omuz-cantasi";
  // ElementsAre fixes the number and the order of the lines, so an extra progress line anywhere in
  // the publish path fails here as well as a changed one.
  EXPECT_THAT(lines, ElementsAre("2 görsel hazırlanıyor…", "2 görsel hazır: " + folder.string(),
                                 "Instagram'a bağlanılıyor…", "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)",
                                 "Gönderi paylaşıldı. → https://www.instagram.com/p/DAbC12xyz1/"));

  // Each photo was downloaded once and kept in the cache.
  EXPECT_EQ(server.hits(), (std::map<std::string, int>{{"/img/a.jpg", 1}, {"/img/b.jpg", 1}}));
  // The cache file is looked up by the product's CDN address, not by the loopback address that
  // really served the bytes.
  EXPECT_TRUE(fs::exists(content::image_cache_file(dir / "cache", CDN + "/img/a.jpg")));

  // The rendered files went to catbox and were fetched back before use.
  const auto uploads = images.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& upload : uploads) {
    EXPECT_EQ(upload.service, "catbox");
    // The size is taken from the bytes the host received, not from the local file. A 4:5 image
    // that is 1080 wide is 1080 × 5 / 4 = 1350 high.
    EXPECT_EQ(content::detail::decode(upload.bytes).size(), (content::Size{1080, 1350}));
  }
  // The product photos go through server.fetch() and not through this download, so the two calls
  // are the delivery checks alone, one per uploaded file.
  EXPECT_EQ(download.calls().size(), 2u);

  // Two carousel items from those addresses, a carousel with the caption,
  // one post.
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 3u);
  EXPECT_EQ(containers[0].kind, "carousel_item");
  EXPECT_EQ(containers[0].image_url, uploads[0].url);
  EXPECT_EQ(containers[1].image_url, uploads[1].url);
  EXPECT_EQ(containers[2].kind, "carousel");
  EXPECT_EQ(containers[2].caption, draft.caption);
  // The two items are containers only; the carousel is the single thing published, and its id is
  // the one the result reports.
  EXPECT_EQ(graph.published_media(), std::vector<std::string>{result.media_id});

  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 1u);
  const HistoryRow& row = rows[0];
  EXPECT_EQ(row.title, "Kadın Deri Omuz Çantası");
  EXPECT_EQ(row.barcode, "8691234567890");
  EXPECT_EQ(row.product_url, bag.url);
  EXPECT_EQ(row.backend, "graph");
  EXPECT_EQ(row.status, "ok");
  EXPECT_EQ(row.media_id, result.media_id);
  EXPECT_EQ(row.permalink, result.permalink);
  EXPECT_EQ(row.image_count, 2);
  EXPECT_EQ(row.caption, draft.caption);
  EXPECT_EQ(row.error, "");
  EXPECT_EQ(service.instagram_connection_verified(), true);
  // The lookup must find the row just written. A batch depends on such a match to skip a product
  // that has already gone out.
  EXPECT_EQ(history.already_posted(bag)->id, row.id);

  // The next post reuses the checked publisher and the cached photos.
  ASSERT_TRUE(service.publish(service.make_draft(product("Keten Çanta", {"a.jpg"}, "8691234567891"))).ok);
  EXPECT_EQ(account_checks(), 1u);
  // The second product is a different one but shares a.jpg, so the count staying at 1 shows that
  // the cache goes by image address and not by product.
  EXPECT_EQ(server.hits().at("/img/a.jpg"), 1);
}

TEST_F(EndToEndTest, A916DraftGoesOutAsOneStoryPerImageWithoutCaption) {
  const Product bag = product("Kadın Deri Omuz Çantası", {"a.jpg", "b.jpg"}, "8691234567890");
  PostDraft draft = service.make_draft(bag);
  // make_draft used the 4:5 default and made a feed draft, so both fields are changed by hand.
  // Changing the kind alone would get the draft refused, because Stories are accepted only in
  // 9:16.
  draft.kind = models::PostKind::story;
  draft.aspect = "9:16";
  // The draft must have a caption to begin with; otherwise the missing captions checked below
  // would prove nothing about publish leaving them out.
  ASSERT_FALSE(draft.caption.empty());
  const PublishResult result = service.publish(draft, progress);

  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "2 hikâye paylaşıldı.");
  EXPECT_EQ(result.permalink, "");
  const fs::path folder = dir / "output" / "kadin-deri-omuz-cantasi";
  EXPECT_THAT(lines, ElementsAre("2 görsel hazırlanıyor…", "2 görsel hazır: " + folder.string(),
                                 "Instagram'a bağlanılıyor…", "Hikâye 1/2 yükleniyor…", "Hikâye 1/2 paylaşıldı.",
                                 "Hikâye 2/2 yükleniyor…", "Hikâye 2/2 paylaşıldı.", "2 hikâye paylaşıldı."));

  // Two 9:16 images, each its own STORIES container, in order, no caption.
  const auto uploads = images.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (const auto& upload : uploads) {
    // A 9:16 image that is 1080 wide is 1080 × 16 / 9 = 1920 high.
    EXPECT_EQ(content::detail::decode(upload.bytes).size(), (content::Size{1080, 1920}));
  }
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(containers[i].kind, "story");
    // Comparing by index ties each container to the upload at the same position, so Stories that
    // went out in swapped order would fail.
    EXPECT_EQ(containers[i].image_url, uploads[i].url);
    EXPECT_FALSE(containers[i].has_caption);
  }
  const auto media = graph.published_media();
  ASSERT_EQ(media.size(), 2u);
  // One result stands for several Stories, and it carries the id of the first. The others' ids are
  // found only in their history rows.
  EXPECT_EQ(result.media_id, media[0]);

  // One row per Story, newest first; each says Story and has no link.
  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // history.page() lists the newest row first while media is in publishing order, so the index
    // is turned round: i = 0 reads rows[1], the first Story, and i = 1 reads rows[0].
    const HistoryRow& row = rows[1 - i];
    EXPECT_EQ(row.kind, "story");
    EXPECT_TRUE(row.is_story());
    EXPECT_EQ(row.status, "ok");
    EXPECT_EQ(row.media_id, media[i]);
    EXPECT_EQ(row.permalink, "");
    // Each Story row counts its own image, unlike the carousel, where one row carries a count of
    // 2.
    EXPECT_EQ(row.image_count, 1);
    EXPECT_EQ(row.caption, "");
    EXPECT_EQ(row.barcode, "8691234567890");
  }
  // Story rows count as posted too, so the product is found even though it never had a feed post.
  EXPECT_TRUE(history.already_posted(bag).has_value());
}

TEST_F(EndToEndTest, AStoryThatFailsSaysWhichWentOutAndSendsNoMore) {
  const Product bag = product("Keten Çanta", {"a.jpg", "b.jpg", "c.jpg"}, "8691234567892");
  PostDraft draft = service.make_draft(bag);
  draft.kind = models::PostKind::story;
  draft.aspect = "9:16";
  // The second Story's container is refused.
  const PublishResult result = service.publish(draft, [&](std::string_view line) {
    lines.emplace_back(line);
    // The refusal is scripted from inside the progress callback, at the moment the first Story is
    // reported done, so it meets the next create_media request. Scripted before publish, it would
    // hit the first Story instead.
    if (line == "Hikâye 1/3 paylaşıldı.") {
      graph.script(Route::create_media, 400, test::graph_error(9004, "Media download has failed."));
    }
  });

  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.message, StartsWith("3 hikâyeden ilk 1 tanesi paylaşıldı; 2. hikâye paylaşılamadı, sonrakiler "
                                         "gönderilmedi. Instagram hatası (9004): Media download has failed."));
  EXPECT_THAT(lines, testing::Contains("Hikâye 2/3 paylaşılamadı."));
  EXPECT_THAT(lines, Not(testing::Contains("Hikâye 3/3 yükleniyor…")));
  EXPECT_EQ(graph.published_media().size(), 1u);
  // The refused request leaves no container, and the third Story is never requested, so only the
  // first one's container exists.
  EXPECT_EQ(graph.containers().size(), 1u);

  const auto rows = history.page();
  // Three Stories give two rows: one for the Story that went out and one for the attempt that
  // failed. The third was never tried and leaves no trace.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].status, "ok");
  EXPECT_EQ(rows[1].kind, "story");
  EXPECT_EQ(rows[1].media_id, graph.published_media().at(0));
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].kind, "story");
  EXPECT_THAT(rows[0].error, HasSubstr("(9004)"));
}

TEST_F(EndToEndTest, OnlyA916DraftGoesOutAsAStoryAndA916FeedPostIsStillRefused) {
  PostDraft story = service.make_draft(product("Keten Çanta", {"a.jpg"}, "8691234567893"));
  story.kind = models::PostKind::story;
  // A Story in 4:5 and, below, a feed post in 9:16 are the two wrong pairings of kind and aspect.
  // The draft is copied and both fields are flipped, so nothing else differs between them.
  story.aspect = "4:5";
  const PublishResult refused_story = service.publish(story, progress);
  EXPECT_FALSE(refused_story.ok);
  EXPECT_THAT(refused_story.message, StartsWith("Hikâyeler 9:16 oranında paylaşılır"));

  PostDraft feed = story;
  feed.kind = models::PostKind::feed;
  feed.aspect = "9:16";
  const PublishResult refused_feed = service.publish(feed, progress);
  EXPECT_FALSE(refused_feed.ok);
  EXPECT_EQ(refused_feed.message, aspect_refusal("9:16"));

  // Both refusals come before the first step of publishing: no line about preparing images, no
  // request to the Graph API, and no history row, because nothing was attempted.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(graph.log().all().empty());
  EXPECT_EQ(history.count(), 0);
}

TEST_F(EndToEndTest, ABatchOfStoriesRenders916AndRecordsStories) {
  // The batch options carry the kind but no aspect, so the drafts take 9:16 from the default in
  // the settings. Without this change they would be 4:5 Stories and be refused.
  settings.default_aspect = "9:16";
  settings.prefer_carousel = true;
  settings.max_carousel_images = 2;
  service.update_settings(settings);
  const Product a = product("Keten Çanta", {"a.jpg", "b.jpg"}, "8691234567894");
  const Product b = product("Hasır Şapka", {"c.jpg"}, "8691234567895");
  // The replaced wait returns at once instead of sleeping; false tells the batch that no cancel
  // came during the pause, so it goes on.
  BatchPublisher batch(service, {.wait = [](const CancelSignal&, std::chrono::seconds) { return false; }});
  std::vector<std::string> log;
  const BatchSummary summary = batch.run({a, b}, {.delay_seconds = 1,
                                                  .on_log = [&](std::string_view line) { log.emplace_back(line); },
                                                  .kind = models::PostKind::story});

  EXPECT_EQ(summary.published(), 2u) << summary.text();
  EXPECT_EQ(summary.items[0].message, "2 hikâye paylaşıldı.");
  EXPECT_EQ(summary.items[1].message, "Hikâye paylaşıldı.");
  EXPECT_THAT(log, testing::Contains("   ✔ 2 hikâye paylaşıldı."));
  const auto containers = graph.containers();
  // The first product has two images and the second has one, and each image is a Story of its own:
  // 2 + 1 = 3 containers, and three history rows below.
  ASSERT_EQ(containers.size(), 3u);
  for (const auto& c : containers) {
    EXPECT_EQ(c.kind, "story");
    EXPECT_FALSE(c.has_caption);
  }
  for (const auto& upload : images.uploads()) {
    EXPECT_EQ(content::detail::decode(upload.bytes).size(), (content::Size{1080, 1920}));
  }
  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.kind, "story");
    EXPECT_EQ(row.status, "ok");
  }

  // The same products as feed posts with 9:16 as the default are refused
  // one by one, as before.
  history.clear();
  // With the history cleared, the product cannot be skipped as already posted, so the item has to
  // reach the aspect check. No kind is given here, which makes it a feed post.
  const BatchSummary feed = batch.run({a}, {.delay_seconds = 0});
  EXPECT_EQ(feed.failed(), 1u);
  EXPECT_EQ(feed.items[0].message, aspect_refusal("9:16"));
}

TEST_F(EndToEndTest, WrongGraphCredentialsAreRecordedAndCheckedAgainNextTime) {
  const std::string expired = "Error validating access token: Session has expired on Monday, 09-Nov-26.";
  // The last argument makes the error answer two account requests. The first two publish calls
  // therefore fail and the third gets the fake's normal answer.
  graph.script(Route::account, 400, test::graph_error(190, expired), "application/json", 2);
  const PostDraft draft = service.make_draft(product("Yün Atkı", {"a.jpg", "b.jpg"}, "8690000000001"));

  const PublishResult first = service.publish(draft, progress);
  EXPECT_FALSE(first.ok);
  EXPECT_THAT(first.message, StartsWith("Instagram hatası (190): " + expired));
  // Images are prepared before the connection is made, so the connecting line is the last one
  // written. The failure itself arrives in the result, not as a progress line.
  EXPECT_EQ(lines.back(), "Instagram'a bağlanılıyor…");
  const HistoryRow row = history.page().at(0);
  EXPECT_EQ(row.status, "error");
  // Both images had been rendered when the account check failed, so the row says 2 although none
  // was sent.
  EXPECT_EQ(row.image_count, 2);
  EXPECT_EQ(row.error, first.message);
  EXPECT_EQ(service.instagram_connection_verified(), false);
  // The account check comes before the upload, so bad credentials cost no traffic to the image
  // host.
  EXPECT_TRUE(images.uploads().empty());

  // A new publisher is built and checked on every attempt until one works.
  EXPECT_FALSE(service.publish(draft).ok);
  EXPECT_EQ(account_checks(), 2u);
  EXPECT_TRUE(service.publish(draft).ok);
  EXPECT_EQ(account_checks(), 3u);
  EXPECT_EQ(service.instagram_connection_verified(), true);
  EXPECT_EQ(history.count(), 3);
}

TEST_F(EndToEndTest, ATokenRefusedWhilePublishingReadsFalseUntilTheNextConnect) {
  // connect() makes the one account check of the first part of this test. The publish calls below
  // reuse the publisher it leaves behind, which is why account_checks() is still 1 after two of
  // them.
  ASSERT_EQ(service.connect(), "@linora.official bağlandı (212 gönderi, 1843 takipçi).");
  // The token is refused on the container request, after the account check has passed. The script
  // answers one request, so the second publish goes through.
  graph.script(Route::create_media, 400,
               test::graph_error(190,
                                 "Error validating access token: The session has "
                                 "been invalidated because the user changed the "
                                 "password."));
  const PostDraft draft = service.make_draft(product("Yün Atkı", {"a.jpg"}, "8690000000001"));
  const PublishResult failed = service.publish(draft);
  EXPECT_FALSE(failed.ok);
  EXPECT_THAT(failed.message, StartsWith("Instagram hatası (190)"));
  EXPECT_EQ(service.instagram_connection_verified(), false);
  EXPECT_EQ(history.page().at(0).error, failed.message);

  // The publisher stays; its next post works, but only a connection attempt
  // clears the mark.
  EXPECT_TRUE(service.publish(draft).ok);
  EXPECT_EQ(account_checks(), 1u);
  // A successful post is not taken as proof that the connection is good again; the flag stays
  // false until connect() has checked the account.
  EXPECT_EQ(service.instagram_connection_verified(), false);
  service.connect();
  EXPECT_EQ(service.instagram_connection_verified(), true);
}

TEST_F(EndToEndTest, AMixedBatchLeavesExactlyTheAttemptsInTheHistory) {
  // Six products, six paths: a is posted, b is skipped, c has an image that cannot be fetched, d
  // has no images, e is posted, and f is cancelled before its turn.
  const Product a = product("Kadın Deri Omuz Çantası", {"a.jpg"}, "B-1");
  const Product b = product("Keten Gömlek", {"b.jpg"}, "B-2");
  const Product c = product("Yün Atkı", {"missing.jpg"}, "B-3");
  const Product d = product("Görselsiz Ürün", {}, "B-4");
  const Product e = product("İpek Eşarp", {"b.jpg"}, "B-5");
  const Product f = product("Kot Ceket", {"a.jpg"}, "B-6");
  // An earlier successful post of b makes the batch skip it. The row is read back right away
  // because its local time appears in the skip message and the whole row is compared again at the
  // end.
  history.record(b, "graph", "ok", 1, "eski açıklama", "17900000000000001", "https://www.instagram.com/p/OLD/");
  const HistoryRow earlier = history.page().at(0);

  // The signal is shared: the batch gets it through its options, and the on_item callback sets it
  // while the batch is running.
  auto cancel = std::make_shared<CancelSignal>();
  // This wait reports the state of the signal without sleeping. The cancel is set when product 5
  // is reported, so the pause after it is still announced, then returns true, and the batch stops
  // before product 6.
  BatchPublisher batch(service,
                       {.wait = [](const CancelSignal& signal, std::chrono::seconds) { return signal.is_set(); }});
  std::vector<std::string> log;
  const BatchSummary summary =
      batch.run({a, b, c, d, e, f}, {.delay_seconds = 1,
                                     .on_item =
                                         [&](const BatchItem& item) {
                                           // The user cancels once the fifth product is out.
                                           if (item.product.barcode == "B-5" && item.status == "ok") cancel->set();
                                         },
                                     .on_log = [&](std::string_view line) { log.emplace_back(line); },
                                     .cancel = cancel});

  // In the batch log and the item message this sentence follows a prefix, while the history row
  // holds it alone. The expected log also shows that pauses follow products 1, 3 and 5, which were
  // attempted, but not the skipped 2 or the imageless 4.
  const std::string prepare_failed = "Hiçbir görsel hazırlanamadı. Görsel adreslerini kontrol edin.";
  // clang-format off
  const std::vector<std::string> expected = {
      "Toplu paylaşım başlıyor: 6 ürün.",
      "[1/6] Kadın Deri Omuz Çantası",
      "1 görsel hazırlanıyor…",
      "1 görsel hazır: " + (dir / "output" / "kadin-deri-omuz-cantasi").string(),
      "Instagram'a bağlanılıyor…",
      "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)",
      "Gönderi paylaşıldı. → https://www.instagram.com/p/DAbC12xyz1/",
      "   ✔ https://www.instagram.com/p/DAbC12xyz1/",
      "   ⏳ Hesap koruması için 1 sn bekleniyor…",
      "[2/6] ⏭ Keten Gömlek — zaten paylaşılmış.",
      "[3/6] Yün Atkı",
      "1 görsel hazırlanıyor…",
      "   ✖ Görseller hazırlanamadı: " + prepare_failed,
      "   ⏳ Hesap koruması için 1 sn bekleniyor…",
      "[4/6] ✖ Görselsiz Ürün — görsel yok.",
      "[5/6] İpek Eşarp",
      "1 görsel hazırlanıyor…",
      "1 görsel hazır: " + (dir / "output" / "ipek-esarp").string(),
      "Instagram'a bağlanılıyor…",
      "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)",
      "Gönderi paylaşıldı. → https://www.instagram.com/p/DAbC12xyz2/",
      "   ✔ https://www.instagram.com/p/DAbC12xyz2/",
      "   ⏳ Hesap koruması için 1 sn bekleniyor…",
      "Toplu paylaşım iptal edildi.",
      "Bitti. 2 paylaşıldı, 2 hata, 1 atlandı, 1 iptal.",
  };
  // clang-format on
  EXPECT_EQ(log, expected);

  std::vector<std::string> states;
  // Status and message are joined into one string per item, so a single matcher checks both, along
  // with the order and the number of items.
  for (const auto& item : summary.items) states.push_back(item.status + ": " + item.message);
  EXPECT_THAT(states,
              ElementsAre("ok: Gönderi paylaşıldı.", "skipped: Daha önce paylaşılmış (" + earlier.local_time() + ").",
                          "error: Görseller hazırlanamadı: " + prepare_failed, "error: Üründe görsel yok.",
                          "ok: Gönderi paylaşıldı.", "cancelled: Sıraya girmeden durduruldu."));
  EXPECT_TRUE(summary.cancelled);
  // A cancel by the user and a stop because of an error are reported separately; here only the
  // cancelled flag is set.
  EXPECT_EQ(summary.stopped_reason, "");

  // Newest first: the fifth product, the failed third, the first, and the
  // row that made the second one skip. Nothing for the product without
  // images, the skipped one or the cancelled one.
  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].barcode, "B-5");
  EXPECT_EQ(rows[0].status, "ok");
  EXPECT_EQ(rows[0].image_count, 1);
  EXPECT_EQ(rows[0].permalink, "https://www.instagram.com/p/DAbC12xyz2/");
  EXPECT_EQ(rows[1].barcode, "B-3");
  EXPECT_EQ(rows[1].status, "error");
  // No image could be prepared, so the count is 0, unlike a failure at the account check, where
  // the images were already rendered.
  EXPECT_EQ(rows[1].image_count, 0);
  EXPECT_EQ(rows[1].error, prepare_failed);
  EXPECT_EQ(rows[1].media_id, "");
  EXPECT_EQ(rows[2].barcode, "B-1");
  EXPECT_EQ(rows[2].status, "ok");
  EXPECT_EQ(rows[2].backend, "graph");
  // Comparing the whole row shows that skipping a product leaves its earlier record untouched.
  EXPECT_EQ(rows[3], earlier);
  EXPECT_EQ(graph.published_media().size(), 2u);
  // The 404 was asked for once and not retried.
  EXPECT_EQ(server.hits().at("/img/missing.jpg"), 1);
}

TEST_F(EndToEndTest, AnImageHostOutageIsOneTurkishSentenceAndTheHistoryExplainsIt) {
  images.script_catbox({.status = 502,
                        .body = "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad "
                                "Gateway</h1></body></html>",
                        .content_type = "text/html"});
  const PostDraft draft = service.make_draft(product("Yün Atkı", {"a.jpg"}, "8690000000001"));
  const PublishResult result = service.publish(draft, progress);
  const std::string down =
      "catbox şu an yanıt vermiyor (HTTP 502). Biraz sonra tekrar deneyin veya Ayarlar'dan imgbb'yi seçin.";
  EXPECT_FALSE(result.ok);
  // The whole message is compared, so none of the host's HTML page can have leaked into it.
  EXPECT_EQ(result.message, down);
  const HistoryRow row = history.page().at(0);
  EXPECT_EQ(row.error, down);
  // explain() is given nothing but the stored text and has to recognise the cause from that.
  // Rewording the message therefore also affects the explanation shown for it.
  const Explanation explained = explain(row.error);
  EXPECT_EQ(explained.summary, "Görsel barındırma servisi şu an görsel almıyor.");
  EXPECT_THAT(explained.action, HasSubstr("diğer görsel barındırma servisini"));
  // A container needs the address of an uploaded image; with the upload refused there is none, so
  // no container is requested.
  EXPECT_TRUE(graph.containers().empty());
}

TEST_F(EndToEndTest, APublishAnsweredByAnErrorPageStopsTheBatchWithoutSendingItAgain) {
  // Instagram makes the first post, then its gateway answers with an error page.
  graph.script_after(Route::publish, 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
  const Product a = product("Kadın Deri Omuz Çantası", {"a.jpg"}, "B-1");
  const Product b = product("Keten Gömlek", {"b.jpg"}, "B-2");
  BatchPublisher batch(service, {.wait = [](const CancelSignal&, std::chrono::seconds) { return false; }});
  const BatchSummary summary = batch.run({a, b}, {.delay_seconds = 1});

  ASSERT_EQ(summary.items.size(), 2u);
  EXPECT_EQ(summary.items[0].status, "error");
  // The lost answer is reported as an unknown outcome rather than a plain failure, because the
  // post may be online, as it is here.
  EXPECT_EQ(summary.items[0].message, instagram::POST_OUTCOME_UNKNOWN_MESSAGE);
  // The second product is cancelled, not failed: the batch ended before trying it.
  EXPECT_EQ(summary.items[1].status, "cancelled");
  EXPECT_EQ(summary.stopped_reason, instagram::POST_OUTCOME_UNKNOWN_MESSAGE);
  // Only the exact media_publish path is counted. One request means no automatic retry, which here
  // would have put the same post online twice.
  std::size_t publish_requests = 0;
  for (const auto& r : graph.log().all()) {
    publish_requests += r.path == "/" + VERSION + "/" + graph.account_id + "/media_publish" ? 1 : 0;
  }
  EXPECT_EQ(publish_requests, 1u);
  EXPECT_EQ(graph.published_media().size(), 1u) << "the post is online although the answer was lost";
  const HistoryRow row = history.page().at(0);
  EXPECT_EQ(row.status, "error");
  EXPECT_EQ(row.error, instagram::POST_OUTCOME_UNKNOWN_MESSAGE);
  EXPECT_THAT(row.error, Not(HasSubstr("<")));
  EXPECT_THAT(explain(row.error).action, HasSubstr("Instagram profilinizi kontrol edin"));
}

// ------------------------------------------------- the daily publishing limit

class DailyLimitTest : public EndToEndTest {
 protected:
  // Barcodes run from L-1 to L-n, so no product is skipped as a repeat of another. All share
  // a.jpg, which keeps the image work the same for each.
  std::vector<Product> products(int n) {
    std::vector<Product> out;
    for (int i = 1; i <= n; ++i) {
      out.push_back(product("Ürün " + std::to_string(i), {"a.jpg"}, "L-" + std::to_string(i)));
    }
    return out;
  }

  // The reading is passed in rather than taken here, so a test can change the quota between
  // reading it and running the batch. The callbacks add to the fixture's log, which the tests
  // inspect afterwards.
  BatchSummary run(const std::vector<Product>& list, const LimitReading& reading) {
    BatchPublisher batch(service, {.wait = [](const CancelSignal&, std::chrono::seconds) { return false; }});
    return batch.run(
        list, {.delay_seconds = 1,
               .on_item = [&](const BatchItem& item) { reports.emplace_back(item.product.barcode, item.status); },
               .on_log = [&](std::string_view line) { log.emplace_back(line); },
               .limit = reading});
  }

  std::vector<std::string> statuses(const BatchSummary& summary) const {
    std::vector<std::string> out;
    for (const auto& item : summary.items) out.push_back(item.status);
    return out;
  }

  std::vector<std::pair<std::string, std::string>> reports;
  std::vector<std::string> log;
};

TEST_F(DailyLimitTest, TheBatchPlansNoMorePostsThanTheAccountHasLeft) {
  // 48 of 50 posts are used, so 50 - 48 = 2 remain.
  graph.set_publishing_quota(48, 50);
  const LimitReading reading = read_limit(service);
  ASSERT_TRUE(reading.limit.has_value());
  EXPECT_FALSE(reading.unread);
  EXPECT_EQ(reading.limit->remaining(), 2);

  const BatchSummary summary = run(products(5), reading);
  // Two of the five products use up what is left; the other three stay pending without an attempt,
  // which is neither an error nor a cancel.
  EXPECT_EQ(statuses(summary), (std::vector<std::string>{"ok", "ok", "pending", "pending", "pending"}));
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(summary.items[i].message, DAILY_LIMIT_REASON);
    EXPECT_EQ(summary.items[i].status_label(), "bekliyor");
  }
  // Being held by the quota has its own field, so the stop reason stays empty and the cancelled
  // flag stays false.
  EXPECT_EQ(summary.held_reason, DAILY_LIMIT_REASON);
  EXPECT_EQ(summary.stopped_reason, "");
  EXPECT_FALSE(summary.cancelled);
  EXPECT_EQ(summary.text(), "2 paylaşıldı, 3 bekliyor.");
  EXPECT_EQ(graph.published_media().size(), 2u);
  // Nothing was tried beyond the quota, so the history has the two posts only.
  EXPECT_EQ(history.count(), 2);
  // Entry 0 is the opening line of the batch, so the note about the quota comes second, before any
  // product.
  EXPECT_EQ(log.at(1), "Bu hesap son 24 saatte 48 gönderi paylaştı; 2 gönderi daha paylaşılabilir.");
  EXPECT_THAT(log, ::testing::Contains("Günlük paylaşım sınırı doldu; 24 saat içinde yeniden deneyin. 3 ürün "
                                       "bekliyor."));
  // No pause after the last post the quota allows.
  EXPECT_EQ(std::count(log.begin(), log.end(), "   ⏳ Hesap koruması için 1 sn bekleniyor…"), 1);
  EXPECT_EQ(log.back(), "Bitti. 2 paylaşıldı, 3 bekliyor.");
}

TEST_F(DailyLimitTest, AQuotaThatRunsOutMidwayKeepsTheRestPendingRatherThanFailed) {
  const LimitReading reading = read_limit(service);  // 50 left as read
  // With 50 left as read, the batch plans all four products, so the limit has to be noticed from
  // Instagram's refusal during the run.
  ASSERT_EQ(reading.limit->remaining(), 50);
  // Posts made elsewhere meanwhile: Instagram refuses the second post.
  graph.set_publishing_quota(49, 50);

  const BatchSummary summary = run(products(4), reading);
  // The quota is now 49 of 50: the first post takes the last place and the second is refused. The
  // refused product turns pending with the rest instead of counting as failed.
  EXPECT_EQ(statuses(summary), (std::vector<std::string>{"ok", "pending", "pending", "pending"}));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(summary.items[i].message, DAILY_LIMIT_REASON) << i;
  }
  EXPECT_EQ(summary.failed(), 0u);
  EXPECT_EQ(summary.stopped_reason, "") << "not a stop for an error that fails every post";
  EXPECT_EQ(summary.text(), "1 paylaşıldı, 3 bekliyor.");
  // The refused attempt is in the history with Instagram's words.
  ASSERT_EQ(history.count(), 2);
  EXPECT_THAT(history.page().at(0).error, HasSubstr("Instagram hatası (9)"));
  // The refusal is recognised from the recorded text alone, so the history message must keep what
  // is_daily_limit() looks for.
  EXPECT_TRUE(is_daily_limit(history.page().at(0).error));
}

TEST_F(DailyLimitTest, AQuotaThatCannotBeReadLetsTheBatchRunAndSaysSo) {
  graph.script(Route::publishing_limit, 500, "<html>Bad Gateway</html>", "text/html");
  const LimitReading reading = read_limit(service);
  // An empty limit alone is ambiguous; unread tells a failed read, as here, from a back-end that
  // has no quota, where it is false.
  EXPECT_FALSE(reading.limit.has_value());
  EXPECT_TRUE(reading.unread);

  const BatchSummary summary = run(products(3), reading);
  // An unknown quota does not block the batch: all three products are tried and posted.
  EXPECT_EQ(summary.text(), "3 paylaşıldı.");
  EXPECT_EQ(log.at(1),
            "Günlük paylaşım sınırı okunamadı; Instagram 24 saatte en fazla 50 gönderiye izin verir. Sınır dolarsa "
            "kalan ürünler bekler.");
}

TEST_F(DailyLimitTest, ThePrivateBackEndHasNoQuotaAndNothingIsAsked) {
  // Only the back-end choice and its login are changed, and the Graph settings stay filled in. The
  // empty request log below therefore shows that the selected back-end decides whether the quota
  // is asked for.
  settings.instagram_backend = "private";
  settings.instagram_username = "magaza";
  settings.secrets["instagram_password"] = "parola-1234";
  service.update_settings(settings);
  const LimitReading reading = read_limit(service);
  EXPECT_FALSE(reading.limit.has_value());
  EXPECT_FALSE(reading.unread);
  EXPECT_EQ(limit_note(reading), "");
  EXPECT_TRUE(graph.log().all().empty());
}

}  // namespace
}  // namespace vtrv::services

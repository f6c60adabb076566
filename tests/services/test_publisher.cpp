/*
 * Runs the publish service end to end against a fake Instagram back-end, with real image files and
 * an SQLite history inside a temporary directory. A product becomes a draft under the current
 * settings, its images are prepared, a publisher is built and connected if none is kept, the post
 * goes out and one row lands in the history. The tests check the progress lines, the rows and the
 * fake's record of builds, connects, closes and posts. Two threads of state run through them: the
 * kept publisher and a three-valued connection flag (untested, true, false) tied to the
 * credentials. The last tests overlap close() and connect() with a running post.
 */
#include "app/content/caption.hpp"
#include "app/content/images.hpp"
#include "app/instagram/uploader.hpp"
#include "app/logging/security.hpp"
#include "app/services/publisher.hpp"

#include "tests/support/fake_publisher.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;
using models::PostDraft;
using models::Product;
using models::PublishResult;
using test::FakeInstagram;
using instagram::uploader::UploadError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The greeting the fake's connect() returns when a test has set no on_connect hook. Hooks that
// should look like a plain success return it as well.
const std::string CONNECTED = "@magaza hesabına giriş yapıldı.";

// A real picture on local disk, so tests that publish it need no download.
std::string photo() {
  return (fs::path(VITROVA_TEST_DATA) / "images" / "photo.jpg").string();
}
// Has a .jpg name but cannot be turned into a post image, so a failure here comes from the content
// and not from the path.
std::string not_an_image() {
  return (fs::path(VITROVA_TEST_DATA) / "images" / "not-an-image.jpg").string();
}

// Several expectations derive from these values: the title gives the output folder "deri-canta",
// the brand gives the hashtag "#lale", and the price 450 shows up as "450,00 TL".
Product bag(std::vector<std::string> images) {
  return Product{.title = "Deri Çanta",
                 .images = std::move(images),
                 .brand = "Lale",
                 .barcode = "8690000000011",
                 .sale_price = 450,
                 .url = "https://www.trendyol.com/lale/deri-canta-p-11"};
}

class PublishServiceTest : public ::testing::Test {
 protected:
  // This body runs after the member initialisers below, so the service was constructed with
  // default settings. These values reach it only at the first svc() call.
  PublishServiceTest() {
    settings.instagram_backend = "private";
    settings.instagram_username = "magaza";
    settings.secrets["instagram_password"] = "parola-1234";
    // The smallest canvas and no template keep the real renders quick.
    settings.default_aspect = "1:1";
    settings.use_template = false;
  }

  // The service keeps its own copy of the settings; the tests edit theirs
  // and hand it over before each use, as the settings screen does.
  PublishService& svc() {
    // Even a plain read of the connection flag goes through here, so the answer is for the
    // settings as they stand at that moment. The tests that switch credentials back and forth
    // depend on this.
    service.update_settings(settings);
    return service;
  }

  // Called from the initialiser of the service member, so dir and world must already be
  // constructed by then.
  PublishServiceOptions options() {
    return {.images = {.cache_dir = dir / "cache"}, .output_dir = dir / "output", .build_publisher = world->builder()};
  }

  // The newest row comes first, which is why tests read the outcome of the latest post from
  // rows().at(0).
  std::vector<HistoryRow> rows() const { return history.page(0, 1000); }

  PublishResult publish(const PostDraft& draft) { return svc().publish(draft, progress); }
  // Makes the draft with the current settings and passes it to the overload above, so a test that
  // wants to alter the draft has to build it itself.
  PublishResult publish(const Product& product) { return publish(svc().make_draft(product)); }

  // The order of these members matters: the history lives inside dir, and the service is
  // initialised from settings, history, dir and world. Destruction runs in reverse, so the service
  // goes before everything it was given.
  test::TempDir dir;
  config::Settings settings;
  History history{dir / "history.db"};
  std::shared_ptr<FakeInstagram> world = FakeInstagram::make();
  PublishService service{settings, history, options()};
  // Collects the lines of all posts in one test; tests that check a single post out of several
  // clear it first.
  std::vector<std::string> lines;
  // Stores a copy of each line, because a string_view need not stay valid after the callback
  // returns.
  Progress progress = [this](std::string_view line) { lines.emplace_back(line); };
};

// ------------------------------------------------------------------ drafts

TEST_F(PublishServiceTest, DraftsFollowTheCarouselSettings) {
  struct Case {
    int max_images;
    bool prefer_carousel;
    std::size_t images;
    // How many images the draft should hold, counted from the front of the list.
    std::size_t kept;
  };
  // The limit is brought into the range 1 to 10: 0 and -3 act as 1, and 25 acts as 10. Without the
  // carousel preference one image is kept whatever the limit, as in {5, false, 4, 1}, and a
  // product without images gives an empty list and not an error.
  const std::vector<Case> cases = {
      {5, true, 3, 3},    {5, true, 8, 5},  {0, true, 4, 1}, {-3, true, 4, 1}, {25, true, 12, 10},
      {10, true, 12, 10}, {5, false, 4, 1}, {5, true, 0, 0}, {5, false, 0, 0},
  };
  for (const auto& c : cases) {
    settings.max_carousel_images = c.max_images;
    settings.prefer_carousel = c.prefer_carousel;
    std::vector<std::string> images;
    for (std::size_t i = 0; i < c.images; ++i) {
      images.push_back("https://cdn.dsmcdn.com/ty1/" + std::to_string(i) + ".jpg");
    }
    const PostDraft draft = svc().make_draft(bag(images));
    // The first images survive in their original order. The cast is there because iterator
    // arithmetic takes a signed offset.
    const std::vector<std::string> expected(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(c.kept));
    EXPECT_EQ(draft.image_paths, expected) << c.max_images << " " << c.prefer_carousel << " " << c.images;
    // The carousel mark follows the number of images kept, not the preference: {0, true, 4, 1}
    // prefers a carousel but keeps one image, so it is not one.
    EXPECT_EQ(draft.as_carousel, c.kept > 1) << c.max_images << " " << c.images;
  }
}

TEST_F(PublishServiceTest, DraftsTakeTheOtherDefaultsFromTheSettingsOfTheMoment) {
  settings.default_aspect = "9:16";
  settings.use_template = true;
  settings.caption_template = "{title} — {brand}\n{hashtags}";
  settings.fixed_hashtags = "#sabit";
  settings.auto_hashtag_count = 1;
  const PostDraft draft = svc().make_draft(bag({photo()}));
  EXPECT_EQ(draft.product, bag({photo()}));
  EXPECT_EQ(draft.aspect, "9:16");
  EXPECT_TRUE(draft.use_template);
  // The fixed hashtag comes first, then the single automatic one that auto_hashtag_count allows,
  // here taken from the brand.
  EXPECT_EQ(draft.caption, "Deri Çanta — Lale\n#sabit #lale");
  // build_caption() on a product without images gives the same text, so the caption does not
  // depend on the pictures.
  EXPECT_EQ(svc().build_caption(bag({})), draft.caption);

  // Changing the settings after a draft was made must show in the next draft, with no new service
  // needed.
  settings.use_template = false;
  settings.caption_template = "{title}";
  EXPECT_FALSE(svc().make_draft(bag({})).use_template);
  EXPECT_EQ(svc().make_draft(bag({})).caption, "Deri Çanta");
}

TEST_F(PublishServiceTest, EveryPostCarriesTheAltTextOfTheSettingsTemplate) {
  // The template is read at publishing time, so the two posts of this test get different texts
  // from the same service.
  settings.alt_text_template = "{brand} {title}, {price}";
  ASSERT_TRUE(publish(bag({photo()})).ok);
  settings.alt_text_template = "";
  ASSERT_TRUE(publish(bag({photo()})).ok);
  // An empty template yields an empty alt text; no default takes its place.
  EXPECT_EQ(world->record().alt_texts, (std::vector<std::string>{"Lale Deri Çanta, 450,00 TL", ""}));
}

// -------------------------------------------------------------- identity

TEST(ConnectionIdentity, IsASha256OfTheBackEndAndItsCredentials) {
  config::Settings graph;
  graph.instagram_backend = "graph";
  graph.graph_ig_user_id = "17841400000000001";
  graph.secrets["graph_access_token"] = "EAAtoken";
  const std::string id = connection_identity(graph);
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits. The next check also demands
  // lower case, since any other character would be found.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same settings must give the same identity every time, otherwise a stored flag could never
  // be matched again.
  EXPECT_EQ(connection_identity(graph), id);

  // Every credential of the back-end counts; the image host and its key, and
  // the other back-end's fields, do not.
  const std::vector<std::function<void(config::Settings&)>> changes_that_count = {
      [](auto& s) { s.graph_ig_user_id += "2"; },
      [](auto& s) { s.secrets["graph_access_token"] += "x"; },
      [](auto& s) { s.graph_api_version = "v24.0"; },
      [](auto& s) { s.instagram_backend = "private"; },
  };
  // Each change is applied to a fresh copy, so every one has to alter the identity on its own and
  // none can hide behind another.
  for (std::size_t i = 0; i < changes_that_count.size(); ++i) {
    config::Settings changed = graph;
    changes_that_count[i](changed);
    EXPECT_NE(connection_identity(changed), id) << i;
  }
  const std::vector<std::function<void(config::Settings&)>> changes_that_do_not = {
      [](auto& s) { s.image_host = "imgbb"; },
      [](auto& s) { s.secrets["imgbb_api_key"] = "anahtar"; },
      [](auto& s) { s.instagram_username = "baska"; },
      [](auto& s) { s.secrets["instagram_password"] = "baska"; },
  };
  for (std::size_t i = 0; i < changes_that_do_not.size(); ++i) {
    config::Settings changed = graph;
    changes_that_do_not[i](changed);
    EXPECT_EQ(connection_identity(changed), id) << i;
  }
}

// The fingerprint covers more than the identity: with the graph back-end a new image host or host
// key changes it too, although the credentials stay the same.
TEST(PublisherFingerprint, AddsTheGraphImageHostToTheCredentials) {
  config::Settings graph;
  graph.instagram_backend = "graph";
  graph.graph_ig_user_id = "17841400000000001";
  graph.secrets["graph_access_token"] = "EAAtoken";
  const std::string print = publisher_fingerprint(graph);
  struct Case {
    const char* change;
    std::function<void(config::Settings&)> apply;
    // True when the change must alter the fingerprint, false when it must leave it as it was.
    bool counts;
  };
  const std::vector<Case> cases = {
      {"account id", [](auto& s) { s.graph_ig_user_id += "2"; }, true},
      {"token", [](auto& s) { s.secrets["graph_access_token"] += "x"; }, true},
      {"API version", [](auto& s) { s.graph_api_version = "v24.0"; }, true},
      {"image host", [](auto& s) { s.image_host = "imgbb"; }, true},
      {"image host key", [](auto& s) { s.secrets["imgbb_api_key"] = "anahtar"; }, true},
      {"watermark", [](auto& s) { s.watermark_text = "@magaza"; }, false},
      {"batch wait", [](auto& s) { s.batch_delay_seconds = 5; }, false},
      {"private user name", [](auto& s) { s.instagram_username = "baska"; }, false},
  };
  for (const auto& c : cases) {
    config::Settings changed = graph;
    c.apply(changed);
    // One comparison tests both directions, since the inequality itself has to equal the expected
    // value.
    EXPECT_EQ(publisher_fingerprint(changed) != print, c.counts) << c.change;
  }
  // The private back-end uploads nowhere else: its image host does not count.
  config::Settings mobile = graph;
  mobile.instagram_backend = "private";
  config::Settings other_host = mobile;
  other_host.image_host = "imgbb";
  EXPECT_EQ(publisher_fingerprint(other_host), publisher_fingerprint(mobile));
}

// Joining the fields without marking where each ends would give different credentials the same
// identity, for example "ab" with "c" and "a" with "bc", which both read "abc".
TEST(ConnectionIdentity, FieldBoundariesCannotBeShifted) {
  auto private_identity = [](const std::string& user, const std::string& password) {
    config::Settings s;
    s.instagram_backend = "private";
    s.instagram_username = user;
    s.secrets["instagram_password"] = password;
    return connection_identity(s);
  };
  std::set<std::string> seen;
  // The later pairs put a semicolon or a "1:" inside a field, so text that looks like a separator
  // or a length prefix must not blur the boundary either.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"ab", "c"}, {"a", "bc"}, {"abc", ""}, {"", "abc"}, {"a;", "b"}, {"a", ";b"}, {"1:a", ""}, {"", "1:a"}}) {
    // insert() reports false when the value is already in the set, so a collision between any two
    // pairs fails here.
    EXPECT_TRUE(seen.insert(private_identity(user, password)).second) << user << " / " << password;
  }
  // An unknown back-end name uses the log-in fields as well, under its own name.
  config::Settings other;
  other.instagram_backend = "Graph";
  other.instagram_username = "ab";
  other.secrets["instagram_password"] = "c";
  // User name and password equal those of the first pair, so the back-end name alone must keep the
  // two identities apart.
  EXPECT_FALSE(seen.contains(connection_identity(other)));
}

// Two signs are enough on their own: the code 190 in parentheses, or the words "access token" in
// any letter case.
TEST(TokenFailure, RecognisesCode190AndAccessTokenInAnyCase) {
  EXPECT_TRUE(is_token_failure("Instagram hatası (190): Error validating access token"));
  EXPECT_TRUE(is_token_failure("Invalid OAuth ACCESS TOKEN"));
  EXPECT_TRUE(is_token_failure("(190)"));
  EXPECT_FALSE(is_token_failure("Instagram hatası (100): Invalid parameter"));
  // A near miss on both signs: the number goes on after 190, and an underscore stands where the
  // space should be.
  EXPECT_FALSE(is_token_failure("(1900) access_token"));
}

// ---------------------------------------------------------------- publish

TEST_F(PublishServiceTest, APublishedPostGivesItsStepsOneRowAndAVerifiedConnection) {
  test::LogCapture log("services.publisher");
  settings.caption_template = "{title}";
  // The same file twice still counts as two images, and each gets its own prepared file.
  const PostDraft draft = svc().make_draft(bag({photo(), photo()}));
  const PublishResult result = publish(draft);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Gönderi paylaşıldı.");
  const fs::path folder = dir / "output" / "deri-canta";
  // Matches the complete list in order: the images are ready before the connection starts, and the
  // link is appended to the closing message.
  EXPECT_THAT(lines, ElementsAre("2 görsel hazırlanıyor…", "2 görsel hazır: " + folder.string(),
                                 "Instagram'a bağlanılıyor…", "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)",
                                 "Gönderi paylaşıldı. → https://www.instagram.com/p/POST1/"));
  // Every progress line is logged too.
  for (const auto& line : lines) {
    EXPECT_THAT(log.lines(), ::testing::Contains(line));
  }

  // A copy of the record as it is now; the second post below does not change it, so the later
  // checks fetch it again.
  const auto record = world->record();
  EXPECT_EQ(record.builds, 1);
  EXPECT_EQ(record.connects, 1);
  ASSERT_EQ(record.paths.size(), 1u);
  // Prepared files are numbered from 01 in the order of the draft, and that order is what the
  // back-end receives.
  EXPECT_EQ(record.paths[0], (std::vector<std::string>{(folder / "01.jpg").string(), (folder / "02.jpg").string()}));
  EXPECT_EQ(record.captions, std::vector<std::string>{"Deri Çanta"});
  // The prepared file itself is decoded, showing that the "1:1" aspect produced a square of 1080
  // pixels.
  EXPECT_EQ(content::detail::decode(test::read_text(folder / "01.jpg")).size(), (content::Size{1080, 1080}));

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  const HistoryRow& row = stored[0];
  EXPECT_EQ(row.title, "Deri Çanta");
  EXPECT_EQ(row.barcode, "8690000000011");
  EXPECT_EQ(row.product_url, "https://www.trendyol.com/lale/deri-canta-p-11");
  EXPECT_EQ(row.backend, "private");
  EXPECT_EQ(row.status, "ok");
  EXPECT_EQ(row.media_id, result.media_id);
  EXPECT_EQ(row.permalink, "https://www.instagram.com/p/POST1/");
  EXPECT_EQ(row.image_count, 2);
  EXPECT_EQ(row.caption, "Deri Çanta");
  EXPECT_EQ(row.error, "");
  // Publishing connected by itself, and that counts as a successful test of the credentials.
  EXPECT_EQ(svc().instagram_connection_verified(), true);

  // The connected publisher is kept for the next post.
  EXPECT_TRUE(publish(draft).ok);
  EXPECT_EQ(world->record().builds, 1);
  EXPECT_EQ(world->record().connects, 1);
  // Publishers are numbered in the order they are built; both posts came from number 1.
  EXPECT_EQ(world->record().published_by, (std::vector<int>{1, 1}));
  EXPECT_FALSE(world->record().misuse);
}

TEST_F(PublishServiceTest, APostWithoutALinkEndsWithTheMessageAlone) {
  // Replaces the fake's answer with a success that has no permalink, so there is nothing to put
  // behind the arrow in the last line.
  world->on_publish = [](int, const auto&, const auto&) {
    return PublishResult{.ok = true, .message = "Gönderi paylaşıldı.", .media_id = "42"};
  };
  ASSERT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(lines.back(), "Gönderi paylaşıldı.");
  EXPECT_EQ(rows().at(0).media_id, "42");
  EXPECT_EQ(rows().at(0).permalink, "");
}

TEST_F(PublishServiceTest, ARefusedCaptionStopsBeforeAnythingHappens) {
  const std::string tags = [] {
    std::string s;
    // Gives " #t0" to " #t30", one tag over the limit. Ten tags of 4 characters and 21 of 5 make
    // 145 characters, so the third case below is 2345 long and breaks both limits at once.
    for (int i = 0; i < 31; ++i) s += " #t" + std::to_string(i);
    return s;
  }();
  struct Case {
    std::string caption;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::string(2201, 'a'), "Açıklama 2201 karakter; sınır 2200."},
      {"a" + tags, "31 hashtag var; Instagram en fazla 30 kabul eder."},
      {std::string(2200, 'a') + tags, "Açıklama " + std::to_string(2200 + tags.size()) +
                                          " karakter; sınır 2200. 31 hashtag var; Instagram en fazla 30 kabul eder."},
  };
  for (const auto& c : cases) {
    PostDraft draft = svc().make_draft(bag({photo()}));
    draft.caption = c.caption;
    const PublishResult result = publish(draft);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
  }
  // Checked once after the loop, so it holds for all the cases: a refused caption leaves no
  // progress line, no row, no publisher and no output folder.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(history.count(), 0);
  EXPECT_EQ(world->record().builds, 0);
  EXPECT_FALSE(fs::exists(dir / "output"));

  // Exactly at the limits it goes through.
  PostDraft draft = svc().make_draft(bag({photo()}));
  // Cuts off the last tag, which leaves 30 tags in 140 characters. With 2060 letters in front, the
  // caption is exactly 2200 long.
  const std::string thirty = tags.substr(0, tags.rfind(" #t30"));
  draft.caption = std::string(2200 - thirty.size(), 'a') + thirty;
  ASSERT_EQ(content::validate_caption(draft.caption), std::vector<std::string>{});
  EXPECT_TRUE(publish(draft).ok);
}

TEST_F(PublishServiceTest, ImagesThatCannotBePreparedGiveOneErrorRowAndNoConnection) {
  test::LogCapture log("services.publisher");
  struct Case {
    std::vector<std::string> images;
    std::string message;
  };
  // The first case fails on every image, once for bad content and once for a missing file; the
  // second has no images at all. Each has its own reason behind the same prefix.
  const std::vector<Case> cases = {
      {{not_an_image(), (dir / "missing.jpg").string()},
       "Görseller hazırlanamadı: Hiçbir görsel hazırlanamadı. Görsel adreslerini kontrol edin."},
      {{}, "Görseller hazırlanamadı: En az bir görsel seçmelisiniz."},
  };
  for (const auto& c : cases) {
    lines.clear();
    const PublishResult result = publish(bag(c.images));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    // The opening line counts the images asked for, even when that is 0. The failure itself adds
    // no line; it is carried by the result.
    EXPECT_EQ(lines, std::vector<std::string>{std::to_string(c.images.size()) + " görsel hazırlanıyor…"});
    const HistoryRow row = rows().at(0);
    EXPECT_EQ(row.status, "error");
    // Counts prepared images, not requested ones, so it is 0 although the first case asked for
    // two.
    EXPECT_EQ(row.image_count, 0);
    // The row holds the bare reason, while the result shown to the user carries the prefix in
    // front of it.
    EXPECT_EQ(row.error, c.message.substr(PREPARE_FAILED_PREFIX.size()));
    EXPECT_EQ(row.caption, svc().make_draft(bag({})).caption);
  }
  EXPECT_EQ(history.count(), 2);
  EXPECT_EQ(world->record().builds, 0);
  EXPECT_THAT(log.text(), HasSubstr("error Görsel hazırlama hatası\n"));
  // No connection was attempted, so the flag stays empty, which is different from false.
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
}

TEST_F(PublishServiceTest, AFailedConnectionIsRecordedAndTriedAfreshNextTime) {
  test::LogCapture log("services.publisher");
  // The first two connections are refused and the third succeeds, which lets one test follow two
  // failures and the recovery.
  int refusals = 2;
  world->on_connect = [&](const std::string&) -> std::string {
    if (refusals-- > 0) {
      throw instagram::InstagramError("Kullanıcı adı veya şifre hatalı.");
    }
    return CONNECTED;
  };
  const PublishResult first = publish(bag({photo(), photo()}));
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.message, "Kullanıcı adı veya şifre hatalı.");
  EXPECT_EQ(lines.back(), "Instagram'a bağlanılıyor…");
  EXPECT_EQ(rows().at(0).status, "error");
  // The images were ready before the connection failed, so the row still counts both.
  EXPECT_EQ(rows().at(0).image_count, 2);
  EXPECT_EQ(rows().at(0).error, "Kullanıcı adı veya şifre hatalı.");
  EXPECT_EQ(svc().instagram_connection_verified(), false);
  EXPECT_THAT(log.text(), HasSubstr("error Instagram bağlantı hatası\n"));

  // The failed publisher was dropped (and closed): the next post builds and
  // connects a new one.
  EXPECT_FALSE(publish(bag({photo()})).ok);
  EXPECT_TRUE(publish(bag({photo()})).ok);
  const auto record = world->record();
  EXPECT_EQ(record.builds, 3);
  EXPECT_EQ(record.connects, 3);
  // Only the two refused publishers were closed; the third stays in use after its post.
  EXPECT_EQ(record.closed, (std::vector<int>{1, 2}));
  EXPECT_EQ(record.published_by, std::vector<int>{3});
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_EQ(history.count(), 3);
}

TEST_F(PublishServiceTest, CredentialsRefusedWhileBuildingAreAConnectionFailure) {
  // Throws inside the builder, before any publisher exists. The outcome must match a refused
  // connect(): a failed result, a row with its image count, and a false flag.
  world->on_build = [] { throw instagram::InstagramError("Instagram kullanıcı adı ve şifresi gerekli."); };
  const PublishResult result = publish(bag({photo()}));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Instagram kullanıcı adı ve şifresi gerekli.");
  EXPECT_EQ(rows().at(0).image_count, 1);
  EXPECT_EQ(svc().instagram_connection_verified(), false);
}

TEST_F(PublishServiceTest, PublishingFailuresOfAnyKindBecomeResultsAndRows) {
  test::LogCapture log("services.publisher");
  // The registered secrets are shared by the whole process, so the test starts from an empty list
  // and empties it again at the end.
  security::clear_secrets();
  security::register_secrets({"gizli-parola-9876"});
  struct Case {
    // Either throws or returns a failed result, as a back-end may do both; the service has to
    // treat the two alike.
    std::function<PublishResult()> answer;
    std::string message;
    bool token_failure;
  };
  // Covers the Instagram and upload errors, a standard exception, a thrown int without any text,
  // and returned failures. The registered password must come out as "***", and the int gets the
  // general message.
  const std::vector<Case> cases = {
      {[]() -> PublishResult { throw instagram::InstagramError("Instagram görseli işleyemedi: Error: 2207026"); },
       "Instagram görseli işleyemedi: Error: 2207026", false},
      {[]() -> PublishResult { throw UploadError("Görsel yüklenemedi (HTTP 500)."); }, "Görsel yüklenemedi (HTTP 500).",
       false},
      {[]() -> PublishResult { throw std::runtime_error("login gizli-parola-9876 refused"); }, "login *** refused",
       false},
      {[]() -> PublishResult { throw 42; }, "Beklenmeyen bir hata oluştu.", false},
      {[]() -> PublishResult {
         throw instagram::InstagramError("Instagram hatası (190): Error validating access token: Session has expired");
       },
       "Instagram hatası (190): Error validating access token: Session has expired", true},
      {[]() -> PublishResult { throw std::runtime_error("Invalid OAuth Access Token"); }, "Invalid OAuth Access Token",
       true},
      {[] { return PublishResult{.ok = false, .message = "Instagram hatası (190): token"}; },
       "Instagram hatası (190): token", true},
      {[] { return PublishResult{.ok = false, .message = "Paylaşılacak görsel yok."}; }, "Paylaşılacak görsel yok.",
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Connecting again in every round puts the flag back to true, since a token failure in the
    // round before leaves it false.
    svc().connect();
    ASSERT_EQ(svc().instagram_connection_verified(), true);
    world->on_publish = [&](int, const auto&, const auto&) { return c.answer(); };
    lines.clear();
    const PublishResult result = publish(bag({photo()}));
    EXPECT_FALSE(result.ok) << i;
    EXPECT_EQ(result.message, c.message) << i;
    const HistoryRow row = rows().at(0);
    EXPECT_EQ(row.status, "error") << i;
    EXPECT_EQ(row.image_count, 1) << i;
    EXPECT_EQ(row.error, c.message) << i;
    // Only a token failure withdraws the verified state; a failed upload or a refused image says
    // nothing about the credentials.
    EXPECT_EQ(svc().instagram_connection_verified(), c.token_failure ? std::optional(false) : std::optional(true))
        << i;
  }
  EXPECT_THAT(log.text(), HasSubstr("error Paylaşım hatası\n"));
  // A result the back-end returned ends with its message like a success.
  EXPECT_EQ(lines.back(), "Paylaşılacak görsel yok.");
  security::clear_secrets();
}

TEST_F(PublishServiceTest, AfterATokenFailureThePublisherStaysAndTheFlagReadsFalseUntilTheNextConnect) {
  int calls = 0;
  world->on_publish = [&](int, const auto&, const auto&) -> PublishResult {
    // The first post fails on the token, later ones succeed.
    if (++calls == 1) {
      throw instagram::InstagramError("Instagram hatası (190): Error validating access token");
    }
    return FakeInstagram::published(calls);
  };
  EXPECT_FALSE(publish(bag({photo()})).ok);
  EXPECT_EQ(svc().instagram_connection_verified(), false);
  // The next post reuses the same publisher; a success there does not count
  // as a connection attempt.
  EXPECT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(world->record().published_by, (std::vector<int>{1, 1}));
  EXPECT_EQ(svc().instagram_connection_verified(), false);
  // An explicit connect() is what turns the flag back to true.
  EXPECT_EQ(svc().connect(), CONNECTED);
  EXPECT_EQ(svc().instagram_connection_verified(), true);
}

TEST_F(PublishServiceTest, TheBackEndOfTheMomentIsStoredWithTheRow) {
  ASSERT_TRUE(publish(bag({photo()})).ok);
  // Nothing but the setting changes between the two posts; neither connect() nor close() is
  // called.
  settings.instagram_backend = "graph";
  ASSERT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(rows().at(0).backend, "graph");
  EXPECT_EQ(rows().at(1).backend, "private");
}

TEST_F(PublishServiceTest, AHistoryLockedForAMomentStillGetsTheRow) {
  // Another connection (a backup tool, say) holds the write lock while the
  // post goes out and lets go a moment after the row has started to wait.
  auto holder = std::make_unique<SQLite::Database>(history.path().string(), SQLite::OPEN_READWRITE);
  // An exclusive transaction keeps other connections from writing until it is committed. It is
  // declared after the database it refers to, so it is destroyed first.
  auto lock = std::make_unique<SQLite::Transaction>(*holder, SQLite::TransactionBehavior::EXCLUSIVE);
  std::thread releaser;
  world->on_publish = [&](int n, const auto&, const auto&) {
    releaser = std::thread([&] {
      // The delay starts while the post is going out, so the row finds the database locked and has
      // to wait for it.
      std::this_thread::sleep_for(300ms);
      lock->commit();
    });
    return FakeInstagram::published(n);
  };
  const PublishResult result = publish(bag({photo()}));
  // A std::thread that is still joinable when destroyed ends the program, and the join also makes
  // sure the commit is done before the rows are read.
  releaser.join();
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "ok");
}

TEST_F(PublishServiceTest, AHistoryThatIsNotADatabaseFailsClearlyAndIsLeftAlone) {
  const std::string junk = "bu bir veritabanı değil, yalnızca metin\n" + std::string(2000, 'x');
  // The History object already exists here, so the damage has to be noticed when the post writes
  // its row.
  test::write_text(history.path(), junk);
  // Back-end errors become results, but a history that cannot be used reaches the caller as an
  // exception. Catching it by hand allows a check of both type and text.
  try {
    publish(bag({photo()}));
    ADD_FAILURE() << "the publish went through without its row";
  } catch (const HistoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Paylaşım geçmişi dosyası bir veritabanı değil ya da bozuk"));
  }
  // The file must be unchanged to the last byte: it is neither repaired nor replaced by a new
  // database.
  EXPECT_EQ(test::read_text(history.path()), junk);
}

// ---------------------------------------------------- connect and close

TEST_F(PublishServiceTest, ConnectReplacesThePublisherAndKeepsTheNewOne) {
  // Puts the code into the reply, so the result shows what was passed on. Without an argument the
  // code is empty, which leaves the trailing space.
  world->on_connect = [](const std::string& code) { return "@magaza hesabına giriş yapıldı. " + code; };
  EXPECT_EQ(svc().connect(), "@magaza hesabına giriş yapıldı. ");
  EXPECT_EQ(svc().connect("123456"), "@magaza hesabına giriş yapıldı. 123456");
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_TRUE(publish(bag({photo()})).ok);
  const auto record = world->record();
  EXPECT_EQ(record.codes, (std::vector<std::string>{
                              "",
                              "123456",
                          }));
  // The second connect() closed publisher 1; number 2 was kept and sent the post without a further
  // build.
  EXPECT_EQ(record.closed, std::vector<int>{1});
  EXPECT_EQ(record.published_by, std::vector<int>{2});
}

TEST_F(PublishServiceTest, AFailedConnectRecordsTheFlagAndThrowsTheErrorUnchanged) {
  ASSERT_EQ(svc().connect(), CONNECTED);
  world->on_connect = [](const std::string&) -> std::string {
    throw instagram::TwoFactorRequired("İki adımlı doğrulama açık. Kodu girip tekrar deneyin.");
  };
  // Callers need the exact type to know that they must ask for a code, so the error may not be
  // wrapped in another one.
  EXPECT_THROW(svc().connect(), instagram::TwoFactorRequired);
  EXPECT_EQ(svc().instagram_connection_verified(), false);
  // Neither the old nor the failed publisher is kept.
  EXPECT_EQ(world->record().closed, (std::vector<int>{1, 2}));
  // An empty hook brings back the fake's ordinary successful connection.
  world->on_connect = {};
  EXPECT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(world->record().published_by, std::vector<int>{3});
  // Connecting writes no history, whether it fails or not; the single row comes from the post.
  EXPECT_EQ(history.count(), 1);
}

TEST_F(PublishServiceTest, CloseDropsThePublisherAndForgetsTheFlag) {
  ASSERT_EQ(svc().connect(), CONNECTED);
  svc().close();
  // Empty and not false: closing forgets the earlier result and does not record a failure.
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
  svc().close();  // harmless twice
  EXPECT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(world->record().builds, 2);
  // Still only the first: the second close() found nothing to close, and publisher 2 is in use.
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
}

// Differs from close() in one point: the publisher goes, but what is known about the credentials
// stays.
TEST_F(PublishServiceTest, DroppingThePublisherKeepsTheFlag) {
  ASSERT_EQ(svc().connect(), CONNECTED);
  svc().drop_publisher();
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(world->record().builds, 2) << "the next post builds a publisher with the current settings";
  EXPECT_EQ(world->record().published_by, std::vector<int>{2});
}

TEST_F(PublishServiceTest, TheFlagBelongsToTheCredentialsItWasFoundWith) {
  ASSERT_EQ(svc().instagram_connection_verified(), std::nullopt);
  ASSERT_EQ(svc().connect(), CONNECTED);
  settings.instagram_username = "baska-magaza";
  // The stored result does not match the new user name, so these credentials count as untested. It
  // is not erased, though: going back to the old name brings it up again.
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  settings.instagram_username = "magaza";
  EXPECT_EQ(svc().instagram_connection_verified(), true);

  world->on_connect = [](const std::string&) -> std::string { throw instagram::InstagramError("hatalı"); };
  EXPECT_THROW(svc().connect(), instagram::InstagramError);
  settings.secrets["instagram_password"] = "yeni-parola";
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  settings.secrets["instagram_password"] = "parola-1234";
  // A negative result is tied to its credentials in the same way, here through the password.
  EXPECT_EQ(svc().instagram_connection_verified(), false);
}

TEST_F(PublishServiceTest, ATokenFailureMarksTheCredentialsThePublisherWasBuiltWith) {
  ASSERT_EQ(svc().connect(), CONNECTED);
  // Edited in the settings screen but not saved: the kept publisher still
  // uses the old credentials, so the new ones stay untested.
  settings.instagram_username = "baska-magaza";
  world->on_publish = [](int, const auto&, const auto&) -> PublishResult {
    throw instagram::InstagramError("Instagram hatası (190): Error validating access token");
  };
  EXPECT_FALSE(publish(bag({photo()})).ok);
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  // Back on the credentials the publisher was built with, the failure shows.
  settings.instagram_username = "magaza";
  EXPECT_EQ(svc().instagram_connection_verified(), false);
}

// ------------------------------------------------- close during a post

// A gate the fake back-end waits at; bounded so that a fault fails the test
// instead of hanging it.
struct Gate {
  // Set by the waiting thread; the test waits on its future to know that the call is really under
  // way.
  std::promise<void> reached;
  std::promise<void> opened;
  // Must come after opened, from which it is initialised; a promise gives out its future only
  // once.
  std::shared_future<void> open = opened.get_future().share();
  // Written by the worker and read by the test, and true only if nobody opened the gate in time.
  std::atomic<bool> timed_out{false};

  // May run only once per gate, because setting a promise a second time throws. The hooks
  // therefore let just the first call in.
  void wait_here() {
    reached.set_value();
    if (open.wait_for(60s) != std::future_status::ready) {
      timed_out = true;
    }
  }
};

TEST_F(PublishServiceTest, CloseAndConnectDuringAPostNeitherWaitForItNorCutIt) {
  ASSERT_EQ(svc().connect(), CONNECTED);
  Gate gate;
  world->on_publish = [&](int publisher, const auto&, const auto&) {
    // The second post, from publisher 2, must pass without stopping at the used gate.
    if (publisher == 1) {
      gate.wait_here();
    }
    return FakeInstagram::published(publisher);
  };
  PublishResult result;
  std::thread worker([&] { result = publish(bag({photo()})); });
  // From here the worker is inside the back-end call and past its own use of svc(), so the calls
  // below meet a post in full flight.
  gate.reached.get_future().wait();

  // The settings screen saves and tests the connection while the post runs.
  svc().close();
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  // The post shares ownership of its publisher, so close() can only take it out of the service;
  // the actual closing waits for the post.
  EXPECT_TRUE(world->record().closed.empty()) << "the running post's publisher was closed under it";
  EXPECT_EQ(svc().connect("654321"), CONNECTED);
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_TRUE(world->record().closed.empty());

  // Opened only after close() and connect() have returned. Had either waited for the post, the
  // gate would have run into its 60 seconds and set timed_out.
  gate.opened.set_value();
  worker.join();
  EXPECT_FALSE(gate.timed_out) << "close or connect waited for the post";
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(rows().at(0).status, "ok");
  // Closed once the post let go of it; the new publisher stays in the service.
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_TRUE(publish(bag({photo()})).ok);
  const auto record = world->record();
  EXPECT_EQ(record.published_by, (std::vector<int>{1, 2}));
  EXPECT_EQ(record.builds, 2);
  EXPECT_FALSE(record.misuse);
}

TEST_F(PublishServiceTest, AConnectionUnderWayWhenCloseComesServesItsPostButIsNotKept) {
  Gate gate;
  std::atomic<int> connects{0};
  world->on_connect = [&](const std::string&) {
    // Only the first connection stops at the gate; the post after it connects normally.
    if (connects.fetch_add(1) == 0) {
      gate.wait_here();
    }
    return CONNECTED;
  };
  PublishResult result;
  std::thread worker([&] { result = publish(bag({photo()})); });
  gate.reached.get_future().wait();
  // Falls between the start and the end of the connection, when the service has no finished
  // publisher to drop yet.
  svc().close();
  gate.opened.set_value();
  worker.join();
  EXPECT_FALSE(gate.timed_out);
  EXPECT_TRUE(result.ok);
  // The close came after the connection began: its flag is not written back
  // and its publisher was closed after the post.
  EXPECT_EQ(svc().instagram_connection_verified(), std::nullopt);
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
  // Nothing was kept from the first post, so this one builds and connects publisher 2, and that
  // connection sets the flag.
  EXPECT_TRUE(publish(bag({photo()})).ok);
  EXPECT_EQ(world->record().published_by, (std::vector<int>{1, 2}));
  EXPECT_EQ(svc().instagram_connection_verified(), true);
  EXPECT_FALSE(world->record().misuse);
}

TEST_F(PublishServiceTest, DestroyingTheServiceClosesItsPublisher) {
  {
    // A separate service with the same fake. The fixture's own service has built nothing, so the
    // publisher made here is number 1.
    PublishService other(settings, history, options());
    ASSERT_EQ(other.connect(), CONNECTED);
  }
  // The end of the block destroyed the service without a call to close(), so the destructor must
  // release the publisher itself.
  EXPECT_EQ(world->record().closed, std::vector<int>{1});
}

}  // namespace
}  // namespace vtrv::services

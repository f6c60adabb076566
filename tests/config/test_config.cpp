/*
 * Pins down how settings are loaded, saved and kept apart from their secrets, and how the folders
 * of the user's data and of the program's assets are found. The settings tests share one fixture
 * and mostly run a round trip: write a file or fill a Settings, call load or save with the
 * fixture's paths and store, then look at the fields, the raw file text or the vault. Plain fields
 * go through the JSON file, secrets through the store. The path tests change environment variables
 * or build scratch folders and compare the paths that come back.
 */
#include "app/config/config.hpp"

#include "app/logging/security.hpp"
#include "app/secrets/secure_store.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vtrv::config {
namespace {

using test::read_text;
using test::write_text;

// GoogleTest makes a new fixture for each test, so each gets its own folder and vault. The members
// are initialised in the order they are declared: paths needs dir, and store needs vault, so
// neither pair may be swapped.
class SettingsTest : public ::testing::Test {
protected:
  // set_secret registers values for redaction outside the Settings object, so what one test
  // registered would still be masked in the next without this.
  void SetUp() override { security::clear_secrets(); }
  test::TempDir dir;
  AppPaths paths = AppPaths::in(dir.path() / "Vitrova");
  std::shared_ptr<test::MemoryVault> vault = std::make_shared<test::MemoryVault>();
  SecureStore store{vault};
};

// The keys of the file in the order they must be written. A new setting needs its key here at the
// right place and a higher count in the tests that expect 23.
const char* const FIELD_ORDER[] = {"trendyol_seller_id",
                                   "trendyol_base_url",
                                   "trendyol_page_size",
                                   "instagram_backend",
                                   "instagram_username",
                                   "graph_ig_user_id",
                                   "graph_api_version",
                                   "image_host",
                                   "default_aspect",
                                   "use_template",
                                   "prefer_carousel",
                                   "max_carousel_images",
                                   "brand_color",
                                   "caption_template",
                                   "alt_text_template",
                                   "fixed_hashtags",
                                   "auto_hashtag_count",
                                   "watermark_text",
                                   "batch_delay_seconds",
                                   "batch_skip_posted",
                                   "confirm_before_publish",
                                   "check_prices_before_publish",
                                   "appearance"};

TEST_F(SettingsTest, NoFileGivesDefaults) {
  const Settings s = Settings::load(paths, store);
  EXPECT_EQ(s.trendyol_base_url, "https://apigw.trendyol.com/integration/product");
  EXPECT_EQ(s.trendyol_page_size, 50);
  EXPECT_EQ(s.instagram_backend, "private");
  EXPECT_EQ(s.graph_api_version, "v25.0");
  EXPECT_EQ(s.image_host, "catbox");
  EXPECT_EQ(s.default_aspect, "4:5");
  EXPECT_TRUE(s.use_template);
  EXPECT_EQ(s.max_carousel_images, 5);
  EXPECT_EQ(s.brand_color, "#F27A1A");
  EXPECT_EQ(s.fixed_hashtags, "#trendyol #indirim #alışveriş");
  EXPECT_EQ(s.batch_delay_seconds, 60);
  EXPECT_EQ(s.appearance, "system");
  EXPECT_EQ(s.caption_template,
            "{title}\n\n{discount_line}Fiyat: {price}\nMarka: {brand}\n\nSipariş için: {url}\n\n{hashtags}");
  for (auto name : SECRET_FIELDS) {
    EXPECT_EQ(s.secret(name), "");
  }
}

TEST_F(SettingsTest, SavedFileHasAll22KeysInFieldOrderWithTwoSpaceIndent) {
  Settings s;
  s.caption_template = "Sipariş için:\n{url}";
  s.set_secret("graph_access_token", "EAA-very-secret-token");
  s.save(paths, store);
  const std::string text = read_text(paths.settings_file);

  // ordered_json keeps the keys as they stand in the file, while plain json would sort them by
  // name and hide a wrong order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  // ASSERT stops the test here on a wrong count, which keeps the index below from running past the
  // end of FIELD_ORDER.
  ASSERT_EQ(parsed.size(), 23u);
  std::size_t i = 0;
  for (const auto& [key, value] : parsed.items()) {
    EXPECT_EQ(key, FIELD_ORDER[i++]);
  }
  // The brace, the line break, two spaces, the 18-character key with its quotes, the colon and a
  // space: 1 + 1 + 2 + 20 + 1 + 1 = 26 characters.
  EXPECT_EQ(text.substr(0, 26), "{\n  \"trendyol_seller_id\": ");
  // The break inside the value must be written as a backslash and an n; the real break after the
  // comma shows one key per line.
  EXPECT_NE(text.find("\"caption_template\": \"Sipariş için:\\n{url}\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"use_template\": true,\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("\\u"), std::string::npos) << "letters are written as themselves";
  EXPECT_EQ(text.find("EAA-very-secret-token"), std::string::npos);
  EXPECT_EQ(text.find("secrets"), std::string::npos);
}

TEST_F(SettingsTest, ForeignKeysSecretsAndWrongTypesAreIgnoredAndDroppedAtNextSave) {
  // Each bad value misses its field in another way: text for a number, a number for a flag, a
  // fraction, a number beyond 32 bits and null. One bad value must not spoil the good ones beside
  // it.
  write_text(paths.settings_file, R"({"image_host": "imgbb", "colour": "red", "secrets": {"imgbb_api_key": "leak"},
    "trendyol_page_size": "100", "use_template": 0, "max_carousel_images": 7.5, "batch_delay_seconds": 99999999999,
    "watermark_text": null, "appearance": "dark", "auto_hashtag_count": 12})");
  Settings s = Settings::load(paths, store);
  EXPECT_EQ(s.image_host, "imgbb");
  EXPECT_EQ(s.appearance, "dark");
  EXPECT_EQ(s.auto_hashtag_count, 12);
  EXPECT_EQ(s.trendyol_page_size, 50);
  EXPECT_TRUE(s.use_template);
  EXPECT_EQ(s.max_carousel_images, 5);
  EXPECT_EQ(s.batch_delay_seconds, 60);
  EXPECT_EQ(s.watermark_text, "");
  EXPECT_EQ(s.secret("imgbb_api_key"), "");

  s.save(paths, store);
  const auto parsed = nlohmann::json::parse(read_text(paths.settings_file));
  EXPECT_EQ(parsed.size(), 23u);
  EXPECT_FALSE(parsed.contains("colour"));
  EXPECT_FALSE(parsed.contains("secrets"));
  // The text "100" was replaced by the default at load, and the save writes that default back as a
  // number.
  EXPECT_EQ(parsed["trendyol_page_size"], 50);
}

TEST_F(SettingsTest, TheAltTextTemplateIsSavedAndAFileWithoutItGetsTheDefault) {
  // A file written before the setting existed.
  write_text(paths.settings_file, R"({"caption_template": "{title}", "appearance": "dark"})");
  Settings s = Settings::load(paths, store);
  EXPECT_EQ(s.alt_text_template, "{brand} {title}, {price}");

  s.alt_text_template = "{title} — {category}";
  s.save(paths, store);
  EXPECT_NE(read_text(paths.settings_file).find("\"alt_text_template\": \"{title} — {category}\",\n"),
            std::string::npos);
  EXPECT_EQ(Settings::load(paths, store).alt_text_template, "{title} — {category}");
  s.alt_text_template = "";
  s.save(paths, store);
  EXPECT_EQ(Settings::load(paths, store).alt_text_template, "") << "an emptied template stays empty";
}

TEST_F(SettingsTest, ThePriceCheckBeforePublishingIsOnForOldFilesAndKeepsItsSavedValue) {
  // A file written before the setting existed: the check is on.
  write_text(paths.settings_file, R"({"image_host": "imgbb", "confirm_before_publish": false})");
  Settings s = Settings::load(paths, store);
  EXPECT_TRUE(s.check_prices_before_publish);
  // Saved as the opposite of the default, since a saved true could not be told from a fallback.
  s.check_prices_before_publish = false;
  s.save(paths, store);
  EXPECT_NE(read_text(paths.settings_file).find("\"check_prices_before_publish\": false,\n"), std::string::npos);
  EXPECT_FALSE(Settings::load(paths, store).check_prices_before_publish);
}

TEST_F(SettingsTest, UnreadableOrMalformedFilesCountAsEmpty) {
  // An empty file, cut-off objects, valid JSON that is no object, and bytes that are not UTF-8.
  // The fifth one holds a readable image_host before it breaks off, and even that must not be
  // used.
  for (const std::string content : {"", "{", "[1,2]", "\"text\"", "{\"image_host\": \"imgbb\"", "\xff\xfe{}"}) {
    write_text(paths.settings_file, content);
    EXPECT_EQ(Settings::load(paths, store).image_host, "catbox") << content;
  }
}

TEST_F(SettingsTest, FailedSaveKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  Settings s;
  s.image_host = "imgbb";
  s.save(paths, store);
  const std::string before = read_text(paths.settings_file);

  // A temporary file that cannot be made (its name is too long for the file
  // system, though the file's own is not) makes the write fail. The tests run
  // as any user, root too, so permissions cannot be the obstacle.
  AppPaths long_name = paths;
  // 250 bytes fit the usual limit of 255 for one name, which leaves five for whatever the
  // temporary name adds.
  long_name.settings_file = paths.dir / std::string(250, 's');
  test::write_text(long_name.settings_file, before);
  s.image_host = "catbox";
  // Set after the first save, so the vault could only hold it if the failed save below had stored
  // it.
  s.set_secret("imgbb_api_key", "imgbb-key-1234");
  EXPECT_THROW(s.save(long_name, store), SettingsError);
  EXPECT_EQ(read_text(long_name.settings_file), before);
  EXPECT_EQ(vault->entries.count("imgbb_api_key"), 0u) << "secrets are not saved after a failed write";

  // A rename that fails removes the temporary file it wrote.
  test::TempDir other;
  const AppPaths blocked = AppPaths::in(other.path());
  // A folder stands where the settings file belongs, and a file cannot be renamed over a folder.
  std::filesystem::create_directories(blocked.settings_file / "not-empty");
  EXPECT_THROW(s.save(blocked, store), SettingsError);
  for (const auto& entry : std::filesystem::directory_iterator(other.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(SettingsTest, SetSecretChecksTheNameAndRegistersForRedaction) {
  Settings s;
  try {
    s.set_secret("trendyol_password", "x");
    FAIL() << "no error";
  } catch (const UnknownSecretError& e) {
    EXPECT_STREQ(e.what(), "Bilinmeyen sır alanı: trendyol_password");
  }
  EXPECT_TRUE(s.secrets.empty());

  s.set_secret("instagram_password", "abc");
  EXPECT_EQ(s.secret("instagram_password"), "abc");
  EXPECT_EQ(security::redact("abc"), "abc") << "three characters are never registered";
  s.set_secret("instagram_password", "hunter22");
  EXPECT_EQ(security::redact("pw hunter22"), "pw ***");
}

TEST_F(SettingsTest, Readiness) {
  Settings s;
  EXPECT_FALSE(s.trendyol_ready());
  s.trendyol_seller_id = "12345";
  s.set_secret("trendyol_api_key", "key1");
  EXPECT_FALSE(s.trendyol_ready());
  s.set_secret("trendyol_api_secret", "sec1");
  EXPECT_TRUE(s.trendyol_ready());

  // Everything for the private back-end is filled in as well, to show that a username and password
  // do not count while graph is chosen.
  s.instagram_backend = "graph";
  s.graph_ig_user_id = "1784";
  s.instagram_username = "shop";
  s.set_secret("instagram_password", "pw12");
  EXPECT_FALSE(s.instagram_ready()) << "graph needs its token";
  s.set_secret("graph_access_token", "EAA1");
  EXPECT_TRUE(s.instagram_ready());
  s.instagram_backend = "Graph";  // anything but "graph" is the private back-end
  EXPECT_TRUE(s.instagram_ready());
  s.instagram_username = "";
  EXPECT_FALSE(s.instagram_ready());
}

TEST(AppDirectory, FollowsXdgDataHomeAndCreatesMissingParents) {
  test::TempDir dir;
  const auto base = dir.path() / "a" / "b";
  // base does not exist yet, so app_data_dir has to create a, b and Vitrova. setenv acts on the
  // whole process; the 1 replaces a value already there.
  setenv("XDG_DATA_HOME", base.c_str(), 1);
  const auto app = app_data_dir();
  EXPECT_EQ(app, base / "Vitrova");
  EXPECT_TRUE(std::filesystem::is_directory(app));
  const AppPaths paths = AppPaths::in(app);
  EXPECT_EQ(paths.settings_file, app / "settings.json");
  EXPECT_EQ(paths.history_db, app / "history.db");
  EXPECT_TRUE(std::filesystem::is_directory(paths.cache_dir()));
  EXPECT_TRUE(std::filesystem::is_directory(paths.output_dir()));

  // HOME only counts once XDG_DATA_HOME is gone, so both lines are needed before the fallback
  // shows.
  setenv("HOME", dir.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(base_data_dir(), dir.path() / ".local" / "share");
}

TEST(ResourcePath, FindsTheSourceTreeRoot) {
  const auto fonts = resource_path("app/assets/fonts");
  EXPECT_EQ(fonts.filename(), "fonts");
  // Going up twice from app/assets/fonts gives app, so only that folder has to exist, not the
  // fonts themselves.
  EXPECT_TRUE(std::filesystem::is_directory(fonts.parent_path().parent_path()));
}

// Where each way of shipping the program puts the executable and the assets,
// relative to one scratch folder. The source tree has assets too: a program
// installed on the machine it was built on must still use its own.
TEST(ResourcePath, FindsTheAssetsOfEveryLayout) {
  struct Case {
    const char* layout;
    const char* exe_dir;
    const char* assets_root;  // empty: none, the source root is the answer
  };
  const Case cases[] = {
      {"installed under a prefix", "usr/bin", "usr/share/vitrova"},
      {"installed under another prefix", "opt/vitrova/bin", "opt/vitrova/share/vitrova"},
      {"app bundle", "Vitrova.app/Contents/MacOS", "Vitrova.app/Contents/Resources"},
      {"unpacked folder", "Vitrova", "Vitrova"},
      {"unpacked folder with resources", "Vitrova", "Vitrova/resources"},
      {"nothing shipped", "usr/bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    test::TempDir dir;
    const auto exe_dir = dir.path() / c.exe_dir;
    std::filesystem::create_directories(exe_dir);
    const auto source = dir.path() / "source";
    // Present in each case, so a search that turned to the source tree too early would return it
    // and fail.
    std::filesystem::create_directories(source / "app" / "assets");
    if (*c.assets_root != '\0') {
      std::filesystem::create_directories(dir.path() / c.assets_root / "app" / "assets" / "fonts");
    }
    const auto expected = *c.assets_root != '\0' ? dir.path() / c.assets_root : source;
    // Paths compare by their text, element by element, so the answer must not contain steps such
    // as bin/../share.
    EXPECT_EQ(find_resource_root(exe_dir, source), expected);
  }
}

}  // namespace
}  // namespace vtrv::config

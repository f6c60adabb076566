#include "app/logging/security.hpp"
#include "app/services/history.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace vtrv::services {
namespace {

using models::Product;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// 5 March 2025, 11:07:30.750 UTC.
std::chrono::system_clock::time_point march_fifth() {
  return std::chrono::sys_days(std::chrono::year(2025) / 3 / 5) + 11h + 7min + 30s + 750ms;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> titles(const std::vector<HistoryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    out.push_back(row.title);
  }
  return out;
}

std::set<std::string> all_barcodes(const History& history) {
  std::set<std::string> out;
  for (const auto& row : history.page(0, 1'000'000)) {
    out.insert(row.barcode);
  }
  return out;
}

// Read-write, as the program opens the file: a writer killed inside a
// transaction leaves a hot journal that only a writing connection rolls back.
std::string integrity(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  return db.execAndGet("PRAGMA integrity_check").getString();
}

// The rows of an attempt, with the fields the tests vary.
struct Attempt {
  std::string title;
  std::string barcode;
  std::string url;
  std::string status = "ok";
};

void record_all(const History& history, const std::vector<Attempt>& attempts) {
  for (const auto& a : attempts) {
    history.record(Product{.title = a.title, .barcode = a.barcode, .url = a.url}, "graph", a.status, 1, "caption");
  }
}

class HistoryTest : public ::testing::Test {
protected:
  void SetUp() override { security::clear_secrets(); }
  void TearDown() override { security::clear_secrets(); }

  test::TempDir dir;
  std::filesystem::path db = dir / "history.db";
  History history{db, {.now = march_fifth}};
};

TEST_F(HistoryTest, RecordStoresEveryFieldAndRedactsOnlyTheError) {
  security::register_secrets({"EAAG-secret-token-42"});
  const Product product{.title = "Kadın Örme Kazak 🧶", .barcode = "8690001", .url = "https://www.trendyol.com/a-p-1"};
  history.record(product, "graph", "error", 3, "Açıklama EAAG-secret-token-42 #indirim", "17890", "https://ig/p/1",
                 "Graph hatası: EAAG-secret-token-42 geçersiz");

  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 1u);
  const HistoryRow expected{
      .id = 1,
      .created_at = "2025-03-05T11:07:30+00:00",
      .title = "Kadın Örme Kazak 🧶",
      .barcode = "8690001",
      .product_url = "https://www.trendyol.com/a-p-1",
      .backend = "graph",
      .status = "error",
      .media_id = "17890",
      .permalink = "https://ig/p/1",
      .image_count = 3,
      .caption = "Açıklama EAAG-secret-token-42 #indirim",
      .error = "Graph hatası: *** geçersiz",
  };
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(history.count(), 1);
}

TEST_F(HistoryTest, RecordDefaultsLeaveTheOptionalTextsEmpty) {
  history.record(Product{.title = "Kazak"}, "private", "ok", 1, "");
  const auto row = history.page().at(0);
  EXPECT_EQ(row.media_id, "");
  EXPECT_EQ(row.permalink, "");
  EXPECT_EQ(row.error, "");
  EXPECT_EQ(row.caption, "");
}

TEST_F(HistoryTest, PagesNewestFirstAndClampsNegativeArguments) {
  record_all(history, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}});
  struct Case {
    std::int64_t offset;
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, 20, {"5", "4", "3", "2", "1"}},
      {1, 2, {"4", "3"}},
      {4, 10, {"1"}},
      {5, 1, {}},
      {0, 0, {}},
      {-5, -1, {}},
      {-5, 2, {"5", "4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(history.page(c.offset, c.limit)), c.expected) << "offset " << c.offset << " limit " << c.limit;
  }
}

TEST_F(HistoryTest, ClearEmptiesTheTableButIdsKeepGrowing) {
  record_all(history, {{"1"}, {"2"}, {"3"}});
  history.clear();
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(history.page().empty());

  record_all(history, {{"4"}});
  EXPECT_EQ(history.page().at(0).id, 4);
  // A new History on the same file (the next start of the program) too.
  History reopened(db);
  reopened.clear();
  record_all(reopened, {{"5"}});
  EXPECT_EQ(reopened.page().at(0).id, 5);
}

TEST_F(HistoryTest, PostedKeysTakeBarcodeElseLinkElseTitleOfSuccessfulRows) {
  record_all(history, {
                          {"Kazak", "B1", "https://t/kazak"},
                          {"Kazak tekrar", "B1", "https://t/kazak-2"},
                          {"Ceket", "", "https://t/ceket"},
                          {"Şal", "", ""},
                          {"", "", ""},
                          {"Bot", "B2", "https://t/bot", "error"},
                          {"Çanta", "", "https://t/canta", "error"},
                      });
  EXPECT_EQ(history.posted_keys(), (std::unordered_set<std::string>{"B1", "https://t/ceket", "Şal"}));
}

TEST_F(HistoryTest, AlreadyPostedMatchesBarcodeOrLinkButNeverTitle) {
  record_all(history, {
                          {"eski", "B1", "https://t/1"},
                          {"yeni", "B1", "https://t/1"},
                          {"hata", "B1", "https://t/1", "error"},
                          {"sadece link", "", "https://t/2"},
                          {"başka barkod", "B9", "https://t/3"},
                          {"Şal", "", ""},
                          {"büyük harf", "ABC", ""},
                          {"başarısız", "B4", "", "error"},
                      });
  struct Case {
    const char* name;
    Product product;
    const char* expected_title;  // nullptr: nothing
  };
  const Case cases[] = {
      {"newest successful row of the barcode", {.title = "x", .barcode = "B1"}, "yeni"},
      {"link of a product without barcode", {.title = "x", .url = "https://t/2"}, "sadece link"},
      {"barcode wins over a matching link", {.title = "x", .barcode = "B7", .url = "https://t/3"}, nullptr},
      {"a product with a barcode never matches by link", {.title = "x", .barcode = "B8", .url = "https://t/2"},
       nullptr},
      {"title only is never looked up", {.title = "Şal"}, nullptr},
      {"barcodes compare case-sensitively", {.title = "x", .barcode = "abc"}, nullptr},
      {"error rows never count", {.title = "x", .barcode = "B4"}, nullptr},
      {"unknown barcode", {.title = "x", .barcode = "B5"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto row = history.already_posted(c.product);
    if (c.expected_title == nullptr) {
      EXPECT_FALSE(row.has_value()) << c.name;
    } else {
      ASSERT_TRUE(row.has_value()) << c.name;
      EXPECT_EQ(row->title, c.expected_title) << c.name;
      EXPECT_EQ(row->status, "ok") << c.name;
    }
  }
  // The title-only product is still marked in the product list.
  EXPECT_TRUE(history.posted_keys().contains("Şal"));
}

// Runs the test body in a fixed time zone and restores the previous one.
class TimeZone {
public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  std::optional<std::string> old_;
};

TEST(HistoryRowTest, LocalTimeConvertsToTheComputersZone) {
  const TimeZone istanbul("<+03>-3");  // UTC+3 all year, no zone database needed
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-05T11:07:00+00:00", "05.03.2025 14:07"},
      {"2025-03-05T22:30:59+00:00", "06.03.2025 01:30"},  // the date moves on too
      {"2025-03-05T11:07:00Z", "05.03.2025 14:07"},
      {"2025-03-05T11:07:00.123456+00:00", "05.03.2025 14:07"},
      {"2025-03-05T13:07:00+02:00", "05.03.2025 14:07"},
      {"2025-03-05T08:07-00:00", "05.03.2025 11:07"},
      {"2025-03-05 11:07:00", "05.03.2025 11:07"},  // no zone: already local
      {"2025-03-05", "05.03.2025 00:00"},
      {"dün", "dün"},
      {"", ""},
      {"2025-02-30T10:00:00+00:00", "2025-02-30T10:00:00+00:00"},
      {"2025-03-05T25:00:00+00:00", "2025-03-05T25:00:00+00:00"},
      {"2025-03-05T11:07:00+00:00 ek", "2025-03-05T11:07:00+00:00 ek"},
      {"2025-3-5T11:07:00+00:00", "2025-3-5T11:07:00+00:00"},
  };
  for (const auto& [stored, shown] : cases) {
    EXPECT_EQ(HistoryRow{.created_at = stored}.local_time(), shown) << stored;
  }
}

TEST_F(HistoryTest, StoredTimeReadsBackInLocalTime) {
  const TimeZone istanbul("<+03>-3");
  record_all(history, {{"Kazak"}});
  EXPECT_EQ(history.page().at(0).local_time(), "05.03.2025 14:07");
}

// The bare table and indexes as every earlier version wrote them.
constexpr const char* BARE_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS posts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    barcode TEXT NOT NULL DEFAULT '',
    product_url TEXT NOT NULL DEFAULT '',
    backend TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'ok',
    media_id TEXT NOT NULL DEFAULT '',
    permalink TEXT NOT NULL DEFAULT '',
    image_count INTEGER NOT NULL DEFAULT 0,
    caption TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT ''%s
);
CREATE INDEX IF NOT EXISTS idx_posts_barcode ON posts(barcode);
CREATE INDEX IF NOT EXISTS idx_posts_created ON posts(created_at DESC);
INSERT INTO posts (created_at, title, barcode, status) VALUES ('2024-01-02T03:04:05+00:00', 'eski', 'B0', 'ok');
)sql";

std::set<std::string> index_names(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'posts'");
  std::set<std::string> names;
  while (query.executeStep()) {
    names.insert(query.getColumn(0).getString());
  }
  return names;
}

TEST(HistoryFileTest, AnOlderFileKeepsItsRowsAndGainsTheSpeedIndexes) {
  // The second variant has a column a later version might add.
  for (const char* extra : {"", ",\n    note TEXT NOT NULL DEFAULT 'not'"}) {
    test::TempDir dir;
    const auto db = dir / "history.db";
    {
      SQLite::Database raw(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      char script[2048];
      std::snprintf(script, sizeof script, BARE_SCHEMA, extra);
      raw.exec(script);
    }
    const History history(db);
    EXPECT_EQ(index_names(db), (std::set<std::string>{"idx_posts_barcode", "idx_posts_created",
                                                      "idx_posts_status_keys", "idx_posts_product_url"}))
        << extra;
    history.record(Product{.title = "yeni", .barcode = "B1"}, "graph", "ok", 1, "");
    EXPECT_EQ(titles(history.page()), (std::vector<std::string>{"yeni", "eski"})) << extra;
    ASSERT_TRUE(history.already_posted(Product{.title = "x", .barcode = "B0"}).has_value()) << extra;
    EXPECT_EQ(history.already_posted(Product{.title = "x", .barcode = "B0"})->created_at, "2024-01-02T03:04:05+00:00");
  }
}

std::vector<std::string> column_names(const std::filesystem::path& path) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT name FROM pragma_table_info('posts')");
  std::vector<std::string> names;
  while (query.executeStep()) {
    names.push_back(query.getColumn(0).getString());
  }
  return names;
}

TEST(HistoryFileTest, AFileFromBeforeStoriesGainsTheKindColumnAndItsRowsArePosts) {
  test::TempDir dir;
  const auto db = dir / "history.db";
  {
    SQLite::Database raw(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    char script[2048];
    std::snprintf(script, sizeof script, BARE_SCHEMA, "");
    raw.exec(script);
  }
  ASSERT_EQ(column_names(db).size(), 12u);
  const History history(db);
  EXPECT_EQ(column_names(db).back(), "kind");
  history.record(Product{.title = "hikâye", .barcode = "B1"}, "graph", "ok", 1, "", "1790", "", "", KIND_STORY);
  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "story");
  EXPECT_TRUE(rows[0].is_story());
  EXPECT_EQ(rows[1].title, "eski");
  EXPECT_EQ(rows[1].kind, "post");
  EXPECT_FALSE(rows[1].is_story());
  EXPECT_EQ(history.already_posted(Product{.title = "x", .barcode = "B0"})->kind, "post");

  // Opening the migrated file again changes nothing.
  const History again(db);
  EXPECT_EQ(column_names(db).size(), 13u);
  EXPECT_EQ(again.count(), 2);
}

TEST_F(HistoryTest, ANewFileRecordsPostsAndStories) {
  history.record(Product{.title = "a"}, "graph", "ok", 2, "Açıklama");
  history.record(Product{.title = "b"}, "private", "ok", 1, "", "1790", "", "", KIND_STORY);
  const auto rows = history.page();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "story");
  EXPECT_EQ(rows[1].kind, "post");
}

std::string plan_of(const std::filesystem::path& path, std::string_view sql) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "EXPLAIN QUERY PLAN " + std::string(sql));
  std::string plan;
  while (query.executeStep()) {
    plan += query.getColumn(3).getString() + "\n";
  }
  return plan;
}

TEST_F(HistoryTest, EveryLookupUsesItsIndex) {
  const auto& queries = detail::history_queries();
  // Only the index is read for the keys, never the rows with their captions.
  EXPECT_THAT(plan_of(db, queries.posted_keys), HasSubstr("COVERING INDEX idx_posts_status_keys"));
  EXPECT_THAT(plan_of(db, queries.posted_by_barcode), HasSubstr("SEARCH posts USING INDEX idx_posts_barcode"));
  EXPECT_THAT(plan_of(db, queries.posted_by_url), HasSubstr("SEARCH posts USING INDEX idx_posts_product_url"));
  // Newest first straight from the row order, without sorting the table.
  EXPECT_THAT(plan_of(db, queries.page), Not(HasSubstr("TEMP B-TREE")));
  for (const auto sql : {queries.posted_by_barcode, queries.posted_by_url}) {
    EXPECT_THAT(plan_of(db, sql), Not(HasSubstr("TEMP B-TREE"))) << sql;
  }
}

TEST(HistoryFileTest, AFileThatIsNoHistoryDatabaseIsReportedAndLeftUntouched) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"text file",
       [](const auto& path) {
         std::string text;
         for (int i = 0; i < 40; ++i) {
           text += "Bu dosya bir veritabanı değil, sadece not.\n";
         }
         test::write_text(path, text);
       },
       "bir veritabanı değil ya da bozuk"},
      {"binary noise",
       [](const auto& path) {
         std::string noise(4096, '\0');
         unsigned state = 12345;
         for (auto& c : noise) {
           state = state * 1103515245u + 12345u;
           c = static_cast<char>(state >> 16);
         }
         test::write_text(path, noise);
       },
       "bir veritabanı değil ya da bozuk"},
      {"damaged history",
       [](const auto& path) {
         {
           const History history(path);
           record_all(history, {{"Kazak", "B1"}});
         }
         std::string bytes = file_bytes(path);
         for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) {
           bytes[i] = '\xA5';
         }
         test::write_text(path, bytes);
       },
       "bir veritabanı değil ya da bozuk"},
      {"another program's posts table",
       [](const auto& path) {
         SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         raw.exec("CREATE TABLE posts (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO posts (body) VALUES ('x');");
       },
       "beklenen sütunlar yok (created_at, title, barcode"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir / "history.db";
    c.make(path);
    const std::string before = file_bytes(path);
    try {
      History history(path);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const HistoryError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.name;
      EXPECT_THAT(error.what(), HasSubstr(path.string())) << c.name;
      EXPECT_THAT(error.what(), HasSubstr("Dosyaya dokunulmadı")) << c.name;
    }
    EXPECT_EQ(file_bytes(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "history.db-journal")) << c.name;
  }
}

TEST_F(HistoryTest, AFileReplacedByJunkWhileRunningFailsEveryOperationWithoutBeingOverwritten) {
  record_all(history, {{"Kazak", "B1"}});
  test::write_text(db, std::string(2048, 'x'));
  // Every read says the file is damaged; none passes for an empty history.
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"count", [&] { history.count(); }},
      {"page", [&] { history.page(); }},
      {"posted_keys", [&] { history.posted_keys(); }},
      {"already_posted", [&] { history.already_posted(Product{.title = "x", .barcode = "B1"}); }},
  };
  for (const auto& [name, read] : reads) {
    try {
      read();
      ADD_FAILURE() << name << " read a damaged file";
    } catch (const HistoryError& error) {
      EXPECT_EQ(error.kind(), HistoryError::Kind::damaged) << name;
      EXPECT_EQ(error.cause(), "dosya bozuk ya da bir veritabanı değil") << name;
    }
  }
  EXPECT_THROW(history.record(Product{.title = "yeni"}, "graph", "ok", 1, ""), HistoryError);
  EXPECT_THROW(history.count(), HistoryError);
  EXPECT_THROW(history.page(), HistoryError);
  EXPECT_THROW(history.posted_keys(), HistoryError);
  EXPECT_THROW(history.already_posted(Product{.title = "x", .barcode = "B1"}), HistoryError);
  EXPECT_THROW(history.clear(), HistoryError);
  EXPECT_EQ(file_bytes(db), std::string(2048, 'x'));
}

TEST_F(HistoryTest, AFileRemovedWhileRunningReadsEmptyAndTheNextRowRecreatesIt) {
  record_all(history, {{"Kazak", "B1"}});
  std::filesystem::remove(db);

  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(history.page().empty());
  EXPECT_TRUE(history.posted_keys().empty());
  EXPECT_FALSE(history.already_posted(Product{.title = "x", .barcode = "B1"}).has_value());
  EXPECT_FALSE(std::filesystem::exists(db)) << "a read must not create the file";

  record_all(history, {{"Ceket", "B2"}});
  EXPECT_EQ(titles(history.page()), std::vector<std::string>{"Ceket"});
  EXPECT_EQ(index_names(db).size(), 4u);
}

TEST(HistoryFileTest, AFolderInPlaceOfTheFileIsReported) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "history.db");
  try {
    History history(dir / "history.db");
    ADD_FAILURE() << "opened a folder";
  } catch (const HistoryError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Paylaşım geçmişi dosyası açılamadı"));
  }
}

TEST_F(HistoryTest, TwoThreadsRecordingAtOnceWithAReaderLoseNothing) {
  constexpr int PER_WRITER = 60;
  std::latch start(3);
  std::atomic<int> writers_left{2};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto guarded = [&](auto work) {
    try {
      start.arrive_and_wait();
      work();
    } catch (const std::exception& error) {
      const std::lock_guard lock(failures_lock);
      failures.emplace_back(error.what());
    }
  };
  auto writer = [&](std::string tag) {
    guarded([&] {
      for (int i = 0; i < PER_WRITER; ++i) {
        const std::string barcode = tag + std::to_string(i);
        history.record(Product{.title = barcode, .barcode = barcode}, "graph", "ok", 1, "caption");
      }
    });
    --writers_left;
  };
  std::thread a(writer, "A");
  std::thread b(writer, "B");
  std::thread reader([&] {
    guarded([&] {
      while (writers_left > 0) {
        history.count();
        history.page(0, 20);
        history.posted_keys();
        history.already_posted(Product{.title = "x", .barcode = "A1"});
      }
    });
  });
  a.join();
  b.join();
  reader.join();

  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(history.count(), 2 * PER_WRITER);
  const auto keys = history.posted_keys();
  for (int i = 0; i < PER_WRITER; ++i) {
    EXPECT_TRUE(keys.contains(std::string("A").append(std::to_string(i)))) << i;
    EXPECT_TRUE(keys.contains(std::string("B").append(std::to_string(i)))) << i;
  }
  std::set<std::int64_t> ids;
  for (const auto& row : history.page(0, 1000)) {
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), 2u * PER_WRITER);
  EXPECT_EQ(integrity(db), "ok");
}

using Child = test::ChildProcess;

TEST(HistoryCrashTest, EveryRowWrittenBeforeAKillSurvivesInAValidFile) {
  test::TempDir dir;
  const auto db = dir / "history.db";
  std::set<std::string> confirmed;
  std::size_t kills = 0;
  // Several kills at different points, each on the file the last one left.
  for (const int rows_before_kill : {5, 17, 31}) {
    const std::string tag = "R" + std::to_string(rows_before_kill);
    Child writer({VITROVA_HISTORY_WRITER, "write", db.string(), tag});
    for (int i = 0; i < rows_before_kill; ++i) {
      const auto line = writer.read_line(30s);
      ASSERT_TRUE(line.has_value()) << "the writer stopped after " << i << " rows";
      confirmed.insert(*line);
    }
    writer.kill_now();
    ++kills;
    // Rows whose record returned between the last read and the kill.
    while (const auto line = writer.read_line(0ms)) {
      confirmed.insert(*line);
    }

    EXPECT_EQ(integrity(db), "ok") << tag;
    const History reopened(db);
    const auto stored = all_barcodes(reopened);
    for (const auto& barcode : confirmed) {
      EXPECT_TRUE(stored.contains(barcode)) << barcode << " was written before the kill but is gone";
    }
    // Unconfirmed: at most the one row in flight at each kill.
    EXPECT_LE(stored.size(), confirmed.size() + kills) << tag;
  }
  EXPECT_EQ(integrity(db), "ok");
}

TEST(HistoryLockTest, ARowWaitsForAnotherProcessHoldingTheLock) {
  test::TempDir dir;
  const auto db = dir / "history.db";
  const History history(db);
  Child holder({VITROVA_HISTORY_WRITER, "hold", db.string()});
  ASSERT_EQ(holder.read_line(30s), "locked");

  std::exception_ptr failure;
  std::thread writer([&] {
    try {
      history.record(Product{.title = "Kazak", .barcode = "B1"}, "graph", "ok", 1, "");
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The lock is released only while the row waits for it.
  std::this_thread::sleep_for(150ms);
  holder.close_input();
  EXPECT_EQ(holder.read_line(30s), "released");
  writer.join();
  EXPECT_EQ(holder.wait(30s), 0);

  EXPECT_FALSE(failure) << "the row was lost while the file was locked";
  EXPECT_EQ(all_barcodes(history), std::set<std::string>{"B1"});
}

TEST(HistoryLockTest, ALockHeldBeyondTheWaitIsAClearError) {
  test::TempDir dir;
  const auto db = dir / "history.db";
  const History history(db, {.busy_timeout = 100ms});
  Child holder({VITROVA_HISTORY_WRITER, "hold", db.string()});
  ASSERT_EQ(holder.read_line(30s), "locked");
  try {
    history.record(Product{.title = "Kazak", .barcode = "B1"}, "graph", "ok", 1, "");
    ADD_FAILURE() << "recorded through an exclusive lock";
  } catch (const HistoryError& error) {
    EXPECT_EQ(error.sqlite_code() & 0xff, SQLITE_BUSY);
    EXPECT_THAT(error.what(), HasSubstr("başka bir işlem tarafından kilitli tutuluyor; 0,1 saniye beklendi"));
  }
  // Reads fail the same way, as a lock the caller can name.
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { history.posted_keys(); },
           [&] { history.already_posted(Product{.title = "Kazak", .barcode = "B1"}); },
           [&] { history.page(); },
       }) {
    try {
      read();
      ADD_FAILURE() << "read through an exclusive lock";
    } catch (const HistoryError& error) {
      EXPECT_EQ(error.kind(), HistoryError::Kind::locked);
      EXPECT_EQ(error.cause(), "dosya başka bir program tarafından kilitli tutuluyor");
    }
  }
  holder.close_input();
  EXPECT_EQ(holder.wait(30s), 0);
  EXPECT_EQ(history.count(), 0);
}

}  // namespace
}  // namespace vtrv::services

// The kept catalogue: a full load, change sets and links round-trip through
// catalogue.db; a damaged file, rows that cannot be read, a newer or older
// schema and a writer killed part-way never cost more than the copy itself.
#include "app/services/catalogue_store.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/fake_catalogue.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace vtrv::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A whole number of milliseconds, so it survives storage as an integer unchanged. The migration
// test writes the same number, 1797000000000, straight into the meta table and expects to read
// LOADED back; change the two together.
const Clock::time_point LOADED = Clock::time_point(std::chrono::milliseconds(1'797'000'000'000));

// A product with no barcode, told apart by its title, image and address. Its source is already
// "link", so it can be compared directly with what the store returns after add_linked.
models::Product linked(const std::string& name) {
  return {.title = "Linkten " + name,
          .images = {"https://cdn.dsmcdn.com/" + name + ".jpg"},
          .url = "https://www.trendyol.com/marka/" + name + "-p-1",
          .source = "link"};
}

// Read-write, as the program opens the file: a writer killed inside a
// transaction leaves a hot journal that only a writing connection rolls back.
std::string integrity(const std::filesystem::path& db) {
  SQLite::Database connection(db, SQLite::OPEN_READWRITE);
  return connection.execAndGet("PRAGMA integrity_check").getString();
}

int user_version(const std::filesystem::path& db) {
  // Opened read-only, so a missing file throws here instead of being created empty with version 0.
  SQLite::Database connection(db, SQLite::OPEN_READONLY);
  return connection.execAndGet("PRAGMA user_version").getInt();
}

TEST(CatalogueStoreTest, ALoadChangesAndLinksRoundTrip) {
  test::TempDir dir;
  Clock::time_point now = LOADED + 1h;
  // The clock is handed in so that the time of a change can be checked exactly. It stands at
  // LOADED + 1h, which keeps changed_at distinguishable from loaded_at.
  const CatalogueStore store(dir / "catalogue.db", {.now = [&] { return now; }});
  EXPECT_TRUE(store.read().products.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "catalogue.db")) << "reading creates no file";

  auto products = test::FakeCatalogue({.count = 300}).products();
  // A line break, Turkish letters and a four-byte emoji must all come back byte for byte. The next
  // line empties an image list, which has to return as an empty list and not as a list holding one
  // empty address.
  products[3].description = "çok satırlı\naçıklama 🙂";
  products[4].images.clear();
  store.save_load(products, {.loaded_at = LOADED, .complete = false});
  KeptCatalogue kept = store.read();
  EXPECT_EQ(kept.products, products);
  ASSERT_TRUE(kept.load.has_value());
  EXPECT_EQ(kept.load->loaded_at, LOADED);
  EXPECT_FALSE(kept.load->complete);
  EXPECT_FALSE(kept.changed_at.has_value());

  // Links go in front, newest first, marked as links.
  store.add_linked(linked("a"));
  store.add_linked(linked("b"));
  // A change set updates in place and adds at the end; links stay.
  models::Product cheaper = products[10];
  cheaper.sale_price = 1.5;
  models::Product added = products[0];
  // Only the barcode differs from products[0], and that is enough for the change set to treat it
  // as a new product rather than an update.
  added.barcode = "YENI-1";
  store.apply_changes({cheaper, added});
  kept = store.read();
  // 300 loaded, 2 links and 1 added make 303. The cheaper product replaces its own row, so it adds
  // nothing to the count.
  ASSERT_EQ(kept.products.size(), 303u);
  EXPECT_EQ(kept.products[0], linked("b"));
  EXPECT_EQ(kept.products[1], linked("a"));
  EXPECT_EQ(kept.products[2], products[0]);
  // Index 10 of the load has moved to 12 because two links now stand in front; the update kept its
  // place in the order.
  EXPECT_EQ(kept.products[12], cheaper);
  EXPECT_EQ(kept.products.back(), added);
  EXPECT_EQ(kept.changed_at, now);
  EXPECT_EQ(kept.load->loaded_at, LOADED);

  // The next full load replaces everything, links and changes included.
  products.resize(120);
  // complete is left at its default here, and the check below relies on that default being true.
  store.save_load(products, {.loaded_at = LOADED + 2h});
  kept = store.read();
  EXPECT_EQ(kept.products, products);
  EXPECT_TRUE(kept.load->complete);
  EXPECT_FALSE(kept.changed_at.has_value());
  EXPECT_FALSE(store.take_notice().has_value());
  EXPECT_EQ(user_version(dir / "catalogue.db"), CATALOGUE_SCHEMA_VERSION);
}

TEST(CatalogueStoreTest, TheHeadAndWhereTheNextRefreshStartsWhichOnlyACompleteLoadOrRefreshSets) {
  test::TempDir dir;
  const CatalogueStore store(dir / "catalogue.db");
  const auto products = test::FakeCatalogue({.count = 20}).products();

  store.save_load(products, {.loaded_at = LOADED, .complete = true, .approved = std::nullopt});
  KeptCatalogue kept = store.read();
  // A complete load is itself a starting point for the next refresh, so synced_at equals the
  // load's own time.
  EXPECT_EQ(kept.synced_at, LOADED);
  EXPECT_EQ(kept.load->approved, std::nullopt);

  // A fresh price from outside a refresh moves nothing; a complete refresh does.
  store.apply_changes({products[1]});
  EXPECT_EQ(store.read().synced_at, LOADED);
  // The second argument is what moves synced_at. The call above leaves it out, and the time stays
  // at LOADED even though a product was stored.
  store.apply_changes({products[2]}, LOADED + 3h);
  EXPECT_EQ(store.read().synced_at, LOADED + 3h);

  // The head for the first page: the first products in order, the count of all.
  const KeptCatalogue head = store.read_head(5);
  EXPECT_EQ(head.products, std::vector<models::Product>(products.begin(), products.begin() + 5));
  // total counts all 20 kept products although only 5 were read, so a caller can show the full
  // count before reading the rest.
  EXPECT_EQ(head.total, products.size());
  EXPECT_EQ(head.synced_at, LOADED + 3h);

  // A cut load leaves nothing a refresh could build on.
  store.save_load(products, {.loaded_at = LOADED + 4h, .complete = false, .approved = true});
  // synced_at was LOADED + 3h before this load. The incomplete load clears it instead of leaving
  // the older time beside products it does not describe.
  kept = store.read();
  EXPECT_FALSE(kept.synced_at.has_value());
  EXPECT_EQ(kept.load->approved, true);
}

void write_bytes(const std::filesystem::path& path, std::streamoff at, const std::string& bytes) {
  // Opening for both input and output keeps the existing content; output alone would truncate the
  // file. The file must already exist, and binary mode keeps the bytes from being translated.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(at);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(CatalogueStoreTest, AnUnusableFileIsSetAsideReportedOnceAndRebuiltByTheNextLoad) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const std::filesystem::path& db) { std::ofstream(db, std::ios::binary | std::ios::trunc) << "bozuk"; }},
      {"zeroed pages in the middle",
       [](const std::filesystem::path& db) {
         // The start of the file with SQLite's header stays intact, so the file still looks like a
         // database and the damage lies further in. The 400 products make the file large enough
         // for its middle to be well past the header.
         write_bytes(db, static_cast<std::streamoff>(std::filesystem::file_size(db) / 2), std::string(8192, '\0'));
       }},
      {"written by a newer version",
       [](const std::filesystem::path& db) {
         // The rows themselves stay readable here; the version number alone must make the store
         // refuse them.
         SQLite::Database(db, SQLite::OPEN_READWRITE).exec("PRAGMA user_version = 99");
       }},
      {"another program's tables",
       [](const std::filesystem::path& db) {
         // The old file is removed first so that the new one holds nothing but the foreign table.
         // Its user_version is SQLite's initial 0, so the version does not mark it as too new.
         std::filesystem::remove(db);
         SQLite::Database other(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         other.exec("CREATE TABLE notes (text TEXT)");
       }},
  };
  const auto products = test::FakeCatalogue({.count = 400}).products();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto db = dir / "catalogue.db";
    const CatalogueStore store(db);
    store.save_load(products, {.loaded_at = LOADED});
    c.spoil(db);

    // The store object is the one that saved the file before it was spoiled, so it must notice a
    // change made behind its back. The read returns an empty catalogue instead of throwing, and
    // leaves the reason for take_notice.
    const KeptCatalogue kept = store.read();
    EXPECT_TRUE(kept.products.empty());
    EXPECT_FALSE(kept.load.has_value());
    EXPECT_EQ(store.take_notice(),
              "Kayıtlı ürün listesi okunamadığı için kenara alındı; “Trendyol'dan Ürünleri Yükle” ile listeyi "
              "yeniden yükleyin.");
    EXPECT_TRUE(std::filesystem::exists(dir / "catalogue.db.damaged"));
    // With the bad file moved away, a second read is merely empty and raises no further notice.
    EXPECT_TRUE(store.read().products.empty());
    EXPECT_FALSE(store.take_notice().has_value()) << "told once";

    store.save_load(products, {.loaded_at = LOADED});
    EXPECT_EQ(store.read().products, products);
    EXPECT_EQ(integrity(db), "ok");
  }
}

TEST(CatalogueStoreTest, ADamagedFileFoundByASaveIsReplacedByIt) {
  test::TempDir dir;
  const auto db = dir / "catalogue.db";
  // Sixteen times 256 bytes of one letter: long enough for a database page, but without SQLite's
  // header. No read comes before the save, so the save itself has to find the damage.
  std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
  const CatalogueStore store(db);
  const auto products = test::FakeCatalogue({.count = 20}).products();
  store.save_load(products, {.loaded_at = LOADED});
  EXPECT_EQ(store.read().products, products);
  EXPECT_TRUE(store.take_notice().has_value());
}

TEST(CatalogueStoreTest, RowsThatCannotBeReadAreDroppedAndReportedOnce) {
  test::TempDir dir;
  const auto db = dir / "catalogue.db";
  const CatalogueStore store(db);
  const auto products = test::FakeCatalogue({.count = 50}).products();
  store.save_load(products, {.loaded_at = LOADED});
  {
    // The inner block closes this connection before the store reads. SQLite accepts these values
    // because column types are only preferences: a blob stays a blob in a text column, and text
    // that is no number stays text in a numeric one.
    SQLite::Database raw(db, SQLite::OPEN_READWRITE);
    raw.exec("UPDATE products SET title = X'C3FF00' WHERE position = 3");   // not text
    raw.exec("UPDATE products SET quantity = 'çok' WHERE position = 7");    // not a number
    raw.exec("UPDATE products SET key = 'başka' WHERE position = 9");       // key of another product
    raw.exec("UPDATE products SET source = 'tahmin' WHERE position = 11");  // unknown source
  }
  const KeptCatalogue kept = store.read();
  ASSERT_EQ(kept.products.size(), 46u);
  // Position 3 was dropped, so the product after it moves up; the rows around a bad one keep their
  // order.
  EXPECT_EQ(kept.products[3], products[4]);
  EXPECT_EQ(store.take_notice(),
            "Kayıtlı ürün listesinde okunamayan 4 ürün atlandı; eksiksiz liste için ürünleri yeniden yükleyin.");
  EXPECT_EQ(store.read().products.size(), 46u);
  EXPECT_FALSE(store.take_notice().has_value());
}

TEST(CatalogueStoreTest, AFileOfTheFirstLayoutIsMigratedWithItsProducts) {
  test::TempDir dir;
  const auto db = dir / "catalogue.db";
  {
    // The first layout: no time per row, no lookup indexes.
    SQLite::Database old(db, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The link is inserted after the api product but has position -1, so reading in position order
    // puts it first. The images value holds two addresses separated by a line break.
    old.exec(R"sql(
CREATE TABLE products (
    id INTEGER PRIMARY KEY, position INTEGER NOT NULL, source TEXT NOT NULL DEFAULT 'api', key TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '', brand TEXT NOT NULL DEFAULT '', category TEXT NOT NULL DEFAULT '',
    barcode TEXT NOT NULL DEFAULT '', stock_code TEXT NOT NULL DEFAULT '', product_main_id TEXT NOT NULL DEFAULT '',
    sale_price REAL NOT NULL DEFAULT 0, list_price REAL NOT NULL DEFAULT 0, quantity INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT 'TL', url TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
    images TEXT NOT NULL DEFAULT '');
CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO products (position, source, key, title, barcode, sale_price, quantity, images)
    VALUES (0, 'api', '869001', 'Keten Gömlek', '869001', 899.9, 4, 'https://cdn.dsmcdn.com/a.jpg
https://cdn.dsmcdn.com/b.jpg');
INSERT INTO products (position, source, key, title, url)
    VALUES (-1, 'link', 'https://www.trendyol.com/x-p-2', 'Linkten', 'https://www.trendyol.com/x-p-2');
INSERT INTO meta VALUES ('loaded_at', 1797000000000), ('complete', 1);
PRAGMA user_version = 1;
)sql");
  }
  const CatalogueStore store(db);
  const KeptCatalogue kept = store.read();
  ASSERT_EQ(kept.products.size(), 2u);
  EXPECT_EQ(kept.products[0].source, "link");
  EXPECT_EQ(kept.products[1].title, "Keten Gömlek");
  EXPECT_EQ(kept.products[1].images,
            (std::vector<std::string>{"https://cdn.dsmcdn.com/a.jpg", "https://cdn.dsmcdn.com/b.jpg"}));
  EXPECT_EQ(kept.load->loaded_at, LOADED);
  EXPECT_FALSE(store.take_notice().has_value());
  EXPECT_EQ(user_version(db), CATALOGUE_SCHEMA_VERSION);
  SQLite::Database check(db, SQLite::OPEN_READONLY);
  // The old table had no index, and an INTEGER PRIMARY KEY creates none, so both of these come
  // from the migration.
  EXPECT_EQ(check.execAndGet("SELECT COUNT(*) FROM pragma_index_list('products')").getInt(), 2);
  EXPECT_EQ(check.execAndGet("SELECT COUNT(*) FROM pragma_table_info('products') WHERE name = 'kept_at'").getInt(), 1);
}

// The catalogue writer helper saving `count` products again and again.
class Writer : public test::ChildProcess {
 public:
  Writer(const std::filesystem::path& db, int count)
      : ChildProcess({VITROVA_CATALOGUE_WRITER, db.string(), std::to_string(count)}) {}
};

// Skips the tag's one leading character and reads the digits after it, so a letter followed by 12
// gives 12. A tag without digits there makes stoi throw. Printed lines and barcode prefixes both
// pass through here, which makes their numbers comparable.
int load_number(const std::string& tag) {
  return std::stoi(tag.substr(1));
}

TEST(CatalogueStoreCrashTest, AKillInTheMiddleOfASaveLeavesOneWholeLoad) {
  test::TempDir dir;
  const auto db = dir / "catalogue.db";
  constexpr int COUNT = 2000;
  // Kills after different numbers of saves, each on the file the last one left;
  // a save takes long enough that most kills land inside one.
  for (const int saves_before_kill : {1, 2, 4}) {
    Writer writer(db, COUNT);
    int confirmed = 0;
    for (int i = 0; i < saves_before_kill; ++i) {
      // Each line confirms one finished save. Waiting for at least one per round means the file
      // holds a load of this writer, not only of the one killed before.
      const auto line = writer.read_line(60s);
      ASSERT_TRUE(line.has_value()) << "the writer stopped after " << i << " saves";
      confirmed = load_number(*line);
    }
    // Sleeps 7, 14 and 28 ms, so the kills fall at different points of the following save.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * saves_before_kill));
    writer.kill_now();
    // Saves may have finished between the last line read and the kill. Their lines are collected
    // without waiting; otherwise confirmed would be too low and the upper bound below could fail.
    while (const auto line = writer.read_line(0ms)) {
      confirmed = load_number(*line);
    }

    EXPECT_EQ(integrity(db), "ok");
    const CatalogueStore store(db);
    const KeptCatalogue kept = store.read();
    EXPECT_FALSE(store.take_notice().has_value()) << "a killed save is no damage";
    ASSERT_EQ(kept.products.size(), static_cast<std::size_t>(COUNT));
    std::set<std::string> loads;
    for (const auto& p : kept.products) {
      // The barcode up to the first dash names the load that wrote the product, so a set with one
      // entry proves that no rows of two saves are mixed.
      loads.insert(p.barcode.substr(0, p.barcode.find('-')));
    }
    ASSERT_EQ(loads.size(), 1u) << "products of two loads mixed";
    const int kept_load = load_number(*loads.begin());
    // A confirmed save must not be lost. One more is allowed because the kill can land after a
    // save is committed but before its line is printed: with 4 confirmed, 4 and 5 are both right.
    EXPECT_GE(kept_load, confirmed);
    EXPECT_LE(kept_load, confirmed + 1);
  }
}

}  // namespace
}  // namespace vtrv::services

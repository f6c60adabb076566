/*
 * Keeps the loaded product list in an SQLite file. Reads and writes go through run, which opens a
 * connection for that one call, brings the schema up to date, does the work in a transaction and
 * commits. A file that proves unusable is set aside and the work is tried once more on a new one.
 * Rows are ordered by position: a full load renumbers them from 0, changed products keep their
 * place or go to the end, and linked products go to the front. The state shared between calls is
 * notice_, a message for the user that is guarded by mutex_ and handed out once by take_notice.
 */
#include "app/services/catalogue_store.hpp"

#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <array>
#include <system_error>
#include <utility>

namespace vtrv::services {

// The code is SQLite's extended error code, or -1 when even a new file could not be used.
CatalogueStoreError::CatalogueStoreError(const std::string& message, int sqlite_code)
    : Error(message), sqlite_code_(sqlite_code) {}

namespace {

auto logger() {
  return logging::get_logger("catalogue.store");
}

// The schema is built by running every step from the file's version up, so a
// new file and an old one reach the same layout the same way.
// 1: the products, one row each, and the load's facts.
// 2: when each row was written, and the indexes a change set looks up by.
constexpr std::array<const char*, CATALOGUE_SCHEMA_VERSION> MIGRATIONS = {
    R"sql(
CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    position INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT 'api',
    key TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    brand TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL DEFAULT '',
    barcode TEXT NOT NULL DEFAULT '',
    stock_code TEXT NOT NULL DEFAULT '',
    product_main_id TEXT NOT NULL DEFAULT '',
    sale_price REAL NOT NULL DEFAULT 0,
    list_price REAL NOT NULL DEFAULT 0,
    quantity INTEGER NOT NULL DEFAULT 0,
    currency TEXT NOT NULL DEFAULT 'TL',
    url TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    images TEXT NOT NULL DEFAULT ''
);
CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql",
    R"sql(
ALTER TABLE products ADD COLUMN kept_at INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_products_key ON products(source, key);
CREATE INDEX idx_products_position ON products(position);
)sql",
};

// The order is a contract: bind_product binds these as parameters 1 to 16, and read_product reads
// them as columns 1 to 16 because the id is selected first as column 0. A new column has to be
// added in all three places and in the UPDATE of apply_changes.
constexpr const char* COLUMNS =
    "source, key, title, brand, category, barcode, stock_code, product_main_id, sale_price, list_price, "
    "quantity, currency, url, description, images, kept_at";

// The file cannot serve as the store: set it aside and start afresh.
struct Unusable {
  // Goes to the log through set_aside; the user's notice does not contain it.
  std::string why;
};

// Times are stored as whole milliseconds since the epoch, so anything finer is lost on a round
// trip through from_millis.
std::int64_t millis(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
std::chrono::system_clock::time_point from_millis(std::int64_t ms) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
}

// One URL per line in a single column. read_product splits at the same line breaks and skips empty
// pieces, so empty entries do not come back.
std::string join_images(const std::vector<std::string>& images) {
  std::string out;
  for (const auto& image : images) {
    out += out.empty() ? "" : "\n";
    out += image;
  }
  return out;
}

// Throws Unusable when the file should be replaced, and lets SQLite's own exception through when
// the file may be fine but cannot be changed just now.
void migrate(SQLite::Database& db) {
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version > CATALOGUE_SCHEMA_VERSION) {
    throw Unusable{std::string("daha yeni bir sürümün biçimi (").append(std::to_string(version)).append(")")};
  }
  if (version == CATALOGUE_SCHEMA_VERSION) {
    return;
  }
  // Version 0 is also what a new, empty file reports. Tables in such a file mean that something
  // else wrote it, and creating ours among them would mix the two.
  if (version == 0 && db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt() > 0) {
    throw Unusable{"tanınmayan tablolar"};
  }
  try {
    // All steps and the new version number commit together, so a failure part way leaves the old
    // layout with its old number. From version 1 only the second step runs; from 0 both do.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (int step = version; step < CATALOGUE_SCHEMA_VERSION; ++step) {
      db.exec(MIGRATIONS[static_cast<std::size_t>(step)]);
    }
    db.exec(std::string("PRAGMA user_version = ").append(std::to_string(CATALOGUE_SCHEMA_VERSION)));
    transaction.commit();
  } catch (const SQLite::Exception& error) {
    const int code = error.getErrorCode();
    // These codes describe the surroundings (a lock, a full disk, a read-only or failing one), not
    // the contents. Turning them into Unusable would make run set aside a good product list.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_FULL || code == SQLITE_READONLY ||
        code == SQLITE_IOERR) {
      throw;
    }
    throw Unusable{std::string("sürüm yükseltilemedi: ").append(error.what())};
  }
  if (version > 0) {
    logger()->info("Kayıtlı ürün listesi {} sürümünden {} sürümüne yükseltildi.", version, CATALOGUE_SCHEMA_VERSION);
  }
}

// Binds parameters 1 to 16 only; save_load binds 17, the position, itself. The key is computed
// from the product at this moment, so callers set the source first.
void bind_product(SQLite::Statement& insert, const models::Product& p, std::int64_t kept_at) {
  insert.bind(1, p.source);
  insert.bind(2, p.key());
  insert.bind(3, p.title);
  insert.bind(4, p.brand);
  insert.bind(5, p.category);
  insert.bind(6, p.barcode);
  insert.bind(7, p.stock_code);
  insert.bind(8, p.product_main_id);
  insert.bind(9, p.sale_price);
  insert.bind(10, p.list_price);
  insert.bind(11, static_cast<std::int64_t>(p.quantity));
  insert.bind(12, p.currency);
  insert.bind(13, p.url);
  insert.bind(14, p.description);
  insert.bind(15, join_images(p.images));
  insert.bind(16, kept_at);
}

// One row as a product; nothing when a column holds what no write puts there.
std::optional<models::Product> read_product(const SQLite::Statement& row) {
  const auto text = [&row](int column, std::string& out) {
    const SQLite::Column value = row.getColumn(column);
    // SQLite can hold a value of another type than the column declares, and would convert it
    // silently on reading. Checking the stored type rejects such a row instead.
    if (value.getType() != SQLITE_TEXT) {
      return false;
    }
    // The byte count is passed along so that text with an embedded zero byte is not cut short.
    out.assign(value.getText(), static_cast<std::size_t>(value.getBytes()));
    return true;
  };
  const auto number = [&row](int column) {
    const int type = row.getColumn(column).getType();
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
  };
  models::Product p;
  std::string key;
  std::string images;
  // Column 0 is the id.
  if (!text(1, p.source) || !text(2, key) || !text(3, p.title) || !text(4, p.brand) || !text(5, p.category) ||
      !text(6, p.barcode) || !text(7, p.stock_code) || !text(8, p.product_main_id) || !number(9) || !number(10) ||
      row.getColumn(11).getType() != SQLITE_INTEGER || !text(12, p.currency) || !text(13, p.url) ||
      !text(14, p.description) || !text(15, images)) {
    return std::nullopt;
  }
  p.sale_price = row.getColumn(9).getDouble();
  p.list_price = row.getColumn(10).getDouble();
  p.quantity = row.getColumn(11).getInt64();
  for (std::size_t start = 0; start < images.size();) {
    // find gives npos for the last piece, and min turns that into the end of the text. "a\n\nb"
    // gives a and b.
    const std::size_t end = std::min(images.find('\n', start), images.size());
    if (end > start) {
      p.images.push_back(images.substr(start, end - start));
    }
    start = end + 1;
  }
  // The stored key must equal the one computed from the fields just read; a mismatch means the row
  // is not as it was written.
  if ((p.source != "api" && p.source != "link") || key.empty() || key != p.key() || !text::is_valid_utf8(p.title)) {
    return std::nullopt;
  }
  return p;
}

std::optional<std::int64_t> meta(SQLite::Database& db, const char* name) {
  SQLite::Statement get(db, "SELECT value FROM meta WHERE name = ?");
  get.bind(1, name);
  // A missing row and a value that is not an integer both give nothing, so callers choose the
  // default.
  if (get.executeStep() && get.getColumn(0).isInteger()) {
    return get.getColumn(0).getInt64();
  }
  return std::nullopt;
}

void set_meta(SQLite::Database& db, const char* name, std::int64_t value) {
  SQLite::Statement put(db,
                        "INSERT INTO meta (name, value) VALUES (?, ?) "
                        "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  put.bind(1, name);
  put.bind(2, value);
  put.exec();
}

// True only when the file is known to be absent. If the check itself fails this gives false, and
// the open in run then reports the real error.
bool missing(const std::filesystem::path& path) {
  std::error_code error;
  return !std::filesystem::exists(path, error) && !error;
}

}  // namespace

CatalogueStore::CatalogueStore(std::filesystem::path path, CatalogueStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

// Must be called with the database closed, as run does: its connection is destroyed before the
// catch block starts.
void CatalogueStore::set_aside(const std::string& why) const {
  logger()->warn("Kayıtlı ürün listesi kullanılamıyor ({}): {}; kenara alınıp yeniden oluşturulacak.", why,
                 text::repair_utf8(path_.string()));
  std::error_code error;
  std::filesystem::path aside = path_;
  aside += ".damaged";
  // Replaces an earlier file of that name, so one damaged copy is kept at most. If renaming fails
  // the file is deleted instead, because the next attempt needs the path free.
  std::filesystem::rename(path_, aside, error);
  if (error) {
    std::filesystem::remove(path_, error);
  }
  // A journal or WAL left behind belongs to the old file, and SQLite could try to apply it to the
  // new one of the same name.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path extra = path_;
    extra += suffix;
    std::filesystem::remove(extra, error);
  }
  std::lock_guard lock(mutex_);
  notice_ =
      "Kayıtlı ürün listesi okunamadığı için kenara alındı; “Trendyol'dan Ürünleri Yükle” ile listeyi yeniden "
      "yükleyin.";
}

// `work` gets the open database inside a transaction; if it throws, the transaction rolls back on
// destruction. `write` only skips the integrity check, and `peek` skips it too and takes a lighter
// lock. A full read holds the write lock because it may delete rows. `work` can run twice, so it
// has to build its result from scratch each time.
template <typename Work>
auto CatalogueStore::run(bool write, Work&& work, bool peek) const {
  for (int attempt = 0;; ++attempt) {
    try {
      // The connection never leaves this call and its thread, so SQLite's own per-connection mutex
      // is not needed.
      SQLite::Database db(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          static_cast<int>(options_.busy_timeout.count()));
      migrate(db);
      if (!write && !peek && db.execAndGet("PRAGMA quick_check").getString() != "ok") {
        throw Unusable{"bütünlük denetimi başarısız"};
      }
      // A peek only reads, beside a full read that may be dropping rows.
      SQLite::Transaction transaction(
          db, peek ? SQLite::TransactionBehavior::DEFERRED : SQLite::TransactionBehavior::IMMEDIATE);
      if constexpr (std::is_void_v<decltype(work(db))>) {
        work(db);
        transaction.commit();
        return;
      } else {
        auto result = work(db);
        // Commits before returning, so a failed commit reaches the caller as an error and not as a
        // result.
        transaction.commit();
        return result;
      }
    } catch (const Unusable& unusable) {
      // On the second attempt the file was just created afresh, so trying again would not help.
      if (attempt > 0) {
        throw CatalogueStoreError("Kayıtlı ürün listesi oluşturulamadı: " + text::repair_utf8(path_.string()) + ".",
                                  -1);
      }
      set_aside(unusable.why);
    } catch (const SQLite::Exception& error) {
      const int code = error.getErrorCode();
      // Only a damaged file earns the second attempt. A lock or a full disk is reported at once,
      // and so is damage found again in the new file.
      if ((code == SQLITE_NOTADB || code == SQLITE_CORRUPT) && attempt == 0) {
        set_aside(error.what());
        continue;
      }
      logger()->error("Kayıtlı ürün listesine erişilemedi: {} ({})", error.what(), text::repair_utf8(path_.string()));
      std::string message = code == SQLITE_FULL ? "Diskte yer kalmadığı için ürün listesi kaydedilemedi."
                            : code == SQLITE_BUSY || code == SQLITE_LOCKED
                                ? "Kayıtlı ürün listesi başka bir işlem tarafından kilitli tutuluyor; liste bu kez "
                                  "kaydedilmedi."
                                : "Kayıtlı ürün listesine erişilemedi; liste bu kez kaydedilmedi.";
      throw CatalogueStoreError(message, error.getExtendedErrorCode());
    }
  }
}

void CatalogueStore::read_meta(SQLite::Database& db, KeptCatalogue& kept) {
  // Without a load time there is no load record, whatever the other rows say.
  if (const auto loaded = meta(db, "loaded_at")) {
    // `approved` has three states in one integer: 1 is true, 0 is false and -1 is no value.
    // Missing rows count as approved and complete.
    const std::int64_t scope = meta(db, "approved").value_or(1);
    kept.load = LoadRecord{from_millis(*loaded), meta(db, "complete").value_or(1) != 0,
                           scope < 0 ? std::nullopt : std::optional<bool>(scope != 0)};
  }
  if (const auto synced = meta(db, "synced_at")) {
    kept.synced_at = from_millis(*synced);
  }
  if (const auto changed = meta(db, "changed_at")) {
    kept.changed_at = from_millis(*changed);
  }
}

// An absent file gives an empty catalogue and is not created. Rows that read_product rejects are
// left out of the result and deleted in the same transaction.
KeptCatalogue CatalogueStore::read() const {
  if (missing(path_)) {
    return {};
  }
  return run(false, [this](SQLite::Database& db) {
    KeptCatalogue kept;
    std::vector<std::int64_t> bad;
    SQLite::Statement rows(db,
                           std::string("SELECT id, ").append(COLUMNS).append(" FROM products ORDER BY position, id"));
    while (rows.executeStep()) {
      if (auto product = read_product(rows)) {
        kept.products.push_back(std::move(*product));
      } else {
        bad.push_back(rows.getColumn(0).getInt64());
      }
    }
    if (!bad.empty()) {
      // Dropped from the file too, so the user hears of them once.
      SQLite::Statement drop(db, "DELETE FROM products WHERE id = ?");
      // The ids were collected first so that the table does not change while the SELECT is still
      // stepping through it.
      for (const std::int64_t id : bad) {
        drop.bind(1, id);
        drop.exec();
        drop.reset();
      }
      logger()->warn("Kayıtlı ürün listesinde okunamayan {} satır atlandı.", bad.size());
      std::lock_guard lock(mutex_);
      notice_ = std::string("Kayıtlı ürün listesinde okunamayan ")
                    .append(std::to_string(bad.size()))
                    .append(" ürün atlandı; eksiksiz liste için ürünleri yeniden yükleyin.");
    }
    read_meta(db, kept);
    kept.total = kept.products.size();
    return kept;
  });
}

// A quick look at the first rows, without the integrity check. Unreadable rows use up the limit,
// so fewer than `count` products may come back, while total counts all rows in the table.
KeptCatalogue CatalogueStore::read_head(std::size_t count) const {
  if (missing(path_)) {
    return {};
  }
  return run(
      false,
      [count](SQLite::Database& db) {
        KeptCatalogue kept;
        SQLite::Statement rows(
            db, std::string("SELECT id, ").append(COLUMNS).append(" FROM products ORDER BY position, id LIMIT ?"));
        rows.bind(1, static_cast<std::int64_t>(count));
        while (rows.executeStep()) {
          // A row that cannot be read is left to the full read, which drops it.
          if (auto product = read_product(rows)) {
            kept.products.push_back(std::move(*product));
          }
        }
        kept.total = static_cast<std::size_t>(db.execAndGet("SELECT COUNT(*) FROM products").getInt64());
        read_meta(db, kept);
        return kept;
      },
      true);
}

void CatalogueStore::save_load(const std::vector<models::Product>& products, const LoadRecord& load) const {
  run(true, [&](SQLite::Database& db) {
    // Replaces everything, linked products included, so those survive only if they are in
    // `products`. It shares a transaction with the inserts, so a failure brings the old list back.
    db.exec("DELETE FROM products");
    db.exec("DELETE FROM meta WHERE name = 'changed_at'");
    SQLite::Statement insert(db, std::string("INSERT INTO products (position, ")
                                     .append(COLUMNS)
                                     .append(") VALUES (?17, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                                             "?14, ?15, ?16)"));
    const std::int64_t kept_at = millis(load.loaded_at);
    std::int64_t position = 0;
    for (const auto& product : products) {
      bind_product(insert, product, kept_at);
      insert.bind(17, position++);
      insert.exec();
      // A statement that has been stepped must be reset before it can be bound again; its other
      // bindings stay until they are overwritten.
      insert.reset();
    }
    set_meta(db, "loaded_at", kept_at);
    set_meta(db, "complete", load.complete ? 1 : 0);
    set_meta(db, "approved", load.approved ? (*load.approved ? 1 : 0) : -1);
    // A complete load is also a point of full agreement, so it sets the sync time. A partial one
    // removes any earlier sync time, since that described the replaced list.
    if (load.complete) {
      set_meta(db, "synced_at", kept_at);
    } else {
      db.exec("DELETE FROM meta WHERE name = 'synced_at'");
    }
  });
}

void CatalogueStore::apply_changes(const std::vector<models::Product>& changed,
                                   std::optional<std::chrono::system_clock::time_point> synced_at) const {
  // Read once, so all rows of this change set and changed_at carry the same time.
  const std::int64_t now = millis(options_.now ? options_.now() : std::chrono::system_clock::now());
  run(true, [&](SQLite::Database& db) {
    // Position is not in the SET list, so an updated product keeps its place. Only 'api' rows are
    // matched; a linked row with the same key is untouched.
    SQLite::Statement update(db,
                             "UPDATE products SET source = ?1, key = ?2, title = ?3, brand = ?4, category = ?5, "
                             "barcode = ?6, stock_code = ?7, product_main_id = ?8, sale_price = ?9, "
                             "list_price = ?10, quantity = ?11, currency = ?12, url = ?13, description = ?14, "
                             "images = ?15, kept_at = ?16 WHERE source = 'api' AND key = ?2");
    // In an empty table MAX is NULL and the position becomes 0; after positions 0 to 9 it becomes
    // 10.
    SQLite::Statement insert(db, std::string("INSERT INTO products (position, ")
                                     .append(COLUMNS)
                                     .append(") VALUES ((SELECT COALESCE(MAX(position), -1) + 1 FROM products), ?1, "
                                             "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"));
    for (const auto& product : changed) {
      models::Product api = product;
      api.source = "api";
      bind_product(update, api, now);
      // exec returns the number of rows changed, so 0 means the key is new and the product is
      // inserted. A key that occurs twice in `changed` is inserted by the first and updated by the
      // second.
      if (update.exec() == 0) {
        bind_product(insert, api, now);
        insert.exec();
        insert.reset();
      }
      update.reset();
    }
    set_meta(db, "changed_at", now);
    // Without a new sync time the stored one stays as it is.
    if (synced_at) {
      set_meta(db, "synced_at", millis(*synced_at));
    }
  });
}

void CatalogueStore::add_linked(const models::Product& product) const {
  const std::int64_t now = millis(options_.now ? options_.now() : std::chrono::system_clock::now());
  run(true, [&](SQLite::Database& db) {
    // Goes one below the lowest position, so the newest link is listed first: with 0 to 9 stored
    // it gets -1, and the next one -2. An empty table gives 0.
    SQLite::Statement insert(db, std::string("INSERT INTO products (position, ")
                                     .append(COLUMNS)
                                     .append(") VALUES ((SELECT COALESCE(MIN(position), 1) - 1 FROM products), ?1, "
                                             "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"));
    models::Product linked = product;
    linked.source = "link";
    bind_product(insert, linked, now);
    insert.exec();
  });
}

std::optional<std::string> CatalogueStore::take_notice() const {
  std::lock_guard lock(mutex_);
  // Clears the notice while handing it over, so it is shown once. A newer notice replaces one not
  // yet taken.
  return std::exchange(notice_, std::nullopt);
}

}  // namespace vtrv::services

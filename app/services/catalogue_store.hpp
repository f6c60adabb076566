#pragma once
// The last loaded catalogue, kept in the SQLite file catalogue.db beside the
// history, so that the products screen can show it at start before any
// network call. A full load replaces the kept list in one transaction; a
// change set updates or adds single products; products added from a link are
// kept too, marked by their source, in front of the list.
//
// The file is only a copy of what the seller API gives again: a damaged file,
// one written by a newer version or rows that cannot be read never stop the
// program. The file is set aside, the store starts empty and is filled again
// by the next load, and the caller is told once (`take_notice`).

#include "app/base/error.hpp"
#include "app/base/models.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace vtrv::services {

// A failure to write the kept list (disk full, no permission, locked beyond
// the wait): a Turkish message; the program goes on without the copy.
class CatalogueStoreError : public Error {
 public:
  CatalogueStoreError(const std::string& message, int sqlite_code);
  int sqlite_code() const { return sqlite_code_; }

 private:
  int sqlite_code_;
};

// The schema version this build writes (`PRAGMA user_version`).
inline constexpr int CATALOGUE_SCHEMA_VERSION = 2;

// What a full load was, kept with its products.
struct LoadRecord {
  // When the load began: a product changed while it ran is asked for again
  // by the next refresh.
  std::chrono::system_clock::time_point loaded_at;
  bool complete = true;  // false: cancelled, cut or failed part-way
  // The lists it read: approved (true), unapproved (false) or both (nothing).
  std::optional<bool> approved = true;
};

struct KeptCatalogue {
  std::vector<models::Product> products;  // links first (newest first), then the loaded list in order
  std::optional<LoadRecord> load;         // nothing until a full load was kept
  // When the last change set was applied (an incremental refresh), if any
  // since the last full load.
  std::optional<std::chrono::system_clock::time_point> changed_at;
  // From when a refresh has to ask for changes: the start of the last
  // complete load or refresh. Nothing after an incomplete load, which only a
  // full load can mend.
  std::optional<std::chrono::system_clock::time_point> synced_at;
  // How many products are kept (`read_head` reads fewer).
  std::size_t total = 0;
};

struct CatalogueStoreOptions {
  std::chrono::milliseconds busy_timeout{10'000};
  // The time stamped on change sets and links; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// Like the history, every operation opens its own connection and runs in
// one transaction, so one object may be used from any thread.
class CatalogueStore {
 public:
  explicit CatalogueStore(std::filesystem::path path, CatalogueStoreOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // Everything kept; empty when nothing is. Rows that cannot be read are
  // dropped from the file and reported; a damaged file is set aside. Never
  // throws for the file's contents; throws CatalogueStoreError only when the
  // file cannot be reached at all (permissions, lock). Any thread.
  KeptCatalogue read() const;

  // The first `count` kept products, the number kept and the load's record,
  // without reading the rest: enough to draw the first page at once while
  // `read` fetches everything. Rows that cannot be read are skipped here and
  // dropped by `read`. Any thread.
  KeptCatalogue read_head(std::size_t count) const;

  // Replaces the kept list (links included, as on the screen) with a full
  // load's products, in list order. Any thread.
  void save_load(const std::vector<models::Product>& products, const LoadRecord& load) const;

  // Updates the kept seller API products that share a key with a changed
  // one, and adds the others at the end. Links are left alone. A complete
  // refresh passes the time it began as the new `synced_at`. Any thread.
  void apply_changes(const std::vector<models::Product>& changed,
                     std::optional<std::chrono::system_clock::time_point> synced_at = std::nullopt) const;

  // Keeps a product added from a link, in front of the list. Any thread.
  void add_linked(const models::Product& product) const;

  // The one sentence for the user about a file set aside or rows dropped
  // since the last call; nothing when there is none. Any thread.
  std::optional<std::string> take_notice() const;

 private:
  // One operation in one transaction. A peek (`read_head`) skips the
  // integrity check that a full read makes and takes no write lock, so that
  // it is not held up by a full read running beside it.
  template <typename Work>
  auto run(bool write, Work&& work, bool peek = false) const;
  void set_aside(const std::string& why) const;
  static void read_meta(SQLite::Database& db, KeptCatalogue& kept);

  std::filesystem::path path_;
  CatalogueStoreOptions options_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> notice_;
};

}  // namespace vtrv::services

#pragma once
// The post history: one row per publish attempt in the SQLite file
// history.db. It keeps the program from publishing a product twice by
// accident and feeds the history screen.

#include "app/base/error.hpp"
#include "app/base/models.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vtrv::services {

// Every failure of the history file: a Turkish message for the user and the
// database's own result code for callers that need to tell cases apart.
class HistoryError : public Error {
public:
  // What went wrong, as far as a screen needs to tell the user.
  enum class Kind {
    locked,   // another connection or program holds the file beyond the wait
    damaged,  // not a database, corrupt, or a table of some other program
    other,    // disk full, no permission, I/O error, ...
  };

  HistoryError(const std::string& message, int sqlite_code);
  // SQLite's extended result code (SQLITE_BUSY, SQLITE_NOTADB, ...); -1 when
  // the failure did not come from the database engine.
  int sqlite_code() const { return sqlite_code_; }
  Kind kind() const;
  // The cause in a few Turkish words, for a sentence that says the history
  // could not be read: "dosya başka bir program tarafından kilitli
  // tutuluyor", "dosya bozuk ya da bir veritabanı değil", or the whole
  // message for any other failure.
  std::string cause() const;

private:
  int sqlite_code_;
};

// One stored publish attempt, fields in column order.
struct HistoryRow {
  std::int64_t id = 0;
  std::string created_at;  // UTC, "2025-03-05T11:07:00+00:00"
  std::string title;
  std::string barcode;
  std::string product_url;
  std::string backend;  // "graph" or "private"
  std::string status;   // "ok" or "error"
  std::string media_id;
  std::string permalink;
  std::int64_t image_count = 0;
  std::string caption;
  std::string error;          // redacted when stored
  std::string kind = "post";  // "post" (the feed) or "story"; rows older than Stories read "post"

  bool is_story() const { return kind == "story"; }

  // `created_at` in the computer's time zone as "05.03.2025 14:07"; the stored
  // text unchanged when it is not an ISO 8601 date and time.
  std::string local_time() const;

  bool operator==(const HistoryRow&) const = default;
};

// The `kind` values of a row.
inline constexpr const char* KIND_POST = "post";
inline constexpr const char* KIND_STORY = "story";

struct HistoryOptions {
  // How long one operation waits for another connection or process that holds
  // the database lock before it fails. A batch worker and the interface thread
  // writing and reading at once only ever wait milliseconds; the margin is for
  // a backup or inspection tool holding the file for a moment.
  std::chrono::milliseconds busy_timeout{10'000};
  // The time stamped on new rows; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// The history store. It holds only the file's path: every operation opens its
// own connection, runs in one transaction (committed on success, rolled back
// on failure) and closes the connection before returning, so one object is
// shared by the interface thread and the workers without a lock and every
// method may be called from any thread. Concurrent writers are serialised by
// the database's file locking, waiting up to `busy_timeout`.
//
// Every method throws HistoryError on a database failure (locked beyond the
// wait, unreadable, not a database, disk full).
class History {
public:
  // Creates the file when missing and applies the schema; an existing file
  // keeps its rows. A file that is not a history database is left untouched
  // and reported. Any thread.
  explicit History(std::filesystem::path path, HistoryOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // Inserts one attempt stamped with the current UTC time. Title, barcode and
  // link come from the product; `error` is redacted before it is written; the
  // caption is stored as given; `kind` is KIND_POST or KIND_STORY. The row is
  // committed before this returns. Any thread.
  void record(const models::Product& product, std::string_view backend, std::string_view status,
              std::int64_t image_count, std::string_view caption, std::string_view media_id = {},
              std::string_view permalink = {}, std::string_view error = {}, std::string_view kind = KIND_POST) const;

  // The number of rows. Any thread.
  std::int64_t count() const;

  // Up to `limit` rows, newest first, after skipping `offset`; negative values
  // count as 0. Any thread.
  std::vector<HistoryRow> page(std::int64_t offset = 0, std::int64_t limit = 20) const;

  // The identity keys (barcode, else link, else title) of every successfully
  // published product, for testing `Product::key()` against. Any thread.
  std::unordered_set<std::string> posted_keys() const;

  // The newest successful row for the product, matched by barcode when it has
  // one and by link otherwise (never by title); nothing when that value is
  // empty or no row matches. Any thread.
  std::optional<HistoryRow> already_posted(const models::Product& product) const;

  // Deletes every row; ids keep growing from where they were. Any thread.
  void clear() const;

private:
  std::filesystem::path path_;
  HistoryOptions options_;
};

namespace detail {

// The statements whose speed rests on an index, for checking their query
// plans against a real file.
struct HistoryQueries {
  std::string_view page;
  std::string_view posted_keys;
  std::string_view posted_by_barcode;
  std::string_view posted_by_url;
};
const HistoryQueries& history_queries();

}  // namespace detail

}  // namespace vtrv::services

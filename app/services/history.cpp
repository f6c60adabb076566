#include "app/services/history.hpp"

#include "app/base/text.hpp"
#include "app/logging/security.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>
#include <utility>

namespace vtrv::services {

HistoryError::HistoryError(const std::string& message, int sqlite_code) : Error(message), sqlite_code_(sqlite_code) {}

HistoryError::Kind HistoryError::kind() const {
  if (sqlite_code_ == -1) {
    return Kind::damaged;  // a posts table without the expected columns
  }
  switch (sqlite_code_ & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::locked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Kind::damaged;
    default:
      return Kind::other;
  }
}

std::string HistoryError::cause() const {
  switch (kind()) {
    case Kind::locked:
      return "dosya başka bir program tarafından kilitli tutuluyor";
    case Kind::damaged:
      return "dosya bozuk ya da bir veritabanı değil";
    case Kind::other:
      break;
  }
  return what();
}

namespace {

// The table and its two indexes, run together as one script on every open.
constexpr const char* SCHEMA = R"sql(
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
    error TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'post'
);
CREATE INDEX IF NOT EXISTS idx_posts_barcode ON posts(barcode);
CREATE INDEX IF NOT EXISTS idx_posts_created ON posts(created_at DESC);
)sql";

// Indexes for speed beyond the two above, created the same way on every open
// so that files written before they existed gain them too:
// - the keys of every successful row, read from the index alone, so the
//   product list's `posted_keys` does not walk the whole table with its
//   captions;
// - the product link, for `already_posted` of a product without a barcode.
constexpr const char* SPEED_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_posts_status_keys ON posts(status, barcode, product_url, title);
CREATE INDEX IF NOT EXISTS idx_posts_product_url ON posts(product_url);
)sql";

// Columns added after the first release, each with the statement that adds
// it to a file written before it existed. Applied on every open, like the
// indexes: the default gives the old rows their meaning (every row before
// Stories was a feed post).
struct AddedColumn {
  const char* name;
  const char* add;
};
constexpr std::array<AddedColumn, 1> ADDED_COLUMNS = {{
    {"kind", "ALTER TABLE posts ADD COLUMN kind TEXT NOT NULL DEFAULT 'post'"},
}};

constexpr std::array<const char*, 12> COLUMNS = {"id",        "created_at", "title",       "barcode",
                                                 "product_url", "backend",  "status",      "media_id",
                                                 "permalink", "image_count", "caption",    "error"};

// Named columns rather than "*", so a file written by a later version with
// extra columns still reads.
#define VTRV_POSTS_COLUMNS                                                                              \
  "id, created_at, title, barcode, product_url, backend, status, media_id, permalink, image_count, " \
  "caption, error, kind"

constexpr const char* INSERT_ROW =
    "INSERT INTO posts (created_at, title, barcode, product_url, backend, status, media_id, permalink, "
    "image_count, caption, error, kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* COUNT_ROWS = "SELECT COUNT(*) FROM posts";
constexpr const char* PAGE_ROWS = "SELECT " VTRV_POSTS_COLUMNS " FROM posts ORDER BY id DESC LIMIT ? OFFSET ?";
constexpr const char* POSTED_KEYS = "SELECT barcode, product_url, title FROM posts WHERE status = 'ok'";
constexpr const char* POSTED_BY_BARCODE = "SELECT " VTRV_POSTS_COLUMNS
                                          " FROM posts WHERE barcode = ? AND status = 'ok' "
                                          "ORDER BY id DESC LIMIT 1";
constexpr const char* POSTED_BY_URL = "SELECT " VTRV_POSTS_COLUMNS
                                      " FROM posts WHERE product_url = ? AND status = 'ok' "
                                      "ORDER BY id DESC LIMIT 1";
constexpr const char* DELETE_ROWS = "DELETE FROM posts";

#undef VTRV_POSTS_COLUMNS

std::string display_path(const std::filesystem::path& path) {
  return text::repair_utf8(path.string());
}

const char* leave_untouched() {
  return "Dosyaya dokunulmadı; başka bir yere taşıyıp uygulamayı yeniden başlatırsanız yeni ve boş bir geçmiş "
         "oluşturulur.";
}

// "10", or "0,5" with the Turkish decimal comma.
std::string seconds_text(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  if (count % 1000 == 0) {
    return std::to_string(count / 1000);
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld,%03lld", static_cast<long long>(count / 1000),
                static_cast<long long>(count % 1000));
  std::string text = buffer;
  while (text.back() == '0') {
    text.pop_back();
  }
  return text;
}

// The Turkish message for a database failure on `path`.
HistoryError translate(const SQLite::Exception& error, const std::filesystem::path& path,
                       std::chrono::milliseconds busy_timeout) {
  const int code = error.getExtendedErrorCode();
  const std::string file = display_path(path);
  std::string message;
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      message = "Paylaşım geçmişi dosyası bir veritabanı değil ya da bozuk: " + file + ". " + leave_untouched();
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      message = "Paylaşım geçmişi dosyası başka bir işlem tarafından kilitli tutuluyor; " + seconds_text(busy_timeout) +
                " saniye beklendi ama erişilemedi: " + file + ". Biraz sonra yeniden deneyin.";
      break;
    case SQLITE_FULL:
      message = "Diskte yer kalmadı; paylaşım geçmişine yazılamadı: " + file + ".";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      message = "Paylaşım geçmişi dosyasına yazma izni yok: " + file + ".";
      break;
    case SQLITE_CANTOPEN:
      message = "Paylaşım geçmişi dosyası açılamadı: " + file + ".";
      break;
    case SQLITE_IOERR:
      message = "Paylaşım geçmişi dosyası okunurken ya da yazılırken bir giriş/çıkış hatası oluştu: " + file +
                " (" + text::repair_utf8(error.what()) + ").";
      break;
    default:
      message = "Paylaşım geçmişi veritabanı hatası: " + text::repair_utf8(error.what()) + " (" + file + ").";
      break;
  }
  return HistoryError(message, code);
}

enum class Access { create_and_write, read };

// One connection for one operation: opened with the busy timeout, closed by
// its destructor on every path out of the operation.
SQLite::Database connect(const std::filesystem::path& path, const HistoryOptions& options, Access access) {
  // No per-call mutex: a connection never leaves the operation (and thread)
  // that opened it.
  int flags = SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (access == Access::create_and_write) {
    flags |= SQLite::OPEN_CREATE;
  }
  return SQLite::Database(path, flags, static_cast<int>(options.busy_timeout.count()));
}

// Runs `work(db)` on a fresh connection inside one transaction. Writers take
// the write lock at BEGIN (IMMEDIATE): a deferred transaction that first reads
// and then writes can be refused at once with SQLITE_BUSY, without the busy
// wait, when another writer is ahead of it.
template <typename Work>
auto run(const std::filesystem::path& path, const HistoryOptions& options, Access access, Work&& work) {
  try {
    SQLite::Database db = connect(path, options, access);
    SQLite::Transaction transaction(db, access == Access::read ? SQLite::TransactionBehavior::DEFERRED
                                                               : SQLite::TransactionBehavior::IMMEDIATE);
    if constexpr (std::is_void_v<decltype(work(db))>) {
      work(db);
      transaction.commit();
    } else {
      auto result = work(db);
      transaction.commit();
      return result;
    }
  } catch (const SQLite::Exception& error) {
    throw translate(error, path, options.busy_timeout);
  }
}

// Refuses a `posts` table that lacks any of the twelve columns (a file of some
// other program that happens to use the name), before anything is written.
void check_columns(SQLite::Database& db, const std::filesystem::path& path) {
  SQLite::Statement info(db, "SELECT name FROM pragma_table_info('posts')");
  std::set<std::string, std::less<>> present;
  while (info.executeStep()) {
    present.insert(info.getColumn(0).getString());
  }
  if (present.empty()) {
    return;  // no table yet: the schema creates it
  }
  std::string missing;
  for (const char* column : COLUMNS) {
    if (!present.contains(std::string_view(column))) {
      missing += missing.empty() ? "" : ", ";
      missing += column;
    }
  }
  if (!missing.empty()) {
    throw HistoryError("Paylaşım geçmişi dosyasındaki posts tablosunda beklenen sütunlar yok (" + missing +
                           "): " + display_path(path) + ". " + leave_untouched(),
                       -1);
  }
}

void add_missing_columns(SQLite::Database& db) {
  SQLite::Statement info(db, "SELECT name FROM pragma_table_info('posts')");
  std::set<std::string, std::less<>> present;
  while (info.executeStep()) {
    present.insert(info.getColumn(0).getString());
  }
  for (const AddedColumn& column : ADDED_COLUMNS) {
    if (!present.contains(std::string_view(column.name))) {
      db.exec(column.add);
    }
  }
}

void apply_schema(SQLite::Database& db, const std::filesystem::path& path) {
  check_columns(db, path);
  db.exec(SCHEMA);
  add_missing_columns(db);
  db.exec(SPEED_INDEXES);
}

// True only when the file certainly does not exist: reads then see an empty
// history instead of creating a stray file. Any doubt goes on to the database,
// which reports it.
bool missing(const std::filesystem::path& path) {
  std::error_code error;
  return !std::filesystem::exists(path, error) && !error;
}

std::string text_of(const SQLite::Statement& row, const char* column) {
  return text::repair_utf8(row.getColumn(column).getString());
}

HistoryRow read_row(const SQLite::Statement& row) {
  HistoryRow out;
  out.id = row.getColumn("id").getInt64();
  out.created_at = text_of(row, "created_at");
  out.title = text_of(row, "title");
  out.barcode = text_of(row, "barcode");
  out.product_url = text_of(row, "product_url");
  out.backend = text_of(row, "backend");
  out.status = text_of(row, "status");
  out.media_id = text_of(row, "media_id");
  out.permalink = text_of(row, "permalink");
  out.image_count = row.getColumn("image_count").getInt64();
  out.caption = text_of(row, "caption");
  out.error = text_of(row, "error");
  out.kind = text_of(row, "kind");
  return out;
}

// "2025-03-05T11:07:00+00:00": UTC to the whole second.
std::string iso_utc(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{seconds - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

// A small reader over the text of an ISO 8601 time stamp.
class Cursor {
public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) {
      return false;
    }
    ++pos_;
    return true;
  }
  // Exactly `width` ASCII digits.
  std::optional<int> digits(std::size_t width) {
    if (text_.size() - pos_ < width) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return value;
  }
  std::size_t skip_digits() {
    const std::size_t start = pos_;
    while (!done() && peek() >= '0' && peek() <= '9') {
      ++pos_;
    }
    return pos_ - start;
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct ParsedTime {
  std::chrono::sys_days day;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> offset_minutes;  // absent for a time without a zone
};

// YYYY-MM-DD, optionally followed by "T" or a space and HH:MM[:SS[.fraction]],
// optionally followed by "Z" or an offset ±HH[:MM]. Nothing else.
std::optional<ParsedTime> parse_iso(std::string_view value) {
  Cursor in(value);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) {
    return std::nullopt;
  }
  const auto month = in.digits(2);
  if (!month || !in.take('-')) {
    return std::nullopt;
  }
  const auto day = in.digits(2);
  if (!day) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) {
    return std::nullopt;
  }
  ParsedTime parsed{.day = std::chrono::sys_days(date)};
  if (in.done()) {
    return parsed;
  }
  if (!in.take('T') && !in.take(' ')) {
    return std::nullopt;
  }
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) {
    return std::nullopt;
  }
  const auto minute = in.digits(2);
  if (!minute) {
    return std::nullopt;
  }
  std::optional<int> second = 0;
  if (in.take(':')) {
    second = in.digits(2);
    if (!second) {
      return std::nullopt;
    }
    if ((in.take('.') || in.take(',')) && in.skip_digits() == 0) {
      return std::nullopt;
    }
  }
  if (*hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  parsed.hour = *hour;
  parsed.minute = *minute;
  parsed.second = *second;
  if (in.take('Z') || in.take('z')) {
    parsed.offset_minutes = 0;
  } else if (in.peek() == '+' || in.peek() == '-') {
    const int sign = in.take('-') ? -1 : 1;
    in.take('+');
    const auto offset_hours = in.digits(2);
    if (!offset_hours) {
      return std::nullopt;
    }
    int offset_minute = 0;
    if (!in.done()) {
      in.take(':');
      const auto m = in.digits(2);
      if (!m) {
        return std::nullopt;
      }
      offset_minute = *m;
    }
    if (*offset_hours > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    parsed.offset_minutes = sign * (*offset_hours * 60 + offset_minute);
  }
  if (!in.done()) {
    return std::nullopt;
  }
  return parsed;
}

std::string format_display(const std::tm& local) {
  char buffer[64];
  if (std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M", &local) == 0) {
    return {};
  }
  return buffer;
}

}  // namespace

std::string HistoryRow::local_time() const {
  const auto parsed = parse_iso(created_at);
  if (!parsed) {
    return created_at;
  }
  if (!parsed->offset_minutes) {
    // A time without a zone is already the computer's local time.
    const std::chrono::year_month_day date{parsed->day};
    std::tm local{};
    local.tm_year = static_cast<int>(date.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    local.tm_hour = parsed->hour;
    local.tm_min = parsed->minute;
    const std::string shown_time = format_display(local);
    return shown_time.empty() ? created_at : shown_time;
  }
  const auto utc = parsed->day + std::chrono::hours(parsed->hour) + std::chrono::minutes(parsed->minute) +
                   std::chrono::seconds(parsed->second) - std::chrono::minutes(*parsed->offset_minutes);
  const std::time_t stamp = std::chrono::system_clock::to_time_t(utc);
  std::tm local{};
  if (localtime_r(&stamp, &local) == nullptr) {
    return created_at;
  }
  const std::string shown_time = format_display(local);
  return shown_time.empty() ? created_at : shown_time;
}

History::History(std::filesystem::path path, HistoryOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  run(path_, options_, Access::create_and_write, [this](SQLite::Database& db) { apply_schema(db, path_); });
}

void History::record(const models::Product& product, std::string_view backend, std::string_view status,
                     std::int64_t image_count, std::string_view caption, std::string_view media_id,
                     std::string_view permalink, std::string_view error, std::string_view kind) const {
  const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  const std::string created_at = iso_utc(now);
  const std::string redacted_error = security::redact(error);
  run(path_, options_, Access::create_and_write, [&](SQLite::Database& db) {
    // The schema again, inside the same write transaction: a history.db
    // removed while the program runs is recreated instead of losing the row.
    apply_schema(db, path_);
    SQLite::Statement insert(db, INSERT_ROW);
    insert.bind(1, created_at);
    insert.bind(2, product.title);
    insert.bind(3, product.barcode);
    insert.bind(4, product.url);
    insert.bind(5, std::string(backend));
    insert.bind(6, std::string(status));
    insert.bind(7, std::string(media_id));
    insert.bind(8, std::string(permalink));
    insert.bind(9, static_cast<std::int64_t>(image_count));
    insert.bind(10, std::string(caption));
    insert.bind(11, redacted_error);
    insert.bind(12, std::string(kind));
    insert.exec();
  });
}

std::int64_t History::count() const {
  if (missing(path_)) {
    return 0;
  }
  return run(path_, options_, Access::read, [](SQLite::Database& db) {
    SQLite::Statement query(db, COUNT_ROWS);
    query.executeStep();
    return static_cast<std::int64_t>(query.getColumn(0).getInt64());
  });
}

std::vector<HistoryRow> History::page(std::int64_t offset, std::int64_t limit) const {
  offset = std::max<std::int64_t>(offset, 0);
  limit = std::max<std::int64_t>(limit, 0);
  if (limit == 0 || missing(path_)) {
    return {};
  }
  return run(path_, options_, Access::read, [&](SQLite::Database& db) {
    SQLite::Statement query(db, PAGE_ROWS);
    query.bind(1, static_cast<std::int64_t>(limit));
    query.bind(2, static_cast<std::int64_t>(offset));
    std::vector<HistoryRow> rows;
    while (query.executeStep()) {
      rows.push_back(read_row(query));
    }
    return rows;
  });
}

std::unordered_set<std::string> History::posted_keys() const {
  if (missing(path_)) {
    return {};
  }
  return run(path_, options_, Access::read, [](SQLite::Database& db) {
    SQLite::Statement query(db, POSTED_KEYS);
    std::vector<std::string> distinct;
    // The index delivers the rows sorted by barcode, then link, then title, so
    // repeated attempts of one product arrive one after another: comparing
    // with the previous key skips them without hashing.
    std::string previous;
    while (query.executeStep()) {
      std::string_view key;
      for (int column = 0; column < 3 && key.empty(); ++column) {
        const SQLite::Column value = query.getColumn(column);
        const char* text = value.getText();
        key = std::string_view(text, static_cast<std::size_t>(value.getBytes()));
      }
      if (key.empty() || key == previous) {
        continue;
      }
      previous.assign(key);
      distinct.push_back(previous);
    }
    // Sized once: growing the set row by row rehashes it again and again.
    std::unordered_set<std::string> keys;
    keys.reserve(distinct.size());
    for (auto& key : distinct) {
      keys.insert(std::move(key));
    }
    return keys;
  });
}

std::optional<HistoryRow> History::already_posted(const models::Product& product) const {
  // The column is one of two fixed statements; only the value is bound.
  const bool by_barcode = !product.barcode.empty();
  const std::string& value = by_barcode ? product.barcode : product.url;
  if (value.empty() || missing(path_)) {
    return std::nullopt;
  }
  return run(path_, options_, Access::read, [&](SQLite::Database& db) -> std::optional<HistoryRow> {
    SQLite::Statement query(db, by_barcode ? POSTED_BY_BARCODE : POSTED_BY_URL);
    query.bind(1, value);
    if (!query.executeStep()) {
      return std::nullopt;
    }
    return read_row(query);
  });
}

void History::clear() const {
  run(path_, options_, Access::create_and_write, [this](SQLite::Database& db) {
    apply_schema(db, path_);
    db.exec(DELETE_ROWS);
  });
}

namespace detail {

const HistoryQueries& history_queries() {
  static const HistoryQueries queries{
      .page = PAGE_ROWS,
      .posted_keys = POSTED_KEYS,
      .posted_by_barcode = POSTED_BY_BARCODE,
      .posted_by_url = POSTED_BY_URL,
  };
  return queries;
}

}  // namespace detail

}  // namespace vtrv::services

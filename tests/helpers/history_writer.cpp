// A child process for the history tests.
//
//   vitrova_history_writer write <db> <tag>
//     records rows with the barcodes "<tag>-1", "<tag>-2", ... one after
//     another and prints each barcode on its own line once its `record` call
//     has returned, until it is killed (or after 100,000 rows).
//
//   vitrova_history_writer hold <db>
//     takes the database's exclusive lock, prints "locked" and keeps the lock
//     until its standard input is closed; then commits and prints "released".
#include "app/services/history.hpp"

#include "tests/helpers/say.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

using vtrv::test::say;

int write_rows(const std::string& db, const std::string& tag) {
  const vtrv::services::History history(db);
  for (int i = 1; i <= 100'000; ++i) {
    const std::string barcode = tag + "-" + std::to_string(i);
    const vtrv::models::Product product{
        .title = "ürün " + barcode, .barcode = barcode, .url = "https://example.invalid/p-" + barcode};
    history.record(product, "graph", i % 3 == 0 ? "error" : "ok", 2, "Açıklama " + barcode, "m" + barcode, "",
                   i % 3 == 0 ? "hata " + barcode : "");
    say(barcode);
  }
  return 0;
}

int hold_lock(const std::string& db) {
  SQLite::Database connection(db, SQLite::OPEN_READWRITE);
  SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::EXCLUSIVE);
  say("locked");
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  transaction.commit();
  say("released");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write <db> <tag> | hold <db>\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    if (mode == "write" && argc == 4) {
      return write_rows(argv[2], argv[3]);
    }
    if (mode == "hold" && argc == 3) {
      return hold_lock(argv[2]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "bad arguments for %s\n", argv[1]);
  return 2;
}

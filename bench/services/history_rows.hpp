#pragma once
// A history of realistic attempts for the benchmarks, written straight into
// the database: row i is product i % products; most products have a barcode,
// some only a link (read from a product page), a few only a title; one attempt
// in five failed. Products attempted more than once (retries, reposts) share
// a key.
#include "app/services/history.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <string>

namespace vtrv::bench {

inline std::string history_caption(int product) {
  std::string caption = "Kadın Örme Triko Kazak Bordo - Ürün " + std::to_string(product) +
                        "\n\n%25 indirim! Fiyat: 1.249,90 TL\nMarka: Örnek Moda\n\nSipariş için: "
                        "https://www.trendyol.com/ornek-moda/kadin-orme-triko-kazak-p-" +
                        std::to_string(100000000 + product) + "\n\n";
  for (int i = 0; i < 30; ++i) {
    caption += "#etiket" + std::to_string(i) + "ğüşıöç ";
  }
  return caption;
}

inline void fill_history(const services::History& history, int rows, int products) {
  SQLite::Database db(history.path(), SQLite::OPEN_READWRITE);
  SQLite::Transaction transaction(db);
  SQLite::Statement insert(db,
                           "INSERT INTO posts (created_at, title, barcode, product_url, backend, status, "
                           "media_id, permalink, image_count, caption, error) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < rows; ++i) {
    const int product = i % products;
    const bool ok = i % 5 != 0;
    insert.bind(1, "2025-03-05T11:07:00+00:00");
    insert.bind(2, "Kadın Örme Triko Kazak Bordo - Ürün " + std::to_string(product));
    insert.bind(3, product % 10 < 8 ? "86912345" + std::to_string(product) : std::string());
    insert.bind(4, product % 100 != 99 ? "https://www.trendyol.com/ornek-moda/kadin-orme-triko-kazak-p-" +
                                             std::to_string(100000000 + product)
                                       : std::string());
    insert.bind(5, i % 2 ? "graph" : "private");
    insert.bind(6, ok ? "ok" : "error");
    insert.bind(7, ok ? "1789" + std::to_string(1000000 + i) : std::string());
    insert.bind(8, ok ? "https://www.instagram.com/p/C" + std::to_string(i) + "xYz/" : std::string());
    insert.bind(9, 1 + i % 10);
    insert.bind(10, history_caption(product));
    insert.bind(11, ok ? std::string()
                       : "Instagram API hatası (9004): Only photo or video can be accepted as media type. "
                         "https://graph.facebook.com/v25.0/me?access_token=***");
    insert.exec();
    insert.reset();
  }
  transaction.commit();
}

}  // namespace vtrv::bench

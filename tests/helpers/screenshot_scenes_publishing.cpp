// The publishing screens: compose with a rendered preview after a post, a
// batch under way, the history and the detail window of a failed post. Posts
// go to a scripted back-end; product photos come from the fake catalogue.
#include "app/content/images.hpp"
#include "app/services/history.hpp"
#include "app/ui/batch_view.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_detail.hpp"
#include "app/ui/history_view.hpp"

#include "tests/helpers/screenshot_scenes.hpp"
#include "tests/support/fake_publisher.hpp"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

namespace shots {
namespace {

using namespace vtrv;

// Answers every question with yes; messages are not shown.
class YesPrompter final : public ui::Prompter {
 public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  void show_error(QWidget*, const QString&, const QString&) override {}
  void show_info(QWidget*, const QString&, const QString&) override {}
};

void wait_for(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Photo-like JPEGs for the products: a light backdrop with a coloured shape.
std::string photo(int seed) {
  constexpr int W = 600;
  constexpr int H = 900;
  content::RgbImage image{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
  const int colours[][3] = {{176, 58, 46}, {36, 64, 112}, {46, 110, 80}, {196, 140, 60}, {90, 60, 120}};
  const auto& c = colours[seed % 5];
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double dx = (x - W * 0.5) / (W * 0.30);
      const double dy = (y - H * 0.52) / (H * 0.34);
      const bool inside = dx * dx + dy * dy < 1.0;
      const double shade = 1.0 - 0.25 * dy;
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * W + x) * 3;
      for (int k = 0; k < 3; ++k) {
        const double v = inside ? c[k] * shade : 236 - 18.0 * y / H;
        p[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return content::encode_jpeg(image, 88);
}

// The world of the publishing scenes: products, their photos and a scripted
// Instagram back-end.
struct Shop {
  std::map<std::string, std::string> photos;
  std::shared_ptr<test::FakeInstagram> instagram = test::FakeInstagram::make();
  std::vector<models::Product> products;
  // A post the batch scene holds until cleanup.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;

  Shop() {
    const struct {
      const char* title;
      const char* brand;
      const char* category;
      double sale;
      double list;
    } rows[] = {
        {"Kadın Deri Omuz Çantası Taba", "Lale Moda", "Omuz Çantası", 899.90, 1199.90},
        {"Erkek Slim Fit Pamuklu Gömlek Lacivert", "Nehir Giyim", "Gömlek", 449.90, 0},
        {"Unisex Günlük Sneaker Beyaz", "Adım", "Spor Ayakkabı", 1249.00, 1599.00},
        {"Kadın Örme Triko Kazak Bordo", "Örnek Moda", "Kazak", 529.99, 749.99},
        {"Seramik Kupa 350 ml Yeşil", "Evim", "Kupa", 149.90, 0},
        {"Kadın Midi Boy Çiçekli Elbise", "Lale Moda", "Elbise", 689.90, 989.90},
        {"Erkek Deri Kemer Siyah", "Nehir Giyim", "Kemer", 299.90, 399.90},
        {"Paslanmaz Çelik Termos 500 ml", "Evim", "Termos", 379.00, 0},
    };
    int n = 0;
    for (const auto& row : rows) {
      ++n;
      models::Product product{.title = row.title,
                              .brand = row.brand,
                              .category = row.category,
                              .barcode = "86912345678" + std::to_string(10 + n),
                              .sale_price = row.sale,
                              .list_price = row.list,
                              .url = "https://www.trendyol.com/urun/urun-p-" + std::to_string(700000 + n)};
      for (int i = 0; i < 4; ++i) {
        const std::string url = "https://cdn.dsmcdn.com/ty" + std::to_string(n) + "/" + std::to_string(i + 1) + ".jpg";
        photos[url] = photo(n + i);
        product.images.push_back(url);
      }
      products.push_back(product);
    }
  }
};

void publishing_environment(ui::AppEnvironment& environment, World& world, const std::shared_ptr<Shop>& shop) {
  world.keep(shop);
  environment.prompter = std::make_unique<YesPrompter>();
  environment.service.build_publisher = shop->instagram->builder();
  environment.fetch_image = [shop](const std::string& url) {
    const auto found = shop->photos.find(url);
    if (found == shop->photos.end()) {
      throw std::runtime_error("404");
    }
    return found->second;
  };
  environment.batch_pause = [](const services::CancelSignal& cancel, std::chrono::seconds) { return cancel.is_set(); };
}

void connected_settings(config::Settings& settings) {
  settings.trendyol_seller_id = "123456";
  settings.secrets["trendyol_api_key"] = "anahtar";
  settings.secrets["trendyol_api_secret"] = "gizli";
  settings.instagram_backend = "graph";
  settings.graph_ig_user_id = "17841400000000001";
  settings.secrets["graph_access_token"] = "EAAOc" + std::string(60, 'x') + "ZDZD";
  settings.watermark_text = "@lalemoda";
  settings.fixed_hashtags = "#trendyol #indirim #alışveriş";
}

// A history of a few days: mostly posts, some failures worth explaining.
void write_history(const config::AppPaths& paths, const Shop& shop) {
  std::filesystem::create_directories(paths.history_db.parent_path());
  auto when = std::chrono::system_clock::now() - std::chrono::hours(30);
  services::History history(paths.history_db, {.now = [&when] { return when; }});
  const struct {
    int product;
    const char* backend;
    const char* error;
  } attempts[] = {
      {0, "graph", ""},
      {1, "graph", ""},
      {2, "graph", "Instagram hatası (4): Application request limit reached"},
      {3, "private", ""},
      {4, "private", "Instagram geçici olarak istekleri sınırladı. 15-30 dakika bekleyip tekrar deneyin."},
      {5, "graph", ""},
      {6, "graph", "Instagram görseli işlemesi zaman aşımına uğradı."},
      {7, "graph", ""},
      {2, "graph", ""},
      {4, "private", ""},
      {6, "graph", "Görsel bağlantısı indirilemiyor (HTTP 403)."},
      {6, "graph", ""},
  };
  int n = 0;
  for (const auto& attempt : attempts) {
    const models::Product& product = shop.products[static_cast<std::size_t>(attempt.product)];
    const bool ok = attempt.error[0] == '\0';
    ++n;
    history.record(product, attempt.backend, ok ? "ok" : "error", ok ? 4 : 0,
                   product.title + "\n\nFiyat: " + product.price_text() + "\n#trendyol #indirim #alışveriş",
                   ok ? "1790" + std::to_string(4410000 + n) : "",
                   ok ? "https://www.instagram.com/p/C" + std::to_string(7000 + n) + "kQx/" : "", attempt.error);
    when += std::chrono::minutes(97 + 13 * n);
  }
}

}  // namespace

std::vector<Scene> publishing_scenes() {
  auto shop = std::make_shared<Shop>();
  const auto with_history = [shop](ui::AppEnvironment& environment, World& world) {
    publishing_environment(environment, world, shop);
    write_history(environment.paths, *shop);
  };
  return {
      {.name = "compose",
       .prepare_settings = connected_settings,
       .prepare_environment = [shop](ui::AppEnvironment& environment,
                                     World& world) { publishing_environment(environment, world, shop); },
       .drive = [shop](ui::AppWindow& window, World&) -> QWidget* {
         window.open_composer(shop->products[0]);
         ui::ComposeView* compose = window.compose_view();
         wait_for([&] { return !compose->preview_image().isNull(); });
         window.findChild<QPushButton*>(QStringLiteral("publish"))->click();
         wait_for([&] { return !compose->busy(); });
         wait_for([&] { return !window.runner().busy(); });
         return nullptr;
       },
       .settle_ms = 400},
      {.name = "compose-minimum",
       .size = {1020, 700},
       .prepare_settings =
           [](config::Settings& settings) {
             connected_settings(settings);
             settings.default_aspect = "9:16";
           },
       .prepare_environment = [shop](ui::AppEnvironment& environment,
                                     World& world) { publishing_environment(environment, world, shop); },
       .drive = [shop](ui::AppWindow& window, World&) -> QWidget* {
         window.open_composer(shop->products[5]);
         ui::ComposeView* compose = window.compose_view();
         wait_for([&] { return !compose->preview_image().isNull(); });
         return nullptr;
       }},
      {.name = "batch",
       .prepare_settings = connected_settings,
       .prepare_environment =
           [shop](ui::AppEnvironment& environment, World& world) {
             publishing_environment(environment, world, shop);
             shop->released = false;
             // The fifth post of the queue is under way while the picture is taken.
             shop->instagram->on_publish = [shop, calls = std::make_shared<int>(0)](
                                               int, const std::vector<std::string>&, const std::string&) {
               const int n = ++*calls;
               if (n % 4 == 3) {
                 std::unique_lock lock(shop->mutex);
                 shop->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shop->released; });
               }
               return test::FakeInstagram::published(n);
             };
             services::History history(environment.paths.history_db);
             history.record(shop->products[2], "graph", "ok", 4, "", "1", "https://www.instagram.com/p/X/");
           },
       .drive = [shop](ui::AppWindow& window, World&) -> QWidget* {
         std::vector<models::Product> queue = shop->products;
         queue[3].images.clear();  // one product without photos
         window.open_batch(queue);
         window.findChild<QComboBox*>(QStringLiteral("batch_delay"))->setCurrentText(QStringLiteral("120"));
         window.findChild<QPushButton*>(QStringLiteral("batch_start"))->click();
         wait_for([&] { return window.batch_view()->progress_text() == QString::fromUtf8("4 / 8 tamamlandı"); });
         return nullptr;
       },
       .settle_ms = 500,
       .cleanup =
           [shop](ui::AppWindow& window) {
             {
               std::lock_guard lock(shop->mutex);
               shop->released = true;
             }
             shop->changed.notify_all();
             window.batch_view()->cancel();
             wait_for([&] { return !window.runner().busy(); });
           }},
      {.name = "history",
       .prepare_settings = connected_settings,
       .prepare_environment = with_history,
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         window.show_view("history");
         return nullptr;
       }},
      {.name = "history-detail",
       .size = {1180, 800},
       .prepare_settings = connected_settings,
       .prepare_environment = with_history,
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         window.show_view("history");
         const auto rows = window.history().page(0, 20);
         for (const auto& row : rows) {
           if (row.error.find("(4)") != std::string::npos) {
             return window.history_view()->open_detail(row);
           }
         }
         return nullptr;
       },
       .cleanup =
           [](ui::AppWindow& window) {
             if (auto* detail = window.history_view()->last_detail()) {
               detail->close();
             }
           }},
  };
}

}  // namespace shots

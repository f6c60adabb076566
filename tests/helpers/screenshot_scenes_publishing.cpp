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
#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_publisher.hpp"
#include "tests/support/quiet_prompter.hpp"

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

void wait_for(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The world of the publishing scenes: products of the fake catalogue with
// their photos on its loopback CDN, and a scripted Instagram back-end.
struct Shop {
  test::FakeCatalogue catalogue{{.count = 60}};
  test::FakeImageCdn cdn{catalogue};
  std::shared_ptr<test::FakeInstagram> instagram = test::FakeInstagram::make();
  std::vector<models::Product> products;
  // A post the batch scene holds until cleanup.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;

  Shop() {
    cdn.start();
    // A discounted product with several photos first (the compose scene).
    for (const auto& product : catalogue.products()) {
      if (products.empty() && product.images.size() >= 3 && product.has_discount()) {
        products.push_back(product);
      }
    }
    for (const auto& product : catalogue.products()) {
      if (products.size() < 8 && product.images.size() >= 2 && product.key() != products.front().key()) {
        products.push_back(product);
      }
    }
  }
};

void publishing_environment(ui::AppEnvironment& environment, World& world, const std::shared_ptr<Shop>& shop) {
  world.keep(shop);
  environment.prompter = std::make_unique<test::QuietPrompter>();
  environment.service.build_publisher = shop->instagram->builder();
  environment.origins.image_cdn = shop->catalogue.cdn_origin();
  environment.fetch_image = shop->cdn.fetch();
  environment.batch_pause = [](const services::CancelSignal& cancel, std::chrono::seconds) { return cancel.is_set(); };
}

void connected_settings(config::Settings& settings) {
  settings.trendyol_seller_id = "123456";
  settings.secrets["trendyol_api_key"] = "anahtar";
  settings.secrets["trendyol_api_secret"] = "gizli";
  settings.instagram_backend = "graph";
  settings.graph_ig_user_id = "17841400000000001";
  settings.secrets["graph_access_token"] = "EAAOc" + std::string(60, 'x') + "ZDZD";
  settings.watermark_text = "@magaza";
  settings.fixed_hashtags = "#trendyol #indirim #alışveriş";
  // The made-up shop has no seller API behind it to ask for prices again.
  settings.check_prices_before_publish = false;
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
  // The newest: one product as two Stories (no caption, no link).
  for (int story = 0; story < 2; ++story) {
    history.record(shop.products[1], "graph", "ok", 1, "", "1790551000" + std::to_string(story), "", "",
                   services::KIND_STORY);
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

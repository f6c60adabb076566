// The settings screen on each of its tabs, filled in as a seller would have
// it, with both connection tests run against loopback fakes; and the
// connection guide.
#include "app/ui/instagram_guide.hpp"
#include "app/ui/settings_view.hpp"

#include "tests/helpers/screenshot_scenes.hpp"
#include "tests/support/fake_publisher.hpp"
#include "tests/support/fake_seller_api.hpp"

#include <QPushButton>
#include <QTabWidget>

namespace shots {

using namespace vtrv;

namespace {

constexpr const char* SELLER = "612345";
constexpr const char* KEY = "ty-api-key-0001";
constexpr const char* SECRET = "ty-api-secret-0002";
constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";
const std::string GRAPH_TOKEN = "EAAOcZBx7kZC4sBOZCqlv8ZB9ZAxq0123456789abcdefghijKLMNOPQRSTuvwxyz";

void fill_seller(config::Settings& s) {
  s.trendyol_seller_id = SELLER;
  s.set_secret("trendyol_api_key", KEY);
  s.set_secret("trendyol_api_secret", SECRET);
}

void fill_graph(config::Settings& s) {
  fill_seller(s);
  s.instagram_backend = "graph";
  s.graph_ig_user_id = "17841400000000001";
  s.set_secret("graph_access_token", GRAPH_TOKEN);
}

void fill_private(config::Settings& s) {
  fill_seller(s);
  s.instagram_username = "linora.official";
  s.set_secret("instagram_password", "magaza-sifresi");
}

void fill_content(config::Settings& s) {
  fill_private(s);
  s.watermark_text = "@linora.official";
  s.fixed_hashtags = "#trendyol #indirim #alışveriş #linora";
}

// The settings screen on tab `index`.
QWidget* settings_tab(ui::AppWindow& window, int index) {
  window.show_view("settings");
  window.settings_view()->findChild<QTabWidget*>(QStringLiteral("settings_tabs"))->setCurrentIndex(index);
  return nullptr;
}

void click(ui::AppWindow& window, const char* name) {
  window.settings_view()->findChild<QPushButton*>(QString::fromLatin1(name))->click();
}

// The guide opened from the settings screen, on tab `index`.
QWidget* guide_tab(ui::AppWindow& window, int index) {
  settings_tab(window, 1);
  click(window, "instagram_guide");
  ui::InstagramGuide* guide = window.settings_view()->guide();
  guide->tabs()->setCurrentIndex(index);
  return guide;
}

void close_guide(ui::AppWindow& window) {
  if (auto* guide = window.settings_view()->guide()) {
    guide->close();
  }
}

// A seller API with 137 products behind the gateway origin.
void fake_seller_api(ui::AppEnvironment& environment, World& world) {
  auto api = std::make_shared<test::FakeSellerApi>(AUTHORIZATION);
  for (int i = 0; i < 137; ++i) {
    api->v1_products.push_back({{"barcode", std::to_string(8690000000000LL + i)}, {"approved", true}});
  }
  api->start();
  environment.origins.seller_api_gateway = api->origin();
  world.keep(api);
}

// An Instagram account that answers every connection.
void fake_instagram(ui::AppEnvironment& environment, World& world, std::string message) {
  auto fake = test::FakeInstagram::make();
  fake->on_connect = [message](const std::string&) { return message; };
  environment.service.build_publisher = fake->builder();
  world.keep(fake);
}

}  // namespace

std::vector<Scene> settings_scenes() {
  return {
      {.name = "settings-trendyol",
       .prepare_settings = fill_seller,
       .prepare_environment = fake_seller_api,
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         settings_tab(window, 0);
         click(window, "trendyol_test");
         return nullptr;
       },
       .settle_ms = 800},
      {.name = "settings-instagram",
       .prepare_settings = fill_private,
       .drive = [](ui::AppWindow& window, World&) { return settings_tab(window, 1); }},
      {.name = "settings-instagram-graph",
       .prepare_settings = fill_graph,
       .prepare_environment =
           [](ui::AppEnvironment& environment, World& world) {
             fake_instagram(environment, world, "@linora.official bağlandı (212 gönderi, 1843 takipçi).");
           },
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         settings_tab(window, 1);
         click(window, "instagram_test");
         return nullptr;
       },
       .settle_ms = 800},
      {.name = "settings-content",
       .prepare_settings = fill_content,
       .drive = [](ui::AppWindow& window, World&) { return settings_tab(window, 2); }},
      {.name = "settings-content-minimum",
       .size = {1020, 700},
       .prepare_settings = fill_content,
       .drive = [](ui::AppWindow& window, World&) { return settings_tab(window, 2); }},
      {.name = "settings-general",
       .prepare_settings = fill_private,
       .drive = [](ui::AppWindow& window, World&) -> QWidget* {
         settings_tab(window, 3);
         click(window, "settings_save");
         return nullptr;
       },
       .settle_ms = 600},
      {.name = "guide-start",
       .drive = [](ui::AppWindow& window, World&) { return guide_tab(window, 0); },
       .cleanup = close_guide},
      {.name = "guide-instagram-login",
       .drive = [](ui::AppWindow& window, World&) { return guide_tab(window, 1); },
       .cleanup = close_guide},
      {.name = "guide-errors",
       .drive = [](ui::AppWindow& window, World&) { return guide_tab(window, 3); },
       .cleanup = close_guide},
      {.name = "guide-links",
       .drive = [](ui::AppWindow& window, World&) { return guide_tab(window, 4); },
       .cleanup = close_guide},
  };
}

}  // namespace shots

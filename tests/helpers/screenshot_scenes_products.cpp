// The products screen with the fake catalogue loaded through the seller API,
// its pictures from the loopback image CDN: the list with the filter folded,
// the filter open with a filter in force, and both at the smallest window.
#include "tests/helpers/screenshot_scenes.hpp"

#include "app/ui/product_filter.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/widgets.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_seller_api.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace shots {
namespace {

using namespace vtrv;

// The fake marketplace behind one picture.
struct Marketplace {
  Marketplace() {
    api.v1_products = catalogue.records();
    api.start();
    cdn.start();
  }
  test::FakeCatalogue catalogue{{.count = 240}};
  test::FakeSellerApi api{"Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg=="};
  test::FakeImageCdn cdn{catalogue};
};

// The marketplace of the picture being taken; the world keeps it alive.
std::shared_ptr<Marketplace> g_market;

void run_until(const std::function<bool()>& done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

void prepare(ui::AppEnvironment& environment, World& world) {
  g_market = std::make_shared<Marketplace>();
  world.keep(g_market);
  environment.origins.image_cdn = g_market->catalogue.cdn_origin();
  environment.fetch_image = g_market->cdn.fetch();
}

// Loads the catalogue as a seller would, with one product already posted and
// three ticked, and waits for the pictures of the page.
ui::ProductsView& load(ui::AppWindow& window) {
  auto& settings = window.settings();
  settings.trendyol_seller_id = "612345";
  settings.set_secret("trendyol_api_key", "ty-api-key-0001");
  settings.set_secret("trendyol_api_secret", "ty-api-secret-0002");
  settings.trendyol_base_url = g_market->api.gateway_base();
  window.settings_changed();
  const auto products = g_market->catalogue.products();
  window.history().record(products[1], "graph", "ok", 1, "", "17900000000000001", "https://www.instagram.com/p/x/");

  window.show_view("products");
  ui::ProductsView& view = *window.products_view();
  view.load_products();
  run_until([&] { return !window.status().busy(); });
  return view;
}

void tick(ui::ProductsView& view, std::initializer_list<std::size_t> rows) {
  for (std::size_t i : rows) {
    view.row_pool()[i]->check()->click();
  }
}

void wait_for_pictures(ui::ProductsView& view) {
  run_until([&] {
    for (ui::ProductRow* row : view.row_pool()) {
      if (!row->isHidden() && row->product() && !row->product()->images.empty() &&
          row->thumb()->pixmap().isNull()) {
        return false;
      }
    }
    return true;
  });
}

QWidget* list_scene(ui::AppWindow& window, World&) {
  ui::ProductsView& view = load(window);
  tick(view, {0, 2, 3});
  wait_for_pictures(view);
  return nullptr;
}

QWidget* filter_scene(ui::AppWindow& window, World&) {
  ui::ProductsView& view = load(window);
  ui::ProductFilterPanel& panel = *view.filter_panel();
  view.toggle_filters();
  panel.search()->setText(QString::fromUtf8("kadın"));
  panel.discounted()->setChecked(true);
  panel.sort_menu()->setCurrentText(QString::fromUtf8("İndirim oranı"));
  panel.apply_button()->click();
  tick(view, {1});
  wait_for_pictures(view);
  return nullptr;
}

}  // namespace

std::vector<Scene> products_scenes() {
  return {
      {.name = "products-list", .prepare_environment = prepare, .drive = list_scene, .settle_ms = 400},
      {.name = "products-filter", .prepare_environment = prepare, .drive = filter_scene, .settle_ms = 400},
      {.name = "products-minimum",
       .size = {1020, 700},
       .prepare_environment = prepare,
       .drive = filter_scene,
       .settle_ms = 400},
  };
}

}  // namespace shots

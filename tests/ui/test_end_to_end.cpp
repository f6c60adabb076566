// The program's whole job through the real main window, with every outside
// service a loopback fake: product photos from a fake image CDN through the
// guarded download, the real renderer, catbox and its delivery check against
// the fake image host, the real Graph back-end against the fake Graph API, and
// a real history.db read back by the history screen.
#include "app/instagram/base.hpp"
#include "app/ui/batch_view.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_detail.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/product_row.hpp"
#include "app/ui/products_view.hpp"
#include "app/ui/utils.hpp"

#include "tests/support/fake_catalogue.hpp"
#include "tests/support/fake_graph.hpp"
#include "tests/support/fake_image_host.hpp"
#include "tests/support/fake_seller_api.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/loopback_fetch.hpp"
#include "tests/ui/publishing_support.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;

const std::string TOKEN = "EAAOc" + std::string(60, 'x') + "ZDZD";
const std::string VERSION{config::DEFAULT_GRAPH_API_VERSION};
const std::string CDN = "https://cdn.example";
// The seller API's Authorization for the key and secret in the settings.
constexpr const char* AUTHORIZATION = "Basic dHktYXBpLWtleS0wMDAxOnR5LWFwaS1zZWNyZXQtMDAwMg==";

// Product photos at CDN/img/<name>, reached through the guarded download with
// only its GET sent to loopback. A photo can be held back until released.
class FakeCdn {
 public:
  FakeCdn() {
    server_.server().Get("/img/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      const std::string name = req.matches[1];
      ++requests_[name];
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_.count(name) == 0; });
      const auto found = photos_.find(name);
      if (found == photos_.end()) {
        res.status = 404;
        res.set_content("yok", "text/plain");
        return;
      }
      res.set_content(found->second, "image/jpeg");
    });
    server_.start();
  }

  std::string add(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    photos_[name] = std::move(bytes);
    return CDN + "/img/" + name;
  }
  void hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.insert(name);
  }
  void release(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(name);
    }
    changed_.notify_all();
  }
  int requests(const std::string& name) {
    std::lock_guard lock(mutex_);
    return requests_[name];
  }

  content::FetchFunction fetch() { return test::loopback_image_fetch(CDN, server_.origin()); }

 private:
  test::FakeServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> photos_;
  std::map<std::string, int> requests_;
  std::set<std::string> held_;
};

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    graph.start();
    images.start();
    world.settings.graph_ig_user_id = graph.account_id;
    world.settings.secrets["graph_access_token"] = TOKEN;
    world.settings.graph_api_version = VERSION;
    world.settings.image_host = "catbox";
    world.settings.default_aspect = "4:5";
    world.settings.trendyol_seller_id = "612345";
    world.settings.secrets["trendyol_api_key"] = "ty-api-key-0001";
    world.settings.secrets["trendyol_api_secret"] = "ty-api-secret-0002";
    world.settings.trendyol_base_url = api.gateway_base();
    world.customise = [this](AppEnvironment& environment) {
      environment.origins.graph_facebook = graph.origin();
      environment.origins.graph_instagram = "http://127.0.0.1:9";  // never reached with a Facebook token
      environment.origins.catbox_api = images.catbox_api();
      environment.origins.imgbb_api = images.imgbb_api();
      environment.service.context.pause = [](std::chrono::seconds) {};
      environment.service.context.download = download.function();
      environment.service.build_publisher = nullptr;  // the real back-ends
      environment.origins.image_cdn = catalogue.cdn_origin();
      // The catalogue's photos from its CDN, the test's own from the other.
      environment.fetch_image = [catalogue_fetch = catalogue_cdn.fetch(), own = cdn.fetch(),
                                 origin = catalogue.cdn_origin()](const std::string& url) {
        return url.rfind(origin, 0) == 0 ? catalogue_fetch(url) : own(url);
      };
    };
  }
  ~EndToEnd() override {
    if (world.window) {
      test::wait_until([&] { return !world.window->runner().busy(); });
    }
  }

  models::Product product(const std::string& title, const std::string& barcode, int photos, int seed = 1) {
    models::Product p = test::sample_product(title, barcode);
    for (int i = 1; i <= photos; ++i) {
      p.images.push_back(cdn.add(barcode + "-" + std::to_string(i) + ".jpg", test::photo_jpeg(600, 900, seed + i)));
    }
    return p;
  }
  template <class T>
  T* find(const QString& name, QWidget* in = nullptr) {
    T* widget = (in != nullptr ? in : static_cast<QWidget*>(world.window.get()))->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  bool idle() {
    return test::wait_until([&] { return !world.window->runner().busy() && !world.window->compose_view()->busy(); });
  }

  // Loads the catalogue on the products screen as the user does.
  void load_catalogue() {
    world.window->show_view("products");
    find<QPushButton>(QStringLiteral("load_products"))->click();
    ASSERT_TRUE(test::wait_until([&] {
      return !world.window->products_view()->products().empty() && !world.status().busy();
    })) << world.status().message().toStdString();
  }
  // The rows of the products screen's page on show, in order.
  std::vector<ProductRow*> rows() {
    std::vector<ProductRow*> out;
    for (ProductRow* row : world.window->products_view()->row_pool()) {
      if (!row->isHidden()) {
        out.push_back(row);
      }
    }
    return out;
  }

  test::FakeGraph graph{TOKEN, VERSION};
  test::FakeImageHost images;
  test::LoopbackDownload download;
  FakeCdn cdn;
  test::FakeCatalogue catalogue{{.count = 24}};
  test::FakeSellerApi api{AUTHORIZATION};
  test::FakeImageCdn catalogue_cdn{catalogue};
  const bool serving = (api.v1_products = catalogue.records(), api.start(), catalogue_cdn.start(), true);
  test::PublishingWindow world;
};

TEST_F(EndToEnd, OnePostFromTheCatalogueToTheHistoryThroughTheGraphApi) {
  world.open();
  load_catalogue();
  // The first product of the list with at least two photos, opened from its row.
  ProductRow* chosen = nullptr;
  for (ProductRow* row : rows()) {
    if (row->product() && row->product()->images.size() >= 2) {
      chosen = row;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr);
  const models::Product bag = *chosen->product();
  find<QPushButton>(QStringLiteral("row_action"), chosen)->click();
  EXPECT_EQ(world.window->current_view(), "compose");
  ComposeView& compose = *world.window->compose_view();
  ASSERT_TRUE(compose.product());
  EXPECT_EQ(compose.product()->key(), bag.key());
  ASSERT_TRUE(test::wait_until([&] { return !compose.preview_image().isNull(); }));
  EXPECT_EQ(compose.preview_image().size(), QSize(330, 412));
  // Two photos make a carousel: keep the first two only.
  for (std::size_t n = 3; n <= bag.images.size(); ++n) {
    auto* box = find<QCheckBox>(QStringLiteral("image_%1").arg(n));
    if (box->isChecked()) {
      box->click();
    }
  }

  find<QPushButton>(QStringLiteral("publish"))->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(), HasSubstr("2 görsel (carousel) Instagram'da paylaşılacak."));
  ASSERT_TRUE(idle());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Gönderi paylaşıldı."));
  EXPECT_EQ(world.status().tone(), Tone::success);
  EXPECT_EQ(world.window->readiness_text().split(QLatin1Char('\n')).value(1),
            QString::fromUtf8("✔ Instagram (Graph API) — Doğrulandı"));

  // What went out: two verified catbox uploads, two carousel items and the
  // carousel with the caption from the box, one post.
  const auto uploads = images.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(content::detail::decode(uploads[0].bytes).size(), (content::Size{1080, 1350}));
  EXPECT_EQ(download.calls().size(), 2u);
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 3u);
  EXPECT_EQ(containers[2].kind, "carousel");
  EXPECT_EQ(QString::fromStdString(containers[2].caption), compose.caption());
  ASSERT_EQ(graph.published_media().size(), 1u);

  const services::HistoryRow stored = world.window->history().page().at(0);
  EXPECT_THAT(stored.permalink, ::testing::StartsWith("https://www.instagram.com/p/"));
  const QString log = compose.log()->toPlainText();
  EXPECT_THAT(log.toStdString(), HasSubstr("✔ Gönderi paylaşıldı.\n" + stored.permalink));

  // The history screen has the row with its link.
  world.window->nav_button("history")->click();
  QFrame* row = find<QFrame>(QStringLiteral("history_row_1"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("mark"), row)->text(), QString::fromUtf8("✔"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), row)->text(), truncate(QString::fromStdString(bag.title), 90));
  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), row)->text().toStdString(), HasSubstr("2 görsel • Graph API"));
  // The products screen marks the product as published.
  EXPECT_TRUE(world.window->products_view()->is_posted(bag));
  find<QPushButton>(QStringLiteral("open"), row)->click();
  EXPECT_EQ(world.opened->links.back().toStdString(), stored.permalink);
  find<QPushButton>(QStringLiteral("details"), row)->click();
  HistoryDetail* detail = world.window->history_view()->last_detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_6"), detail)->text().toStdString(), stored.permalink);
  EXPECT_EQ(find<QLabel>(QStringLiteral("fact_7"), detail)->text().toStdString(), stored.media_id);
  detail->close();
}

TEST_F(EndToEnd, A916PostGoesOutAsAStoryWithoutCaptionAndTheHistorySaysWhereToFindIt) {
  world.settings.default_aspect = "9:16";
  world.open();
  world.window->open_composer(product("Uzun Elbise", "8691234567891", 1));
  auto* publish = find<QPushButton>(QStringLiteral("publish"));
  EXPECT_EQ(publish->text(), QString::fromUtf8("Hikâye Olarak Paylaş"));
  publish->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(), HasSubstr("1 hikâye paylaşılacak."));
  ASSERT_TRUE(idle());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Hikâye paylaşıldı."));
  EXPECT_EQ(world.status().tone(), Tone::success);

  // One 9:16 upload, one STORIES container without caption, one publish and
  // no link look-up.
  const auto uploads = images.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(content::detail::decode(uploads[0].bytes).size(), (content::Size{1080, 1920}));
  const auto containers = graph.containers();
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].kind, "story");
  EXPECT_FALSE(containers[0].has_caption);
  ASSERT_EQ(graph.published_media().size(), 1u);
  for (const auto& r : graph.log().all()) {
    EXPECT_FALSE(r.has_param("caption")) << r.target;
    EXPECT_FALSE(r.has_param("alt_text")) << r.target;
    EXPECT_NE(r.param("fields"), "permalink") << r.target;
  }

  const services::HistoryRow stored = world.window->history().page().at(0);
  EXPECT_EQ(stored.kind, "story");
  EXPECT_EQ(stored.permalink, "");
  EXPECT_EQ(stored.media_id, graph.published_media().at(0));
  world.window->nav_button("history")->click();
  QFrame* row = find<QFrame>(QStringLiteral("history_row_1"));
  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), row)->text().toStdString(), HasSubstr("Hikâye"));
  find<QPushButton>(QStringLiteral("details"), row)->click();
  HistoryDetail* detail = world.window->history_view()->last_detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_THAT(find<QLabel>(QStringLiteral("fact_6"), detail)->text().toStdString(),
              HasSubstr("Hikâye 24 saat boyunca profilinizde görünür."));
  EXPECT_EQ(detail->findChild<QPushButton*>(QStringLiteral("detail_open_post")), nullptr);
  detail->close();
}

TEST_F(EndToEnd, ABatchStopsWhenTheThirdPostHitsTheRateLimit) {
  // A second between posts: the wait after the second post has Meta answer
  // the next publish with its application request limit.
  world.settings.batch_delay_seconds = 1;
  world.pause = [this, waits = std::make_shared<std::atomic<int>>(0)](const services::CancelSignal& cancel,
                                                                      std::chrono::seconds) {
    if (++*waits == 2) {
      graph.script(test::FakeGraph::Route::publish, 400,
                   test::graph_error(4, "(#4) Application request limit reached"));
    }
    return cancel.is_set();
  };
  world.open();
  load_catalogue();
  // Five products with photos ticked on the products screen and sent to the
  // batch screen.
  std::vector<std::string> titles;
  for (ProductRow* row : rows()) {
    if (titles.size() < 5 && row->product() && !row->product()->images.empty()) {
      find<QCheckBox>(QStringLiteral("row_check"), row)->click();
      titles.push_back(row->product()->title);
    }
  }
  ASSERT_EQ(titles.size(), 5u);
  find<QPushButton>(QStringLiteral("publish_selected"))->click();
  EXPECT_EQ(world.window->current_view(), "batch");
  EXPECT_EQ(world.window->batch_view()->row_count(), 5u);
  find<QPushButton>(QStringLiteral("batch_start"))->click();
  // The account's quota is read first, from the fake Graph API.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->starting(); }));
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("5 ürün Instagram'da paylaşılacak.\n\nBu hesap son 24 saatte 0 gönderi paylaştı; 50 gönderi "
                        "daha paylaşılabilir.\n\n"));
  // Three posts rendered, uploaded and published for real: a generous bound
  // for a sanitised build on busy cores.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->batch_view()->is_running(); }, 120000));

  EXPECT_EQ(world.status().message(), QString::fromUtf8("2 paylaşıldı, 1 hata, 2 iptal."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  ASSERT_EQ(world.prompts->warnings.size(), 1u);
  EXPECT_EQ(world.prompts->warnings[0],
            QString::fromUtf8("Toplu paylaşım durduruldu|Parti erken durduruldu çünkü hata tüm gönderileri "
                              "etkiliyor:\n\nMeta, uygulamanın istek limitini doldurduğunuzu söylüyor. 1–2 saat "
                              "bekleyip tekrar deneyin. Toplu paylaşımda “gönderiler arası bekleme” süresini artırın "
                              "(120 sn veya üzeri) ve partileri küçük tutun. Instagram ayrıca API ile paylaşılan "
                              "gönderileri 24 saatte 50 ile sınırlar.\nAyrıntı: Instagram hatası (4): (#4) "
                              "Application request limit reached"));
  const QString statuses[] = {QString::fromUtf8("paylaşıldı"), QString::fromUtf8("paylaşıldı"),
                              QString::fromUtf8("hata"), QString::fromUtf8("iptal edildi"),
                              QString::fromUtf8("iptal edildi")};
  for (int n = 1; n <= 5; ++n) {
    QFrame* row = find<QFrame>(QStringLiteral("batch_row_%1").arg(n));
    EXPECT_EQ(find<QLabel>(QStringLiteral("status"), row)->text(), statuses[n - 1]) << n;
  }
  // Three publish requests went out; two posts are online.
  const auto requests = graph.log().all();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const test::RecordedRequest& r) { return r.path.ends_with("/media_publish"); }),
            3);
  EXPECT_EQ(graph.published_media().size(), 2u);
  EXPECT_EQ(world.instagram->record().builds, 0) << "the real Graph back-end, not the scripted one";

  // The history screen shows the three attempts, the failure explained.
  world.window->nav_button("history")->click();
  EXPECT_EQ(world.window->history_view()->total(), 3);
  QFrame* newest = find<QFrame>(QStringLiteral("history_row_1"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("mark"), newest)->text(), QString::fromUtf8("✖"));
  EXPECT_THAT(find<QLabel>(QStringLiteral("detail"), newest)->text().toStdString(),
              HasSubstr("Meta, uygulamanın istek limitini doldurduğunuzu söylüyor."));
  EXPECT_EQ(find<QLabel>(QStringLiteral("title"), find<QFrame>(QStringLiteral("history_row_3")))->text(),
            truncate(QString::fromStdString(titles[0]), 90));
}

TEST_F(EndToEnd, PreviewsNeverHoldUpTheInterface) {
  // Where the phone photo is fetched, and so decoded: the render job fetches
  // and decodes on one thread.
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    bool returned = false;
  };
  auto seen = std::make_shared<Seen>();
  world.customise = [seen, inner = world.customise](AppEnvironment& environment) {
    inner(environment);
    environment.fetch_image = [seen, fetch = environment.fetch_image](const std::string& url) {
      if (url.find("phone.jpg") == std::string::npos) {
        return fetch(url);
      }
      {
        std::lock_guard lock(seen->mutex);
        seen->threads.insert(std::this_thread::get_id());
      }
      std::string bytes = fetch(url);
      std::lock_guard lock(seen->mutex);
      seen->returned = true;
      return bytes;
    };
  };
  world.open();
  models::Product phone_photo{.title = "Telefonla çekilmiş", .barcode = "8691234567899"};
  phone_photo.images = {cdn.add("phone.jpg", test::photo_jpeg(3000, 4000, 7)),
                        cdn.add("second.jpg", test::photo_jpeg(600, 900, 8))};
  cdn.hold("phone.jpg");

  world.window->open_composer(phone_photo);
  ComposeView& compose = *world.window->compose_view();
  // The photo's download is under way and held. An event posted now is
  // handled while the render still waits for its photo.
  ASSERT_TRUE(test::wait_until([&] { return cdn.requests("phone.jpg") == 1; }));
  bool handled = false;
  QTimer::singleShot(0, world.window.get(), [&] { handled = true; });
  ASSERT_TRUE(test::wait_until([&] { return handled; }));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->returned) << "the event waited for the render";
  }
  // The user goes on working meanwhile.
  find<QAbstractButton>(QStringLiteral("template_switch"))->click();
  find<QPlainTextEdit>(QStringLiteral("caption"))->setPlainText(QStringLiteral("Yeni açıklama #telefon"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("caption_info"))->text(),
            QString::fromUtf8("22/2200 karakter  •  1/30 hashtag"));
  world.window->nav_button("history")->click();
  EXPECT_EQ(world.window->current_view(), "history");
  world.window->nav_button("compose")->click();
  find<QPushButton>(QStringLiteral("aspect_0"))->click();

  // Released: the big photo is decoded and rendered on its worker.
  cdn.release("phone.jpg");
  find<QPushButton>(QStringLiteral("preview_next"))->click();
  find<QPushButton>(QStringLiteral("preview_previous"))->click();
  ASSERT_TRUE(test::wait_until([&] {
    return !compose.preview_image().isNull() && !compose.preview_pending() && !world.window->runner().busy();
  }));
  EXPECT_EQ(compose.preview_image().size(), QSize(330, 330));
  EXPECT_EQ(find<QLabel>(QStringLiteral("preview_counter"))->text(), QStringLiteral("1 / 2"));
  std::lock_guard lock(seen->mutex);
  EXPECT_TRUE(seen->returned);
  ASSERT_FALSE(seen->threads.empty());
  EXPECT_EQ(seen->threads.count(std::this_thread::get_id()), 0u) << "fetched and decoded on the interface thread";
}

}  // namespace
}  // namespace vtrv::ui

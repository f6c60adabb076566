// The compose screen in the real main window: preselection, the preview and
// its timing rules, the caption counter, and publishing and preparing through
// a scripted back-end.
#include "app/instagram/base.hpp"
#include "app/ui/compose_view.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/settings_view.hpp"

#include "tests/support/test_paths.hpp"
#include "tests/ui/publishing_support.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace vtrv::ui {
namespace {

using ::testing::HasSubstr;

// Drives the real compose screen by clicking its widgets, found by object name, and then checks
// labels, status line, history and the calls recorded by the scripted back-end. Work runs on the
// window's runner, so a test first waits for the runner to go idle and then looks at the result.
// Tests change world.settings and world.customise before the window is opened; after that they
// change the window's own settings. The helpers that touch the window need it to be open.
class ComposeViewTest : public ::testing::Test {
 protected:
  ComposeView& compose() { return *world.window->compose_view(); }
  // findChild matches both the object name and the type, so a wrong T fails just as a wrong name
  // does. The check is EXPECT because ASSERT cannot be used in a function that returns a value; a
  // missing widget is reported by name, but the caller still gets null.
  template <class T>
  T* find(const char* name) {
    T* widget = world.window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString preview_text() { return find<QLabel>("preview")->text(); }
  QString counter() { return find<QLabel>("preview_counter")->text(); }
  // Box numbers start at 1, while the product's images vector starts at 0. The temporary string
  // lives until find has returned, so passing its c_str() is valid.
  QCheckBox* image_box(int n) { return find<QCheckBox>(("image_" + std::to_string(n)).c_str()); }
  // Weaker than settle_previews: it asks for a picture and an idle runner, but does not look at
  // whether another preview is pending.
  bool preview_ready() { return !compose().preview_image().isNull() && !world.window->runner().busy(); }
  // Waits until no preview is pending and every render has been delivered.
  void settle_previews() {
    // Both conditions are needed. A change first waits a moment before its render starts, and
    // during that wait the runner is idle although a preview is still due. A timeout here ends
    // only this helper, not the test that called it.
    ASSERT_TRUE(test::wait_until([&] { return !world.window->runner().busy() && !compose().preview_pending(); }));
    // Turns the event loop a little longer so that results already queued reach the labels.
    test::pump(30);
  }
  // Settings and environment changes meant for the window have to be in place before this call,
  // since it opens the window and loads the product in one go.
  void open_and_load(const models::Product& product) {
    world.open();
    world.window->open_composer(product);
  }
  // True means that the job has ended, not that it succeeded; failed posts and image preparation
  // are awaited with it too. It relies on the click marking the screen busy at once, otherwise it
  // could return before the job began.
  bool published() {
    return test::wait_until([&] { return !compose().busy() && !world.window->runner().busy(); });
  }

  test::PublishingWindow world;
};

// Publishing and preparing both stop at the missing product with a warning, before the
// confirmation question is reached.
TEST_F(ComposeViewTest, EmptyUntilAProductIsOpened) {
  world.open();
  EXPECT_EQ(find<QLabel>("compose_header")->text(), QString::fromUtf8("Ürünler sekmesinden bir ürün seçin."));
  EXPECT_EQ(preview_text(), QString::fromUtf8("Önizleme yok"));
  find<QPushButton>("publish")->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Önce bir ürün seçin."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  find<QPushButton>("prepare_only")->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Önce bir ürün seçin."));
  EXPECT_TRUE(world.prompts->questions.empty());
}

TEST_F(ComposeViewTest, ImagesArePreselectedByTheCarouselSettings) {
  struct Case {
    bool prefer_carousel;
    int max_images;
    std::set<int> selected;
  };
  // The product has 8 images. A limit of 12 is cut to 10, which is more than there are, so all 8
  // are ticked; a limit of 0 is raised to 1. Without the carousel preference the limit of 5 has no
  // effect and only the first is ticked.
  const Case cases[] = {
      {true, 5, {1, 2, 3, 4, 5}},
      {false, 5, {1}},
      {true, 0, {1}},  // kept within 1..10
      {true, 12, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  world.open();
  const models::Product product = world.product("Sekiz Görselli Çanta", "8690000000001", 8);
  for (const auto& c : cases) {
    // Changed on the open window, so each round shows that opening a product reads the current
    // settings again, even for the same product.
    world.window->settings().prefer_carousel = c.prefer_carousel;
    world.window->settings().max_carousel_images = c.max_images;
    world.window->open_composer(product);
    for (int n = 1; n <= 8; ++n) {
      // A std::set holds a value at most once, so count gives 0 or 1 and tells directly whether
      // box n should be ticked.
      EXPECT_EQ(image_box(n)->isChecked(), c.selected.count(n) == 1) << n;
      EXPECT_EQ(image_box(n)->text(), QString::fromUtf8("%1. görsel").arg(n));
    }
  }
  EXPECT_EQ(world.window->current_view(), "compose");
  // The boxes are made after the rest but follow the stepping buttons in the
  // Tab order and lead on to the caption.
  EXPECT_EQ(find<QPushButton>("preview_next")->nextInFocusChain(), image_box(1));
  EXPECT_EQ(image_box(1)->nextInFocusChain(), image_box(2));
  EXPECT_EQ(image_box(8)->nextInFocusChain(), find<QWidget>("caption"));
}

TEST_F(ComposeViewTest, EveryButtonIsNamedByItsText) {
  open_and_load(world.product("Erişim", "8690000000020", 2));
  // Covers every button inside the compose view, including the arrows, whose purpose is then
  // checked separately through tooltip and description.
  test::expect_buttons_named_by_text(compose());
  // The arrows say what they do where there is room for it.
  const std::pair<const char*, const char*> arrows[] = {{"preview_previous", "Önceki görsel"},
                                                        {"preview_next", "Sonraki görsel"}};
  for (const auto& [name, purpose] : arrows) {
    auto* arrow = find<QPushButton>(name);
    EXPECT_EQ(arrow->toolTip(), QString::fromUtf8(purpose));
    EXPECT_EQ(arrow->accessibleDescription(), QString::fromUtf8(purpose));
  }
}

TEST_F(ComposeViewTest, TheHeaderNamesTheProductAndAnEarlierPost) {
  world.open();
  models::Product product = world.product("Kadın Deri Omuz Çantası", "8690000000002");
  // The discount is (1199.9 - 899.9) / 1199.9 = 0.25002, shown as %25.
  product.list_price = 1199.9;
  product.sale_price = 899.9;  // 25 % off
  // Recorded before the product is opened, because the subheader's warning about an earlier post
  // is worked out from the history on opening.
  world.window->history().record(product, "graph", "ok", 1, "açıklama", "1", "https://www.instagram.com/p/X/");
  // Read back from the stored entry, so the expected text does not depend on the time at which the
  // test runs.
  const std::string when = world.window->history().already_posted(product)->local_time();
  world.window->open_composer(product);
  EXPECT_EQ(find<QLabel>("compose_header")->text(), QString::fromUtf8("Kadın Deri Omuz Çantası"));
  EXPECT_EQ(find<QLabel>("compose_subheader")->text(),
            QString::fromUtf8("Lale Moda  •  Çanta  •  899,90 TL  •  %25 indirim  •  ⚠ daha önce paylaşıldı: ") +
                QString::fromStdString(when));

  // A title of spaces counts as no title. With the new barcode the earlier post is no longer
  // found, the empty brand leaves no stray separator, and a list price of 0 yields no discount.
  product.title = "   ";
  product.barcode = "8690000000003";
  product.brand.clear();
  product.list_price = 0;
  world.window->open_composer(product);
  EXPECT_EQ(find<QLabel>("compose_header")->text(), QString::fromUtf8("(isimsiz ürün)"));
  EXPECT_EQ(find<QLabel>("compose_subheader")->text(), QString::fromUtf8("Çanta  •  899,90 TL"));

  // 130 letters are cut to 119 plus the ellipsis, 120 characters in all.
  product.title = std::string(130, 'a');
  world.window->open_composer(product);
  EXPECT_EQ(find<QLabel>("compose_header")->text(), QString(119, QLatin1Char('a')) + QString::fromUtf8("…"));

  // Without images there is a note in place of the boxes, and the preview reports that nothing is
  // selected instead of waiting for a render.
  product.images.clear();
  world.window->open_composer(product);
  EXPECT_EQ(find<QLabel>("no_images")->text(), QString::fromUtf8("Bu üründe görsel bulunamadı."));
  settle_previews();
  EXPECT_EQ(preview_text(), QString::fromUtf8("Görsel seçilmedi"));
}

TEST_F(ComposeViewTest, ThePreviewShowsTheRenderAndSteppingWraps) {
  open_and_load(world.product("Üç Görselli Elbise", "8690000000004", 3));
  ASSERT_TRUE(test::wait_until([&] { return preview_ready(); }));
  // 330 wide at 4:5 gives 330 * 5 / 4 = 412.5, cut to 412.
  EXPECT_EQ(compose().preview_image().size(), QSize(330, 412)) << "a 4:5 post at the preview's width";
  EXPECT_EQ(counter(), QStringLiteral("1 / 3"));
  EXPECT_EQ(preview_text(), QString());

  // Stepping back from the first image wraps to the third. The counter is read before the event
  // loop turns, so it still shows the old position.
  find<QPushButton>("preview_previous")->click();
  EXPECT_EQ(counter(), QStringLiteral("1 / 3")) << "the counter changes when the render starts";
  settle_previews();
  EXPECT_EQ(counter(), QStringLiteral("3 / 3"));
  find<QPushButton>("preview_next")->click();
  settle_previews();
  EXPECT_EQ(counter(), QStringLiteral("1 / 3"));

  // Deselecting the previewed image moves the preview to the first selected.
  find<QPushButton>("preview_next")->click();
  settle_previews();
  EXPECT_EQ(counter(), QStringLiteral("2 / 3"));
  // Images 1 and 3 remain. The counter gives the position among the ticked images, not the image's
  // own number, hence 1 / 2.
  image_box(2)->click();
  settle_previews();
  EXPECT_EQ(counter(), QStringLiteral("1 / 2"));

  // Unticks the last two, which has to clear the picture and the counter and not leave the
  // previous render on screen.
  image_box(1)->click();
  image_box(3)->click();
  settle_previews();
  EXPECT_EQ(preview_text(), QString::fromUtf8("Görsel seçilmedi"));
  EXPECT_EQ(counter(), QString());
  EXPECT_TRUE(compose().preview_image().isNull());
  find<QPushButton>("preview_next")->click();  // nothing to step through
  settle_previews();
  EXPECT_EQ(counter(), QString());
  // The missing selection is caught before the user is asked to confirm anything.
  find<QPushButton>("publish")->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("En az bir görsel seçmelisiniz."));
  EXPECT_EQ(world.status().tone(), Tone::warning);
  EXPECT_TRUE(world.prompts->questions.empty());
}

TEST_F(ComposeViewTest, ABurstOfChangesRendersOnceAtTheAspectsSize) {
  open_and_load(world.product("Oranlar", "8690000000005"));
  settle_previews();
  // Taken after settling, so the render caused by opening the product is not counted below.
  const int before = compose().preview_renders();
  // The event loop does not turn between these four clicks, so they fall into one waiting period.
  // Only the final state, 9:16 with the template switched, is rendered.
  find<QPushButton>("aspect_0")->click();
  find<QPushButton>("aspect_2")->click();
  find<QAbstractButton>("template_switch")->click();
  find<QPushButton>("aspect_2")->click();
  settle_previews();
  EXPECT_EQ(compose().preview_renders(), before + 1);
  // 9:16 is rendered narrower so that it fits the preview box.
  EXPECT_EQ(compose().preview_image().size(), QSize(231, 410));
  EXPECT_TRUE(find<QLabel>("aspect_hint")->isVisible());
  EXPECT_THAT(find<QLabel>("aspect_hint")->text().toStdString(), HasSubstr("9:16 hikâye olarak paylaşılır"));

  find<QPushButton>("aspect_0")->click();
  settle_previews();
  EXPECT_EQ(compose().preview_image().size(), QSize(330, 330));
  EXPECT_FALSE(find<QLabel>("aspect_hint")->isVisible());
  // A change made after the burst has settled gets a render of its own, which brings the total to
  // two.
  EXPECT_EQ(compose().preview_renders(), before + 2);
}

TEST_F(ComposeViewTest, AStaleRenderNeverReplacesANewerOne) {
  // The first image's download is held until the second image's preview is
  // on screen.
  auto gate = std::make_shared<test::Gate>();
  // The two photos differ in shape and content, so comparing the preview images later can tell
  // which download was rendered.
  const std::string slow = test::photo_jpeg(120, 160, 1);
  const std::string fast = test::photo_jpeg(160, 120, 2);
  world.customise = [&](AppEnvironment& environment) {
    // The inner function holds its own copies of the gate and the photos because it is called
    // later by the render jobs. Waiting there blocks the job, not the test's event loop.
    environment.fetch_image = [gate, slow, fast](const std::string& url) {
      if (url.find("slow") != std::string::npos) {
        gate->wait();
        return slow;
      }
      return fast;
    };
  };
  models::Product product = world.product("Yavaş ve hızlı", "8690000000006");
  product.images = {"https://cdn.example/slow.jpg", "https://cdn.example/fast.jpg"};
  // With room for one image, only the first is ticked on opening, so the held download is the one
  // that starts first.
  world.settings.max_carousel_images = 1;
  open_and_load(product);
  test::pump(120);  // the slow render is under way
  // One image at most: the slow one makes room for the fast one.
  image_box(1)->click();
  // Works only after box 1 has been unticked, because a box beyond the limit is disabled and
  // ignores clicks.
  image_box(2)->click();
  // The slow download is still held, so the first picture to appear can only be the fast one.
  ASSERT_TRUE(test::wait_until([&] { return !compose().preview_image().isNull(); }));
  const QImage newer = compose().preview_image();
  gate->open();
  ASSERT_TRUE(test::wait_until([&] { return !world.window->runner().busy(); }));
  // Gives a late result time to be delivered; without it the comparison could pass simply because
  // the old render had not arrived yet.
  test::pump(100);
  EXPECT_TRUE(compose().preview_image() == newer) << "the older render arrived last and was dropped";
  EXPECT_EQ(counter(), QStringLiteral("1 / 1"));
}

TEST_F(ComposeViewTest, AnotherProductDropsThePreviewStillOnItsWay) {
  auto gate = std::make_shared<test::Gate>();
  world.customise = [gate, photo = test::photo_jpeg(120, 160, 1)](AppEnvironment& environment) {
    environment.fetch_image = [gate, photo](const std::string& url) {
      if (url.find("first") != std::string::npos) {
        gate->wait();
      }
      return photo;
    };
  };
  models::Product first = world.product("İlk ürün", "8690000000016");
  first.images = {"https://cdn.example/first.jpg"};
  models::Product second = world.product("İkinci ürün", "8690000000017");
  second.images = {"https://cdn.example/second.jpg"};
  open_and_load(first);
  // The product may only be changed once the first render is really inside its download; earlier,
  // the render might not have started and there would be nothing to drop.
  ASSERT_TRUE(test::wait_until([&] { return gate->holding(); }));

  world.window->open_composer(second);
  // The first product's render ends and is delivered before the second's
  // wait is over: the event loop does not turn until the delivery.
  gate->open();
  // Sleeps instead of pumping events, so the second product's waiting period cannot end meanwhile.
  // The loop gives up after 20000 rounds of at least 1 ms, about 20 seconds.
  for (int i = 0; i < 20000 && world.window->runner().busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(world.window->runner().busy());
  // Delivers the finished result by hand, which puts the first product's render before the start
  // of the second's.
  world.window->runner().drain();
  EXPECT_TRUE(compose().preview_image().isNull()) << "the first product's picture under the second's header";
  EXPECT_EQ(preview_text(), QString::fromUtf8("Hazırlanıyor…"));

  settle_previews();
  EXPECT_FALSE(compose().preview_image().isNull());
  EXPECT_EQ(find<QLabel>("compose_header")->text(), QString::fromUtf8("İkinci ürün"));
}

TEST_F(ComposeViewTest, AFailedRenderSaysWhy) {
  models::Product product = world.product("Bozuk", "8690000000007");
  // A local file path serves as an image source as well as a web address. The render fails on the
  // file's content, and that reason is appended to the preview text.
  product.images = {(std::filesystem::path(VITROVA_TEST_DATA) / "images" / "not-an-image.jpg").string()};
  open_and_load(product);
  settle_previews();
  EXPECT_TRUE(compose().preview_image().isNull());
  EXPECT_THAT(preview_text().toStdString(), ::testing::StartsWith("Önizleme yapılamadı:\nGörsel biçimi tanınmadı"));
}

TEST_F(ComposeViewTest, TheCaptionCounterTurnsRedOverTheLimits) {
  open_and_load(world.product("Sayaç", "8690000000008"));
  auto* box = find<QPlainTextEdit>("caption");
  auto* info = find<QLabel>("caption_info");
  // Kept so that regenerating at the end can be compared with the caption first built for this
  // product.
  const QString built = box->toPlainText();
  EXPECT_FALSE(built.isEmpty());
  struct Case {
    QString text;
    QString info;
    Tone tone;
  };
  // 2200 characters are allowed and 2201 are not. In the third case the trailing blanks are
  // dropped and the emoji counts as one: 1 + 1 + 2 + 1 + 2 = 7. In the last, 31 * 3 = 93 less the
  // final space is 92, yet 31 hashtags alone are enough to turn it red.
  const Case cases[] = {
      {QString(2200, QLatin1Char('x')), QString::fromUtf8("2200/2200 karakter  •  0/30 hashtag"), Tone::muted},
      {QString(2201, QLatin1Char('x')), QString::fromUtf8("2201/2200 karakter  •  0/30 hashtag"), Tone::error},
      {QString::fromUtf8("🔥 #a #b   \n\n"), QString::fromUtf8("7/2200 karakter  •  2/30 hashtag"), Tone::muted},
      {QStringLiteral("#t ").repeated(31), QString::fromUtf8("92/2200 karakter  •  31/30 hashtag"), Tone::error},
  };
  for (const auto& c : cases) {
    // The label is checked straight after this, with no event loop turn, so the counter has to
    // follow the text at once.
    box->setPlainText(c.text);
    EXPECT_EQ(info->text(), c.info);
    EXPECT_EQ(theme::tone_of(info), c.tone) << c.info.toStdString();
  }
  find<QPushButton>("regenerate_caption")->click();
  EXPECT_EQ(box->toPlainText(), built);
}

TEST_F(ComposeViewTest, PublishingAsksPostsAndOffersTheLink) {
  open_and_load(world.product("Kadın Deri Omuz Çantası", "8690000000009", 2));
  find<QPushButton>("publish")->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_EQ(world.prompts->questions[0],
            QString::fromUtf8("Paylaşımı onayla|Kadın Deri Omuz Çantası\n\n2 görsel (carousel) Instagram'da "
                              "paylaşılacak.\n\nDevam edilsin mi?"));
  // Checked before events are processed: both buttons must already be disabled when the click
  // returns, so a second click cannot start another job.
  EXPECT_TRUE(compose().busy());
  EXPECT_FALSE(find<QPushButton>("publish")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("prepare_only")->isEnabled());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Paylaşılıyor…"));
  ASSERT_TRUE(published());

  EXPECT_EQ(world.status().message(), QString::fromUtf8("Gönderi paylaşıldı."));
  EXPECT_EQ(world.status().tone(), Tone::success);
  EXPECT_TRUE(find<QPushButton>("publish")->isEnabled());
  const QString log = compose().log()->toPlainText();
  EXPECT_THAT(log.toStdString(), HasSubstr("2 görsel hazırlanıyor…"));
  EXPECT_THAT(log.toStdString(), HasSubstr("Instagram'a bağlanılıyor…"));
  EXPECT_THAT(log.toStdString(), HasSubstr("✔ Gönderi paylaşıldı.\nhttps://www.instagram.com/p/POST1/"));
  auto* open = find<QPushButton>("open_post");
  ASSERT_TRUE(open->isEnabled());
  open->click();
  // The link is recorded by the test environment, which shows exactly what would have been opened.
  EXPECT_EQ(world.opened->links, std::vector<QString>{QStringLiteral("https://www.instagram.com/p/POST1/")});
  EXPECT_EQ(world.window->history().count(), 1);
  EXPECT_EQ(world.instagram->record().paths.at(0).size(), 2u);
  EXPECT_EQ(world.window->history_view()->total(), 1) << "the history list was refreshed";
  // value(1) takes the second line of the readiness text and gives an empty string if there is
  // none, so a shorter text fails the comparison without reading out of range.
  EXPECT_EQ(world.window->readiness_text().split(QLatin1Char('\n')).value(1),
            QString::fromUtf8("✔ Instagram (Graph API) — Doğrulandı"));

  // Loading another product forgets the link.
  world.window->open_composer(world.product("Başka", "8690000000010"));
  EXPECT_FALSE(open->isEnabled());
}

TEST_F(ComposeViewTest, APostThatEndsUnderAnotherProductOffersNoLink) {
  auto gate = std::make_shared<test::Gate>();
  // The counter is shared through a pointer because the lambda itself is const when called. The
  // first post gets the link ending in POST1 and the second POST2, so the two can be told apart.
  world.instagram->on_publish = [gate, posts = std::make_shared<int>(0)](int, const std::vector<std::string>&,
                                                                         const std::string&) {
    gate->wait();
    return test::FakeInstagram::published(++*posts);
  };
  open_and_load(world.product("Gönderilen", "8690000000018"));
  find<QPushButton>("publish")->click();
  // The product is changed only after the post has entered the back-end, so the post is certain to
  // end under another product's header.
  ASSERT_TRUE(test::wait_until([&] { return gate->holding(); }));
  world.window->open_composer(world.product("Sonra açılan", "8690000000019"));
  gate->open();
  ASSERT_TRUE(published());
  // The result is still announced although its product is no longer on screen; only the link is
  // withheld.
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Gönderi paylaşıldı."));
  auto* open = find<QPushButton>("open_post");
  EXPECT_FALSE(open->isEnabled()) << "the link belongs to the product before";

  // The product on screen gets its own post's link.
  find<QPushButton>("publish")->click();
  // The gate stays open once opened, so this second post passes straight through.
  ASSERT_TRUE(published());
  ASSERT_TRUE(open->isEnabled());
  open->click();
  EXPECT_EQ(world.opened->links, std::vector<QString>{QStringLiteral("https://www.instagram.com/p/POST2/")});
}

TEST_F(ComposeViewTest, TheQuestionFollowsTheSettingAndAnEarlierPost) {
  world.settings.confirm_before_publish = false;
  world.settings.max_carousel_images = 3;
  open_and_load(world.product("Sessiz", "8690000000011", 5));
  find<QPushButton>("publish")->click();
  EXPECT_TRUE(world.prompts->questions.empty()) << "confirmation is off and nothing was posted before";
  ASSERT_TRUE(published());
  EXPECT_EQ(world.instagram->record().paths.at(0).size(), 3u);

  // Published before: asked even with confirmation off, and "no" stops.
  world.prompts->answers = {false};
  find<QPushButton>("publish")->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  const auto earlier = world.window->history().already_posted(*compose().product());
  // Stops the test if the first post was not recorded, because the expected text below
  // dereferences this value.
  ASSERT_TRUE(earlier);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("3 görsel (carousel) Instagram'da paylaşılacak.\n\nBu ürün " + earlier->local_time() +
                        " tarihinde zaten paylaşıldı.\n\nDevam edilsin mi?"));
  EXPECT_FALSE(compose().busy());
  // Still the one post from before: answering no must not reach the back-end.
  EXPECT_EQ(world.instagram->record().publishes, 1);
}

TEST_F(ComposeViewTest, NoMoreImagesCanBeTickedThanArePostedAndTheQuestionCountsWhatGoesOut) {
  world.settings.max_carousel_images = 3;
  open_and_load(world.product("Beş Görselli", "8690000000030", 5));
  EXPECT_EQ(find<QLabel>("carousel_hint")->text(),
            QString::fromUtf8("Birden fazla seçerseniz carousel olarak paylaşılır (en fazla 3)."));
  // Three are ticked: the other two are held back and say why.
  for (int n = 4; n <= 5; ++n) {
    EXPECT_FALSE(image_box(n)->isEnabled()) << n;
    EXPECT_THAT(image_box(n)->toolTip().toStdString(), HasSubstr("En fazla 3 görsel paylaşılır")) << n;
    // A disabled button ignores click(), so the box has to stay unticked.
    image_box(n)->click();
    EXPECT_FALSE(image_box(n)->isChecked()) << n;
  }
  // Unticking one frees a place; the box gets its image address back as tooltip.
  image_box(2)->click();
  EXPECT_TRUE(image_box(4)->isEnabled());
  // Box 4 belongs to images[3], as the boxes count from 1.
  EXPECT_EQ(image_box(4)->toolTip(), QString::fromStdString(compose().product()->images[3]));
  image_box(4)->click();
  EXPECT_TRUE(image_box(4)->isChecked());
  EXPECT_FALSE(image_box(2)->isEnabled());
  EXPECT_TRUE(image_box(1)->isEnabled()) << "a ticked box can always be unticked";

  // A limit lowered after the product was opened: the question counts what
  // is sent, not what is ticked.
  world.window->settings().max_carousel_images = 2;
  world.prompts->answers = {false};
  find<QPushButton>("publish")->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_THAT(world.prompts->questions[0].toStdString(),
              HasSubstr("\n\n2 görsel (carousel) Instagram'da paylaşılacak."));
  world.window->open_composer(world.product("Sonraki", "8690000000031", 5));
  EXPECT_EQ(find<QLabel>("carousel_hint")->text(),
            QString::fromUtf8("Birden fazla seçerseniz carousel olarak paylaşılır (en fazla 2)."));
  EXPECT_FALSE(image_box(3)->isEnabled());
}

TEST_F(ComposeViewTest, SavedDefaultsApplyFromTheNextProductOpenedOn) {
  world.settings.default_aspect = "4:5";
  world.settings.use_template = true;
  open_and_load(world.product("Birinci", "8690000000032"));
  EXPECT_EQ(compose().aspect(), QStringLiteral("4:5"));
  // The seller's own choice for this product.
  find<QPushButton>("aspect_0")->click();
  EXPECT_EQ(compose().aspect(), QStringLiteral("1:1"));

  // New defaults saved on the settings screen.
  world.window->show_view("settings");
  find<QPushButton>("default_aspect_2")->click();
  // The template was on by default, so this one click turns it off.
  find<QAbstractButton>("use_template")->click();
  find<QPushButton>("settings_save")->click();
  // Saving finishes later than the click, so the new defaults are checked only once the settings
  // screen is idle.
  ASSERT_TRUE(test::wait_until([&] { return !world.window->settings_view()->busy(); }));
  ASSERT_EQ(world.window->settings().default_aspect, "9:16");

  // The product being edited keeps its choices...
  EXPECT_EQ(compose().aspect(), QStringLiteral("1:1"));
  EXPECT_TRUE(find<QAbstractButton>("template_switch")->isChecked());
  // ...the next one opened follows the new defaults.
  world.window->open_composer(world.product("İkinci", "8690000000033"));
  EXPECT_EQ(compose().aspect(), QStringLiteral("9:16"));
  EXPECT_FALSE(find<QAbstractButton>("template_switch")->isChecked());
  // Unchanged defaults leave a choice made since in place for the next product.
  find<QPushButton>("aspect_1")->click();
  // The defaults are still 9:16 from the save above. Were they applied on each opening, the 4:5
  // just chosen would be lost here.
  world.window->open_composer(world.product("Üçüncü", "8690000000034"));
  EXPECT_EQ(compose().aspect(), QStringLiteral("4:5"));
}

TEST_F(ComposeViewTest, IncompleteInstagramSettingsLeadToTheSettingsScreen) {
  // Cleared before opening, so the Graph settings are incomplete. Publishing then switches to the
  // settings screen without asking for confirmation.
  world.settings.secrets["graph_access_token"].clear();
  open_and_load(world.product("Ayarsız", "8690000000012"));
  find<QPushButton>("publish")->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Instagram bilgileri eksik. Ayarlar sekmesini doldurun."));
  EXPECT_EQ(world.status().tone(), Tone::error);
  EXPECT_EQ(world.window->current_view(), "settings");
  EXPECT_TRUE(world.prompts->questions.empty());
}

TEST_F(ComposeViewTest, FailuresAreShownAndLogged) {
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void and not fit the callback.
  world.instagram->on_publish = [](int, const std::vector<std::string>&, const std::string&) -> models::PublishResult {
    throw instagram::InstagramError("Instagram hatası (4): Application request limit reached");
  };
  open_and_load(world.product("Kota", "8690000000013"));
  find<QPushButton>("publish")->click();
  ASSERT_TRUE(published());
  // Turkish first; Meta's words follow in the log as the detail.
  const std::string limit_reached =
      "Meta, uygulamanın istek limitini doldurduğunuzu söylüyor. 1–2 saat bekleyip tekrar deneyin.";
  EXPECT_THAT(world.status().message().toStdString(), ::testing::StartsWith(limit_reached));
  EXPECT_THAT(world.status().message().toStdString(), ::testing::Not(HasSubstr("Application request")));
  EXPECT_EQ(world.status().tone(), Tone::error);
  EXPECT_THAT(compose().log()->toPlainText().toStdString(), HasSubstr("✖ " + limit_reached));
  EXPECT_THAT(compose().log()->toPlainText().toStdString(),
              HasSubstr("\nAyrıntı: Instagram hatası (4): Application request limit reached"));
  EXPECT_FALSE(find<QPushButton>("open_post")->isEnabled());

  // A post without a link leaves the button disabled.
  world.instagram->on_publish = [](int, const std::vector<std::string>&, const std::string&) {
    // No link is set in the result, so the post counts as a success and still gives the button
    // nothing to open.
    return models::PublishResult{.ok = true, .message = "Gönderi paylaşıldı.", .media_id = "17"};
  };
  find<QPushButton>("publish")->click();
  ASSERT_TRUE(published());
  EXPECT_EQ(world.status().tone(), Tone::success);
  EXPECT_FALSE(find<QPushButton>("open_post")->isEnabled());

  // An over-long caption is still asked about; the service then refuses it.
  find<QPlainTextEdit>("caption")->setPlainText(QString(2201, QLatin1Char('x')));
  find<QPushButton>("publish")->click();
  ASSERT_TRUE(published());
  // One question for each of the three attempts: the failed post, the one without a link and this
  // over-long caption. The length is checked only after the user has agreed.
  EXPECT_EQ(world.prompts->questions.size(), 3u);
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Açıklama 2201 karakter; sınır 2200."));
}

TEST_F(ComposeViewTest, TheAccountsRemainingPostsStandBesideThePublishButton) {
  // A clock that the test moves by hand. It is shared with the environment's clock function, so
  // advancing it here lets a minute pass without waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  world.customise = [now](AppEnvironment& environment) { environment.clock = [now] { return *now; }; };
  world.instagram->on_limit = [] { return instagram::PublishingLimit{.used = 3, .total = 50}; };
  // A function rather than a value, because the number of reads is checked again after each step.
  auto reads = [&] { return world.instagram->record().limit_reads; };
  open_and_load(world.product("Çanta", "8690000000031"));
  ASSERT_TRUE(test::wait_until([&] { return !compose().remaining_text().isEmpty(); }));
  // 50 allowed less 3 used leaves 47.
  EXPECT_EQ(compose().remaining_text(), QString::fromUtf8("Bugün kalan: 47"));
  QLabel* quota = find<QLabel>("compose_quota");
  EXPECT_EQ(quota->toolTip(), QString::fromUtf8("Bu hesap son 24 saatte 3 gönderi paylaştı; 47 gönderi daha "
                                                "paylaşılabilir."));
  EXPECT_EQ(quota->parentWidget(), find<QPushButton>("publish")->parentWidget());
  EXPECT_EQ(reads(), 1);

  // Within a minute another product does not ask Meta again.
  *now += std::chrono::seconds(59);
  world.window->open_composer(world.product("Kemer", "8690000000032"));
  ASSERT_TRUE(test::wait_until([&] { return !world.window->runner().busy(); }));
  // Only 59 seconds have passed since the first read, so the count kept from it is shown again.
  EXPECT_EQ(reads(), 1);
  EXPECT_EQ(compose().remaining_text(), QString::fromUtf8("Bugün kalan: 47"));

  // A post uses one place at once; a minute after the last read, Meta's own
  // count is read again.
  find<QPushButton>("publish")->click();
  ASSERT_TRUE(published());
  // 47 less the post just made, counted locally: the number of reads has not changed.
  EXPECT_EQ(compose().remaining_text(), QString::fromUtf8("Bugün kalan: 46"));
  EXPECT_EQ(reads(), 1);
  *now += std::chrono::seconds(2);
  world.instagram->on_limit = [] { return instagram::PublishingLimit{.used = 10, .total = 50}; };
  world.window->open_composer(world.product("Cüzdan", "8690000000033"));
  // 59 + 2 = 61 seconds after the first read the quota is fetched again, and 50 - 10 = 40 replaces
  // the local count. The read arrives later than the opening, so the text is awaited.
  ASSERT_TRUE(test::wait_until([&] { return compose().remaining_text() == QString::fromUtf8("Bugün kalan: 40"); }));
  EXPECT_EQ(reads(), 2);

  // A quota that cannot be read shows nothing rather than a stale count.
  *now += std::chrono::minutes(2);
  world.instagram->on_limit = []() -> std::optional<instagram::PublishingLimit> {
    throw instagram::InstagramError("Instagram hatası (10): (#10) Application does not have permission");
  };
  world.window->open_composer(world.product("Şal", "8690000000034"));
  // Both parts are needed: the third read may have been made while its failure has not yet reached
  // the label, which would still show the old count.
  ASSERT_TRUE(test::wait_until([&] { return reads() == 3 && compose().remaining_text().isEmpty(); }));
  EXPECT_TRUE(quota->isHidden());
}

TEST_F(ComposeViewTest, ThePrivateBackEndShowsNoRemainingCount) {
  world.settings.instagram_backend = "private";
  // The private back-end gets its user name and password, so the missing count is not a matter of
  // incomplete settings.
  world.settings.instagram_username = "magaza";
  world.settings.secrets["instagram_password"] = "parola-1234";
  open_and_load(world.product("Çanta", "8690000000035"));
  settle_previews();
  EXPECT_EQ(compose().remaining_text(), QString());
  EXPECT_EQ(world.instagram->record().limit_reads, 0);
  // Not even a back-end object is built just to show the screen.
  EXPECT_EQ(world.instagram->record().builds, 0);
}

TEST_F(ComposeViewTest, A916PostGoesOutAsStoriesWithoutCaptionAndItsImagesCanBeMade) {
  world.settings.default_aspect = "9:16";
  world.settings.prefer_carousel = true;
  world.settings.max_carousel_images = 3;
  open_and_load(world.product("Dikey", "8690000000014", 3));
  EXPECT_TRUE(find<QPushButton>("aspect_2")->isChecked());
  EXPECT_TRUE(compose().story());
  auto* publish = find<QPushButton>("publish");
  EXPECT_EQ(publish->text(), QString::fromUtf8("Hikâye Olarak Paylaş"));
  EXPECT_EQ(publish->accessibleName(), publish->text());
  // The caption box says that a Story carries none, and cannot be edited.
  EXPECT_FALSE(find<QPlainTextEdit>("caption")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("regenerate_caption")->isEnabled());
  auto* note = find<QLabel>("story_caption_note");
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(),
            QString::fromUtf8("Hikâyelerde açıklama gösterilmez; fiyat ve bağlantı görselin üzerindedir."));
  EXPECT_TRUE(find<QLabel>("aspect_hint")->isVisible());
  EXPECT_THAT(find<QLabel>("aspect_hint")->text().toStdString(), HasSubstr("9:16 hikâye olarak paylaşılır"));

  publish->click();
  ASSERT_EQ(world.prompts->questions.size(), 1u);
  EXPECT_EQ(world.prompts->questions[0],
            QString::fromUtf8("Paylaşımı onayla|Dikey\n\n3 hikâye paylaşılacak.\n\nDevam edilsin mi?"));
  ASSERT_TRUE(published());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("3 hikâye paylaşıldı."));
  EXPECT_EQ(world.status().tone(), Tone::success);
  const auto record = world.instagram->record();
  // Stories take a separate path through the back-end, so the count of feed posts stays at zero.
  EXPECT_EQ(record.publishes, 0) << "no feed post";
  ASSERT_EQ(record.stories.size(), 3u);
  for (const auto& story : record.stories) {
    // What goes out is the full 1080 x 1920 image, not the small render shown in the preview.
    EXPECT_EQ(content::load_image(story, {}, false).size(), (content::Size{1080, 1920}));
  }
  const QString log = compose().log()->toPlainText();
  EXPECT_THAT(log.toStdString(), HasSubstr("Hikâye 3/3 paylaşıldı."));
  EXPECT_THAT(log.toStdString(), HasSubstr("✔ 3 hikâye paylaşıldı."));
  EXPECT_FALSE(find<QPushButton>("open_post")->isEnabled()) << "a Story has no link to open";
  const auto rows = world.window->history().page();
  // Each Story gets a history row of its own, unlike a carousel, which is recorded as a single
  // post.
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.kind, "story");
    EXPECT_EQ(row.caption, "");
  }

  // Back to 4:5: a feed post with its caption again.
  find<QPushButton>("aspect_1")->click();
  EXPECT_EQ(publish->text(), QString::fromUtf8("Instagram'da Paylaş"));
  EXPECT_EQ(publish->accessibleName(), publish->text());
  EXPECT_TRUE(find<QPlainTextEdit>("caption")->isEnabled());
  EXPECT_FALSE(note->isVisible());
  // Returns to 9:16 so that the prepared files are checked at the Story size.
  find<QPushButton>("aspect_2")->click();

  find<QPushButton>("prepare_only")->click();
  EXPECT_EQ(world.status().message(), QString::fromUtf8("Görseller hazırlanıyor…"));
  ASSERT_TRUE(published());
  EXPECT_EQ(world.status().message(), QString::fromUtf8("3 görsel hazır."));
  EXPECT_EQ(world.status().tone(), Tone::success);
  // The folder is named after the product's title in lower case, and the files in it are numbered
  // from 01.
  const QString folder = QString::fromStdString((world.paths.output_dir() / "dikey").string());
  EXPECT_THAT(compose().log()->toPlainText().toStdString(), HasSubstr("Klasör: " + folder.toStdString()));
  EXPECT_EQ(world.opened->folders, std::vector<QString>{folder});
  const auto written = content::load_image((world.paths.output_dir() / "dikey" / "01.jpg").string(), {}, false);
  EXPECT_EQ(written.size(), (content::Size{1080, 1920}));
}

TEST_F(ComposeViewTest, AFailedPreparationIsReported) {
  models::Product product = world.product("Bozuk", "8690000000015");
  product.images = {(std::filesystem::path(VITROVA_TEST_DATA) / "images" / "not-an-image.jpg").string()};
  open_and_load(product);
  find<QPushButton>("prepare_only")->click();
  ASSERT_TRUE(published());
  EXPECT_EQ(world.status().message(),
            QString::fromUtf8("Hiçbir görsel hazırlanamadı. Görsel adreslerini kontrol edin."));
  EXPECT_EQ(world.status().tone(), Tone::error);
  EXPECT_THAT(compose().log()->toPlainText().toStdString(),
              HasSubstr("HATA: Hiçbir görsel hazırlanamadı. Görsel adreslerini kontrol edin."));
  // No folder is opened when nothing was written, and the button is enabled again so that the
  // seller can retry.
  EXPECT_TRUE(world.opened->folders.empty());
  EXPECT_TRUE(find<QPushButton>("prepare_only")->isEnabled());
}

}  // namespace
}  // namespace vtrv::ui

// The connection guide opened from the real settings screen: one window at a
// time, closing by Escape and "Kapat", links through the desktop opener, the
// paragraphs rewrapped to their cards, and the sentences users rely on.
#include "app/ui/instagram_guide.hpp"

#include "tests/ui/settings_fixture.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace vtrv::ui {
namespace {

class InstagramGuideTest : public SettingsFixture {
 protected:
  static InstagramGuide* open(AppWindow& window) {
    window.findChild<QPushButton*>(QStringLiteral("instagram_guide"))->click();
    return window.settings_view()->guide();
  }
  static int open_guides() {
    int count = 0;
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<InstagramGuide*>(widget) != nullptr && widget->isVisible()) {
        ++count;
      }
    }
    return count;
  }
  static void let_go() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(InstagramGuideTest, OnALaptopScreenTheGuideFitsWithItsFrame) {
  // 1366 × 768 under a 40-pixel panel.
  auto window = make([](AppEnvironment& environment) {
    environment.available_geometry = [] { return QRect(0, 0, 1366, 728); };
  });
  InstagramGuide* guide = open(*window);
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->size(), QSize(900, 728 - FRAME_ALLOWANCE_HEIGHT));
  EXPECT_EQ(guide->minimumSize(), QSize(740, 560));
  guide->close();
  let_go();
}

TEST_F(InstagramGuideTest, OneGuideAtATimeClosedByEscapeOrKapat) {
  auto window = make([](AppEnvironment& environment) {
    environment.available_geometry = [] { return QRect(0, 0, 1920, 1040); };
  });
  InstagramGuide* guide = open(*window);
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_TRUE(guide->isModal());
  EXPECT_EQ(guide->windowTitle(), QString::fromUtf8("Instagram API • Jeton alma ve yenileme kılavuzu"));
  EXPECT_EQ(guide->size(), QSize(900, 740));
  EXPECT_EQ(guide->minimumSize(), QSize(740, 560));
  EXPECT_EQ(guide->parentWidget(), window->settings_view());

  EXPECT_EQ(open(*window), guide) << "the open guide is raised, not doubled";
  EXPECT_EQ(open_guides(), 1);

  QTest::keyClick(guide, Qt::Key_Escape);
  let_go();
  EXPECT_EQ(window->settings_view()->guide(), nullptr);
  EXPECT_EQ(open_guides(), 0);

  InstagramGuide* second = open(*window);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(open_guides(), 1);
  QPushButton* close = second->findChild<QPushButton*>(QStringLiteral("guide_close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Kapat"));
  close->click();
  let_go();
  EXPECT_EQ(window->settings_view()->guide(), nullptr);
  EXPECT_EQ(open_guides(), 0);
}

TEST_F(InstagramGuideTest, LinksOpenThroughTheDesktopAndLeaveTheGuideOpen) {
  auto window = make();
  InstagramGuide* guide = open(*window);
  QTabWidget* tabs = guide->tabs();
  ASSERT_EQ(tabs->count(), 5);
  EXPECT_EQ(tabs->tabText(4), QString::fromUtf8("Resmî bağlantılar"));
  tabs->setCurrentIndex(4);
  for (int i = 0; i < 6; ++i) {
    auto* button = guide->findChild<QPushButton*>(QStringLiteral("guide_source_%1").arg(i));
    ASSERT_NE(button, nullptr) << i;
    EXPECT_EQ(button->text(), QString::fromUtf8(SOURCES[static_cast<std::size_t>(i)].label));
    button->click();
  }
  const std::vector<QString> expected = {
      QStringLiteral("https://developers.facebook.com/apps/"),
      QStringLiteral(
          "https://developers.facebook.com/docs/instagram-platform/instagram-api-with-instagram-login/business-login/"),
      QStringLiteral("https://developers.facebook.com/docs/facebook-login/guides/access-tokens/get-long-lived/"),
      QStringLiteral("https://developers.facebook.com/tools/explorer/"),
      QStringLiteral("https://developers.facebook.com/tools/debug/accesstoken/"),
      QStringLiteral("https://www.postman.com/meta/instagram/overview"),
  };
  EXPECT_EQ(browsed, expected);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_EQ(guide->findChild<QLabel*>(QStringLiteral("guide_note"))->text(),
            QString::fromUtf8("Kontrol tarihi: 29 Ekim 2026\nMeta menüleri ve şartları değişebilir. Güncel resmî "
                              "belgeyi esas alın."));
  guide->close();
  let_go();
}

TEST_F(InstagramGuideTest, ParagraphsFollowTheirCardsWidthButNeverBelowTheFloor) {
  auto window = make();
  InstagramGuide* guide = open(*window);
  // The paragraphs of the tab on show; the first one is returned.
  auto widths_fit = [&] {
    QCoreApplication::processEvents();
    QLabel* first = nullptr;
    for (QLabel* paragraph : guide->findChildren<QLabel*>(QStringLiteral("guide_paragraph"))) {
      if (!paragraph->isVisibleTo(guide)) {
        continue;
      }
      first = first == nullptr ? paragraph : first;
      EXPECT_EQ(paragraph->width(), std::max(MIN_WRAP, paragraph->parentWidget()->width() - 40));
      EXPECT_GE(paragraph->width(), MIN_WRAP);
    }
    EXPECT_NE(first, nullptr);
    return first;
  };
  QLabel* first = widths_fit();
  const int wide = first->width();
  guide->resize(740, 560);
  ASSERT_EQ(widths_fit(), first);
  const int narrow = first->width();
  EXPECT_LT(narrow, wide);
  EXPECT_GT(first->heightForWidth(narrow), first->heightForWidth(wide)) << "narrower cards take more lines";
  guide->close();
  let_go();
}

TEST_F(InstagramGuideTest, TheGuideTellsTheStepsInOrderWithTheirKeySentences) {
  std::vector<std::string> titles;
  for (const auto& section : GUIDE_SECTIONS) {
    titles.push_back(section.title);
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Başlangıç", "Instagram Login", "Facebook Login", "Yenileme ve hatalar"}));
  EXPECT_EQ(GUIDE_SECTIONS[0].steps.front().heading, "1. Bu program için gerekenler");
  EXPECT_EQ(GUIDE_SECTIONS[1].steps.size(), 6u);
  EXPECT_EQ(GUIDE_SECTIONS[2].steps.size(), 6u);
  EXPECT_EQ(GUIDE_SECTIONS[3].steps.size(), 8u);
  EXPECT_EQ(GUIDE_SECTIONS[3].steps.front().heading, "190 — Session has expired");

  std::string all;
  for (const auto& section : GUIDE_SECTIONS) {
    for (const auto& step : section.steps) {
      all += step.text + "\n";
      EXPECT_EQ(step.text.find('\''), std::string::npos) << "typographic apostrophes only: " << step.heading;
    }
  }
  for (const char* sentence : {
           "Instagram hesabı ID’si ve o hesaba erişim veren bir erişim jetonu gerekir.",
           "Bu iki yolun izinleri ve API sunucuları farklıdır; adımları birbirine karıştırmayın.",
           "Uygulamayı yalnızca Live yapmak tüm izinleri otomatik kazandırmaz.",
           "Sol menüde yalnızca gerçek test başarılıysa ‘Doğrulandı’ görünür.",
           "Program IGAA… ile başlayan jetonları Instagram Graph sunucusunda (graph.instagram.com) kullanır",
           "ID panelde görünmüyorsa yetkili bir API istemcisinde GET /me?fields=user_id,username çağrısının user_id "
           "alanını kontrol edin.",
           "App Secret’ı bu programın erişim jetonu alanına yazmayın.",
           "Kişisel Facebook profil ID’si, Sayfa ID’si ve Instagram hesap ID’si birbirinden farklıdır.",
           "Program bu yolun EAA… ile başlayan jetonlarını Facebook Graph sunucusunda (graph.facebook.com) kullanır.",
           "Uygulama boşlukları temizler; ancak kesilmiş ya da başka hesaba ait bir jetonu düzeltemez.",
           "Yeni izinler eski jetona her zaman kendiliğinden eklenmez.",
           "‘ID’ alanına kullanıcı adı veya Sayfa ID’si girmeyin.",
           "9004 gibi medya hataları, tek başına jetonun geçersiz olduğunu göstermez",
           "Bu gösterge jetonun gelecekte de geçerli kalacağını garanti etmez.",
           "App Secret’ı masaüstü programına girmeyin.",
       }) {
    EXPECT_NE(all.find(sentence), std::string::npos) << sentence;
  }
}

}  // namespace
}  // namespace vtrv::ui

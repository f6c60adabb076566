/*
 * Applies the application's identity, then checks that a plain window made afterwards carries the
 * icon in nine sizes from 16 to 512 pixels, and that the desktop file name is set.
 */
#include "app/ui/app_identity.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace vtrv::ui {
namespace {

TEST(AppIdentity, WindowsGetTheIconAtEveryShippedSize) {
  apply_app_identity();
  QWidget window;
  const QList<QSize> sizes = window.windowIcon().availableSizes();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  }
  EXPECT_EQ(window.windowIcon().pixmap(48, 48).size(), QSize(48, 48));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.vitrova.Vitrova"));
}

}  // namespace
}  // namespace vtrv::ui

#include "app/ui/app_identity.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace vtrv::ui {

QIcon app_icon() {
  QIcon icon;
  // Each file is added at its own size; the platform picks the closest.
  const auto files = QDir(QStringLiteral(":/icons/png")).entryInfoList(QDir::Files, QDir::Name);
  for (const QFileInfo& file : files) {
    icon.addFile(file.filePath());
  }
  return icon;
}

QString desktop_file_name() {
  return QStringLiteral(VITROVA_APP_ID);
}

void apply_app_identity() {
  QApplication::setWindowIcon(app_icon());
  QGuiApplication::setDesktopFileName(desktop_file_name());
}

}  // namespace vtrv::ui

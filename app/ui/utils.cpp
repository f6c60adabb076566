/*
 * Passes folders and web links to the desktop, installs Qt's Turkish texts and shortens text for
 * display. Both open functions go through a `DesktopOpener`, whose members may be empty and are
 * tested before use. Only `install_qt_translations` keeps state between calls.
 */
#include "app/ui/utils.hpp"

#include "app/logging/logging_setup.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTranslator>

namespace vtrv::ui {

DesktopOpener system_opener() {
  return {
      .start = [](const QString& program,
                  const QStringList& arguments) { return QProcess::startDetached(program, arguments); },
      .browse = [](const QUrl& url) { return QDesktopServices::openUrl(url); },
  };
}

void open_folder(const QString& path, const DesktopOpener& opener) {
#if defined(Q_OS_MACOS)
  const QString program = QStringLiteral("open");
#elif defined(Q_OS_WIN)
  const QString program = QStringLiteral("explorer");
#else
  const QString program = QStringLiteral("xdg-open");
#endif
  // A true result only means the program started; if it fails afterwards, the browser is not
  // tried.
  if (opener.start && opener.start(program, {path})) {
    return;
  }
  if (opener.browse) {
    opener.browse(QUrl::fromLocalFile(path));
  }
}

bool open_url(const QString& url, const DesktopOpener& opener) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) {
    return false;
  }
  const QUrl parsed(trimmed, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) ||
      parsed.host().isEmpty()) {
    return false;
  }
  return opener.browse && opener.browse(parsed);
}

bool install_qt_translations() {
  // Only success is remembered, so a call that failed or came before the application existed can
  // be repeated.
  static bool installed = false;
  if (installed || QCoreApplication::instance() == nullptr) {
    return installed;
  }
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Installing does not transfer ownership; the application as parent keeps the translator alive
  // while it is in use.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qtbase"), QStringLiteral("_"),
                        folder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    logging::get_logger("ui")->warn("Qt'nin Türkçe çevirileri bulunamadı ({}); standart düğmeler İngilizce kalır.",
                                    folder.toStdString());
    return false;
  }
  installed = true;
  return true;
}

QString truncate(const QString& text, int limit) {
  const QString trimmed = text.trimmed();
  // Characters, not UTF-16 units: an emoji counts once and is never split.
  const QList<uint> points = trimmed.toUcs4();
  if (points.size() <= limit) {
    return trimmed;
  }
  // One place is kept for "…": with limit 5, "abcdefg" becomes "abcd…". The lower bound matters
  // because `fromUcs4` takes a length of -1 as "read up to a terminating zero".
  const qsizetype keep = std::max(0, limit - 1);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), keep) + QString::fromUtf8("…");
}

}  // namespace vtrv::ui

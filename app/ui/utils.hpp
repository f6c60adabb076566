#pragma once
// Opening a folder or a link with the desktop's own programs, and shortening
// a text for display. Interface thread only.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace vtrv::ui {

// How the desktop is asked to open things; tests replace both.
struct DesktopOpener {
  // Starts a program without waiting; false when it could not be started.
  std::function<bool(const QString& program, const QStringList& arguments)> start;
  // Opens a link in the default browser; false on failure.
  std::function<bool(const QUrl& url)> browse;
};

// QProcess::startDetached and QDesktopServices::openUrl.
DesktopOpener system_opener();

// Opens the folder in the file manager (`open` on macOS, `explorer` on
// Windows, `xdg-open` elsewhere); when that program cannot be started, the
// folder's file address goes to the browser instead.
void open_folder(const QString& path, const DesktopOpener& opener = system_opener());

// Opens a web link in the browser. Empty text does nothing; so does anything
// but an http or https address, since links come from outside answers and
// must never start another program.
bool open_url(const QString& url, const DesktopOpener& opener = system_opener());

// Loads Qt's own Turkish texts from Qt's translation folder, so that the
// standard dialog buttons read "Evet"/"Hayır" and "Tamam"/"İptal". False when
// they are not installed: the program runs on with Qt's English texts. A
// second call does nothing. Interface thread, after the application exists.
bool install_qt_translations();

// White space removed at both ends; a text longer than `limit` characters is
// cut to `limit` − 1 characters and "…", so it is exactly `limit` long.
QString truncate(const QString& text, int limit);

}  // namespace vtrv::ui

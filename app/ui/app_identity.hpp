#pragma once
// How the desktop recognises Vitrova's windows: the application icon and the
// desktop entry they belong to.

#include <QIcon>
#include <QString>

namespace vtrv::ui {

// The application icon at every size it ships in (packaging/icons/png,
// compiled in as a Qt resource, so it needs no installed icon theme).
QIcon app_icon();

// The name of the desktop entry without ".desktop"; also the AppStream id.
QString desktop_file_name();

// Gives every window the application icon and ties the windows to the desktop
// entry (the Wayland app id, the task bar's grouping). Call once the
// QApplication exists.
void apply_app_identity();

}  // namespace vtrv::ui

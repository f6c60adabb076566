#pragma once
// The program's entry point and its last-resort error path.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace vtrv::startup {

// Whether the widget toolkit can show a window here, found out before Qt is
// asked to (Qt aborts the process when it cannot).
enum class Display { usable, no_toolkit, no_display };
struct DisplayProbe {
  Display state = Display::usable;
  std::string platform;  // the platform plugin that would be used
};
DisplayProbe probe_display();

// The first line of the report when the toolkit cannot be loaded.
inline constexpr std::string_view NO_TOOLKIT_MESSAGE =
    "Arayüz kütüphanesi bulunamadı.\n\nKurulum: ./scripts/bootstrap (Debian/Ubuntu: sudo apt-get install "
    "qt6-base-dev qt6-qpa-plugins)";

// What a second start says: the data folder is in use by a running program.
inline constexpr std::string_view ALREADY_OPEN_MESSAGE =
    "Vitrova zaten açık. Açık olan Vitrova penceresini kullanın.";

// How start-up shows its message boxes. Empty members: the toolkit's own
// boxes, wherever a screen can show them. Tests put their own here to see what
// a user would see on a platform without a screen.
struct MessageBoxes {
  std::function<void(std::string_view)> error;
  std::function<void(std::string_view)> info;
};

// Writes the message to standard error and, where a window can be shown,
// in a modal error box titled "Vitrova". Never throws.
void fatal(std::string_view message);

// Makes the main window; tests replace it to exercise the fatal path.
using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

// Starts logging, checks the toolkit, takes the data folder's instance lock,
// builds the window and runs the event loop. Returns the exit status: 0 after
// a normal close and after a second start turned away (the running window is
// asked to come to the front), 1 on failure.
int main(const WindowFactory& make_window = {}, const MessageBoxes& boxes = {});

// Ends the process with `status` after flushing the log, without running
// static destructors: worker threads that are still running (abandoned jobs)
// would otherwise race the teardown of what they use.
[[noreturn]] void finish(int status);

}  // namespace vtrv::startup

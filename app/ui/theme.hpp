#pragma once
// The program's look in one place: the colour pairs of the status tones, the
// light and dark palettes with the blue accent, and the one style sheet every
// widget is drawn with. Switching the appearance replaces the palette and the
// style sheet of the whole application at once; widgets only say which tone or
// role they have (a dynamic property), never which colour.

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>
#include <string_view>

class QWidget;

namespace vtrv::ui {

// A colour for the light and one for the dark appearance.
struct ColorPair {
  const char* light;
  const char* dark;
};

// The shared palette of status tones. `accent` is the same in both
// appearances; `text` is the default text colour where no tone applies.
struct Colors {
  ColorPair muted{"#737373", "#999999"};
  ColorPair danger{"#B3261E", "#F2B8B5"};
  ColorPair success{"#1B5E20", "#A5D6A7"};
  ColorPair warning{"#8A5A00", "#FFD08A"};
  ColorPair accent{"#F27A1A", "#F27A1A"};
  ColorPair text{"#1A1A1A", "#E5E5E5"};
};
inline constexpr Colors COLORS{};

// How a text is coloured. `normal` is the default text colour.
enum class Tone { normal, muted, error, success, warning, accent };

namespace theme {

// "light", "dark" or "system" (anything else counts as "system"). Applies the
// palette and style sheet to the whole application at once; with "system"
// the operating system's choice is followed, also when it changes later.
// Interface thread only; needs a QApplication.
void apply(std::string_view appearance);

// The appearance last applied: true when dark.
bool is_dark();

// The pair's colour for the current appearance.
QColor color(const ColorPair& pair);
QColor color(Tone tone);

// Gives the widget a tone (its text colour follows the appearance).
void set_tone(QWidget* widget, Tone tone);
Tone tone_of(const QWidget* widget);

// Marks a widget with a style role of the style sheet ("section", "hint",
// "primary", "secondary", "danger", "nav", "sidebar", "card" ...).
void set_role(QWidget* widget, const char* role);

// The desktop's colour-scheme preference: dark, light, or nothing when the
// desktop does not say. Asks the desktop portal where there is one.
std::optional<bool> system_prefers_dark();

}  // namespace theme
}  // namespace vtrv::ui

/*
 * Turns a requested appearance into one dark-or-light decision and installs it as the
 * application's palette and style sheet. An explicit "dark" or "light" wins; any other mode
 * follows the desktop portal, then Qt's own hint where available, then the palette found at
 * start-up. The first call of apply with an application present also sets the base style and font
 * and starts listening to the portal, which can later reinstall the theme by itself. Widgets pick
 * up their look through the "tone" and "role" properties, which the style sheet's selectors match.
 */
#include "app/ui/theme.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QWidget>

#include <string>

namespace vtrv::ui::theme {
namespace {

// The colours of one appearance beyond the status tones.
struct Scheme {
  const char* window;        // screens
  const char* sidebar;       // sidebar and status bar
  const char* card;          // grouped panels
  const char* field;         // entries and text boxes
  const char* field_border;
  const char* border;        // separators
  const char* text;
  // Also colours placeholder text and a scroll bar handle under the pointer, besides hints and
  // secondary labels.
  const char* muted;
  // Shared by the navigation buttons and the tabs that are not selected.
  const char* nav_hover;
  const char* nav_current;
  const char* primary;       // the blue accent
  const char* primary_hover;
  const char* primary_pressed;
  // Fills a disabled main button; a disabled secondary button, which has no fill, uses it for the
  // border.
  const char* disabled_fill;
  const char* disabled_text;
  // Shared by the button roles without a solid fill, such as secondary, danger, source and icon.
  const char* secondary_hover;
};

// The values are matched to the fields by position. All of them are plain strings, so a swapped
// pair or a field inserted in the middle still compiles and merely shows up as wrong colours;
// change both schemes together with the struct.
constexpr Scheme LIGHT{"#EBEBEB", "#DBDBDB", "#F5F5F5", "#F9F9FA", "#979DA2", "#C8C8C8", "#1A1A1A",
                       "#737373", "#C6C6C6", "#D1D1D1", "#3B8ED0", "#36719F", "#2C5E86", "#BDBDBD",
                       "#7A7A7A", "#DCE6F0"};
constexpr Scheme DARK{"#242424", "#2B2B2B", "#2E2E2E", "#343638", "#565B5E", "#3C3C3C", "#E5E5E5",
                      "#999999", "#3A3A3A", "#474747", "#1F6AA5", "#2A7BBD", "#144870", "#4A4A4A",
                      "#8C8C8C", "#303A44"};

// The appearance last installed, as opposed to g_mode, which is the one asked for. With mode
// "system" this can flip while the mode stays the same.
bool g_dark = false;
// Only "dark" and "light" are treated specially; any other text means following the system.
std::string g_mode = "system";
// Empty while no answer has come and also when the desktop reports no preference; both cases fall
// through to the next source.
std::optional<bool> g_portal;          // last answer of the desktop portal
// Stays empty until watch_system has run; resolve_dark then counts it as light.
std::optional<bool> g_platform_dark;   // the platform palette before ours replaced it

QString pick(const ColorPair& pair, bool dark) { return QString::fromLatin1(dark ? pair.dark : pair.light); }

// The sheet is written once with @names in place of colours, and the table below fills them in for
// the chosen scheme. A new @name needs a row in that table, or it stays in the sheet as literal
// text that Qt cannot read as a colour.
QString style_sheet(bool dark) {
  const Scheme& s = dark ? DARK : LIGHT;
  auto c = [](const char* value) { return QString::fromLatin1(value); };
  QString sheet = QStringLiteral(R"(
QMainWindow, QDialog, QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: @window; }
QWidget { color: @text; }
QToolTip { color: @text; background: @card; border: 1px solid @border; padding: 4px; }
QFrame[role="sidebar"] { background: @sidebar; border: none; }
QFrame[role="statusbar"] { background: @sidebar; border: none; border-top: 1px solid @border; }
QFrame[role="card"] { background: @card; border: 1px solid @border; border-radius: 8px; }
QFrame[role="separator"] { background: @border; border: none; max-height: 1px; min-height: 1px; }
QLabel { background: transparent; }
QLabel[role="brand"] { font-size: 18px; font-weight: bold; }
QLabel[role="section"] { font-size: 15px; font-weight: bold; }
QLabel[role="hint"] { font-size: 11px; color: @muted; }
QLabel[role="readiness"] { font-size: 11px; color: @muted; }
QLabel[role="title"] { font-size: 20px; font-weight: bold; }
QLabel[role="guide_title"] { font-size: 21px; font-weight: bold; }
QLabel[role="heading"] { font-size: 17px; font-weight: bold; }
QLabel[role="small"] { font-size: 11px; }
QLabel[role="small_strong"] { font-size: 11px; font-weight: bold; }
QLabel[role="mark"] { font-size: 15px; font-weight: bold; }
QLabel[role="mark_large"] { font-size: 22px; font-weight: bold; }
QLabel[role="preview"] { background: @card; border: 1px solid @border; border-radius: 8px; color: @muted; }
QLabel[tone="muted"] { color: @muted; }
QLabel[tone="error"] { color: @danger; }
QLabel[tone="success"] { color: @success; }
QLabel[tone="warning"] { color: @warning; }
QLabel[tone="accent"] { color: @accent; }
QPushButton {
  background: @primary; color: #FFFFFF; border: none; border-radius: 6px;
  padding: 6px 14px; min-height: 20px;
}
QPushButton:hover { background: @primary_hover; }
QPushButton:pressed { background: @primary_pressed; }
QPushButton:focus { outline: none; border: 2px solid @primary_pressed; padding: 4px 12px; }
QPushButton:disabled { background: @disabled_fill; color: @disabled_text; }
QPushButton[role="secondary"] {
  background: transparent; color: @text; border: 1px solid @field_border; padding: 5px 13px;
}
QPushButton[role="secondary"]:hover { background: @secondary_hover; }
QPushButton[role="secondary"]:focus { border: 2px solid @primary; padding: 4px 12px; }
QPushButton[role="secondary"]:disabled { color: @disabled_text; border-color: @disabled_fill; }
QPushButton[compact="true"] { padding-left: 2px; padding-right: 2px; }
QPushButton[compact="true"]:focus { padding-left: 1px; padding-right: 1px; }
QPushButton[role="danger"] { background: transparent; color: @danger; border: 1px solid @danger; padding: 5px 13px; }
QPushButton[role="danger"]:hover { background: @secondary_hover; }
QPushButton[role="nav"] {
  background: transparent; color: @text; text-align: left; border-radius: 8px;
  padding: 0 8px; min-height: 42px; max-height: 42px; font-size: 14px;
}
QPushButton[role="nav"]:hover { background: @nav_hover; }
QPushButton[role="nav"][current="true"] { background: @nav_current; }
QPushButton[role="nav"]:focus { border: 2px solid @primary; padding: 0 6px; }
QPushButton[role="link"] { background: transparent; color: @primary_link; border: none; padding: 2px 4px; text-align: left; }
QPushButton[role="link"]:hover { text-decoration: underline; }
QPushButton[role="source"] {
  background: @field; color: @text; border: 1px solid @field_border; text-align: left; padding: 9px 14px;
}
QPushButton[role="source"]:hover { background: @secondary_hover; border-color: @primary; }
QPushButton[role="source"]:focus { border: 2px solid @primary; padding: 8px 13px; }
QPushButton[role="segment"] {
  background: @field; color: @text; border: 1px solid @field_border; border-radius: 0; padding: 5px 16px;
}
QPushButton[role="segment"][edge="first"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }
QPushButton[role="segment"][edge="last"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QPushButton[role="segment"][edge="middle"], QPushButton[role="segment"][edge="last"] { border-left: none; }
QPushButton[role="segment"]:hover:!checked { background: @secondary_hover; }
QPushButton[role="segment"]:checked { background: @primary; color: #FFFFFF; border-color: @primary; }
QPushButton[role="segment"]:focus { border: 1px solid @primary_pressed; padding: 5px 16px; }
QPushButton[role="segment"][edge="middle"]:focus, QPushButton[role="segment"][edge="last"]:focus { border-left: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background: @field; color: @text; border: 2px solid @field_border; border-radius: 6px;
  selection-background-color: @primary; selection-color: #FFFFFF;
}
QLineEdit { padding: 4px 8px; min-height: 20px; }
QPlainTextEdit, QTextEdit { padding: 4px; }
QComboBox { padding: 3px 8px; min-height: 22px; }
QSpinBox { padding: 3px 6px; min-height: 22px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: @primary; }
QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { color: @disabled_text; }
QPlainTextEdit[role="log"] { font-size: 11px; }
QComboBox QAbstractItemView { background: @field; color: @text; selection-background-color: @primary; selection-color: #FFFFFF; border: 1px solid @field_border; }
QTabWidget::pane { border: 1px solid @border; border-radius: 8px; background: @card; top: -1px; }
QTabWidget::tab-bar { alignment: center; }
QTabBar::tab {
  background: @sidebar; color: @text; border: 1px solid @border; padding: 6px 16px; min-width: 70px;
}
QTabBar::tab:first { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }
QTabBar::tab:last { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QTabBar::tab:selected { background: @primary; color: #FFFFFF; border-color: @primary; }
QTabBar::tab:hover:!selected { background: @nav_hover; }
QProgressBar { background: @field; border: none; border-radius: 4px; max-height: 8px; min-height: 8px; }
QProgressBar::chunk { background: @primary; border-radius: 4px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; }
QScrollBar::handle:vertical { background: @field_border; border-radius: 4px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background: @muted; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 2px; }
QScrollBar::handle:horizontal { background: @field_border; border-radius: 4px; min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QCheckBox, QRadioButton { spacing: 8px; }
QFrame[role="row"] { background: @card; border: 1px solid @border; border-radius: 8px; }
QLabel[role="strong"] { font-size: 12px; font-weight: bold; }
QLabel[role="meta"] { font-size: 12px; color: @muted; }
QLabel[role="row_title"] { font-size: 13px; font-weight: bold; }
QLabel[role="price"] { font-size: 13px; font-weight: bold; color: @accent; }
QLabel[role="thumb"] { background: @thumb; border-radius: 6px; font-size: 10px; color: @muted; }
QPushButton[role="disclosure"] {
  background: transparent; color: @text; border: 1px solid @field_border; padding: 5px 10px; text-align: left;
}
QPushButton[role="disclosure"]:hover, QPushButton[role="icon"]:hover { background: @secondary_hover; }
QPushButton[role="disclosure"]:focus { border: 2px solid @primary; padding: 4px 9px; }
QPushButton[role="icon"] { background: transparent; color: @text; border: 1px solid @field_border; padding: 0; min-height: 0; }
QPushButton[role="icon"]:focus { border: 2px solid @primary; }
QPushButton[role="pager"] { padding: 6px 0; }
QPushButton[role="pager"]:focus { padding: 4px 0; }
)");
  const std::pair<const char*, QString> values[] = {
      {"@window", c(s.window)},
      {"@sidebar", c(s.sidebar)},
      {"@card", c(s.card)},
      {"@field_border", c(s.field_border)},
      {"@field", c(s.field)},
      {"@border", c(s.border)},
      {"@text", c(s.text)},
      {"@muted", c(s.muted)},
      {"@nav_hover", c(s.nav_hover)},
      {"@nav_current", c(s.nav_current)},
      {"@primary_hover", c(s.primary_hover)},
      {"@primary_pressed", c(s.primary_pressed)},
      {"@primary_link", pick(ColorPair{"#1F6AA5", "#6CB4EE"}, dark)},
      {"@primary", c(s.primary)},
      {"@disabled_fill", c(s.disabled_fill)},
      {"@disabled_text", c(s.disabled_text)},
      {"@secondary_hover", c(s.secondary_hover)},
      {"@danger", pick(COLORS.danger, dark)},
      {"@success", pick(COLORS.success, dark)},
      {"@warning", pick(COLORS.warning, dark)},
      {"@accent", pick(COLORS.accent, dark)},
      // The empty frame of a product picture: light grey 86 %, dark grey 24 %.
      {"@thumb", pick(ColorPair{"#DBDBDB", "#3D3D3D"}, dark)},
  };
  // Longer names first where one is the prefix of another (@field_border
  // before @field): the table is ordered that way.
  for (const auto& [name, value] : values) {
    // Each pass replaces plain text wherever it occurs, with no notion of where a name ends. Were
    // @field handled first, the light scheme would turn @field_border into #F9F9FA_border;
    // likewise @primary has to come after @primary_hover, @primary_pressed and @primary_link.
    sheet.replace(QString::fromLatin1(name), value);
  }
  return sheet;
}

// Covers what the style sheet does not name, such as placeholder text and links, and takes its
// colours from the same scheme so that the two agree.
QPalette palette(bool dark) {
  const Scheme& s = dark ? DARK : LIGHT;
  auto c = [](const char* value) { return QColor(QString::fromLatin1(value)); };
  QPalette p;
  p.setColor(QPalette::Window, c(s.window));
  p.setColor(QPalette::WindowText, c(s.text));
  p.setColor(QPalette::Base, c(s.field));
  p.setColor(QPalette::AlternateBase, c(s.card));
  p.setColor(QPalette::Text, c(s.text));
  p.setColor(QPalette::Button, c(s.card));
  p.setColor(QPalette::ButtonText, c(s.text));
  p.setColor(QPalette::ToolTipBase, c(s.card));
  p.setColor(QPalette::ToolTipText, c(s.text));
  p.setColor(QPalette::PlaceholderText, c(s.muted));
  p.setColor(QPalette::Highlight, c(s.primary));
  p.setColor(QPalette::HighlightedText, QColor(Qt::white));
  p.setColor(QPalette::Link, c(s.primary));
  p.setColor(QPalette::Mid, c(s.border));
  p.setColor(QPalette::Dark, c(s.field_border));
  // The calls above set a colour for all states at once, so the disabled colours must come after
  // them or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, c(s.disabled_text));
  }
  return p;
}

// Asks the sources from strongest to weakest and stops at the first that has an answer. For
// example, with mode "system", no system answer and a dark start-up palette the result is dark;
// with nothing known at all it is light.
bool resolve_dark(const std::string& mode) {
  if (mode == "dark") {
    return true;
  }
  if (mode == "light") {
    return false;
  }
  if (auto portal = system_prefers_dark()) {
    return *portal;
  }
  return g_platform_dark.value_or(false);
}

void install(bool dark) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Without a widget application nothing is installed, and g_dark keeps its old value so that it
  // still describes what is on screen.
  if (app == nullptr) {
    return;
  }
  // Set before the palette and the sheet, because applying those restyles the widgets, and one
  // that asks color() meanwhile should get the new appearance.
  g_dark = dark;
  QApplication::setPalette(palette(dark));
  app->setStyleSheet(style_sheet(dark));
}

// Listens to the desktop portal: its answer arrives after start-up, and the
// desktop may switch between light and dark while the program runs.
class PortalWatcher : public QObject {
public:
  explicit PortalWatcher(QObject* parent) : QObject(parent) {
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to listen to; g_portal stays empty and the other
    // sources decide.
    if (!bus.isConnected()) {
      return;
    }
    // Subscribes before asking for the current value, so a switch between the two steps is not
    // missed. The slot is found by its text, so its name and parameter types here must match the
    // declaration below; a mismatch shows only at run time.
    bus.connect(QString::fromLatin1(SERVICE), QString::fromLatin1(PATH), QString::fromLatin1(INTERFACE),
                QStringLiteral("SettingChanged"), this, SLOT(changed(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(SERVICE), QString::fromLatin1(PATH), QString::fromLatin1(INTERFACE), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Asynchronous: a portal that has to be started first must not hold up
    // the window; the platform's palette stands in until it answers.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<QVariant> reply = *w;
      // An error, including no reply within the 2000 ms limit, is passed over, and the appearance
      // already installed stays.
      if (!reply.isError()) {
        take(reply.value());
      }
      // The watcher is still emitting its signal at this point, so it is deleted later from the
      // event loop and not directly.
      w->deleteLater();
    });
  }

  static constexpr const char* SERVICE = "org.freedesktop.portal.Desktop";
  static constexpr const char* PATH = "/org/freedesktop/portal/desktop";
  static constexpr const char* INTERFACE = "org.freedesktop.portal.Settings";

private:
  Q_OBJECT
private Q_SLOTS:
  // The portal sends this signal for other settings too, so everything but the colour scheme is
  // filtered out.
  void changed(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == QStringLiteral("org.freedesktop.appearance") && key == QStringLiteral("color-scheme")) {
      take(value.variant());
    }
  }

private:
  // 1 prefers dark, 2 prefers light, 0 has no preference. `Read` wraps the
  // value in one more variant than the signal does.
  void take(QVariant value) {
    // Unwraps until a plain value is left, so one method serves both the reply and the signal
    // whatever the depth of wrapping.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value that is not a number leaves the last known answer in place.
    if (!ok) {
      return;
    }
    g_portal = scheme == 1 ? std::optional<bool>(true) : scheme == 2 ? std::optional<bool>(false) : std::nullopt;
    // The answer was stored above even when the user has fixed an appearance, so a later change to
    // "system" can use it at once. Only the reinstall is skipped here.
    if (g_mode != "dark" && g_mode != "light") {
      const bool dark = resolve_dark(g_mode);
      // Installing restyles the whole application, so it is done only when the outcome differs
      // from what is shown. A desktop that reports dark while dark is installed causes no work.
      if (dark != g_dark) {
        install(dark);
      }
    }
  }
};

void watch_system() {
  static bool started = false;
  // Without an application it returns before `started` is set, so a later call can still do the
  // set-up; once done, it is not repeated.
  if (started || QCoreApplication::instance() == nullptr) {
    return;
  }
  started = true;
  // The platform palette, read before the program's own replaces it.
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255 and is split in the middle. A window colour of #242424 has
  // lightness 36 and counts as dark; #EBEBEB has 235 and counts as light.
  g_platform_dark = window.lightness() < 128;
  // One fixed style gives the sheet and palette the same base on every desktop. The application
  // takes ownership of the style object.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont font = QApplication::font();
  // The base size for text whose role sets no font-size of its own in the sheet.
  font.setPixelSize(13);
  QApplication::setFont(font);
  // Off screen (tests, the screenshot tool's checks) there is no desktop to
  // ask, and no D-Bus connection thread is started for nothing.
  const QString platform = QGuiApplication::platformName();
  if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal")) {
    // No pointer is kept: the application is the parent and deletes the watcher when it goes.
    new PortalWatcher(QCoreApplication::instance());
  }
}

}  // namespace

std::optional<bool> system_prefers_dark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  // The portal's own answer takes precedence; Qt's hint is asked only while there is none. Before
  // Qt 6.5 that hint does not exist, and the portal is the only source here.
  if (!g_portal) {
    const auto scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown) {
      return scheme == Qt::ColorScheme::Dark;
    }
  }
#endif
  // Empty if no source has a preference, which leaves the choice to the caller.
  return g_portal;
}

// The order matters. watch_system has to read the platform's palette before install replaces it,
// or the program would take its own colours for the desktop's. The mode is kept because the portal
// watcher consults it when the desktop changes later.
void apply(std::string_view appearance) {
  watch_system();
  g_mode = std::string(appearance);
  install(resolve_dark(g_mode));
}

bool is_dark() { return g_dark; }

// The result is a plain colour for the appearance at the time of the call. Code that paints with
// it has to ask again after a switch, while widgets styled through the sheet follow by themselves.
QColor color(const ColorPair& pair) { return QColor(pick(pair, g_dark)); }

// Tone::normal leaves the switch and gets the text colour, as would a value outside the
// enumeration.
QColor color(Tone tone) {
  switch (tone) {
    case Tone::muted:
      return color(COLORS.muted);
    case Tone::error:
      return color(COLORS.danger);
    case Tone::success:
      return color(COLORS.success);
    case Tone::warning:
      return color(COLORS.warning);
    case Tone::accent:
      return color(COLORS.accent);
    case Tone::normal:
      break;
  }
  return color(COLORS.text);
}

namespace {
// These words must match the QLabel[tone="…"] selectors in the style sheet. "normal" has no rule
// there, so such a label keeps the general text colour.
const char* tone_name(Tone tone) {
  switch (tone) {
    case Tone::muted:
      return "muted";
    case Tone::error:
      return "error";
    case Tone::success:
      return "success";
    case Tone::warning:
      return "warning";
    case Tone::accent:
      return "accent";
    case Tone::normal:
      break;
  }
  return "normal";
}

// Qt matches property selectors when a widget is polished, so a property changed afterwards has no
// visible effect until the old styling is removed and applied again.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}
}  // namespace

void set_tone(QWidget* widget, Tone tone) {
  const QString name = QString::fromLatin1(tone_name(tone));
  // Skips the costly restyling when the tone stays the same. A widget that never had a tone reads
  // as an empty string, so even a first call with Tone::normal goes through.
  if (widget->property("tone").toString() == name) {
    return;
  }
  widget->setProperty("tone", name);
  repolish(widget);
}

// Reads the tone back from the property by comparing names, so it needs no second table. A missing
// or unknown name counts as normal, and a tone added to the enumeration must also be added to this
// list to be recognised.
Tone tone_of(const QWidget* widget) {
  const QString name = widget->property("tone").toString();
  for (Tone tone : {Tone::muted, Tone::error, Tone::success, Tone::warning, Tone::accent}) {
    if (name == QString::fromLatin1(tone_name(tone))) {
      return tone;
    }
  }
  return Tone::normal;
}

// Restyles without comparing the old role first. The text has to be one of the role names used in
// the sheet, such as "card" or "hint"; any other is stored but matches no role rule.
void set_role(QWidget* widget, const char* role) {
  widget->setProperty("role", QString::fromLatin1(role));
  repolish(widget);
}

}  // namespace vtrv::ui::theme

#include "theme.moc"

/*
 * Paints an on/off switch, keeps a row of buttons in step with one chosen value, and turns form
 * text and failures into values and messages. The switch leaves its on/off state to the button
 * base class and draws from it. In the segment row, clicks and program changes both reach the
 * group's toggle signal, and `value_` decides there whether a toggle is news. The free functions
 * keep no state of their own.
 */
#include "app/ui/settings_controls.hpp"

#include "app/logging/security.hpp"
#include "app/services/catalog.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vtrv::ui {
namespace {

constexpr int TRACK_WIDTH = 38;
constexpr int TRACK_HEIGHT = 20;
// The knob's size follows from the height and this margin: 20 - 2 * 3 = 14 pixels.
constexpr int KNOB_MARGIN = 3;
constexpr int TEXT_GAP = 10;

}  // namespace

Switch::Switch(QWidget* parent, const QString& name, const QString& text, bool on) : QAbstractButton(parent) {
  setObjectName(name);
  setText(text);
  setAccessibleName(text);
  setCheckable(true);
  setChecked(on);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
  const QFontMetrics metrics(font());
  const int text_width = metrics.horizontalAdvance(text());
  // The 6 spare pixels leave 3 above and below the track, room for the focus ring drawn outside
  // it.
  return {TRACK_WIDTH + TEXT_GAP + text_width + 4, std::max(TRACK_HEIGHT + 6, metrics.height() + 6)};
}

bool Switch::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  const bool enabled = isEnabled();
  const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);

  QColor fill = isChecked() ? colors.color(QPalette::Highlight) : colors.color(QPalette::Dark);
  if (!enabled) {
    fill = colors.color(QPalette::Mid);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
  if (hasFocus()) {
    QPen ring(colors.color(QPalette::Highlight));
    ring.setWidthF(1.5);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), TRACK_HEIGHT / 2.0 + 1, TRACK_HEIGHT / 2.0 + 1);
    painter.setPen(Qt::NoPen);
  }

  const double knob = TRACK_HEIGHT - 2 * KNOB_MARGIN;
  // `QRectF::right()` is left plus width, here 39: the knob starts at 39 - 3 - 14 = 22 when on and
  // at 1 + 3 = 4 when off.
  const double knob_x = isChecked() ? track.right() - KNOB_MARGIN - knob : track.left() + KNOB_MARGIN;
  painter.setBrush(colors.color(QPalette::HighlightedText));
  painter.drawEllipse(QRectF(knob_x, track.top() + KNOB_MARGIN, knob, knob));

  painter.setPen(colors.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect text_area(TRACK_WIDTH + TEXT_GAP, 0, width() - TRACK_WIDTH - TEXT_GAP, height());
  painter.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter, text());
}

SegmentedButton::SegmentedButton(QWidget* parent, const QString& name, const QStringList& values)
    : QWidget(parent), values_(values) {
  setObjectName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  for (int i = 0; i < values.size(); ++i) {
    auto* button = new QPushButton(values[i], this);
    button->setObjectName(name + QLatin1Char('_') + QString::number(i));
    button->setAccessibleName(values[i]);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("role", QStringLiteral("segment"));
    button->setProperty("edge", i == 0                   ? QStringLiteral("first")
                                : i == values.size() - 1 ? QStringLiteral("last")
                                                         : QStringLiteral("middle"));
    // The group id is the index into both `values_` and `buttons_`; the toggle handler and
    // `set_value` rely on the three agreeing.
    group_->addButton(button, i);
    row->addWidget(button);
    buttons_.push_back(button);
  }
  row->addStretch(1);
  // Follows the checked segment however it got checked: a click, the
  // keyboard, or a screen reader's press or toggle action (which toggles
  // the button without a click).
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // Drops the toggle that unchecks the previous segment, and the one caused by `set_value`,
    // which has stored the value already and emits by itself.
    if (!checked || values_.value(id) == value_) {
      return;
    }
    value_ = values_.value(id);
    Q_EMIT changed(value_);
  });
}

// Emits `changed` once per call, also for an unchanged value or one no segment shows. `value_`
// must be stored before a button is checked, or the toggle handler would emit a second time.
void SegmentedButton::set_value(const QString& value) {
  value_ = value;
  const auto index = values_.indexOf(value);
  if (index >= 0) {
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
  } else {
    // An exclusive group keeps one button checked; let go of it first.
    group_->setExclusive(false);
    for (auto* button : buttons_) {
      button->setChecked(false);
    }
    group_->setExclusive(true);
  }
  Q_EMIT changed(value_);
}

QPushButton* SegmentedButton::segment(const QString& value) const {
  const auto index = values_.indexOf(value);
  return index < 0 ? nullptr : buttons_[static_cast<std::size_t>(index)];
}

void select_or_add(QComboBox* menu, const QString& text) {
  int index = menu->findText(text);
  if (index < 0) {
    menu->addItem(text);
    index = menu->count() - 1;
  }
  menu->setCurrentIndex(index);
}

int read_int(const QString& text, int fallback, int low, int high) {
  const std::optional<double> value = catalog::read_number(text.toStdString());
  // Rejects fractions: 1.5 truncates to 1 and differs. NaN differs from itself, so it falls back
  // too.
  if (!value || std::trunc(*value) != *value) {
    return fallback;
  }
  // Clamped as a double before the cast, which is undefined beyond int's range: 1e12 with a `high`
  // of 250 gives 250. Needs `low` <= `high`.
  return static_cast<int>(std::clamp<double>(*value, low, high));
}

QString without_trailing_space(const QString& text) {
  qsizetype end = text.size();
  // For "ab" followed by two spaces `end` goes from 4 to 2; white space alone gives an empty text.
  while (end > 0 && text.at(end - 1).isSpace()) {
    --end;
  }
  return text.left(end);
}

QString error_message(const std::exception_ptr& error) {
  try {
    // `error` must not be null: rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromStdString(security::redact(e.what()));
  } catch (...) {
    return QString::fromUtf8("Beklenmeyen hata.");
  }
}

}  // namespace vtrv::ui

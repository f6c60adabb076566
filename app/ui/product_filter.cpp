/*
 * Builds a foldable filter form and translates between its controls and catalog::ProductFilter.
 * current_filter reads the controls into a filter, while show_applied writes a filter it is handed
 * into the header alone, so the two may disagree until the user applies. The buttons and Return
 * just run the callbacks given to the constructor; whoever supplies them reads current_filter and
 * reports back through show_applied and set_count. Menu entries are matched by their visible text,
 * and the fold state is kept in the text of the header button.
 */
#include "app/ui/product_filter.hpp"

#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace vtrv::ui {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// These two texts are also the fold state: is_open compares the button's text with OPEN, so they
// must differ and nothing else may relabel the button.
const QString OPEN = QString::fromUtf8("Filtreler ▴");
const QString FOLDED = QString::fromUtf8("Filtreler ▾");

// A price bound of the summary: a whole number (halves to even), no grouping.
QString bound(const std::optional<double>& value) {
  // An open end shows as an ellipsis, so a minimum of 100 without a maximum reads "100–… TL".
  if (!value) {
    return QString::fromUtf8("…");
  }
  char text[64];
  // nearbyint rounds first, in the default mode with halves to even: 2.5 gives "2" and 3.5 gives
  // "4". The format then has no fraction left to round.
  std::snprintf(text, sizeof text, "%.0f", std::nearbyint(*value));
  return QString::fromLatin1(text);
}

// The first row with this value wins. An unknown value gives an empty string, which
// applied_summary takes as a sign to leave the part out.
QString label_of(std::string_view value, const auto& table) {
  for (const auto& choice : table) {
    if (choice.value == value) {
      return qs(choice.label);
    }
  }
  return {};
}

// The inverse of label_of, searching by the text on screen. Two rows with the same label could not
// be told apart, as the first one wins; a text found in no row gives the fallback.
std::string value_of(const QString& label, const auto& table, std::string_view fallback) {
  for (const auto& choice : table) {
    if (qs(choice.label) == label) {
      return std::string(choice.value);
    }
  }
  return std::string(fallback);
}

QLabel* caption(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  theme::set_role(label, "hint");
  return label;
}

// The menu can shrink to 110 pixels and grow to `width`. Its size hint is based on six characters
// instead of the longest entry, so a long brand name does not stretch the line.
QComboBox* menu(QWidget* parent, const char* name, const QString& accessible, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setAccessibleName(accessible);
  // The given width where there is room; narrower in a small window rather
  // than pushing the window wider.
  box->setMaximumWidth(width);
  box->setMinimumWidth(std::min(width, 110));
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(6);
  return box;
}

QCheckBox* flag(QWidget* parent, const char* name, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setAccessibleName(text);
  return box;
}

QLineEdit* price_entry(QWidget* parent, const char* name, const QString& accessible) {
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(QString::fromLatin1(name));
  entry->setAccessibleName(accessible);
  entry->setFixedWidth(80);
  return entry;
}

// Rebuilds the menu and keeps the choice by its text, since positions shift as names come and go.
// With "B" chosen, the names A and B put it at index 2; with A alone findText gives -1 and the
// menu falls back to index 0.
void set_menu(QComboBox* box, const std::vector<std::string>& names) {
  const QString current = box->currentText();
  QStringList entries{qs(catalog::ANY)};
  for (const auto& name : names) {
    entries.push_back(QString::fromStdString(name));
  }
  // Clearing and refilling move the current index. Blocking hides these passing states from
  // listeners, but also the final one, so a fallback to the first entry is silent too.
  box->blockSignals(true);
  box->clear();
  box->addItems(entries);
  const int index = box->findText(current);
  box->setCurrentIndex(index >= 0 ? index : 0);
  box->blockSignals(false);
}

}  // namespace

// The parts come in a fixed order, whatever the user set first. Brand "X" with a minimum of 100
// and the discount flag gives "X  •  100–… TL  •  indirimli".
QString applied_summary(const catalog::ProductFilter& filter) {
  QStringList parts;
  // Trimmed for display alone; the filter keeps its query as it is. A query of nothing but spaces
  // adds no part.
  const QString query = QString::fromStdString(filter.query).trimmed();
  if (!query.isEmpty()) {
    parts.push_back(QString::fromUtf8("“") + query + QString::fromUtf8("”"));
  }
  if (!filter.brand.empty()) {
    parts.push_back(QString::fromStdString(filter.brand));
  }
  if (!filter.category.empty()) {
    parts.push_back(QString::fromStdString(filter.category));
  }
  if (filter.status != catalog::ALL) {
    if (const QString label = label_of(filter.status, catalog::STATUS_LABELS); !label.isEmpty()) {
      parts.push_back(label);
    }
  }
  // Tests whether a bound is present, not its value, so a minimum of 0 still counts and prints as
  // "0–… TL".
  if (filter.min_price || filter.max_price) {
    parts.push_back(bound(filter.min_price) + QString::fromUtf8("–") + bound(filter.max_price) +
                    QStringLiteral(" TL"));
  }
  if (filter.only_discounted) {
    parts.push_back(QStringLiteral("indirimli"));
  }
  if (filter.only_in_stock) {
    parts.push_back(QStringLiteral("stokta"));
  }
  if (filter.only_with_images) {
    parts.push_back(QString::fromUtf8("görselli"));
  }
  if (filter.sort != catalog::SORT_DEFAULT) {
    if (const QString label = label_of(filter.sort, catalog::SORT_LABELS); !label.isEmpty()) {
      parts.push_back(label);
    }
  }
  return parts.isEmpty() ? QStringLiteral("Filtre yok.") : parts.join(QString::fromUtf8("  •  "));
}

// The order matters: both build steps add to the column layout, reset_controls needs the finished
// controls, and show_applied needs the summary label and the clear button. Both callbacks must be
// callable, because they are invoked without a test for empty.
ProductFilterPanel::ProductFilterPanel(QWidget* parent, std::function<void()> apply, std::function<void()> clear)
    : QWidget(parent), on_apply_(std::move(apply)), on_clear_(std::move(clear)) {
  setObjectName(QStringLiteral("filter_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  build_header();
  build_body();
  reset_controls();
  show_applied({});
}

void ProductFilterPanel::build_header() {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(12);
  toggle_ = new QPushButton(FOLDED, this);
  toggle_->setObjectName(QStringLiteral("filter_toggle"));
  toggle_->setAccessibleName(FOLDED);
  theme::set_role(toggle_, "disclosure");
  toggle_->setFixedWidth(130);
  connect(toggle_, &QPushButton::clicked, this, &ProductFilterPanel::toggle);
  row->addWidget(toggle_);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("filter_summary"));
  theme::set_role(summary_, "hint");
  // With its width hint ignored, the label takes the space left between the button and the count,
  // and a long summary cannot widen the window.
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(summary_, 1);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("filter_count"));
  theme::set_role(count_, "meta");
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(count_);
  // The cast holds because the constructor installed a QVBoxLayout before calling this.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Creates the controls line by line and ends with the whole body hidden, which matches the folded
// text build_header gave the button.
void ProductFilterPanel::build_body() {
  const Card body = card(nullptr, QStringLiteral("filter_body"), 10);
  body_ = body.frame;
  QVBoxLayout* lines = body.column;

  // Search.
  auto* search_line = new QHBoxLayout();
  search_line->setSpacing(0);
  auto* search_label = new QLabel(QStringLiteral("Ara"), body_);
  theme::set_role(search_label, "strong");
  search_label->setFixedWidth(48);
  search_line->addWidget(search_label);
  search_ = new QLineEdit(body_);
  search_->setObjectName(QStringLiteral("filter_search"));
  search_->setAccessibleName(QStringLiteral("Ara"));
  search_->setFixedHeight(32);
  search_->setClearButtonEnabled(false);
  // Routes the box's key presses through eventFilter, which gives Escape its meaning here.
  search_->installEventFilter(this);
  search_label->setBuddy(search_);
  connect(search_, &QLineEdit::returnPressed, this, [this] { on_apply_(); });
  search_line->addWidget(search_, 1);
  search_line->addSpacing(6);
  auto* wipe = new QPushButton(QString::fromUtf8("✕"), body_);
  wipe->setObjectName(QStringLiteral("filter_search_clear"));
  wipe->setAccessibleName(QString::fromUtf8("✕"));
  wipe->setAccessibleDescription(QStringLiteral("Arama metnini sil"));
  wipe->setToolTip(QStringLiteral("Arama metnini sil"));
  theme::set_role(wipe, "icon");
  wipe->setFixedSize(32, 32);
  // Empties the text and no more; the filter in force stays until the user applies.
  connect(wipe, &QPushButton::clicked, search_, &QLineEdit::clear);
  search_line->addWidget(wipe);
  lines->addLayout(search_line);

  auto* hint_line = new QHBoxLayout();
  hint_line->setContentsMargins(60, 0, 0, 0);
  hint_line->addWidget(hint(body_,
                            QString::fromUtf8("Aranan alanlar: ") + qs(catalog::SEARCH_HINT) +
                                QString::fromUtf8(". Çok kelime yazılabilir, Türkçe karakterler şapkasız da olur "
                                                  "(“kadin suet”)."),
                            1000),
                       1);
  lines->addLayout(hint_line);

  // Choices.
  auto* choice_line = new QHBoxLayout();
  choice_line->setSpacing(0);
  // Adds a caption, its menu and, except after the last group, a gap. The equal stretch lets the
  // menus share the line's width up to their own maximum.
  auto add_group = [&](const QString& text, QComboBox* box, bool last) {
    // The caption names the menu for a screen reader ("labelled by").
    auto* label = caption(body_, text);
    label->setBuddy(box);
    choice_line->addWidget(label);
    choice_line->addSpacing(5);
    choice_line->addWidget(box, 1);
    if (!last) {
      choice_line->addSpacing(14);
    }
  };
  // The brand and category menus stay empty here; reset_controls gives them their first entry and
  // refresh_choices the names. Status and sort are filled once, in table order, so the first row
  // of each table is what a reset selects.
  brand_ = menu(body_, "filter_brand", QStringLiteral("Marka"), 150);
  category_ = menu(body_, "filter_category", QStringLiteral("Kategori"), 150);
  status_ = menu(body_, "filter_status", QStringLiteral("Durum"), 140);
  for (const auto& choice : catalog::STATUS_LABELS) {
    status_->addItem(qs(choice.label));
  }
  sort_ = menu(body_, "filter_sort", QString::fromUtf8("Sıralama"), 155);
  for (const auto& choice : catalog::SORT_LABELS) {
    sort_->addItem(qs(choice.label));
  }
  add_group(QStringLiteral("Marka"), brand_, false);
  add_group(QStringLiteral("Kategori"), category_, false);
  add_group(QStringLiteral("Durum"), status_, false);
  add_group(QString::fromUtf8("Sıralama"), sort_, true);
  choice_line->addStretch(0);
  lines->addLayout(choice_line);

  // Price and flags.
  auto* price_line = new QHBoxLayout();
  price_line->setSpacing(0);
  price_line->addWidget(caption(body_, QStringLiteral("Fiyat")));
  price_line->addSpacing(5);
  min_price_ = price_entry(body_, "filter_min_price", QStringLiteral("En düşük fiyat"));
  price_line->addWidget(min_price_);
  price_line->addSpacing(5);
  auto* dash = new QLabel(QString::fromUtf8("–"), body_);
  theme::set_tone(dash, Tone::muted);
  price_line->addWidget(dash);
  price_line->addSpacing(5);
  max_price_ = price_entry(body_, "filter_max_price", QString::fromUtf8("En yüksek fiyat"));
  price_line->addWidget(max_price_);
  price_line->addSpacing(16);
  discounted_ = flag(body_, "filter_discounted", QString::fromUtf8("İndirimli"));
  in_stock_ = flag(body_, "filter_in_stock", QStringLiteral("Stokta"));
  with_images_ = flag(body_, "filter_with_images", QString::fromUtf8("Görseli olan"));
  for (QCheckBox* box : {discounted_, in_stock_, with_images_}) {
    price_line->addWidget(box);
    price_line->addSpacing(12);
  }
  // Takes up the spare width, which keeps the two buttons at the right edge.
  price_line->addStretch(1);
  clear_ = new QPushButton(QStringLiteral("Temizle"), body_);
  clear_->setObjectName(QStringLiteral("filter_clear"));
  clear_->setAccessibleName(clear_->text());
  theme::set_role(clear_, "secondary");
  clear_->setFixedWidth(100);
  // The button changes no control by itself; resetting them is left to the callback.
  connect(clear_, &QPushButton::clicked, this, [this] { on_clear_(); });
  price_line->addWidget(clear_);
  price_line->addSpacing(8);
  apply_ = new QPushButton(QStringLiteral("Filtrele"), body_);
  apply_->setObjectName(QStringLiteral("filter_apply"));
  apply_->setAccessibleName(apply_->text());
  apply_->setFixedWidth(120);
  connect(apply_, &QPushButton::clicked, this, [this] { on_apply_(); });
  price_line->addWidget(apply_);
  lines->addLayout(price_line);

  // The body and the space below it leave the layout together when folded.
  body_box_ = new QWidget(this);
  auto* box = new QVBoxLayout(body_box_);
  box->setContentsMargins(0, 0, 0, 8);
  // The card was created with a null parent argument. Adding it to this layout makes body_box_ its
  // parent, and with that its owner.
  box->addWidget(body_);
  static_cast<QVBoxLayout*>(layout())->addWidget(body_box_);
  body_box_->hide();
}

// Visibility and button text are set from one value, which keeps is_open true to what is shown.
void ProductFilterPanel::toggle() {
  const bool open = !is_open();
  body_box_->setVisible(open);
  toggle_->setText(open ? OPEN : FOLDED);
  toggle_->setAccessibleName(toggle_->text());
}

// Visibility would be a poor test: Qt reports a child of a hidden window as not visible even when
// the body is unfolded.
bool ProductFilterPanel::is_open() const { return toggle_->text() == OPEN; }

// Index 0 is the "any" entry and -1 means no choice; both leave the brand or category empty, so
// the entry's label is never taken for a name.
catalog::ProductFilter ProductFilterPanel::current_filter() const {
  catalog::ProductFilter filter;
  filter.query = search_->text().toStdString();
  if (brand_->currentIndex() > 0) {
    filter.brand = brand_->currentText().toStdString();
  }
  if (category_->currentIndex() > 0) {
    filter.category = category_->currentText().toStdString();
  }
  // The menus hold labels, so the text is mapped back to the catalog's value; a text that matches
  // no row becomes the fallback.
  filter.status = value_of(status_->currentText(), catalog::STATUS_LABELS, catalog::ALL);
  filter.only_discounted = discounted_->isChecked();
  filter.only_in_stock = in_stock_->isChecked();
  filter.only_with_images = with_images_->isChecked();
  filter.min_price = catalog::parse_price(min_price_->text().toStdString());
  filter.max_price = catalog::parse_price(max_price_->text().toStdString());
  filter.sort = value_of(sort_->currentText(), catalog::SORT_LABELS, catalog::SORT_DEFAULT);
  return filter;
}

void ProductFilterPanel::reset_controls() {
  search_->clear();
  min_price_->clear();
  max_price_->clear();
  // On the first call, from the constructor, these menus are still empty and index 0 would select
  // nothing. Later calls find entries and keep the names already offered.
  if (brand_->count() == 0) {
    brand_->addItem(qs(catalog::ANY));
  }
  if (category_->count() == 0) {
    category_->addItem(qs(catalog::ANY));
  }
  brand_->setCurrentIndex(0);
  category_->setCurrentIndex(0);
  status_->setCurrentIndex(0);
  sort_->setCurrentIndex(0);
  for (QCheckBox* box : {discounted_, in_stock_, with_images_}) {
    box->setChecked(false);
  }
}

// Controls other than these two menus keep their state.
void ProductFilterPanel::refresh_choices(const std::vector<std::string>& brands,
                                         const std::vector<std::string>& categories) {
  set_menu(brand_, brands);
  set_menu(category_, categories);
}

// Expects the filter in force, not the one being edited, and leaves the controls alone. The
// tooltip repeats the summary because the label may be too narrow for it.
void ProductFilterPanel::show_applied(const catalog::ProductFilter& applied) {
  const QString summary = applied_summary(applied);
  summary_->setText(summary);
  summary_->setToolTip(summary);
  // Follows the applied filter, so values merely typed into the controls do not enable the button.
  clear_->setEnabled(applied.is_active());
}

void ProductFilterPanel::set_count(const QString& text) { count_->setText(text); }

bool ProductFilterPanel::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested before the cast, since only key events may be treated as QKeyEvent.
  if (watched == search_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    search_->clear();
    // Ends the event here. Passed on, Escape could reach a surrounding dialog and close it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vtrv::ui

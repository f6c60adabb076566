/*
 * Shows one product as a row with a check box, thumbnail, texts, price and action button. The
 * constructor builds the widgets without a product; show_product then fills the row and can be
 * called again to reuse it for another one. The picture is set separately through set_picture,
 * set_no_picture or set_waiting. User actions leave through the callbacks in actions_, which may
 * be empty and are tested before use.
 */
#include "app/ui/product_row.hpp"

#include "app/ui/theme.hpp"
#include "app/ui/utils.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vtrv::ui {
namespace {

// Shortens the title on the row and in the check box's accessible name; the tooltip keeps it
// whole.
constexpr int TITLE_LIMIT = 80;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// QLabel would ask for room for its text; a minimum width of 0 lets the layout squeeze the label
// and leaves the cutting to paintEvent.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const { return {40, QLabel::sizeHint().height()}; }

// Replaces QLabel's own painting. The text is cut anew from the full text() at each paint, so
// widening the row brings back what was hidden.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                        foregroundRole());
}

QString row_title(const models::Product& product) { return truncate(qs(product.title), TITLE_LIMIT); }

// For brand "X", no category, source "api", quantity 5, three images and code "K1" this gives "X •
// Stok: 5 • 3 görsel • K1". Blank parts are skipped, so no two bullets meet.
QString row_details(const models::Product& product) {
  QStringList parts;
  auto add = [&parts](const QString& part) {
    if (!part.trimmed().isEmpty()) {
      parts.push_back(part);
    }
  };
  add(qs(product.brand));
  add(qs(product.category));
  // The quantity appears for this source alone, and a quantity of 0 is shown too.
  if (product.source == "api") {
    add(QStringLiteral("Stok: %1").arg(product.quantity));
  }
  add(product.images.empty() ? QString::fromUtf8("görsel yok")
                             : QString::fromUtf8("%1 görsel").arg(product.images.size()));
  add(qs(product.stock_code));
  if (product.source == "link") {
    add(QStringLiteral("link ile eklendi"));
  }
  return parts.join(QString::fromUtf8(" • "));
}

QString row_price(const models::Product& product) {
  const std::string price = product.price_text();
  QString text = price.empty() ? QString::fromUtf8("—") : qs(price);
  if (product.has_discount()) {
    // arg replaces "%1" and leaves the percent sign before it, so 20 gives "(%20 indirim)", the
    // Turkish way of writing it.
    text += QStringLiteral("   (%%1 indirim)").arg(product.discount_percent());
  }
  return text;
}

ProductRow::ProductRow(QWidget* parent, Actions actions) : QFrame(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("product_row"));
  theme::set_role(this, "row");
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(12, 8, 12, 8);
  line->setSpacing(0);

  check_ = new QCheckBox(this);
  check_->setObjectName(QStringLiteral("row_check"));
  check_->setAccessibleName(QString::fromUtf8("Seç"));
  check_->setFixedWidth(24);
  connect(check_, &QCheckBox::toggled, this, [this](bool on) {
    // Changes made by show_product, or before a product is set, are not choices of the user and
    // are not reported.
    if (loading_ || !product_) {
      return;
    }
    if (actions_.toggled) {
      actions_.toggled(product_->key(), on);
    }
  });
  line->addWidget(check_);
  line->addSpacing(6);

  thumb_ = new QLabel(this);
  thumb_->setObjectName(QStringLiteral("row_thumb"));
  theme::set_role(thumb_, "thumb");
  // The fixed size keeps the row's layout still when a picture replaces the text or the blank.
  thumb_->setFixedSize(THUMB_W, THUMB_H);
  thumb_->setAlignment(Qt::AlignCenter);
  line->addWidget(thumb_);
  line->addSpacing(12);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addStretch(1);
  title_ = new ElidedLabel(this);
  title_->setObjectName(QStringLiteral("row_title"));
  theme::set_role(title_, "row_title");
  texts->addWidget(title_);
  details_ = new ElidedLabel(this);
  details_->setObjectName(QStringLiteral("row_details"));
  theme::set_role(details_, "hint");
  texts->addWidget(details_);
  texts->addStretch(1);
  line->addLayout(texts, 1);
  line->addSpacing(14);

  price_ = new QLabel(this);
  price_->setObjectName(QStringLiteral("row_price"));
  theme::set_role(price_, "price");
  price_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(price_);
  line->addSpacing(14);

  action_ = new QPushButton(QString::fromUtf8("Gönderi Hazırla"), this);
  action_->setObjectName(QStringLiteral("row_action"));
  action_->setAccessibleName(action_->text());
  action_->setFixedWidth(140);
  connect(action_, &QPushButton::clicked, this, [this] {
    if (product_ && actions_.open) {
      actions_.open(*product_);
    }
  });
  line->addWidget(action_);
}

// Leaves the thumbnail as it was, so a reused row also needs one of the picture setters.
void ProductRow::show_product(const models::Product& product, bool selected, bool posted) {
  // setChecked emits toggled when the state changes; the flag must be up around it, or refilling a
  // row would be reported as a selection.
  loading_ = true;
  product_ = product;
  check_->setChecked(selected);
  loading_ = false;
  check_->setAccessibleName(QString::fromUtf8("Seç: ") + row_title(product));

  title_->setText(row_title(product));
  title_->setToolTip(qs(product.title));
  details_->setText(row_details(product));
  price_->setText(row_price(product));
  // posted_ must mirror what the button shows, because an equal value skips both the text and the
  // style.
  if (posted_ != posted) {
    posted_ = posted;
    const QString action = posted ? QString::fromUtf8("Tekrar Paylaş") : QString::fromUtf8("Gönderi Hazırla");
    action_->setText(action);
    action_->setAccessibleName(action);
    // Outlined once published; the normal button otherwise. Restyled only
    // when it changes: a page of rows is refilled on every redraw.
    theme::set_role(action_, posted ? "secondary" : "");
  }
}

void ProductRow::set_picture(const QPixmap& picture) {
  // A QLabel holds either text or a pixmap, and setting one drops the other. The pixmap therefore
  // comes last.
  thumb_->setText({});
  thumb_->setPixmap(picture);
}

void ProductRow::set_no_picture() {
  // The reverse order of set_picture: here the text has to survive, so it is set last.
  thumb_->setPixmap({});
  thumb_->setText(QString::fromUtf8("görsel\nyok"));
}

// Blank, without the "no image" text, so a picture still to come is not announced as missing.
void ProductRow::set_waiting() {
  thumb_->setPixmap({});
  thumb_->setText({});
}

}  // namespace vtrv::ui

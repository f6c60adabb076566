/*
 * Builds the dialog that shows one record of the posting history in full. The constructor does
 * nearly all the work: it reads the record once and lays out a scrolling body with the title, a
 * card of facts, an explanation when something went wrong and the post's caption, above a footer
 * of buttons that does not scroll. Sections and buttons whose data is empty are left out rather
 * than shown blank. After that only the buttons act, reading the same stored record to open a
 * link, copy the error text or close. The small helpers above the class keep text selectable and
 * wrapped, and map stored values to labels and colours.
 */
#include "app/ui/history_detail.hpp"

#include "app/instagram/base.hpp"
#include "app/services/errors.hpp"
#include "app/ui/history_view.hpp"
#include "app/ui/publishing_parts.hpp"
#include "app/ui/scrolling.hpp"
#include "app/ui/widgets.hpp"

#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vtrv::ui {
namespace {

constexpr const char* STORY_WHERE = "Hikâyelerin web bağlantısı yoktur. Hikâye 24 saat boyunca profilinizde görünür.";

// An empty value becomes a dash, so a row in the facts card keeps its place and still reads as
// "nothing recorded".
QString or_dash(const std::string& value) {
  return value.empty() ? QString::fromUtf8("—") : qstr(value);
}

// Word-wrapped, filled and then made read-only, so the text can still be
// selected and copied. Its accessible name is the heading shown above it.
QPlainTextEdit* read_only_box(QWidget* parent, const QString& text, const QString& name, const QString& heading,
                              int height) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  box->setAccessibleName(heading);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setPlainText(text);
  box->setReadOnly(true);
  // Comes after setReadOnly, which chooses interaction flags of its own; in the other order
  // keyboard selection could be lost.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setFixedHeight(height);
  return box;
}

// Anything that is neither INFO nor WARNING falls through to the error tone, so a severity added
// later shows as an error until it gets a line here.
Tone severity_tone(std::string_view severity) {
  if (severity == services::INFO) return Tone::success;
  if (severity == services::WARNING) return Tone::warning;
  return Tone::error;
}

// `wrap` is a maximum width in pixels, not a character count; the label may be narrower and grows
// in height as the text wraps.
QLabel* wrapped(QWidget* parent, const QString& text, const QString& name, int wrap, Tone tone = Tone::normal,
                const char* role = nullptr) {
  QLabel* label = make_label(parent, text, name, tone, role);
  label->setWordWrap(true);
  label->setMaximumWidth(wrap);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// Two stored values have a readable label. Another non-empty value is shown as it stands, so a
// record with an unfamiliar method still says what it holds, and an empty one gives a dash.
QString detail_backend_label(std::string_view backend) {
  if (backend == "graph") {
    return QStringLiteral("Graph API");
  }
  if (backend == "private") {
    return QString::fromUtf8(instagram::PRIVATE_BACKEND_NAME) + QString::fromUtf8(" (kullanıcı adı + şifre)");
  }
  return backend.empty() ? QString::fromUtf8("—") : qstr(backend);
}

HistoryDetail::HistoryDetail(QWidget* parent, const services::HistoryRow& row, DesktopOpener opener)
    : QDialog(parent), row_(row), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("history_detail"));
  // Closing deletes the dialog, so it has to be created with new, and a caller must not use its
  // pointer after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("Paylaşım ayrıntısı"));
  // Blocks input to the parent window only while the dialog is open, not to the application's
  // unrelated windows.
  setWindowModality(Qt::WindowModal);
  resize(760, 640);
  setMinimumSize(620, 520);

  // Exactly "ok" counts as success; every other status, an empty one included, is presented as a
  // failure.
  const bool ok = row_.status == "ok";
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new ScrollableFrame(this);
  body->setObjectName(QStringLiteral("detail_body"));
  outer->addWidget(body, 1);
  QWidget* content = body->content();
  QVBoxLayout* column = body->content_layout();
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(10);

  auto* header = new QHBoxLayout();
  header->setSpacing(6);
  QLabel* mark = make_label(content, ok ? QString::fromUtf8("✔") : QString::fromUtf8("✖"),
                            QStringLiteral("detail_mark"), ok ? Tone::success : Tone::error, "mark_large");
  mark->setFixedWidth(32);
  mark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  header->addWidget(mark, 0, Qt::AlignTop);
  // Trimmed before the test, so a title made only of spaces also gets the placeholder.
  const QString title = qstr(row_.title).trimmed();
  QLabel* heading = make_label(content, title.isEmpty() ? QString::fromUtf8("(isimsiz ürün)") : title,
                               QStringLiteral("detail_title"), Tone::normal, "heading");
  heading->setWordWrap(true);
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  header->addWidget(heading, 1);
  column->addLayout(header);

  auto* facts = new QFrame(content);
  facts->setObjectName(QStringLiteral("detail_facts"));
  theme::set_role(facts, "card");
  auto* grid = new QGridLayout(facts);
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  // A Story has no page of its own on Instagram's web: in place of a link,
  // where to find it.
  const QString post_link =
      row_.is_story() && ok && row_.permalink.empty() ? QString::fromUtf8(STORY_WHERE) : or_dash(row_.permalink);
  // A row's position here is also its grid row and the number in its value's object name: "Durum"
  // is fact_0 and "Gönderi linki" is fact_6. Inserting a row in the middle renames the ones after
  // it, so code that finds a label by such a name must change too.
  const std::pair<const char*, QString> lines[] = {
      {"Durum", ok ? QString::fromUtf8("Paylaşıldı") : QString::fromUtf8("Başarısız")},
      {"Tarih", qstr(row_.local_time())},
      {"Yöntem", detail_backend_label(row_.backend)},
      {"Görsel sayısı", QString::number(row_.image_count)},
      {"Barkod", or_dash(row_.barcode)},
      {"Ürün linki", or_dash(row_.product_url)},
      {"Gönderi linki", post_link},
      {"Medya no", or_dash(row_.media_id)},
      {"Tür", row_.is_story() ? QString::fromUtf8("Hikâye") : QString::fromUtf8("Akış gönderisi")},
  };
  int line = 0;
  for (const auto& [caption, value] : lines) {
    QLabel* name = make_label(facts, QString::fromUtf8(caption), QString(), Tone::muted, "small");
    name->setFixedWidth(110);
    name->setContentsMargins(0, 2, 0, 0);  // on the value's first line
    grid->addWidget(name, line, 0, Qt::AlignTop);
    grid->addWidget(wrapped(facts, value, QStringLiteral("fact_%1").arg(line), 560), line, 1);
    ++line;
  }
  grid->setColumnStretch(1, 1);
  column->addWidget(facts);

  // Either condition is enough: a failure without a message still gets an explanation, and so does
  // a successful post that carries an error text.
  if (!ok || !row_.error.empty()) {
    column->addSpacing(4);
    column->addWidget(section_title(content, QString::fromUtf8("Ne oldu?")));
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("detail_explanation"));
    theme::set_role(box, "card");
    auto* explanation_layout = new QVBoxLayout(box);
    explanation_layout->setContentsMargins(14, 10, 14, 12);
    explanation_layout->setSpacing(4);
    const services::Explanation explanation = record_explanation(row_);
    explanation_layout->addWidget(wrapped(box, qstr(explanation.summary), QStringLiteral("explanation_summary"), 660,
                                          severity_tone(explanation.severity), "row_title"));
    // The pointers refer to strings inside `explanation`, which must therefore outlive the loop
    // below.
    const std::pair<const char*, const std::string*> parts[] = {{"Sebebi", &explanation.cause},
                                                                {"Ne yapmalı", &explanation.action}};
    for (const auto& [caption, text] : parts) {
      if (text->empty()) {
        continue;
      }
      explanation_layout->addSpacing(4);
      explanation_layout->addWidget(
          make_label(box, QString::fromUtf8(caption), QString(), Tone::muted, "small_strong"));
      // Wrapping one side in a string_view makes this compare the characters; two plain const char
      // pointers would compare addresses.
      explanation_layout->addWidget(wrapped(box, qstr(*text),
                                            caption == std::string_view("Sebebi")
                                                ? QStringLiteral("explanation_cause")
                                                : QStringLiteral("explanation_action"),
                                            660));
    }
    if (!row_.error.empty()) {
      const QString original = QString::fromUtf8("Uygulamanın aldığı özgün mesaj");
      explanation_layout->addSpacing(4);
      explanation_layout->addWidget(make_label(box, original, QString(), Tone::muted, "small_strong"));
      explanation_layout->addWidget(read_only_box(box, qstr(row_.error), QStringLiteral("detail_error"), original, 90));
    }
    column->addWidget(box);
  }

  if (!row_.caption.empty()) {
    const QString caption = QString::fromUtf8("Gönderi açıklaması");
    column->addSpacing(4);
    column->addWidget(section_title(content, caption));
    column->addWidget(read_only_box(content, qstr(row_.caption), QStringLiteral("detail_caption"), caption, 150));
  }
  // Takes up the spare height, so a short record stays packed at the top instead of spreading its
  // sections apart.
  column->addStretch(1);

  auto* footer_frame = new QFrame(this);
  footer_frame->setObjectName(QStringLiteral("detail_footer"));
  theme::set_role(footer_frame, "statusbar");
  auto* footer = new QHBoxLayout(footer_frame);
  footer->setContentsMargins(20, 10, 20, 10);
  footer->setSpacing(8);
  // A Story gets no open button even when its record has a permalink; the address then appears in
  // the facts card only.
  if (!row_.permalink.empty() && !row_.is_story()) {
    auto* open_post = make_button(footer_frame, QString::fromUtf8("Gönderiyi Aç"),
                                  {.name = QStringLiteral("detail_open_post"), .width = 140});
    // The address is read from row_ at the click, and `this` as context ends the connection
    // together with the dialog.
    connect(open_post, &QPushButton::clicked, this, [this] { open_url(qstr(row_.permalink), opener_); });
    footer->addWidget(open_post);
  }
  if (!row_.product_url.empty()) {
    auto* open_product = make_button(footer_frame, QString::fromUtf8("Ürünü Aç"),
                                     {.name = QStringLiteral("detail_open_product"), .width = 120, .outlined = true});
    connect(open_product, &QPushButton::clicked, this, [this] { open_url(qstr(row_.product_url), opener_); });
    footer->addWidget(open_product);
  }
  if (!row_.error.empty()) {
    auto* copy = make_button(footer_frame, QString::fromUtf8("Hatayı Kopyala"),
                             {.name = QStringLiteral("detail_copy_error"), .width = 150, .outlined = true});
    connect(copy, &QPushButton::clicked, this, &HistoryDetail::copy_error);
    footer->addWidget(copy);
  }
  footer->addStretch(1);
  auto* close_button =
      make_button(footer_frame, QString::fromUtf8("Kapat"), {.name = QStringLiteral("detail_close"), .width = 110});
  // Default button and, once the footer is complete, initial focus: pressing Enter straight after
  // opening closes the dialog instead of launching a link.
  close_button->setDefault(true);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  footer->addWidget(close_button);
  outer->addWidget(footer_frame);
  close_button->setFocus();
}

// Connected to a button that exists only when the error is non-empty. It copies the original
// message, the same text as in the read-only box, not the explanation written for the user.
void HistoryDetail::copy_error() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qstr(row_.error));
}

}  // namespace vtrv::ui

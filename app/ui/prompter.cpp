/*
 * Puts questions and messages to the user through Qt's modal boxes, each call holding its caller
 * in a nested event loop until the box closes.
 */
#include "app/ui/prompter.hpp"

#include <QInputDialog>
#include <QMessageBox>

namespace vtrv::ui {

std::optional<QString> Prompter::ask_text(QWidget*, const QString&, const QString&) { return std::nullopt; }

// No is the default button, so Return declines; closing the box also counts as no.
bool DialogPrompter::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

void DialogPrompter::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void DialogPrompter::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void DialogPrompter::show_warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

std::optional<QString> DialogPrompter::ask_text(QWidget* parent, const QString& title, const QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, text, QLineEdit::Normal, QString(), &ok);
  // `ok` tells a cancelled dialog from an empty line that was confirmed, which comes back as an
  // empty string.
  if (!ok) {
    return std::nullopt;
  }
  return answer;
}

}  // namespace vtrv::ui

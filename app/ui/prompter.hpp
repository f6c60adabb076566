#pragma once
// Questions and messages to the user go through this seam, so that tests can
// answer them without a real modal dialog.

#include <QString>
#include <QWidget>

#include <optional>

namespace vtrv::ui {

class Prompter {
public:
  virtual ~Prompter() = default;
  // True for yes. Interface thread only.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
  // A warning; prompters that do not tell warnings apart show an error.
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text) {
    show_error(parent, title, text);
  }
  // A line of text typed by the user; nothing when the question was
  // cancelled. The default has no one to ask and answers nothing.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& text);
};

// Real message boxes.
class DialogPrompter final : public Prompter {
public:
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace vtrv::ui

#pragma once
// A prompter for screens driven without a person: every question is answered
// yes and every message is dropped.
#include "app/ui/prompter.hpp"

namespace vtrv::test {

class QuietPrompter final : public ui::Prompter {
public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  void show_error(QWidget*, const QString&, const QString&) override {}
  void show_info(QWidget*, const QString&, const QString&) override {}
};

}  // namespace vtrv::test

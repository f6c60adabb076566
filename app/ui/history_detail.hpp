#pragma once
// The window that shows one publish attempt in full: its facts, a plain
// explanation of its error ("Ne oldu?"), the whole stored error text and
// caption in selectable text, and buttons to open the post or the product and
// to copy the error. It shows the record as it was read and is not updated.

#include "app/services/history.hpp"
#include "app/ui/utils.hpp"

#include <QDialog>
#include <QString>

#include <string_view>

class QPushButton;

namespace vtrv::ui {

// The back-end as the detail window names it: "Graph API", the private
// back-end's short name with " (kullanıcı adı + şifre)", any other stored
// value as it is, "—" for none.
QString detail_backend_label(std::string_view backend);

class HistoryDetail : public QDialog {
  Q_OBJECT
 public:
  // A window above `parent`'s window; deleted when closed.
  HistoryDetail(QWidget* parent, const services::HistoryRow& row, DesktopOpener opener);

  const services::HistoryRow& row() const { return row_; }
  // "Hatayı Kopyala": the whole stored error text onto the clipboard.
  void copy_error();

 private:
  services::HistoryRow row_;
  DesktopOpener opener_;
};

}  // namespace vtrv::ui

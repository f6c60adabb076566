#pragma once
// The Instagram connection guide: a window of static text that explains, step
// by step, how to obtain the account id and the access token the Graph API
// back-end needs through either of Meta's two login paths, how to renew a
// token and what the common errors mean, with buttons that open Meta's own
// pages. It reads and writes no settings, asks for no token and sends nothing.
// Interface thread only.

#include "app/ui/utils.hpp"

#include <QDialog>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QTabWidget;

namespace vtrv::ui {

// The prefix with which access tokens issued through Facebook Login begin;
// Meta documents no format, but every token of that path starts with it.
inline constexpr std::string_view FACEBOOK_LOGIN_PREFIX = "EAA";

// The host name of an origin: "graph.instagram.com" of
// "https://graph.instagram.com".
std::string host_of(std::string_view origin);

struct GuideStep {
  std::string heading;
  std::string text;
};

struct GuideSection {
  std::string title;
  std::vector<GuideStep> steps;
};

struct GuideSource {
  const char* label;
  const char* url;
};

// The four content tabs, in order.
extern const std::vector<GuideSection> GUIDE_SECTIONS;
// The links of the last tab, in order.
extern const std::vector<GuideSource> SOURCES;

// A paragraph is never wrapped narrower than this.
inline constexpr int MIN_WRAP = 280;

class InstagramGuide : public QDialog {
  Q_OBJECT
 public:
  // Builds and shows the window, transient for the parent's window and modal;
  // it deletes itself when closed. Links open through `opener`.
  InstagramGuide(QWidget* parent, DesktopOpener opener);

  QTabWidget* tabs() const { return tabs_; }

 private:
  QWidget* build_section(const GuideSection& section);
  QWidget* build_sources();

  DesktopOpener opener_;
  QTabWidget* tabs_ = nullptr;
};

}  // namespace vtrv::ui

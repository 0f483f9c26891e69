/*
 * Gives each tab a raw value, which identifies it in select-tab notices and page object names, and
 * a label for display; changing a raw value breaks code that sends or looks for the old one.
 */
#include "ui/dashboard/dashboard_tab.h"

QString DashboardTab::rawValue() const {
  // Without a default, compilers can warn when a new case has no text; the empty string below is
  // for a value outside the enumeration.
  switch (value_) {
    case home:
      return QStringLiteral("home");
    case history:
      return QStringLiteral("history");
    case meetings:
      return QStringLiteral("meetings");
    case transcriber:
      return QStringLiteral("transcriber");
    case dictionary:
      return QStringLiteral("dictionary");
    case memory:
      return QStringLiteral("memory");
    case settings:
      return QStringLiteral("settings");
    case account:
      return QStringLiteral("account");
    case helpCenter:
      return QStringLiteral("helpCenter");
  }
  return {};
}

QString DashboardTab::label() const {
  switch (value_) {
    case home:
      return QStringLiteral("Home");
    case history:
      return QStringLiteral("History");
    case meetings:
      return QStringLiteral("Meetings");
    case transcriber:
      return QStringLiteral("Transcriber");
    case dictionary:
      return QStringLiteral("Dictionary");
    case memory:
      return QStringLiteral("Memory");
    case settings:
      return QStringLiteral("Settings");
    case account:
      return QStringLiteral("Account");
    case helpCenter:
      return QStringLiteral("Help Center");
  }
  return {};
}

std::optional<DashboardTab> DashboardTab::fromRawValue(const QString& raw) {
  // Only tabs listed in allCases can be found, so a new case has to be added there too. "home"
  // matches, "Home" does not.
  for (DashboardTab tab : allCases) {
    if (tab.rawValue() == raw) return tab;
  }
  return std::nullopt;
}

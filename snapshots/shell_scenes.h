#pragma once

#include <QWidget>

#include <functional>
#include <memory>

// The dashboard window's content on Home, with placeholder pages, and the
// banner `makeBanner` makes (none when it returns null).
std::unique_ptr<QWidget> dashboardShellScene(std::function<QWidget*(QWidget* host)> makeBanner);
std::unique_ptr<QWidget> makeDashboardShell();
// The sidebar side by side in three states: Home with both meeting switches
// off; Settings with both on and an unread support reply; the help centre
// with only the meetings switch on.
std::unique_ptr<QWidget> makeSidebarStates();
// The four tab icons at 15 and 30 pt, in the active and inactive colours.
std::unique_ptr<QWidget> makeTabIcons();

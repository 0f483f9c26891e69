#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// One of the dashboard's nine tabs. Identity, equality and hashing go by
// the raw value; the sidebar, not the tab, decides icons and sections.
class DashboardTab {
 public:
  enum Case { home, history, meetings, transcriber, dictionary, memory, settings, account, helpCenter };

  constexpr DashboardTab(Case value) : value_(value) {}  // NOLINT: implicit, like an enumeration

  // Every tab, in sidebar order.
  static const std::array<DashboardTab, 9> allCases;

  // Exactly a raw value, in its own letter case; no tab otherwise.
  static std::optional<DashboardTab> fromRawValue(const QString& raw);

  constexpr Case value() const { return value_; }
  QString rawValue() const;
  QString id() const { return rawValue(); }
  QString label() const;

  friend constexpr bool operator==(DashboardTab, DashboardTab) = default;

 private:
  Case value_;
};

inline constexpr std::array<DashboardTab, 9> DashboardTab::allCases{
    home, history, meetings, transcriber, dictionary, memory, settings, account, helpCenter};

template <>
struct std::hash<DashboardTab> {
  std::size_t operator()(DashboardTab tab) const noexcept { return std::hash<int>()(tab.value()); }
};

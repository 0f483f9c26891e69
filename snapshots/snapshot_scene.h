#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// One screen rendered by zoved-snapshots: a name (the file stem) and a
// factory that builds it from fixture data. The widget is rendered at its
// size after layout, so it should have a fixed or hinted size.
struct SnapshotScene {
  QString name;
  std::function<std::unique_ptr<QWidget>()> make;
};

// The sizes most scenes render at: a dashboard page and the onboarding window.
inline constexpr QSize kDashboardPageSize(760, 640);
inline constexpr QSize kOnboardingWindowSize(960, 640);

// Every registered scene, in the order they are rendered.
const std::vector<SnapshotScene>& snapshotScenes();

/*
 * Builds the Home tab either from default values with no transcripts or from fixed statistics with
 * a short preview, at the dashboard page's size.
 */
#include "snapshots/home_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "snapshots/history_scenes.h"
#include "ui/home/home_tab_view.h"
#include "ui/home/home_view_model.h"

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

std::unique_ptr<QWidget> page(HomeViewModel::Values values, QList<TranscriptEntry> preview) {
  auto view = std::make_unique<HomeTabView>(new HomeViewModel(std::move(values)), std::move(preview), [] {});
  view->setFixedSize(kDashboardPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeHomeEmpty() { return page({}, {}); }

std::unique_ptr<QWidget> makeHomeFilled() {
  HomeViewModel::Values values;
  values.dictatedWords = 12345;
  values.savedMinutes = 90;
  values.wpm = 142;
  values.userFirstName = QStringLiteral("ada");
  values.isMicrophoneAuthorized = true;
  values.isAccessibilityAuthorized = true;
  // Takes the first five of the six fixture transcripts, which are the newest because the list is
  // ordered that way; the oldest is left out.
  return page(std::move(values), fixtureTranscripts().mid(0, 5));
}

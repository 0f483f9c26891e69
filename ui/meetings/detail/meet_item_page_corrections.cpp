#include "ui/meetings/detail/meet_item_page_model.h"

void MeetItemPageModel::reloadCorrections() {}
void MeetItemPageModel::refreshCorrectedLines() {}
void MeetItemPageModel::setShowsOriginal(bool shows) {
  showsOriginal_ = shows;
  Q_EMIT changed();
}
void MeetItemPageModel::setShowsCorrectionsList(bool shows) {
  showsCorrectionsList_ = shows;
  Q_EMIT changed();
}

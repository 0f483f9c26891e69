#include "ui/meetings/detail/meet_item_page_model.h"

void MeetItemPageModel::setRenamingLine(std::optional<qint64> line) {
  renamingLine_ = line;
  Q_EMIT changed();
}
void MeetItemPageModel::commitRename(const QString&, const QString&) {}

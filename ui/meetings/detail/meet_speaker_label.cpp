#include "ui/meetings/detail/meet_speaker_label.h"

#include <QLabel>

QWidget* makeMeetSpeakerLabel(MeetItemPageModel&, const QString& name, const QString&, qint64, const QColor&,
                              QWidget* parent) {
  return new QLabel(name, parent);
}

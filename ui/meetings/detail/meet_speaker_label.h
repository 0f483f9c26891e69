#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class MeetItemPageModel;

// The speaker's name above a run of bubbles: a rename button with its
// popover while the page may rename speakers, else plain text.
QWidget* makeMeetSpeakerLabel(MeetItemPageModel& model, const QString& name, const QString& key, qint64 line,
                              const QColor& color, QWidget* parent);

#pragma once

#include "core/event_type.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The dictation queue's counters, the mirror of its switch for the
// app-state report, and the record of dictations lost at quit, reported once
// at the next launch; all kept in DictationSettings. Main thread.
namespace DictationQueueStats {

using Track = std::function<void(EventType, const QVariantMap&)>;

void noteQueued(int depth);
void mirrorEnabled(bool enabled);
void saveLost(const QStringList& stages);
void reportLostOnQuitIfAny(const Track& track);

}  // namespace DictationQueueStats

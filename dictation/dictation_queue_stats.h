#pragma once

#include "core/event_type.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The dictation queue's counters in the user defaults, the mirror of its
// switch for the app-state report, and the record of dictations lost at
// quit, reported once at the next launch. Main thread.
namespace DictationQueueStats {

inline const QString enabledMirrorKey = QStringLiteral("zoved.dictationQueue.enabledMirror");
inline const QString queuedCountKey = QStringLiteral("zoved.dictationQueue.queuedCount");
inline const QString maxDepthKey = QStringLiteral("zoved.dictationQueue.maxDepth");
inline const QString lostOnQuitKey = QStringLiteral("zoved.dictationQueue.lostOnQuit");

using Track = std::function<void(EventType, const QVariantMap&)>;

void noteQueued(int depth);
void mirrorEnabled(bool enabled);
void saveLost(const QStringList& stages);
void reportLostOnQuitIfAny(const Track& track);

}  // namespace DictationQueueStats

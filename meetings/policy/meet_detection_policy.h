#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A watched call application; the configuration keeps both texts trimmed and
// never empty.
struct DetectionApp {
  QString bundleID;
  QString name;
  bool operator==(const DetectionApp&) const = default;
};

// One process and whether it takes the microphone now.
struct MeetProcessMicUse {
  QString bundleID;
  bool usingMicrophone = false;
};

namespace MeetDetectionPolicy {

// The raw values name the outcome in diagnostics lines and telemetry.
enum class OfferOutcome { shown, off, cooldown, busy };

QString offerOutcomeName(OfferOutcome outcome);  // "shown", "off", "cooldown", "busy"
std::optional<OfferOutcome> offerOutcomeFromName(const QString& name);

// The watched application the process belongs to: an exact identifier
// anywhere in the list first, else the first whose identifier followed by
// "." starts the process's (a helper process of the application).
std::optional<DetectionApp> recognisedApp(const QString& processBundleID, const QList<DetectionApp>& among);

// Among the processes taking the microphone (our own left out), the first
// watched application in the watched list's order, not the processes'.
std::optional<DetectionApp> firstAppHoldingMicrophone(const QList<MeetProcessMicUse>& processes,
                                                      const QList<DetectionApp>& among,
                                                      const std::optional<QString>& ownBundleID);

// None for an event that offers nothing: a release, or an application that
// is not watched (matched exactly: events carry the watched identifier).
// Off wins over busy, busy over a running cooldown.
std::optional<OfferOutcome> offerOutcome(const QString& bundleID, bool isUsingMicrophone,
                                         const QList<DetectionApp>& recognisedApps, bool isMeetingActive,
                                         const std::optional<QDateTime>& cooldownUntil, const QDateTime& now,
                                         bool isEnabled);

// `from` plus the minutes; negative or NaN minutes count as 0.
QDateTime cooldownEnd(const QDateTime& from, double minutes);

}  // namespace MeetDetectionPolicy

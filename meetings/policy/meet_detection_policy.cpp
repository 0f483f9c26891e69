#include "meetings/policy/meet_detection_policy.h"

#include "meetings/policy/meet_time_arithmetic.h"

#include <QSet>

#include <algorithm>

namespace MeetDetectionPolicy {

QString offerOutcomeName(OfferOutcome outcome) {
  switch (outcome) {
    case OfferOutcome::shown: return QStringLiteral("shown");
    case OfferOutcome::off: return QStringLiteral("off");
    case OfferOutcome::cooldown: return QStringLiteral("cooldown");
    case OfferOutcome::busy: return QStringLiteral("busy");
  }
  return {};
}

std::optional<OfferOutcome> offerOutcomeFromName(const QString& name) {
  for (const OfferOutcome outcome : {OfferOutcome::shown, OfferOutcome::off, OfferOutcome::cooldown, OfferOutcome::busy}) {
    if (name == offerOutcomeName(outcome)) return outcome;
  }
  return std::nullopt;
}

std::optional<DetectionApp> recognisedApp(const QString& processBundleID, const QList<DetectionApp>& among) {
  for (const DetectionApp& app : among) {
    if (app.bundleID == processBundleID) return app;
  }
  for (const DetectionApp& app : among) {
    if (processBundleID.startsWith(app.bundleID + QLatin1Char('.'))) return app;
  }
  return std::nullopt;
}

std::optional<DetectionApp> firstAppHoldingMicrophone(const QList<MeetProcessMicUse>& processes,
                                                      const QList<DetectionApp>& among,
                                                      const std::optional<QString>& ownBundleID) {
  QSet<QString> holders;
  for (const MeetProcessMicUse& process : processes) {
    if (!process.usingMicrophone || (ownBundleID && process.bundleID == *ownBundleID)) continue;
    if (const auto app = recognisedApp(process.bundleID, among)) holders.insert(app->bundleID);
  }
  for (const DetectionApp& app : among) {
    if (holders.contains(app.bundleID)) return app;
  }
  return std::nullopt;
}

std::optional<OfferOutcome> offerOutcome(const QString& bundleID, bool isUsingMicrophone,
                                         const QList<DetectionApp>& recognisedApps, bool isMeetingActive,
                                         const std::optional<QDateTime>& cooldownUntil, const QDateTime& now,
                                         bool isEnabled) {
  if (!isUsingMicrophone) return std::nullopt;
  const bool watched = std::any_of(recognisedApps.begin(), recognisedApps.end(),
                                   [&bundleID](const DetectionApp& app) { return app.bundleID == bundleID; });
  if (!watched) return std::nullopt;
  if (!isEnabled) return OfferOutcome::off;
  if (isMeetingActive) return OfferOutcome::busy;
  if (cooldownUntil && now < *cooldownUntil) return OfferOutcome::cooldown;
  return OfferOutcome::shown;
}

QDateTime cooldownEnd(const QDateTime& from, double minutes) { return MeetTime::plusSeconds(from, minutes * 60.0); }

}  // namespace MeetDetectionPolicy

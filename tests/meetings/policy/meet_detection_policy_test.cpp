/*
 * Checks how microphone use turns into an offer to record: which watched application a process
 * belongs to, which one holds the microphone, what becomes of the offer and how long the cooldown
 * after it lasts. Both nameOf overloads turn an optional result into text, so the tables can state
 * an empty result as "none". Times are set against one fixed event time, never the machine's
 * clock.
 */
#include "meetings/policy/meet_detection_policy.h"

#include "tests/support/qt_printers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Outcome = MeetDetectionPolicy::OfferOutcome;

const DetectionApp kZoom{QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom")};
const DetectionApp kTeams{QStringLiteral("com.microsoft.teams"), QStringLiteral("Teams")};
// This id is kTeams's id plus a dotted part, so a helper process matches both entries. That
// overlap is what lets a test tell exact matching from prefix matching.
const DetectionApp kTeamsHelper{QStringLiteral("com.microsoft.teams.helper"), QStringLiteral("Teams helper")};
// UTC keeps the second counts free of the machine's time zone and daylight saving.
const QDateTime kEventTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);

QString nameOf(const std::optional<DetectionApp>& app) { return app ? app->name : QStringLiteral("none"); }

// No outcome is called "none" (the round-trip test refuses that text), so an empty result can't be
// mistaken for a real one.
QString nameOf(const std::optional<Outcome>& outcome) {
  return outcome ? MeetDetectionPolicy::offerOutcomeName(*outcome) : QStringLiteral("none");
}

}  // namespace

TEST(MeetDetectionPolicyTest, AProcessBelongsToAnExactOrDottedPrefixApplication) {
  // The order matters. "com.microsoft.teams.helper.gpu" equals no id but has two as dotted
  // prefixes; the earlier entry, Teams, wins although the helper's id is longer.
  const QList<DetectionApp> watched{kTeams, kZoom, kTeamsHelper};
  struct Case {
    const char* process;
    const char* app;
  };
  for (const Case& c : {Case{"us.zoom.xos", "Zoom"}, Case{"us.zoom.xos.CptHost", "Zoom"},
                        // Without the dot it is another application.
                        Case{"us.zoom.xosx", "none"}, Case{"US.ZOOM.XOS", "none"}, Case{"us.zoom", "none"},
                        // The exact match later in the list beats the prefix match earlier.
                        Case{"com.microsoft.teams.helper", "Teams helper"},
                        Case{"com.microsoft.teams.helper.gpu", "Teams"}, Case{"", "none"}}) {
    EXPECT_EQ(nameOf(MeetDetectionPolicy::recognisedApp(QString::fromUtf8(c.process), watched)), c.app) << c.process;
  }
  EXPECT_EQ(nameOf(MeetDetectionPolicy::recognisedApp(QStringLiteral("us.zoom.xos"), {})), "none");
}

TEST(MeetDetectionPolicyTest, TheHolderFollowsTheWatchedListOrderAndSkipsOurselves) {
  const QList<DetectionApp> watched{kTeams, kZoom};
  struct Case {
    const char* name;
    QList<MeetProcessMicUse> processes;
    // Our own bundle id, whose processes are passed over; empty leaves nobody out.
    std::optional<QString> own;
    const char* holder;
  };
  // In the first row Zoom's process comes first, yet Teams is the answer because it leads the
  // watched list. The ".renderer" process also shows that the dotted prefix rule applies here.
  const Case cases[] = {
      {"list order, not process order",
       {{QStringLiteral("us.zoom.xos"), true}, {QStringLiteral("com.microsoft.teams.renderer"), true}},
       std::nullopt,
       "Teams"},
      {"a process not using the microphone holds nothing",
       {{QStringLiteral("com.microsoft.teams"), false}, {QStringLiteral("us.zoom.xos"), true}},
       std::nullopt,
       "Zoom"},
      {"our own process is left out",
       {{QStringLiteral("com.microsoft.teams"), true}},
       QStringLiteral("com.microsoft.teams"),
       "none"},
      {"an unwatched process holds nothing", {{QStringLiteral("org.example.recorder"), true}}, std::nullopt, "none"},
      {"no processes", {}, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(MeetDetectionPolicy::firstAppHoldingMicrophone(c.processes, watched, c.own)), c.holder)
        << c.name;
  }
}

TEST(MeetDetectionPolicyTest, OffersFollowTheSwitchTheMeetingAndTheCooldownInThatOrder) {
  const QList<DetectionApp> watched{kZoom};
  struct Case {
    const char* name;
    QString bundleID;
    // The underscore is needed because "using" is a C++ keyword.
    bool using_;
    bool active;
    std::optional<QDateTime> cooldownUntil;
    bool enabled;
    const char* outcome;
  };
  const QString zoom = kZoom.bundleID;
  // Rows that meet several conditions at once fix the order: with the switch off and a meeting
  // active the answer is "off", and with a meeting active and 60 s of cooldown left it is "busy".
  // The cooldown's end is exclusive: 1 ms before it the offer is held back, at the end itself it
  // is shown.
  const Case cases[] = {
      {"a release offers nothing", zoom, false, false, std::nullopt, true, "none"},
      {"an unwatched application offers nothing", QStringLiteral("org.example"), true, false, std::nullopt, true,
       "none"},
      {"events carry the watched id exactly: no prefix here", zoom + ".CptHost", true, false, std::nullopt, true,
       "none"},
      {"switched off wins over busy", zoom, true, true, std::nullopt, false, "off"},
      {"busy wins over a running cooldown", zoom, true, true, kEventTime.addSecs(60), true, "busy"},
      {"cooldown still running", zoom, true, false, kEventTime.addMSecs(1), true, "cooldown"},
      {"a cooldown ending exactly now has ended", zoom, true, false, kEventTime, true, "shown"},
      {"nothing in the way", zoom, true, false, std::nullopt, true, "shown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameOf(MeetDetectionPolicy::offerOutcome(c.bundleID, c.using_, watched, c.active, c.cooldownUntil, kEventTime,
                                                       c.enabled)),
              c.outcome)
        << c.name;
  }
}

TEST(MeetDetectionPolicyTest, OutcomeNamesRoundTripAndNothingElseReads) {
  // The list is written by hand, so a new outcome is covered only once it is added here.
  for (const Outcome outcome : {Outcome::shown, Outcome::off, Outcome::cooldown, Outcome::busy}) {
    EXPECT_EQ(MeetDetectionPolicy::offerOutcomeFromName(MeetDetectionPolicy::offerOutcomeName(outcome)), outcome);
  }
  EXPECT_EQ(MeetDetectionPolicy::offerOutcomeName(Outcome::cooldown), "cooldown");
  // Reading is exact: a capital, a trailing space or an empty text gives no outcome instead of a
  // near match.
  for (const char* text : {"Shown", "", "shown ", "none"}) {
    EXPECT_FALSE(MeetDetectionPolicy::offerOutcomeFromName(QString::fromUtf8(text)).has_value()) << text;
  }
}

TEST(MeetDetectionPolicyTest, TheCooldownEndsTheGivenMinutesLaterNeverEarlier) {
  struct Case {
    double minutes;
    qint64 seconds;
  };
  // Half a minute is 30 s, so fractions must survive the conversion. Negative and NaN minutes
  // count as 0, which puts the end at the event itself; the offer rule treats such a cooldown as
  // already over.
  for (const Case& c : {Case{10, 600}, Case{0.5, 30}, Case{0, 0}, Case{-3, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(kEventTime.secsTo(MeetDetectionPolicy::cooldownEnd(kEventTime, c.minutes)), c.seconds) << c.minutes;
  }
  // An endless cooldown is a far-future date, not an overflow into the past.
  EXPECT_GT(MeetDetectionPolicy::cooldownEnd(kEventTime, std::numeric_limits<double>::infinity()), kEventTime.addYears(1000));
}

#include "meetings/config/meet_config_snapshot.h"

#include <gtest/gtest.h>

namespace {

MeetStatusSet set(QSet<qint64> codes, QList<MeetStatusSet::Range> ranges) {
  MeetStatusSet result;
  result.codes = std::move(codes);
  result.ranges = std::move(ranges);
  return result;
}

TEST(MeetStatusSetTest, ContainsCodesAndBothEndsOfEachRange) {
  struct Case {
    const char* name;
    MeetStatusSet set;
    qint64 status;
    bool contained;
  };
  const MeetStatusSet serverErrors = set({}, {{500, 599}});
  const MeetStatusSet mixed = set({401, 503}, {{500, 599}, {429, 429}});
  const Case cases[] = {
      {"lower bound", serverErrors, 500, true},
      {"upper bound", serverErrors, 599, true},
      {"inside", serverErrors, 550, true},
      {"below", serverErrors, 499, false},
      {"above", serverErrors, 600, false},
      {"single code", mixed, 401, true},
      {"code also inside a range", mixed, 503, true},
      {"range of one status", mixed, 429, true},
      {"next to the range of one status", mixed, 430, false},
      {"a later range is still walked", set({}, {{400, 401}, {500, 599}}), 502, true},
      {"empty set", MeetStatusSet{}, 500, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set.contains(c.status), c.contained) << c.name;
  }
}

TEST(MeetStatusSetTest, ConservativePolicyClassifiesNothing) {
  const MeetStatusPolicy& policy = MeetStatusPolicy::conservative();
  const MeetStatusSet* sets[] = {&policy.ticket.notSignedIn, &policy.ticket.noMinutes, &policy.ticket.transient,
                                 &policy.job.ticketExpired,  &policy.job.noMinutes,     &policy.job.transient,
                                 &policy.upload.ticketExpired};
  for (const MeetStatusSet* s : sets) {
    for (qint64 status : {0, 200, 401, 402, 429, 500, 599}) EXPECT_FALSE(s->contains(status)) << status;
  }
}

TEST(MeetTransportSetsTest, OfflineUnreachableAndEverythingElse) {
  MeetTransportSets sets;
  sets.offlineCodes = {-1009};
  sets.unreachableCodes = {-1004};
  struct Case {
    const char* name;
    const MeetTransportSets& sets;
    qint64 code;
    std::optional<bool> pathUsable;
    bool offline;
  };
  const Case cases[] = {
      {"offline code, path usable", sets, -1009, true, true},
      {"offline code, path not usable", sets, -1009, false, true},
      {"unreachable, path usable", sets, -1004, true, false},
      {"unreachable, path not usable", sets, -1004, false, true},
      {"unreachable, path unknown", sets, -1004, std::nullopt, true},
      {"neither, path not usable", sets, -1001, false, false},
      {"conservative, offline code", MeetTransportSets::conservative(), -1009, false, false},
      {"conservative, unreachable code", MeetTransportSets::conservative(), -1004, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sets.countsAsOffline(c.code, c.pathUsable), c.offline) << c.name;
  }
}

TEST(MeetConfigSnapshotTest, DetectionFindsTheFirstAppWithExactlyThatIdentifier) {
  MeetConfigSnapshot::Detection detection;
  detection.apps = {{QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom")},
                    {QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom again")},
                    {QStringLiteral("com.microsoft.teams2"), QStringLiteral("Teams")}};
  ASSERT_TRUE(detection.app(QStringLiteral("us.zoom.xos")));
  EXPECT_EQ(detection.app(QStringLiteral("us.zoom.xos"))->name, QStringLiteral("Zoom"));
  EXPECT_EQ(detection.app(QStringLiteral("com.microsoft.teams2"))->name, QStringLiteral("Teams"));
  EXPECT_FALSE(detection.app(QStringLiteral("US.ZOOM.XOS")));
  EXPECT_FALSE(detection.app(QString()));
}

TEST(MeetConfigSnapshotTest, EqualityComparesSetsAsSetsAndListsInOrder) {
  MeetConfigSnapshot a = MeetConfigSnapshot::unavailable();
  a.upload.allowedExtensions = {QStringLiteral("m4a"), QStringLiteral("mp3")};
  a.detection.apps = {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}};
  a.templates.builtin = {{QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("Do x.")},
                         {QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("Do y.")}};
  a.chat.openers = {QStringLiteral("One?"), QStringLiteral("Two?")};

  MeetConfigSnapshot sameExtensions = a;
  sameExtensions.upload.allowedExtensions = {QStringLiteral("mp3"), QStringLiteral("m4a")};
  EXPECT_EQ(a, sameExtensions);

  MeetConfigSnapshot appsSwapped = a;
  std::swap(appsSwapped.detection.apps[0], appsSwapped.detection.apps[1]);
  EXPECT_NE(a, appsSwapped);

  MeetConfigSnapshot templatesSwapped = a;
  std::swap(templatesSwapped.templates.builtin[0], templatesSwapped.templates.builtin[1]);
  EXPECT_NE(a, templatesSwapped);

  MeetConfigSnapshot openersSwapped = a;
  std::swap(openersSwapped.chat.openers[0], openersSwapped.chat.openers[1]);
  EXPECT_NE(a, openersSwapped);

  // Every field takes part: one deep in the last section is enough to differ.
  MeetConfigSnapshot lastField = a;
  lastField.liveUpload.transcriptFirst = !a.liveUpload.transcriptFirst;
  EXPECT_NE(a, lastField);
  MeetConfigSnapshot statusRange = a;
  statusRange.statuses.upload.ticketExpired.ranges.append({403, 403});
  EXPECT_NE(a, statusRange);
}

TEST(MeetConfigSnapshotTest, UnavailableSwitchesEverythingOff) {
  const MeetConfigSnapshot& s = MeetConfigSnapshot::unavailable();
  EXPECT_FALSE(s.feature.enabled);
  EXPECT_FALSE(s.feature.transcriberEnabled);
  EXPECT_FALSE(s.feature.meetingMCPEnabled);
  EXPECT_FALSE(s.liveUpload.enabled);
  EXPECT_FALSE(s.mcp.defaultOn);
  EXPECT_FALSE(s.detection.enabledDefault);
  EXPECT_TRUE(s.detection.apps.isEmpty());
  EXPECT_TRUE(s.templates.builtin.isEmpty());
  EXPECT_EQ(s.statuses, MeetStatusPolicy::conservative());
  EXPECT_EQ(s.transport, MeetTransportSets::conservative());
  EXPECT_EQ(s.upload.allowedExtensions, QSet<QString>{QStringLiteral("m4a")});
  // A few of the table's limits, from different sections.
  EXPECT_EQ(s.recording.silenceThresholdDbfs, -46);
  EXPECT_EQ(s.retention.failureHours, 168);
  EXPECT_EQ(s.mcp.responseChars, 4000);
  EXPECT_EQ(s.liveUpload.ticketRenewMarginSeconds, 180);
  EXPECT_EQ(&s, &MeetConfigSnapshot::unavailable());
}

}  // namespace

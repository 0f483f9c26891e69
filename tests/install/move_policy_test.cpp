/*
 * Checks the rules around the screen that offers to move the program: when it shows, when it may
 * be skipped, how an existing copy is judged, and the handoff record a move leaves. Remote
 * settings are written into CoreSettings and read back through DMGScreenSettings by way of a
 * freshly installed RemoteConfig. The policy, version and freshness rules take their inputs as
 * arguments, the current time among them, so their limits can be tested to the millisecond.
 */
#include "install/move_policy.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using Location = InstallLocation;
using Mode = DMGScreenMode;

// A fixed instant in UTC keeps the snooze and freshness limits independent of the machine's clock
// and time zone.
const QDateTime policyNow(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

// The remote document a previous run cached, with these settings.
void useRemoteSettings(const QJsonObject& settings) {
  // The payload has to be stored before the new RemoteConfig is built, as the instance is meant to
  // start from the cached document. Each call passes a whole document, so a test names every
  // setting it relies on.
  CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson());
  SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
}

MoveHandoff sampleHandoff() {
  // The time lies 1 min 40.5 s after the start of 2001, which the JSON test expects as 100.5. The
  // half second shows that milliseconds survive the round trip.
  return {"2F0C4B43-0D8C-4E0B-9D2B-53A8D4C0B6E1", "1.9.3", QString("/media/me/Zoved"), "user_applications", "moved",
          QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40, 500), QTimeZone::utc())};
}

}  // namespace

TEST(MovePolicy, ModeTextsAndRemoteResolution) {
  struct Case {
    std::optional<QString> text;
    Mode mode;
  };
  const Case cases[] = {{"WARN", Mode::warn}, {"Block", Mode::block}, {"off", Mode::off},   {"OFF", Mode::off},
                        {"disabled", Mode::warn}, {"", Mode::warn},   {std::nullopt, Mode::warn}};
  // Case is ignored, and unknown, empty or absent text falls back to warn, so a mistyped setting
  // neither blocks the user nor hides the screen.
  for (const Case& c : cases) {
    EXPECT_EQ(DMGScreenModes::from(c.text), c.mode) << c.text.value_or("<none>").toStdString();
  }

  // Without settings: the built-in policy, texts and wait, no help page.
  useRemoteSettings({});
  EXPECT_EQ(DMGScreenSettings::policy(), DMGScreenPolicy::baked());
  EXPECT_EQ(DMGScreenSettings::text(DMGScreenSettings::titleKey, DMGScreenSettings::bakedTitle("~/Applications")),
            "Move Zoved to ~/Applications");
  EXPECT_EQ(DMGScreenSettings::helpURL(), std::nullopt);
  EXPECT_EQ(DMGScreenSettings::quitWaitSeconds(), 10);

  useRemoteSettings({{"install.dmg_screen_mode", " Block \n"},
                     {"install.dmg_skip_enabled_after", 3},
                     {"install.dmg_skip_snooze_hours", 2.6},
                     {"install.dmg_screen_title", "   "},
                     {"install.dmg_screen_body", "Body here"},
                     {"install.other_instance_quit_wait_seconds", 4},
                     {"install.move_help_url", "https://example.com/move"}});
  // " Block \n" is trimmed before it is matched, and 2.6 hours is rounded to 3, not cut to 2.
  EXPECT_EQ(DMGScreenSettings::policy(), (DMGScreenPolicy{Mode::block, 3, 3}));
  // A title of blanks counts as absent, so the built-in one is used with the folder filled in.
  EXPECT_EQ(DMGScreenSettings::text(DMGScreenSettings::titleKey, DMGScreenSettings::bakedTitle("/opt")),
            "Move Zoved to /opt");
  EXPECT_EQ(DMGScreenSettings::text(DMGScreenSettings::bodyKey, DMGScreenSettings::bakedBody("/opt")), "Body here");
  EXPECT_EQ(DMGScreenSettings::helpURL(), QUrl("https://example.com/move"));
  EXPECT_EQ(DMGScreenSettings::quitWaitSeconds(), 4);

  // Settings of the wrong kind count as absent; only https help pages.
  for (const char* help : {"http://example.com/move", "example.com/move", "HTTPS://", "not a url at all"}) {
    useRemoteSettings({{"install.dmg_screen_mode", 5},
                       {"install.dmg_skip_enabled_after", "three"},
                       {"install.move_help_url", help}});
    EXPECT_EQ(DMGScreenSettings::policy(), DMGScreenPolicy::baked()) << help;
    EXPECT_EQ(DMGScreenSettings::helpURL(), std::nullopt) << help;
  }
  // The scheme is compared without regard to case.
  useRemoteSettings({{"install.move_help_url", "HTTPS://example.com/x"}});
  EXPECT_EQ(DMGScreenSettings::helpURL(), QUrl("HTTPS://example.com/x"));
}

// The screen names a folder under the home by ~, and only one truly under it.
TEST(MovePolicy, FoldersAreShownWithTheHomeAsTilde) {
  const QString home = QDir::cleanPath(QDir::homePath());
  // The last row shares its leading text with the home but is a sibling folder, so a bare prefix
  // test would wrongly shorten it. A slash at the end is dropped from the shown name.
  const std::pair<QString, QString> cases[] = {
      {home + "/Applications", "~/Applications"},
      {home + "/Applications/", "~/Applications"},
      {"/opt", "/opt"},
      {home + "-other/Applications", home + "-other/Applications"},
  };
  for (const auto& [folder, shown] : cases) EXPECT_EQ(DMGScreenSettings::shownFolder(folder), shown) << folder.toStdString();
}

TEST(MovePolicy, ShowsAtLaunchOnlyFromPlacesThatBlockUpdatesUnlessOffOrSnoozed) {
  // The fields are the mode, the showings needed before a skip, and the snooze in hours. With 24
  // hours, the skip 3600 s ago used below still hides the screen.
  const DMGScreenPolicy warn{Mode::warn, 0, 24};
  const DMGScreenPolicy off{Mode::off, 0, 0};
  for (const Location location : {Location::applications, Location::userApplications, Location::other}) {
    for (const Mode mode : {Mode::warn, Mode::block, Mode::off}) {
      // The snooze is 0 and no skip is given, so the place alone must keep the screen away, even
      // in block mode.
      EXPECT_FALSE((DMGScreenPolicy{mode, 0, 0}).showsAtLaunch(location, std::nullopt, policyNow));
    }
  }
  for (const Location location : {Location::diskImage, Location::translocated, Location::otherReadOnly}) {
    EXPECT_TRUE(warn.showsAtLaunch(location, std::nullopt, policyNow));
    EXPECT_FALSE(off.showsAtLaunch(location, std::nullopt, policyNow));
    EXPECT_FALSE(warn.showsAtLaunch(location, policyNow.addSecs(-3600), policyNow));
  }

  struct Case {
    int hours;
    std::optional<QDateTime> lastSkip;
    bool snoozed;
  };
  // The snooze ends exactly at its length: 24 h is 86,400,000 ms, so a skip one millisecond
  // younger still counts and one of just that age does not. A skip dated in the future counts as
  // snoozed, and zero or negative hours turn the snooze off.
  const Case cases[] = {
      {24, policyNow.addSecs(-(24 * 3600 - 60)), true},
      {24, policyNow.addSecs(-24 * 3600), false},
      {24, policyNow.addMSecs(-(24 * 3600 * 1000LL - 1)), true},
      {24, policyNow.addDays(1), true},
      {24, std::nullopt, false},
      {0, policyNow.addSecs(-60), false},
      {-5, policyNow.addSecs(-60), false},
  };
  for (const Case& c : cases) {
    const DMGScreenPolicy policy{Mode::warn, 0, c.hours};
    EXPECT_EQ(policy.isSnoozed(c.lastSkip, policyNow), c.snoozed)
        << c.hours << " h, skip " << (c.lastSkip ? c.lastSkip->toString(Qt::ISODateWithMs).toStdString() : "none");
    // On a disk image in warn mode nothing but the snooze can hide the screen, so the two answers
    // must be opposites.
    EXPECT_EQ(policy.showsAtLaunch(Location::diskImage, c.lastSkip, policyNow), !c.snoozed);
  }
}

TEST(MovePolicy, SkipIsAllowedByPlaceModeAndEarlierShowings) {
  struct Case {
    DMGScreenPolicy policy;
    Location location;
    int shownBefore;
    bool allowed;
  };
  // Block refuses the skip only on a disk image, and there even after 100 showings; the other two
  // places allow it at once. In warn mode the skip opens when the earlier showings reach the
  // limit: with 3, a count of 2 is refused and 3 allowed. A negative limit acts like 0, and off
  // ignores its limit of 9.
  const Case cases[] = {
      {{Mode::block, 0, 0}, Location::diskImage, 100, false},
      {{Mode::block, 0, 0}, Location::translocated, 0, true},
      {{Mode::block, 0, 0}, Location::otherReadOnly, 0, true},
      {{Mode::off, 9, 0}, Location::diskImage, 0, true},
      {{Mode::warn, 3, 0}, Location::diskImage, 0, false},
      {{Mode::warn, 3, 0}, Location::diskImage, 2, false},
      {{Mode::warn, 3, 0}, Location::diskImage, 3, true},
      {{Mode::warn, 3, 0}, Location::diskImage, 4, true},
      {{Mode::warn, 3, 0}, Location::otherReadOnly, 0, true},
      {{Mode::warn, -2, 0}, Location::diskImage, 0, true},
      {{Mode::warn, 0, 0}, Location::diskImage, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.policy.allowsSkip(c.location, c.shownBefore), c.allowed)
        << DMGScreenModes::rawValue(c.policy.mode).toStdString() << " after " << c.policy.skipEnabledAfter << " at "
        << InstallLocations::rawValue(c.location).toStdString() << " shown " << c.shownBefore;
  }
}

TEST(MovePolicy, ExistingCopyComparesVersionsWithNumericRuns) {
  struct Case {
    std::optional<QString> existing;
    const char* ours;
    ExistingCopy expected;
  };
  // Runs of digits compare as numbers, so 1.10 is newer than 1.9 (10 against 9) and 010 equals 10,
  // while letters still order 1.2b after 1.2a. When one version continues the other, the longer is
  // newer. An empty version means a copy that is older than ours, whereas nullopt means no copy at
  // all.
  const Case cases[] = {
      {std::nullopt, "1", ExistingCopy::none},  {"12", "12", ExistingCopy::sameOrNewer},
      {"9", "10", ExistingCopy::older},         {"1.10", "1.9", ExistingCopy::sameOrNewer},
      {"1.9", "1.10", ExistingCopy::older},     {"", "1", ExistingCopy::older},
      {"0", "1", ExistingCopy::older},          {"2.0", "2.0.1", ExistingCopy::older},
      {"010", "10", ExistingCopy::sameOrNewer}, {"100", "99", ExistingCopy::sameOrNewer},
      {"1.2b", "1.2a", ExistingCopy::sameOrNewer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExistingCopies::decide(c.existing, c.ours), c.expected)
        << c.existing.value_or("<none>").toStdString() << " vs " << c.ours;
  }
  EXPECT_EQ(ExistingCopies::rawValue(ExistingCopy::sameOrNewer), "same_or_newer");
}

TEST(MovePolicy, HandoffJsonUsesSecondsSince2001AndOptionalMountPoint) {
  const MoveHandoff handoff = sampleHandoff();
  const QJsonObject written = QJsonDocument::fromJson(handoff.toJSON()).object();
  EXPECT_DOUBLE_EQ(written.value("at").toDouble(), 100.5);
  EXPECT_EQ(written.value("mountPoint").toString(), "/media/me/Zoved");
  EXPECT_EQ(written.value("fromVersion").toString(), "1.9.3");
  EXPECT_EQ(MoveHandoff::fromJSON(handoff.toJSON()), handoff);

  MoveHandoff withoutMount = handoff;
  withoutMount.mountPoint.reset();
  // An unknown mount point leaves the key out altogether; it is not written as null or as empty
  // text.
  EXPECT_FALSE(QJsonDocument::fromJson(withoutMount.toJSON()).object().contains("mountPoint"));
  EXPECT_EQ(MoveHandoff::fromJSON(withoutMount.toJSON()), withoutMount);

  // A record written elsewhere: key order and extra keys do not matter.
  const auto read = MoveHandoff::fromJSON(
      R"({"extra":1,"at":788961600,"result":"opened_existing","target":"applications",)"
      R"("fromVersion":"7","nonce":"n"})");
  ASSERT_TRUE(read);
  // 788961600 s is 9131.5 days of 86,400 s; the 25 years from 2001 to 2026 hold 9131 days, and the
  // half day gives noon.
  EXPECT_EQ(read->at, QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc()));
  EXPECT_EQ(read->mountPoint, std::nullopt);

  // One fault per record: a missing nonce, a number for the version, text for the time, a number
  // for the mount point, then an array, plain text and nothing. The mount point may be absent, but
  // one of the wrong kind rejects the whole record.
  for (const char* broken : {
           R"({"fromVersion":"7","target":"applications","result":"moved","at":1})",
           R"({"nonce":"n","fromVersion":7,"target":"applications","result":"moved","at":1})",
           R"({"nonce":"n","fromVersion":"7","target":"applications","result":"moved","at":"1"})",
           R"({"nonce":"n","fromVersion":"7","target":"applications","result":"moved","at":1,"mountPoint":3})",
           R"(["nonce"])",
           "not json",
           "",
       }) {
    EXPECT_EQ(MoveHandoff::fromJSON(broken), std::nullopt) << broken;
  }
}

TEST(MovePolicy, HandoffIsFreshForUnderTenMinutesAndNeverFromTheFuture) {
  MoveHandoff handoff = sampleHandoff();
  handoff.at = policyNow;
  struct Case {
    qint64 ageMs;
    bool fresh;
  };
  // Ten minutes is 600,000 ms, and that age itself is already too old. A negative age puts now
  // before the handoff, and a single millisecond of that is enough to refuse it.
  const Case cases[] = {{0, true}, {599'000, true}, {599'999, true}, {600'000, false}, {-1'000, false}, {-1, false}};
  // The handoff time stays put and now is shifted, so each row's age is exact.
  for (const Case& c : cases) EXPECT_EQ(handoff.isFresh(policyNow.addMSecs(c.ageMs)), c.fresh) << c.ageMs;
}

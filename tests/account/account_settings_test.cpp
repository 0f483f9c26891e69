/*
 * Checks how account settings are read from the defaults store, when their setters emit a change
 * signal, and what signing out removes. The tests write raw values under the store's keys to probe
 * the readers, and use signal spies on the shared settings object to count announcements. The
 * store is shared by the whole process, so a test sets or removes the keys it depends on.
 */
#include "account/account_settings.h"

#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

// The switches keep their read rules: consent and the subscription hold
// unless the stored value is the Boolean false; the admin switch and the
// gate only when it is true (the gate also for a true-ish number).
TEST(AccountSettings, SwitchesReadTheirStoredForms) {
  // Pairs each key with its reader and the value expected when nothing is stored; the loop derives
  // its other expectations from that value.
  const struct {
    const char* key;
    std::function<bool()> read;
    bool whenUnset;
  } switches[] = {
      {"zoved.shareUsageData", &AccountSettings::shareUsageData, true},
      {"email_subscribed", &AccountSettings::emailSubscribed, true},
      {"zoved.adminSessionContentLogging", &AccountSettings::adminSessionContentLogging, false},
      {"DataSharingEnabled", &AccountSettings::sessionContentLogging, false},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.key);
    defaults().remove(s.key);
    EXPECT_EQ(s.read(), s.whenUnset);
    // Stores the opposite of the default, the one Boolean that proves the stored value is read:
    // false for usage sharing, true for the admin switch.
    defaults().setBool(s.key, !s.whenUnset);
    EXPECT_EQ(s.read(), !s.whenUnset);
    // Text is not parsed as a Boolean: "no" leaves usage sharing on, because it is not the Boolean
    // false.
    defaults().setString(s.key, "no");
    EXPECT_EQ(s.read(), s.whenUnset);
  }
  defaults().setInteger("DataSharingEnabled", 1);
  EXPECT_TRUE(AccountSettings::sessionContentLogging());
  defaults().setInteger("zoved.adminSessionContentLogging", 1);
  EXPECT_FALSE(AccountSettings::adminSessionContentLogging());
}

TEST(AccountSettings, SettersAnnounceOnlyAChange) {
  AccountSettings& settings = AccountSettings::shared();
  QSignalSpy sharing(&settings, &AccountSettings::shareUsageDataChanged);
  settings.setShareUsageData(true);  // unset already reads true
  EXPECT_EQ(sharing.count(), 0);
  // The value is written even though no signal was sent, so an explicit choice is stored where
  // there was just a default.
  EXPECT_EQ(defaults().storedBool("zoved.shareUsageData"), true);
  settings.setShareUsageData(false);
  // Repeats the same value, so the count of one below belongs to the first call.
  settings.setShareUsageData(false);
  EXPECT_EQ(sharing.count(), 1);
  EXPECT_EQ(defaults().storedBool("zoved.shareUsageData"), false);
}

TEST(AccountSettings, SigningOutForgetsTheUserOnly) {
  AccountSettings& settings = AccountSettings::shared();
  settings.setUserEmail("user@example.com");
  settings.setUserId("u-1");
  // This and the admin switch are set against their defaults, so that clearing them is a real
  // change and has to be announced.
  settings.setEmailSubscribed(false);
  settings.setAdminSessionContentLogging(true);
  settings.setHasCompletedOnboarding(true);
  settings.setDictationCounters(10, 1.5, 40, 15.0);
  // The spies are attached after the setup, so they count just the signals of signing out and not
  // those of the setters above.
  QSignalSpy subscribed(&settings, &AccountSettings::emailSubscribedChanged);
  QSignalSpy adminSwitch(&settings, &AccountSettings::adminSessionContentLoggingChanged);

  settings.clearSignedInUser();

  EXPECT_FALSE(AccountSettings::userEmail().has_value());
  EXPECT_FALSE(AccountSettings::userId().has_value());
  EXPECT_TRUE(AccountSettings::emailSubscribed());
  EXPECT_FALSE(AccountSettings::adminSessionContentLogging());
  EXPECT_EQ(subscribed.count(), 1);
  EXPECT_EQ(adminSwitch.count(), 1);
  // Onboarding and the dictation counters belong to the installation, not to the signed-in user,
  // and must survive.
  EXPECT_TRUE(AccountSettings::hasCompletedOnboarding());
  EXPECT_EQ(AccountSettings::dictatedWords(), 10);
  EXPECT_EQ(AccountSettings::totalDictationDuration(), 15.0);
}

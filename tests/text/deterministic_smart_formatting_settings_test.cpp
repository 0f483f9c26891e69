/*
 * Checks which value a layered on/off switch ends up with: a stored Boolean from the user wins,
 * then the stored remote default, then a built-in true. The tests write the raw keys through the
 * shared UserDefaults and read the outcome through the static Settings calls, so a row must set or
 * remove its key before it asks. Signals are counted on the one shared Settings object. The local
 * clean-up switch is a separate key with two readers that treat non-Boolean values differently.
 */
#include "text/deterministic_smart_formatting_settings.h"

#include "platform/base/user_defaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using Settings = DeterministicSmartFormattingSettings;

TEST(DeterministicSmartFormattingSettings, TheUsersChoiceWinsOverTheRemoteDefault) {
  const struct {
    QVariant chosen;  // invalid: unset
    std::optional<bool> remote;
    bool expected;
  } cases[] = {
      {{}, std::nullopt, true},
      {{}, false, false},
      {{}, true, true},
      {true, false, true},
      {false, true, false},
      {QStringLiteral("false"), false, false},  // not a Boolean: the remote default answers
      {QStringLiteral("false"), std::nullopt, true},
  };
  UserDefaults& defaults = UserDefaults::standard();
  for (const auto& c : cases) {
    // Values stay in the shared store from row to row, so an unset row has to remove the key;
    // otherwise it would still see the choice of the row before.
    if (c.chosen.isValid()) {
      defaults.set(QStringLiteral("zoved.deterministicSmartFormatting.enabled"), c.chosen);
    } else {
      defaults.remove(QStringLiteral("zoved.deterministicSmartFormatting.enabled"));
    }
    Settings::applyRemoteDefault(c.remote);
    EXPECT_EQ(Settings::isEnabled(), c.expected) << c.chosen.toString().toStdString() << " / "
                                                 << (c.remote ? (*c.remote ? "true" : "false") : "none");
  }
}

TEST(DeterministicSmartFormattingSettings, AnAbsentRemoteDefaultRemovesTheStoredOne) {
  UserDefaults& defaults = UserDefaults::standard();
  Settings::applyRemoteDefault(false);
  EXPECT_EQ(defaults.storedBool(QStringLiteral("zoved.deterministicSmartFormatting.remoteDefault")), false);
  Settings::applyRemoteDefault(std::nullopt);
  // Absent is not the same as false here: a leftover false would keep the switch off, while a
  // missing key lets the built-in true answer.
  EXPECT_FALSE(defaults.contains(QStringLiteral("zoved.deterministicSmartFormatting.remoteDefault")));
  EXPECT_TRUE(Settings::isEnabled());
}

TEST(DeterministicSmartFormattingSettings, TheRemoteDefaultSignalsOnlyWhenItChangesTheEffectiveSwitch) {
  QSignalSpy spy(&Settings::shared(), &Settings::enabledChanged);
  Settings::setEnabled(true);
  Settings::applyRemoteDefault(false);  // the user's choice still wins
  EXPECT_TRUE(Settings::isEnabled());
  // The one signal comes from setEnabled. With true stored as the choice, a remote false leaves
  // the effective value at true.
  EXPECT_EQ(spy.count(), 1);

  // Removing the key directly goes round setEnabled, so the effective value drops to the stored
  // remote false and the count stays at 1.
  UserDefaults::standard().remove(QStringLiteral("zoved.deterministicSmartFormatting.enabled"));
  Settings::applyRemoteDefault(false);  // already the effective value
  EXPECT_EQ(spy.count(), 1);
  Settings::applyRemoteDefault(std::nullopt);  // the built-in on
  EXPECT_TRUE(Settings::isEnabled());
  EXPECT_EQ(spy.count(), 2);
}

// The clean-up engine turns off for any stored value that reads false; the
// app-state snapshot counts only a stored Boolean false as off.
TEST(DeterministicSmartFormattingSettings, TheLocalCleanupSwitchKeepsBothReadRules) {
  // The string "no" shows the split: the engine reads it as off, yet the stored switch is reported
  // as nullopt because it is no Boolean.
  const struct {
    QVariant stored;  // invalid: unset
    bool engineOn;
    std::optional<bool> storedSwitch;
  } cases[] = {
      {{}, true, std::nullopt},
      {false, false, false},
      {true, true, true},
      {QStringLiteral("no"), false, std::nullopt},
      {QVariant(qint64(0)), false, std::nullopt},
      {QStringLiteral("YES"), true, std::nullopt},
  };
  UserDefaults& defaults = UserDefaults::standard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    if (c.stored.isValid()) {
      defaults.set(QStringLiteral("LocalCleanup.enabled"), c.stored);
    } else {
      defaults.remove(QStringLiteral("LocalCleanup.enabled"));
    }
    EXPECT_EQ(Settings::localCleanupEnabled(), c.engineOn);
    EXPECT_EQ(Settings::storedLocalCleanupSwitch(), c.storedSwitch);
  }
}

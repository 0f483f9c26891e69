#include "text/deterministic_smart_formatting_settings.h"

#include "platform/user_defaults.h"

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
  EXPECT_FALSE(defaults.contains(QStringLiteral("zoved.deterministicSmartFormatting.remoteDefault")));
  EXPECT_TRUE(Settings::isEnabled());
}

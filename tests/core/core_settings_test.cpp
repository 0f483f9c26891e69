/*
 * Checks that CoreSettings and UserDefaults stay two views of one store. Both tests use the
 * process-wide instances: a value goes in through one side and is read back through the other,
 * while a QSignalSpy counts the change signals. The first test covers values of the right type,
 * the second covers entries whose stored type differs from what the setting holds.
 */
#include "core/core_settings.h"

#include "platform/base/user_defaults.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace {

TEST(CoreSettings, SettersKeepTheStoredKeyAndTypeAndSignalOnlyAChange) {
  CoreSettings& settings = CoreSettings::shared();
  const struct {
    const char* key;
    std::function<void(const QVariant&)> set;
    // A pointer to the signal, so one loop can spy on a different signal in each row.
    void (CoreSettings::*changed)();
    QVariant first, second;
  } cases[] = {
      {"zoved.remoteConfig.payload.v1", [&](const QVariant& v) { settings.setRemoteConfigPayload(v.toByteArray()); },
       &CoreSettings::remoteConfigPayloadChanged, QByteArray("{}"), QByteArray(R"({"flags":{}})")},
      {"zoved.errorMessages.payload.v1", [&](const QVariant& v) { settings.setErrorMessagesPayload(v.toByteArray()); },
       &CoreSettings::errorMessagesPayloadChanged, QByteArray("{}"), QByteArray(R"({"messages":{}})")},
      {"zoved.englishVariant", [&](const QVariant& v) { settings.setEnglishVariant(v.toString()); },
       &CoreSettings::englishVariantChanged, QStringLiteral("british"), QStringLiteral("american")},
      {"zoved.selectedLanguage", [&](const QVariant& v) { settings.setSelectedLanguage(v.toString()); },
       &CoreSettings::selectedLanguageChanged, QStringLiteral("de"), QStringLiteral("en")},
  };
  const UserDefaults& defaults = UserDefaults::standard();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QSignalSpy spy(&settings, c.changed);
    // This must count as a change, so the store may not already hold the first value when the test
    // starts.
    c.set(c.first);
    EXPECT_EQ(defaults.object(c.key).typeId(), c.first.typeId());
    EXPECT_EQ(defaults.object(c.key), c.first);
    c.set(c.first);  // the same value again: no write, no signal
    EXPECT_EQ(spy.count(), 1);
    c.set(c.second);
    EXPECT_EQ(defaults.object(c.key), c.second);
    // The spy is never reset: one signal for the first value, none for its repeat, one for the
    // second.
    EXPECT_EQ(spy.count(), 2);
  }
}

TEST(CoreSettings, AValueOfAnotherTypeKeepsTheReadRuleAndTheSameTextReplacesIt) {
  UserDefaults& defaults = UserDefaults::standard();
  CoreSettings& settings = CoreSettings::shared();
  QSignalSpy spy(&settings, &CoreSettings::selectedLanguageChanged);

  // Written past the setter, which stores text, to get an integer under the key.
  defaults.setInteger("zoved.selectedLanguage", 5);
  EXPECT_EQ(settings.selectedLanguage(), QStringLiteral("5"));  // a number reads as its text
  // The getter already returns "5", yet a write and a signal are expected. A setter that compared
  // only the getter's text would leave the integer in place.
  settings.setSelectedLanguage(QStringLiteral("5"));
  EXPECT_EQ(defaults.object("zoved.selectedLanguage").typeId(), QMetaType::QString);
  EXPECT_EQ(spy.count(), 1);

  defaults.setBool("zoved.englishVariant", true);
  EXPECT_EQ(settings.englishVariant(), std::nullopt);  // not text: unset, so automatic
  EXPECT_EQ(settings.englishVariantOrAuto(), QStringLiteral("auto"));

  defaults.setString("zoved.remoteConfig.payload.v1", "{}");
  EXPECT_EQ(settings.remoteConfigPayload(), std::nullopt);  // text is not bytes
  // Presence is separate from readability, so clearing has to remove even an entry that reads as
  // unset.
  EXPECT_TRUE(settings.hasRemoteConfigEntry());
  settings.clearRemoteConfigPayload();
  EXPECT_FALSE(settings.hasRemoteConfigEntry());
}

}  // namespace

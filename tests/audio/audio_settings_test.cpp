/*
 * Checks that the settings object reads loosely typed stored values and writes them back in one
 * strict form, signalling only real changes. Both setters share the UserDefaults store with the
 * direct writes made here.
 */
#include "audio/audio_settings.h"

#include "audio/audio_interruption_manager.h"
#include "platform/base/user_defaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(AudioSettings, TheMuteSwitchReadsAnyTruthyValueAndStoresABoolean) {
  UserDefaults& defaults = UserDefaults::standard();
  AudioSettings& settings = AudioSettings::shared();
  QSignalSpy spy(&settings, &AudioSettings::soundsMutedChanged);
  const struct {
    QVariant stored;
    bool muted;
  } cases[] = {
      {QStringLiteral("yes"), true}, {QStringLiteral("no"), false}, {QVariant(qint64(2)), true},
      {QVariant(0.0), false},        {QVariantMap{}, false},
  };
  // Numbers count as true when they are not zero, and a map counts as false.
  for (const auto& c : cases) {
    defaults.set("zoved.soundsMuted", c.stored);
    EXPECT_EQ(settings.soundsMuted(), c.muted) << c.stored.toString().toStdString();
  }

  // A truthy text is replaced by the Boolean: the stored form changes.
  defaults.setString("zoved.soundsMuted", "yes");
  settings.setSoundsMuted(true);
  EXPECT_EQ(defaults.storedBool("zoved.soundsMuted"), true);
  settings.setSoundsMuted(true);
  settings.setSoundsMuted(false);  // stored, not removed
  EXPECT_EQ(defaults.storedBool("zoved.soundsMuted"), false);
  // Two signals from three calls: replacing "yes" with true, then true with false. The repeated
  // true adds none.
  EXPECT_EQ(spy.count(), 2);

  QSignalSpy modeSpy(&settings, &AudioSettings::interruptionModeChanged);
  settings.setInterruptionMode(AudioInterruptionMode::none);
  EXPECT_EQ(defaults.object("zoved.audioInterruptionMode"), QVariant(QStringLiteral("none")));
  settings.setInterruptionMode(AudioInterruptionMode::none);
  // Writing the same mode again emits nothing.
  EXPECT_EQ(modeSpy.count(), 1);
}

}  // namespace

#include "recognition/recognition_settings.h"

#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The settings notification goes out on every set, as it always has; the
// property signal only when the stored value changes.
TEST(RecognitionSettings, TheCloudSwitchesAnnounceEverySetAndSignalOnlyAChange) {
  int announced = 0;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  ObserverToken observer(center, center.addObserver(NotificationName::appSettingsDidChange,
                                                    NotificationCenter::Delivery::PostingThread,
                                                    [&](const Notification&) { ++announced; }));
  RecognitionSettings& settings = RecognitionSettings::shared();
  QSignalSpy enabledSpy(&settings, &RecognitionSettings::cloudWhisperEnabledChanged);
  QSignalSpy chosenSpy(&settings, &RecognitionSettings::hasChosenEngineChanged);
  const UserDefaults& defaults = UserDefaults::standard();

  RecognitionSettings::setCloudWhisperEnabled(true);
  RecognitionSettings::setCloudWhisperEnabled(true);
  EXPECT_EQ(defaults.storedBool("zoved.cloudWhisper.enabled"), true);
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
  RecognitionSettings::setHasChosenEngine(false);  // absent read false; false is stored all the same
  EXPECT_EQ(defaults.storedBool("zoved.cloudWhisper.engineChoiceMade"), false);

  EXPECT_EQ(announced, 3);
  EXPECT_EQ(enabledSpy.count(), 1);
  EXPECT_EQ(chosenSpy.count(), 1);
}

}  // namespace

#include "dictation/dictation_settings.h"

#include "platform/base/user_defaults.h"

#include <gtest/gtest.h>

// The stored form stays what the app-state report and older builds read;
// a setter writes and signals only a change.
TEST(DictationSettings, SettersWriteTheStoredFormAndSignalOnlyChanges) {
  DictationSettings& settings = DictationSettings::shared();
  UserDefaults& defaults = UserDefaults::standard();
  int changes = 0;
  QObject::connect(&settings, &DictationSettings::queuedCountChanged, [&] { ++changes; });
  QObject::connect(&settings, &DictationSettings::queueEnabledMirrorChanged, [&] { ++changes; });
  QObject::connect(&settings, &DictationSettings::lostOnQuitChanged, [&] { ++changes; });

  EXPECT_EQ(settings.queuedCount(), 0);
  settings.setQueuedCount(3);
  settings.setQueuedCount(3);
  EXPECT_EQ(defaults.object("zoved.dictationQueue.queuedCount"), QVariant(qint64(3)));
  EXPECT_EQ(changes, 1);

  EXPECT_FALSE(settings.queueEnabledMirror());
  EXPECT_EQ(settings.storedQueueEnabledMirror(), std::nullopt);
  settings.setQueueEnabledMirror(false);  // nothing stored yet: a change
  settings.setQueueEnabledMirror(false);
  EXPECT_EQ(defaults.storedBool("zoved.dictationQueue.enabledMirror"), false);
  EXPECT_EQ(changes, 2);

  // Only a stored text counts as a record of lost dictations.
  defaults.setInteger("zoved.dictationQueue.lostOnQuit", 2);
  EXPECT_EQ(settings.lostOnQuit(), std::nullopt);
  settings.setLostOnQuit("stt");
  EXPECT_EQ(defaults.string("zoved.dictationQueue.lostOnQuit"), "stt");
  settings.clearLostOnQuit();
  settings.clearLostOnQuit();
  EXPECT_FALSE(defaults.contains("zoved.dictationQueue.lostOnQuit"));
  EXPECT_EQ(changes, 4);
}

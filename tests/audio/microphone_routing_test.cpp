/*
 * Checks which input device the routing manager picks and what its menu shows, using sources
 * loaded into a real PulseAudio server through pactl. A test plugs or unplugs a source, asks the
 * manager to refresh its list, and then reads the rows, the resolved device and the saved
 * selection. The choice itself lives in AudioSettings as JSON, together with a device waiting to
 * be restored. Events go to a local test service, where the tests read them back.
 */
#include "audio/microphone_routing_manager.h"

#include "audio/audio_settings.h"
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace {

// Returns the trimmed standard output. For load-module that is the index of the new module, which
// unload-module needs later; a failed command normally prints nothing there, so the result is
// empty.
QString pactl(const QStringList& arguments) {
  QProcess p;
  p.start("pactl", arguments);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Input devices made for one test on the private PulseAudio server: each is a
// remapped monitor of a null sink, with the description and form factor the
// test gives it. The server's own test source is set aside meanwhile so the
// device list holds only these.
class MicrophoneRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
    // Set before any routing call, so the events of the test reach this service.
    TestEnvironment::useTestService(service);
    // Info events go out, so the routing events can be seen.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
    const QString source = qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE");
    for (const QString& line : pactl({"list", "short", "modules"}).split('\n')) {
      // Matches the arguments too, so only the module that made the configured source is unloaded.
      // The short list is tab-separated with the index first.
      if (line.contains("module-null-source") && line.contains("source_name=" + source)) {
        pactl({"unload-module", line.section('\t', 0, 0)});
        // Set only if a module was really unloaded; TearDown loads the source again just in that
        // case.
        setAside = source;
      }
    }
  }

  // Also runs after a skip, when both the map and the name are empty and nothing happens.
  void TearDown() override {
    while (!plugged.empty()) unplug(plugged.begin()->first);
    if (!setAside.isEmpty()) {
      pactl({"load-module", "module-null-source", "source_name=" + setAside});
      // The source has to exist again before it can be made the default.
      pactl({"set-default-source", setAside});
    }
  }

  // Returns the new source's name.
  QString plug(const QString& name, const QString& description, bool internal) {
    // The sink comes first, because the remapped source below names its monitor as master.
    const QString sinkModule = pactl({"load-module", "module-null-sink", "sink_name=" + name + "_sink"});
    QString properties = "device.description=\"" + description + "\"";
    // This property marks the device as built in; without it the tests expect an external one.
    if (internal) properties += " device.form_factor=internal";
    const QString remapModule = pactl({"load-module", "module-remap-source", "master=" + name + "_sink.monitor",
                                       "source_name=" + name, "source_properties='" + properties + "'"});
    plugged[name] = {sinkModule, remapModule};
    return name;
  }

  // Removes the remapped source before the sink it depends on. An unknown name is ignored.
  void unplug(const QString& name) {
    auto it = plugged.find(name);
    if (it == plugged.end()) return;
    pactl({"unload-module", it->second.second});
    pactl({"unload-module", it->second.first});
    // Erasing comes last: TearDown passes a reference to the map's own key, so name must not be
    // used after this.
    plugged.erase(it);
  }

  // Lists the event types in the order the service received them, from the start of the test, so
  // counts add up across steps.
  std::vector<QString> eventNames() {
    std::vector<QString> names;
    for (const auto& r : service.requests("/zoved/track-event")) {
      names.push_back(QJsonDocument::fromJson(r.body).object().value("event_type").toString());
    }
    return names;
  }

  TestService service;
  std::map<QString, std::pair<QString, QString>> plugged;  // source -> (sink module, remap module)
  QString setAside;
};

using Rows = std::vector<std::pair<QString, QString>>;

}  // namespace

TEST_F(MicrophoneRoutingTest, RowsListTheDefaultTheBuiltInAndExternalDevices) {
  const QString internal = plug("zoved_internal_mic", "Internal Microphone", true);
  const QString usb = plug("zoved_usb_mic", "USB Mic", false);
  // Makes the external device the default, so the automatic row has to name it and not the
  // built-in one.
  pactl({"set-default-source", usb});

  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  routing.refreshDeviceListQuietly();
  // The order is fixed: automatic, built-in, then external. The built-in row has the fixed key
  // "builtin", while the external row is keyed by its source name.
  EXPECT_EQ(routing.menuOptionRows(),
            (Rows{{"auto", "Auto (USB Mic)"}, {"builtin", "Internal Microphone"}, {usb, "USB Mic"}}));
  EXPECT_EQ(routing.resolvedInputDeviceID(), usb);
  EXPECT_EQ(routing.builtInDevice()->uid, internal);
  EXPECT_TRUE(MicrophoneRoutingManager::selectionMatches("auto", routing.savedSelection()));

  // A default that is not listed (a monitor) leaves automatic on the built-in microphone.
  pactl({"set-default-source", "zoved_usb_mic_sink.monitor"});
  // There is no refresh after the default changed, so resolving has to ask for the current default
  // itself.
  EXPECT_EQ(routing.resolvedInputDeviceID(), internal);
  EXPECT_EQ(routing.menuOptionRows().front().second, "Auto (Internal Microphone)");
}

TEST_F(MicrophoneRoutingTest, AnUnpluggedChoiceFallsBackAndIsRestoredOnReconnect) {
  plug("zoved_internal_mic", "Internal Microphone", true);
  const QString usb = plug("zoved_usb_mic", "USB Mic", false);
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  routing.refreshDeviceListQuietly();
  // Counting starts before the selection is made, so its notification cannot be missed.
  PostCounter changes(NotificationName::microphoneRoutingStateDidChange);
  routing.setSelectionFromMenu(usb, "menu_bar");
  EXPECT_EQ(routing.resolvedInputDeviceID(), usb);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changes.count == 1; }));

  unplug(usb);
  // The refresh is what notices that the chosen device is gone. The selection falls back to
  // automatic, and the lost id is kept aside for a later return.
  routing.refreshDeviceListQuietly();
  EXPECT_EQ(routing.savedSelection(), MicrophoneSelection::autoSelection());
  EXPECT_EQ(AudioSettings::shared().pendingRestoreMicrophoneUID(), usb);
  EXPECT_EQ(QJsonDocument::fromJson(*AudioSettings::shared().microphoneSelection()).object(),
            QJsonObject({{"mode", "auto"}}));

  // The source gets the same name again, and that name is its id, so it matches the pending one.
  plug("zoved_usb_mic", "USB Mic", false);
  routing.refreshDeviceListQuietly();
  EXPECT_EQ(routing.savedSelection(), MicrophoneSelection::specific(usb));
  EXPECT_FALSE(AudioSettings::shared().pendingRestoreMicrophoneUID().has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto names = eventNames();
    return std::count(names.begin(), names.end(), "mic_routing_specific_restored_after_reconnect") == 1;
  }));

  // Picking a row in between forgets the pending device.
  unplug(usb);
  routing.refreshDeviceListQuietly();
  // Automatic is already in force here, but picking it by hand still clears the pending device.
  // The reconnect below therefore leaves the selection alone.
  routing.setSelectionFromMenu("auto", "menu_bar");
  plug("zoved_usb_mic", "USB Mic", false);
  routing.refreshDeviceListQuietly();
  EXPECT_EQ(routing.savedSelection(), MicrophoneSelection::autoSelection());
}

TEST_F(MicrophoneRoutingTest, StoredChoicesAreReadStrictly) {
  struct Case {
    QByteArray stored;
    MicrophoneSelection expected;
  };
  // A specific choice needs a non-empty uid, otherwise it reads as automatic, as does text that is
  // not JSON. A uid next to "builtin" is ignored.
  const Case cases[] = {
      {R"({"mode":"specific","uid":""})", MicrophoneSelection::autoSelection()},
      {R"({"mode":"specific"})", MicrophoneSelection::autoSelection()},
      {R"({"mode":"builtin","uid":"x"})", MicrophoneSelection::builtInSelection()},
      {R"({"mode":"specific","uid":"dev"})", MicrophoneSelection::specific("dev")},
      {"not json", MicrophoneSelection::autoSelection()},
  };
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  for (const Case& c : cases) {
    // Written past the manager, so the next read shows how it interprets the stored bytes.
    AudioSettings::shared().setMicrophoneSelection(c.stored);
    EXPECT_EQ(routing.savedSelection(), c.expected) << c.stored.toStdString();
  }
}

TEST_F(MicrophoneRoutingTest, ChannelCountAndLivenessComeFromTheSourceItself) {
  // The process id keeps the names apart from those of another test process on the same server.
  const QString stem = QStringLiteral("zoved_routing_facts_%1_").arg(QCoreApplication::applicationPid());
  std::vector<QString> modules;
  // Remembers the module index for the cleanup at the end and treats empty output as a failed
  // load.
  auto load = [&](const QStringList& arguments) {
    modules.push_back(pactl(QStringList{"load-module"} + arguments));
    return !modules.back().isEmpty();
  };
  ASSERT_TRUE(load({"module-null-source", "source_name=" + stem + "mono", "channels=1"}));
  ASSERT_TRUE(load({"module-null-source", "source_name=" + stem + "stereo", "channels=2"}));
  ASSERT_TRUE(load({"module-null-source", "source_name=" + stem + "six", "channels=6",
                    "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right"}));
  ASSERT_TRUE(load({"module-null-source", "source_name=" + stem + "gone", "channels=2"}));
  // This source has to be the last one loaded, since back() must be its module. Removing the entry
  // keeps the cleanup from unloading it a second time.
  pactl({"unload-module", modules.back()});
  modules.pop_back();

  struct Case {
    QString source;
    int channels;
    bool alive;
  };
  // A source that was unloaded and an empty name both count as zero channels and not alive, with
  // no error.
  const Case cases[] = {
      {stem + "mono", 1, true},
      {stem + "stereo", 2, true},
      {stem + "six", 6, true},
      // A sink's monitor records too.
      {qEnvironmentVariable("ZOVED_TEST_PULSE_SINK") + ".monitor", 2, true},
      {stem + "gone", 0, false},
      {QString(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.toStdString());
    EXPECT_EQ(MicrophoneRoutingManager::inputChannelCount(c.source), c.channels);
    EXPECT_EQ(MicrophoneRoutingManager::isDeviceAlive(c.source), c.alive);
  }
  // The checks in the loop do not end the test when they fail, so the modules are unloaded even
  // then.
  for (const QString& module : modules) pactl({"unload-module", module});
}

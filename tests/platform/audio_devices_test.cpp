/*
 * Checks the list of capture devices, the default source and the change notices against a running
 * PulseAudio server, whose test sink and source are named by environment variables. The tests plug
 * in virtual sources by loading server modules, then ask AudioDevices again or wait for its
 * callback. The shared AudioDevices instance and the server's defaults outlive a single test, so
 * the tests put changed defaults back and let pending events pass before they count.
 */
#include "platform/pulse/audio_devices.h"

#include "platform/base/main_queue.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// PulseAudio gives each sink a monitor source, named after the sink with ".monitor" added.
QString sinkMonitor() { return qEnvironmentVariable("ZOVED_TEST_PULSE_SINK") + QStringLiteral(".monitor"); }
QString testSource() { return qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE"); }

// A source remapped from the test sink's monitor: a capture device as far as
// PulseAudio's clients can tell.
std::optional<unsigned> plugSource(PulseModules& modules, const QString& name, const QString& properties) {
  // The properties hold spaces and single quotes, so the whole list is put in double quotes, as in
  // source_properties="device.description='USB Mic' device.bus=usb". The result is the module's
  // number, which unload() takes to unplug the source.
  return modules.load(QStringLiteral("module-remap-source"),
                      {QStringLiteral("master=") + sinkMonitor(), QStringLiteral("source_name=") + name,
                       QStringLiteral("source_properties=\"%1\"").arg(properties)});
}

// The result points into the vector passed in. With a temporary list it may only be compared
// within the same statement, as the callers below do.
const AudioInputDevice* findDevice(const std::vector<AudioInputDevice>& devices, const QString& uid) {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
  return it == devices.end() ? nullptr : &*it;
}

// Shared with the callback, which may still run after the test body ends.
struct Changes {
  int calls = 0;
  // Once a call has come on another thread this stays false, so one check at the end covers the
  // calls before it.
  bool allOnMain = true;
};

// Makes new counters each time, so a late call to the handler of an earlier test cannot raise the
// count of the current one.
std::shared_ptr<Changes> countChanges() {
  auto changes = std::make_shared<Changes>();
  AudioDevices::shared().setOnDevicesChanged([changes] {
    ++changes->calls;
    changes->allOnMain = changes->allOnMain && MainQueue::isMainThread();
  });
  return changes;
}

class AudioDevicesTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, which is why it asks
    // for the server again.
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }
  void TearDown() override {
    // A test may have made a plugged source the default. This runs before the modules member is
    // destroyed.
    if (PulseModules::serverAvailable()) PulseModules::pactl({"set-default-source", testSource()});
  }
  PulseModules modules;
};

TEST_F(AudioDevicesTest, ListsSourcesWithDescriptionAndBuiltInButNoMonitors) {
  struct Case {
    QString properties;
    QString name;
    bool builtIn;
  };
  // An internal form factor or the PCI bus makes a device built in. USB and a headset do not.
  const std::vector<Case> cases = {
      {"device.description='USB Mic' device.bus=usb", "USB Mic", false},
      {"device.description='Internal Microphone' device.form_factor=internal", "Internal Microphone", true},
      {"device.description='Analog Input' device.bus=pci", "Analog Input", true},
      {"device.description='Headset' device.form_factor=headset", "Headset", false},
  };
  std::vector<QString> uids;
  for (const auto& c : cases) {
    uids.push_back(PulseModules::uniqueName(QStringLiteral("zoved_mic")));
    ASSERT_TRUE(plugSource(modules, uids.back(), c.properties)) << c.properties.toStdString();
  }

  // One list is taken after all four sources are plugged in, so it also shows that they do not
  // hide each other.
  const auto devices = AudioDevices::shared().inputDevices();
  for (size_t i = 0; i < cases.size(); ++i) {
    const AudioInputDevice* device = findDevice(devices, uids[i]);
    ASSERT_NE(device, nullptr) << uids[i].toStdString();
    EXPECT_EQ(device->name, cases[i].name);
    EXPECT_EQ(device->builtIn, cases[i].builtIn) << cases[i].properties.toStdString();
  }
  EXPECT_NE(findDevice(devices, testSource()), nullptr);
  // The plugged sources take their sound from this monitor and must be listed, while the monitor
  // itself must not.
  EXPECT_EQ(findDevice(devices, sinkMonitor()), nullptr);
  for (const auto& d : devices) EXPECT_FALSE(d.uid.endsWith(QStringLiteral(".monitor"))) << d.uid.toStdString();
  // Each source once.
  for (const auto& d : devices) {
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [&](const auto& o) { return o.uid == d.uid; }), 1);
  }
}

TEST_F(AudioDevicesTest, ReportsTheServersDefaultSource) {
  EXPECT_EQ(AudioDevices::shared().defaultInputUid(), testSource());

  const QString usb = PulseModules::uniqueName(QStringLiteral("zoved_usb_mic"));
  ASSERT_TRUE(plugSource(modules, usb, "device.description='USB Mic'"));
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", usb}));
  EXPECT_EQ(AudioDevices::shared().defaultInputUid(), usb);
}

TEST_F(AudioDevicesTest, ChangesArriveOnTheMainThreadForPlugUnplugAndDefault) {
  auto changes = countChanges();
  int& calls = changes->calls;
  // Events of the connection's own start-up settle first.
  TestEnvironment::processEvents();

  const QString usb = PulseModules::uniqueName(QStringLiteral("zoved_usb_mic"));
  // The count is set to zero after pending events have passed and just before each step, so a
  // positive count belongs to that step. The waits ask for more than zero and not for exactly one,
  // as a single step may be reported several times.
  calls = 0;
  auto module = plugSource(modules, usb, "device.description='USB Mic'");
  ASSERT_TRUE(module);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return calls > 0; })) << "plug";
  EXPECT_NE(findDevice(AudioDevices::shared().inputDevices(), usb), nullptr);

  TestEnvironment::processEvents();
  calls = 0;
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", usb}));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return calls > 0; })) << "default";

  TestEnvironment::processEvents();
  calls = 0;
  // The source is still the default when it is unplugged, so the server has to choose another
  // default as well.
  ASSERT_TRUE(modules.unload(*module));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return calls > 0; })) << "unplug";
  EXPECT_EQ(findDevice(AudioDevices::shared().inputDevices(), usb), nullptr);

  EXPECT_TRUE(changes->allOnMain);
}

TEST_F(AudioDevicesTest, ADefaultSinkChangeIsNoDeviceChange) {
  PulseModules sinks;
  const QString sink = PulseModules::uniqueName(QStringLiteral("zoved_other_sink"));
  ASSERT_TRUE(sinks.load(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=") + sink}));
  auto changes = countChanges();
  int& calls = changes->calls;
  // A new null sink brings a monitor source of its own. The events of loading it have to pass
  // before the count starts, or they would look like a result of the sink change.
  TestEnvironment::processEvents();
  calls = 0;
  ASSERT_TRUE(PulseModules::pactl({"set-default-sink", sink}));
  // A source event would follow within this bound.
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return calls > 0; }, std::chrono::milliseconds(300)));
  // TearDown puts back only the default source, so the sink is put back here.
  PulseModules::pactl({"set-default-sink", qEnvironmentVariable("ZOVED_TEST_PULSE_SINK")});
}

}  // namespace

TEST_F(AudioDevicesTest, ServerDefaultsNameTheDefaultSourceAndSinkAsTheyAreNow) {
  const auto before = AudioDevices::queryServerDefaults();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->source, testSource());
  EXPECT_EQ(before->sink, qEnvironmentVariable("ZOVED_TEST_PULSE_SINK"));

  const QString name = PulseModules::uniqueName("zoved_defaults_source");
  ASSERT_TRUE(plugSource(modules, name, "device.description=Defaults"));
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", name}));
  // A second query has to show the new default, so the answer may not be remembered from the first
  // one.
  EXPECT_EQ(AudioDevices::queryServerDefaults()->source, name);
}

#include "audio/system_audio_recording_permission.h"

#include "platform/base/main_queue.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Status = SystemAudioRecordingPermission::Status;

class SystemAudioRecordingPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    server_ = qgetenv("PULSE_SERVER");
  }
  void TearDown() override {
    if (!server_.isEmpty()) qputenv("PULSE_SERVER", server_);
  }

  // The answer of requestIfNeeded, checked to come later on the main thread.
  static std::optional<bool> request(SystemAudioRecordingPermission& permission) {
    std::optional<bool> granted;
    bool onMainThread = false;
    permission.requestIfNeeded([&](bool answer) {
      granted = answer;
      onMainThread = MainQueue::isMainThread();
    });
    EXPECT_FALSE(granted.has_value()) << "answered synchronously";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(onMainThread);
    return granted;
  }

  QByteArray server_;
};

TEST_F(SystemAudioRecordingPermissionTest, GrantedWhileTheSoundServerAnswers) {
  auto& permission = SystemAudioRecordingPermission::shared();
  EXPECT_EQ(permission.status(), Status::authorized);
  EXPECT_TRUE(permission.isAuthorized());
  EXPECT_EQ(request(permission), true);
}

TEST_F(SystemAudioRecordingPermissionTest, UndecidedAndRefusedWithoutASoundServer) {
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  SystemAudioRecordingPermission permission;
  EXPECT_EQ(permission.status(), Status::undetermined);
  EXPECT_FALSE(permission.isAuthorized());
  LogCapture logs;
  EXPECT_EQ(request(permission), false);
  EXPECT_TRUE(logs.contains(QStringLiteral("System audio permission request result: denied")));

  // Asked anew on each read: the server coming back grants it.
  qputenv("PULSE_SERVER", server_);
  EXPECT_TRUE(permission.isAuthorized());
}

TEST_F(SystemAudioRecordingPermissionTest, RequestWithoutCompletionIsHarmless) {
  SystemAudioRecordingPermission permission;
  permission.requestIfNeeded();
  TestEnvironment::processEvents();
  EXPECT_TRUE(permission.isAuthorized());
}

}  // namespace

#include "account/account_telemetry.h"

#include "platform/base/leak_check.h"

#include <QApplication>

#include <unistd.h>

#include <gtest/gtest.h>

namespace TestEnvironment {
void installPerTestEnvironment();
}

int main(int argc, char** argv) {
  // Widgets render offscreen; X11 tests reach the display directly. A
  // folder whose tests need the display's clipboard and windows asks for
  // its platform (ZOVED_TEST_QPA_PLATFORM), granted while a display exists.
  const QByteArray platform = qgetenv("ZOVED_TEST_QPA_PLATFORM");
  const bool onDisplay = !platform.isEmpty() && !qgetenv("DISPLAY").isEmpty();
  qputenv("QT_QPA_PLATFORM", onDisplay ? platform : QByteArray("offscreen"));
  // The support chat's web engine: its sandbox refuses to run as root, and
  // the test display has no GPU.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  keepGLDriverLoadedForLeakCheck();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  TestEnvironment::installPerTestEnvironment();
  installAccountTelemetry();
  return RUN_ALL_TESTS();
}

#include "account/account_telemetry.h"

#include <QApplication>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace TestEnvironment {
void installPerTestEnvironment();
}

namespace {

// The display's software GL driver, which the system's GL library loads and
// unloads again at exit: kept loaded under the leak checker, so that what it
// keeps until exit is named by its library (tests/support/lsan.supp) rather
// than by an unloaded module no suppression can match.
void keepTheGLDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
    if (::dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) return;
  }
#endif
}

}  // namespace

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
  keepTheGLDriverLoaded();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  TestEnvironment::installPerTestEnvironment();
  installAccountTelemetry();
  return RUN_ALL_TESTS();
}

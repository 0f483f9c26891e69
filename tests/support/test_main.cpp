#include <QApplication>

#include <gtest/gtest.h>

namespace TestEnvironment {
void installPerTestEnvironment();
}

int main(int argc, char** argv) {
  // Widgets render offscreen; X11 tests reach the display directly.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  TestEnvironment::installPerTestEnvironment();
  return RUN_ALL_TESTS();
}

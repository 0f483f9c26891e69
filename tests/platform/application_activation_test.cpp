#include "platform/desktop/application.h"

#include "tests/support/test_environment.h"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

// The desktop making the application active is posted for whoever waits for
// it (the meeting uploads try again then), each time it happens, and only
// then.
TEST(ApplicationActivation, IsPostedEachTimeTheApplicationBecomesActive) {
  ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
  PostCounter activations(Application::didBecomeActiveNotification);
  Application::shared().watchActivation();
  Application::shared().watchActivation();

  QWidget window;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return activations.count > 0; }));
  EXPECT_EQ(activations.count, 1);

  // The offscreen platform never takes the application out of the front
  // again, so later moves come as Qt would report them.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(activations.count, 1);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(activations.count, 2);
}

#include "dictation/text_injector.h"
#include "platform/application_identity.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

// foot on the test sway, with its own app_id and with one the user gave it
// (a scratchpad or per-project terminal): a plain reader of its input shows
// exactly what arrived. Control+V would reach it as one ^V byte.
TEST(TerminalPasteOnSway, AFootUnderAnyAppIdGetsTheTextPastedWithTheTerminalsChord) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard and foot";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  for (const QStringList& options : {QStringList{}, QStringList{"--app-id", "scratchpad-term"}}) {
    SCOPED_TRACE(options.join(' ').toStdString());
    const QString received =
        QDir(qEnvironmentVariable("ZOVED_TEST_SWAY_DIR")).filePath("foot-" + QUuid::createUuid().toString(QUuid::Id128));
    QProcess foot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    foot.setProcessEnvironment(environment);
    foot.start("foot", options + QStringList{"sh", "-c", "stty -icanon -echo; exec cat > " + received});
    std::optional<RunningApplication> front;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
      front = sway.front();
      return front && front->processIdentifier == foot.processId() && QFile::exists(received);
    }, 10s));
    EXPECT_EQ(front->desktopFileId, options.isEmpty() ? "foot" : "scratchpad-term");
    EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(*front));

    ASSERT_TRUE(sway.copy("the user's copy"));
    const QString text = QStringLiteral("git commit -m \"dictated words\" ");
    TextInjector injector;
    EXPECT_TRUE(QCoro::waitFor(injector.insertText(text)).wentIn);
    QByteArray typed;
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
      QFile file(received);
      typed = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      return typed == text.toUtf8();
    }, 5s)) << typed.toHex(' ').toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == "the user's copy"; }, 8s))
        << sway.clipboard().toStdString();
    foot.terminate();
    foot.waitForFinished(3000);
    QFile::remove(received);
  }
}

/*
 * Starts an Xvfb that picks its own display number, learns the number from a file in a temporary
 * directory, and stops the server with the object.
 */
#include "tests/support/private_display.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

QByteArray PrivateDisplay::start(const QString& options) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() || !dir_.isValid()) return {};
  const QString numberFile = dir_.filePath("display");
  // The server goes with the test process, however that ends.
  server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // The shell opens descriptor 3 on the file passed as $0, where -displayfd writes the number.
  // exec puts the server in the shell's place, so terminate() and the death signal reach Xvfb
  // itself.
  server_.start("sh", {"-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 " + options + " 3>\"$0\"",
                       numberFile});
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() && server_.state() != QProcess::NotRunning) {
    QFile file(numberFile);
    // Xvfb writes "<number>\n" once it accepts connections.
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray text = file.readAll();
      if (text.endsWith('\n')) return ":" + text.trimmed();
    }
    QThread::msleep(20);
  }
  return {};
}

PrivateDisplay::~PrivateDisplay() {
  server_.terminate();
  if (!server_.waitForFinished(5000)) server_.kill();
}

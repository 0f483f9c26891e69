#include "platform/wayland_tools.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

ToolRun ToolRun::run(const QString& program, const QStringList& arguments, const QString& waylandDisplay,
                     const QByteArray& input, std::chrono::milliseconds limit, bool keepOutput) {
  ToolRun result;
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return result;
  QProcess process;
  if (!waylandDisplay.isEmpty()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
    process.setProcessEnvironment(environment);
  }
  // wl-copy leaves a child serving the clipboard: it must not hold our pipes.
  if (!keepOutput) {
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  process.start(path, arguments);
  if (!process.waitForStarted(static_cast<int>(limit.count()))) return result;
  result.started = true;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(static_cast<int>(limit.count()))) {
    process.kill();
    process.waitForFinished(1000);
    return result;
  }
  result.finished = process.exitStatus() == QProcess::NormalExit;
  result.exitCode = process.exitCode();
  if (keepOutput) {
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
  }
  return result;
}

bool ToolRun::installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

/*
 * Loads PulseAudio modules through pactl and remembers their indexes, so that the destructor can
 * unload those that are left.
 */
#include "tests/support/pulse_modules.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <atomic>

PulseModules::~PulseModules() {
  // Newest first, so a module that uses an earlier one goes before it.
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) pactl({"unload-module", QString::number(*it)});
}

bool PulseModules::serverAvailable() { return !qEnvironmentVariableIsEmpty("PULSE_SERVER"); }

bool PulseModules::pactl(const QStringList& arguments, QString* output) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<unsigned> PulseModules::load(const QString& module, const QStringList& arguments) {
  QString output;
  if (!pactl(QStringList{"load-module", module} + arguments, &output)) return std::nullopt;
  bool ok = false;
  // pactl prints the new module's index, so "23\n" becomes 23. Other output gives none, and
  // nothing is recorded.
  const unsigned index = output.trimmed().toUInt(&ok);
  if (!ok) return std::nullopt;
  loaded_.push_back(index);
  return index;
}

bool PulseModules::unload(unsigned index) {
  // Forgotten before pactl runs, so the destructor does not try again even when the unload fails.
  std::erase(loaded_, index);
  return pactl({"unload-module", QString::number(index)});
}

QString PulseModules::uniqueName(const QString& stem) {
  static std::atomic<int> counter{0};
  // The process id separates processes and the counter separates calls: "mic" in process 4711
  // gives mic_4711_1, then mic_4711_2.
  return QStringLiteral("%1_%2_%3").arg(stem).arg(QCoreApplication::applicationPid()).arg(++counter);
}

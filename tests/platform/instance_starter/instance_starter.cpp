// Usage: zoved_test_instance_starter <socket path> [arguments...]
// Does what the program's start does: hands the arguments to the instance
// at <socket path>, or, finding none, prints "ready", waits for the end of
// descriptor 3 and tries to become the instance, handing them over if another
// start was first. Prints "handed over" (exit 0) or "not handed over: <why>"
// (exit 1); or, as the instance, "instance", then "received <arguments>" for
// each start it took, until stdin ends (exit 0). Exits 3 when it neither
// listened nor found an instance.

#include "platform/process/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

int handedOver(const SingleInstance::HandOff& handOff) {
  if (handOff.outcome == SingleInstance::HandOff::Outcome::taken) {
    say(QStringLiteral("handed over"));
    return 0;
  }
  say(QStringLiteral("not handed over: ") + handOff.reason);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const QString path = QString::fromLocal8Bit(argv[1]);
  QStringList arguments;
  for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  using Outcome = SingleInstance::HandOff::Outcome;
  if (const auto handOff = SingleInstance::handOff(arguments, path); handOff.outcome != Outcome::noInstance) {
    return handedOver(handOff);
  }
  QCoreApplication app(argc, argv);
  // Found no instance, as the other start did: both listen at the go, the
  // end of the pipe on descriptor 3, which wakes both at once.
  say(QStringLiteral("ready"));
  char go[16];
  while (::read(3, go, sizeof(go)) > 0) {
  }
  SingleInstance instance;
  if (!instance.listen(path)) {
    const auto handOff = SingleInstance::handOff(arguments, path);
    if (handOff.outcome == Outcome::noInstance) return 3;
    return handedOver(handOff);
  }
  QObject::connect(&instance, &SingleInstance::argumentsReceived,
                   [](const QStringList& received) { say(QStringLiteral("received ") + received.join(' ')); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
    }
  });
  say(QStringLiteral("instance"));
  return app.exec();
}

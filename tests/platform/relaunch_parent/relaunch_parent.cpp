// Usage: zoved_test_relaunch_parent <exit marker> <program> [arguments...]
// Starts the relaunch of <program> with the arguments, lingers a moment,
// writes <exit marker> and exits: the program must start only after that.
// Prints the error and exits with 3 when the relaunch cannot start.

#include "platform/process/relaunch.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const QString marker = QString::fromLocal8Bit(argv[1]);
  const QString program = QString::fromLocal8Bit(argv[2]);
  QStringList arguments;
  for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  const auto started = Relaunch::startAfterExit(getpid(), program, arguments);
  if (!started) {
    std::fprintf(stdout, "%s\n", started.error().toLocal8Bit().constData());
    return 3;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QFile file(marker);
  if (!file.open(QIODevice::WriteOnly)) return 4;
  file.write("exiting\n");
  file.close();
  return 0;
}

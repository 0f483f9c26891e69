/*
 * Builds each named log on first call, then returns that instance.
 */
#include "memory/memory_logging.h"

const Log& memoryEngineLogger() {
  static const Log log(QStringLiteral("memory.engine"));
  return log;
}

const Log& memoryViewModelLogger() {
  static const Log log(QStringLiteral("memory.vm"));
  return log;
}

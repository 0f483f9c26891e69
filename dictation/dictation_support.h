#pragma once

#include "account/account_settings.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>

// Small helpers that several of the dictation files use.
namespace DictationSupport {

// Whether the user lets dictated content reach the logs and the service.
inline bool dataSharingEnabled() { return AccountSettings::sessionContentLogging(); }

inline qint64 roundedMs(double seconds) { return static_cast<qint64>(std::llround(seconds * 1000)); }

// Real time for the short waits that no test needs to drive.
inline double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void afterOnMain(std::chrono::milliseconds delay, std::function<void()> fn) {
  QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fn));
}

}  // namespace DictationSupport

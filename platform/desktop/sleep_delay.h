#pragma once

#include <QString>

#include <chrono>
#include <memory>

class QDBusConnection;

// Asks the system to hold off sleep for a short while after announcing it,
// so work that must finish before the machine sleeps can do so: logind's
// "delay" inhibitor for "sleep". Main thread only.
class SleepDelay {
 public:
  // Lets sleep go ahead when destroyed.
  class Token {
   public:
    virtual ~Token() = default;
    // Whether logind granted the delay; false until its answer has come,
    // and for good without logind.
    virtual bool isHeld() const { return false; }
    // How long sleep waits for the holder at most once it is announced:
    // logind's InhibitDelayMaxUSec, or logind's default where it was not
    // (yet) read.
    virtual std::chrono::milliseconds grantedDelay() const { return defaultGrantedDelay; }
  };

  // Logind's own default for InhibitDelayMaxSec.
  static constexpr std::chrono::milliseconds defaultGrantedDelay{5000};

  virtual ~SleepDelay() = default;

  static SleepDelay& shared();
  // Tests put their own in place; null restores the system's.
  static void setShared(std::unique_ptr<SleepDelay> delay);
  // Logind's inhibitor on `bus` (the system's is the system bus).
  static std::unique_ptr<SleepDelay> logind(const QDBusConnection& bus);

  // Never fails and never waits: logind is asked in the background, and
  // without logind the token holds nothing. `why` is shown by tools that
  // list inhibitors.
  virtual std::unique_ptr<Token> hold(const QString& why) = 0;
};

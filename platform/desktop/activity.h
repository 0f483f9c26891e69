#pragma once

#include <QString>

#include <memory>

// Keeps the computer from idle sleep while the user does something that
// shows no input activity (dictating). Main thread only.
class Activity {
 public:
  // Ends the activity when destroyed.
  class Token {
   public:
    virtual ~Token() = default;
  };

  virtual ~Activity() = default;

  static Activity& shared();
  static std::unique_ptr<Activity> makeShared();

  // Never fails: without a service to ask, the token holds nothing.
  virtual std::unique_ptr<Token> begin(const QString& reason) = 0;
};

// logind's idle and sleep inhibitor on the system bus; without logind, the
// session's org.freedesktop.ScreenSaver inhibitor. Asked asynchronously, so
// a missing or slow service never stalls the caller; a token dropped before
// the answer arrives gives the inhibitor back as soon as it does.
class DBusActivity : public Activity {
 public:
  std::unique_ptr<Token> begin(const QString& reason) override;
};

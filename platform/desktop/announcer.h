#pragma once

#include <QString>

#include <memory>

class QWidget;

// Asks assistive technologies to speak a short result now ("Copied").
// Main thread.
class Announcer {
 public:
  virtual ~Announcer() = default;

  static Announcer& shared();
  static std::unique_ptr<Announcer> makeShared();

  // Spoken for the user of `window` (the active window when none is given).
  virtual void announce(const QString& text, QWidget* window = nullptr) = 0;
};

// The desktop backend: Qt 6.4 has no announcement event, so the text goes
// into an accessible status label of the window, and an alert is sent for
// that label, which screen readers speak.
class AccessibleStatusAnnouncer : public Announcer {
 public:
  // The label's object name in each window.
  static const QString labelName;

  void announce(const QString& text, QWidget* window = nullptr) override;
};

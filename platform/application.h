#pragma once

#include <QObject>

// The application as the desktop sees it.
class Application : public QObject {
 public:
  // regular: our windows show in the taskbar; accessory: the tray only.
  enum class ActivationPolicy { regular, accessory };

  static Application& shared();

  // Applies to every window at once and to each one shown later.
  void setActivationPolicy(ActivationPolicy policy);
  ActivationPolicy activationPolicy() const { return policy_; }

  // Brings our visible windows to the front, ahead of other applications.
  void activate();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
  bool watching_ = false;
};

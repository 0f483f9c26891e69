#pragma once

// The application as the desktop sees it.
class Application {
 public:
  // regular: our windows show in the task bar; accessory: the tray only.
  enum class ActivationPolicy { regular, accessory };

  static Application& shared();

  void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }
  ActivationPolicy activationPolicy() const { return policy_; }

  // Brings our visible windows to the front, ahead of other applications.
  void activate();

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
};

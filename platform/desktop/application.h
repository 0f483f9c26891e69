#pragma once

#include <QObject>
#include <QString>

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

  // Posted on the default notification center (no object) each time the
  // desktop makes the application active, from the first watchActivation()
  // on.
  static inline const QString didBecomeActiveNotification = QStringLiteral("zoved.application.didBecomeActive");
  // Later calls do nothing; without a GUI application there is nothing to
  // watch.
  void watchActivation();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
  bool watching_ = false;
  bool watchingActivation_ = false;
};

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// What the move screen shows and what its buttons do; one per showing,
// shared by the coordinator and the screen. Main thread only.
class DMGScreenModel : public QObject {
  Q_OBJECT

 public:
  struct Phase {
    // manual: the automatic move failed with `reason` (the mover's code).
    enum class Kind { manual, offer, moving, skipConfirm };
    Kind kind = Kind::offer;
    QString reason;

    static Phase manual(QString reason) { return {Kind::manual, std::move(reason)}; }
    static Phase offer() { return {Kind::offer, {}}; }
    static Phase moving() { return {Kind::moving, {}}; }
    static Phase skipConfirm() { return {Kind::skipConfirm, {}}; }
    bool operator==(const Phase&) const = default;
  };

  // `destination`: the folder the move puts the tree in, as the screen names
  // it (~/Applications, /opt).
  DMGScreenModel(QString title, QString body, QString skipWarning, std::optional<QUrl> helpURL, bool allowsSkip,
                 QString destination = QStringLiteral("~/Applications"), QObject* parent = nullptr);

  const Phase& phase() const { return phase_; }
  void setPhase(Phase phase);
  bool allowsSkip() const { return allowsSkip_; }
  void setAllowsSkip(bool allowsSkip);

  const QString& title() const { return title_; }
  const QString& body() const { return body_; }
  const QString& skipWarning() const { return skipWarning_; }
  const std::optional<QUrl>& helpURL() const { return helpURL_; }
  const QString& destination() const { return destination_; }

  // "Move for me" and "Try again", "Show me how", "Quit", the skip's
  // "Continue", "Open both folders". Each does nothing until set.
  std::function<void()> onMove = [] {};
  std::function<void()> onHelp = [] {};
  std::function<void()> onQuit = [] {};
  std::function<void()> onSkipConfirmed = [] {};
  std::function<void()> onOpenApplications = [] {};

  // The numbered steps of a move by hand into the destination, in order.
  QStringList manualSteps() const;
  // The line above them: another running copy is told apart from every
  // other failure.
  static QString manualIntroduction(const QString& reason);

 Q_SIGNALS:
  void phaseChanged();
  void allowsSkipChanged();

 private:
  Phase phase_ = Phase::offer();
  bool allowsSkip_;
  QString title_;
  QString body_;
  QString skipWarning_;
  std::optional<QUrl> helpURL_;
  QString destination_;
};

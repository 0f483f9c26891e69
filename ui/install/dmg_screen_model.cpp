#include "ui/install/dmg_screen_model.h"

DMGScreenModel::DMGScreenModel(QString title, QString body, QString skipWarning, std::optional<QUrl> helpURL,
                               bool allowsSkip, QString destination, QObject* parent)
    : QObject(parent),
      allowsSkip_(allowsSkip),
      title_(std::move(title)),
      body_(std::move(body)),
      skipWarning_(std::move(skipWarning)),
      helpURL_(std::move(helpURL)),
      destination_(std::move(destination)) {}

void DMGScreenModel::setPhase(Phase phase) {
  if (phase_ == phase) return;
  phase_ = std::move(phase);
  Q_EMIT phaseChanged();
}

void DMGScreenModel::setAllowsSkip(bool allowsSkip) {
  if (allowsSkip_ == allowsSkip) return;
  allowsSkip_ = allowsSkip;
  Q_EMIT allowsSkipChanged();
}

QStringList DMGScreenModel::manualSteps() const {
  // A copy of the release standing alone in a folder the user can write
  // takes its updates in place, as the moved one does.
  return {QStringLiteral("Quit Zoved."), QStringLiteral("Copy the Zoved folder into %1.").arg(destination_),
          QStringLiteral("Start %1/Zoved/bin/zoved.").arg(destination_)};
}

QString DMGScreenModel::manualIntroduction(const QString& reason) {
  if (reason == QStringLiteral("other_running")) {
    return QStringLiteral("Another Zoved is still open. Quit it, then try again, or move Zoved yourself:");
  }
  return QStringLiteral("Zoved couldn't move itself. You can do it in three steps:");
}

#include "ui/account/account_view_model.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"

#include <QPointer>
#include <QTextBoundaryFinder>

const QString AccountViewModel::saveFailedMessage =
    QStringLiteral("Could not save your profile. Check your connection and try again.");

AccountViewModel::AccountViewModel(QObject* parent) : QObject(parent) {
  refresh();
  // Queued like the other main-thread observers: a burst of field changes is
  // read after the session has finished it. The connection ends with `this`.
  connect(&UserSessionManager::shared(), &UserSessionManager::changed, this, &AccountViewModel::refresh,
          Qt::QueuedConnection);
}

void AccountViewModel::refresh() {
  const UserSessionManager& session = UserSessionManager::shared();
  auto assign = [this](QString& field, const QString& value, void (AccountViewModel::*changed)()) {
    if (field == value) return;
    field = value;
    Q_EMIT(this->*changed)();
  };
  assign(firstName_, session.firstName(), &AccountViewModel::firstNameChanged);
  assign(email_, session.userEmail(), &AccountViewModel::emailChanged);
  assign(about_, session.userAbout(), &AccountViewModel::aboutChanged);
  assign(referralCode_, session.referralCode(), &AccountViewModel::referralCodeChanged);
}

QString AccountViewModel::avatarInitial() const { return avatarInitial(firstName_); }

QString AccountViewModel::avatarInitial(const QString& firstName) {
  if (firstName.isEmpty()) return QStringLiteral("Z");
  // Composed first, so a letter typed as base plus accent upper-cases as one
  // letter; then the first grapheme, whatever its length in code units.
  const QString composed = firstName.normalized(QString::NormalizationForm_C);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, composed);
  const qsizetype end = graphemes.toNextBoundary();
  const QString first = composed.left(end > 0 ? end : composed.size());
  return first.toUpper().normalized(QString::NormalizationForm_C);
}

QCoro::Task<> AccountViewModel::refreshProfile() {
  // Nobody signed in: there is no user to ask for, and asking would only
  // start a token refresh that cannot succeed.
  if (!UserSessionManager::shared().isAuthenticated()) co_return;
  co_await UserSessionManager::shared().validateSession();
}

void AccountViewModel::saveProfile(std::optional<QString> firstName, std::optional<QString> about) {
  setSaveError(QString());
  QPointer<AccountViewModel> self(this);
  UserSessionManager::shared().updateUserProfile(std::move(firstName), std::move(about), std::nullopt, std::nullopt,
                                                 [self](std::expected<void, APIError> result) {
                                                   if (!self) return;
                                                   self->setSaveError(result ? QString() : saveFailedMessage);
                                                 });
}

void AccountViewModel::setSaveError(const QString& error) {
  if (saveError_ == error) return;
  saveError_ = error;
  Q_EMIT saveErrorChanged();
}

void AccountViewModel::trackLogoutAttempt() { UserSessionManager::shared().trackEvent(EventType::logoutAttempt); }

void AccountViewModel::logout() {
  UserSessionManager::shared().trackEvent(EventType::logoutConfirm);
  UserSessionManager::shared().logout();
}

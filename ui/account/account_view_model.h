#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The Account tab's copy of the signed-in account: four fields of the
// session, refreshed whenever the session announces a change. Observers
// hear of a field only when its value differs. Main thread only.
class AccountViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString firstName READ firstName NOTIFY firstNameChanged)
  Q_PROPERTY(QString email READ email NOTIFY emailChanged)
  Q_PROPERTY(QString about READ about NOTIFY aboutChanged)
  Q_PROPERTY(QString referralCode READ referralCode NOTIFY referralCodeChanged)
  Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

 public:
  explicit AccountViewModel(QObject* parent = nullptr);

  static const QString saveFailedMessage;

  const QString& firstName() const { return firstName_; }
  const QString& email() const { return email_; }
  const QString& about() const { return about_; }
  const QString& referralCode() const { return referralCode_; }
  // The last profile save's failure, empty when it succeeded or none ran.
  const QString& saveError() const { return saveError_; }

  // The first user-perceived character of the first name, upper-cased; "Z"
  // when there is no name.
  QString avatarInitial() const;
  static QString avatarInitial(const QString& firstName);

  // Fetches the signed-in user from the service; the new values arrive
  // through the session's change announcement. Never fails.
  QCoro::Task<> refreshProfile();
  // Sends the given fields (an absent one stays as it is). The session
  // stores them at once; a failure shows in saveError.
  void saveProfile(std::optional<QString> firstName, std::optional<QString> about);
  void trackLogoutAttempt();
  void logout();

 Q_SIGNALS:
  void firstNameChanged();
  void emailChanged();
  void aboutChanged();
  void referralCodeChanged();
  void saveErrorChanged();

 private:
  void refresh();
  void setSaveError(const QString& error);

  QString firstName_;
  QString email_;
  QString about_;
  QString referralCode_;
  QString saveError_;
};

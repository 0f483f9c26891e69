#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class UserSessionManager;

// What the about-you screen holds: the first name and occupation as typed,
// the chosen dictation language, the busy flag and the validation message.
// submit() checks the form, applies it locally (stored trimmed, language
// and model switched), sends the profile when someone is signed in and then
// completes; a failed or skipped upload never holds onboarding up. Main
// thread only.
class AboutFormState : public QObject {
  Q_OBJECT

 public:
  // Prefilled from what the account already holds; the language always
  // starts at "en".
  explicit AboutFormState(QObject* parent = nullptr);

  const QString& name() const { return name_; }
  void setName(const QString& name);
  const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
  void setSelectedLanguageCode(const QString& code);
  const QString& job() const { return job_; }
  void setJob(const QString& job);
  bool isLoading() const { return isLoading_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }

  // `onComplete` runs once the form is done: in the same turn without a
  // signed-in user, else when the profile reply arrives (success or not),
  // and never when this state is gone by then.
  void submit(std::function<void(const QString&)> onLanguageSelected, std::function<void()> onComplete);

 Q_SIGNALS:
  void nameChanged();
  void selectedLanguageCodeChanged();
  void jobChanged();
  void isLoadingChanged();
  void errorMessageChanged();

 private:
  void setLoading(bool loading);
  void setErrorMessage(std::optional<QString> message);

  QString name_;
  QString selectedLanguageCode_ = QStringLiteral("en");
  QString job_;
  bool isLoading_ = false;
  std::optional<QString> errorMessage_;
  UserSessionManager& sessionManager_;
};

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
  enum class Field { name, job, language };

  // What another screen over this form checks and reports beyond the
  // onboarding's own rules (the defaults).
  struct Rules {
    // When set, a language code it refuses fails after the name and the
    // occupation with "Please select a language".
    std::function<bool(const QString&)> isKnownLanguage;
    // "profile_validation_failed" for a refused field.
    bool reportsRefusals = true;
    // "has_referral" in the attempt, the error's text as "error" in
    // "user_profile_update_failed", and that failure also when no one is
    // signed in ("Not authenticated").
    bool reportsOutcomeInFull = false;
  };

  // Prefilled from what the account already holds; the language always
  // starts at "en".
  explicit AboutFormState(QObject* parent = nullptr);
  AboutFormState(Rules rules, QObject* parent = nullptr);

  const QString& name() const { return name_; }
  void setName(const QString& name);
  const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
  void setSelectedLanguageCode(const QString& code);
  const QString& job() const { return job_; }
  void setJob(const QString& job);
  // Sent only when not blank; trimmed.
  const QString& referralCode() const { return referralCode_; }
  void setReferralCode(const QString& code) { referralCode_ = code; }
  bool isLoading() const { return isLoading_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  // The field the message is about; none without a message.
  std::optional<Field> invalidField() const { return errorMessage_ ? invalidField_ : std::nullopt; }

  // `onComplete` runs once the form is done: in the same turn without a
  // signed-in user, else when the profile reply arrives (success or not),
  // and never when this state is gone by then.
  void submit(std::function<void(const QString&)> onLanguageSelected, std::function<void()> onComplete);

 Q_SIGNALS:
  // The profile upload's outcome, just before the completion: empty on
  // success, else the error's text ("Not authenticated" when no one is
  // signed in).
  void uploadFinished(const QString& error);
  void nameChanged();
  void selectedLanguageCodeChanged();
  void jobChanged();
  void isLoadingChanged();
  void errorMessageChanged();

 private:
  void setLoading(bool loading);
  void setErrorMessage(std::optional<QString> message);
  void refuse(Field field, const QString& message, const char* reportedField);

  Rules rules_;
  QString name_;
  QString selectedLanguageCode_ = QStringLiteral("en");
  QString job_;
  QString referralCode_;
  std::optional<Field> invalidField_;
  bool isLoading_ = false;
  std::optional<QString> errorMessage_;
  UserSessionManager& sessionManager_;
};

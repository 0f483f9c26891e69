/*
 * Holds the about-you form's input and carries it through validation, local storage and upload.
 * Setters emit their change signal just when the value differs, so a screen can bind both ways
 * without looping. submit() stops at the first refused field; otherwise it writes the account
 * settings and switches language and model before looking at the session, so those changes stand
 * even when the upload is skipped or fails. Both outcomes clear the busy flag, emit uploadFinished
 * and then run the completion.
 */
#include "ui/onboarding/about_form_state.h"

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"

#include <QPointer>

AboutFormState::AboutFormState(QObject* parent) : AboutFormState(Rules{}, parent) {}

AboutFormState::AboutFormState(Rules rules, QObject* parent)
    : QObject(parent), rules_(std::move(rules)), sessionManager_(UserSessionManager::shared()) {
  // Assigned directly, so prefilling emits no change signals; an empty stored value leaves the
  // field blank.
  if (!sessionManager_.firstName().isEmpty()) name_ = sessionManager_.firstName();
  if (!sessionManager_.userAbout().isEmpty()) job_ = sessionManager_.userAbout();
}

void AboutFormState::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  Q_EMIT nameChanged();
}

void AboutFormState::setSelectedLanguageCode(const QString& code) {
  if (selectedLanguageCode_ == code) return;
  selectedLanguageCode_ = code;
  Q_EMIT selectedLanguageCodeChanged();
}

void AboutFormState::setJob(const QString& job) {
  if (job_ == job) return;
  job_ = job;
  Q_EMIT jobChanged();
}

void AboutFormState::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  Q_EMIT isLoadingChanged();
}

void AboutFormState::setErrorMessage(std::optional<QString> message) {
  if (errorMessage_ == message) return;
  errorMessage_ = std::move(message);
  Q_EMIT errorMessageChanged();
}

// The field is set before the message because errorMessageChanged is emitted synchronously and its
// listeners may read invalidField().
void AboutFormState::refuse(Field field, const QString& message, const char* reportedField) {
  invalidField_ = field;
  setErrorMessage(message);
  if (rules_.reportsRefusals && reportedField) {
    Telemetry::trackEvent(EventType::profileValidationFailed, {{"field", reportedField}});
  }
}

void AboutFormState::submit(std::function<void(const QString&)> onLanguageSelected, std::function<void()> onComplete) {
  // A second press while the profile is on its way changes nothing.
  if (isLoading_) return;
  // Checks use trimmed copies: "  Ann " is applied and sent as "Ann", while name_ keeps what was
  // typed, and "   " is refused as empty.
  const QString name = name_.trimmed();
  if (name.isEmpty()) {
    refuse(Field::name, QStringLiteral("Please enter your name"), "name");
    return;
  }
  const QString job = job_.trimmed();
  if (job.isEmpty()) {
    refuse(Field::job, QStringLiteral("Please enter what you do"), "job");
    return;
  }
  // Without an isKnownLanguage rule any code passes. The null field name below keeps this refusal
  // out of telemetry.
  if (rules_.isKnownLanguage && !rules_.isKnownLanguage(selectedLanguageCode_)) {
    refuse(Field::language, QStringLiteral("Please select a language"), nullptr);
    return;
  }
  setErrorMessage(std::nullopt);
  setLoading(true);

  const QString language = selectedLanguageCode_;
  if (onLanguageSelected) onLanguageSelected(language);
  AccountSettings& account = AccountSettings::shared();
  account.setFirstName(name);
  account.setAbout(job);
  ModelManager::shared().setLanguageAndModel(language);
  const QString processorKey = ModelManager::detectHardwareProcessorKey();
  // The model follows from language and processor, and the whisper code from language and model,
  // so these calls must keep their order.
  const QString modelId = ModelManager::modelIdForLanguage(language, processorKey);
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(language, modelId));
  const QString referral = referralCode_.trimmed();
  QVariantMap attempt{{"has_job", true}, {"language", language}};
  // Reports whether a referral was given, not the code itself.
  if (rules_.reportsOutcomeInFull) attempt.insert("has_referral", !referral.isEmpty());
  Telemetry::trackEvent(EventType::userProfileUpdateAttempt, attempt);

  if (!sessionManager_.isAuthenticated() || sessionManager_.userEmail().isEmpty()) {
    setLoading(false);
    const QString notSignedIn = QStringLiteral("Not authenticated");
    if (rules_.reportsOutcomeInFull) {
      Telemetry::trackEvent(EventType::userProfileUpdateFailed, {{"error", notSignedIn}});
    }
    Q_EMIT uploadFinished(notSignedIn);
    if (onComplete) onComplete();
    return;
  }
  // The reply may arrive after the form is gone; the guarded pointer then turns null and the
  // callback returns without touching members or running onComplete.
  QPointer<AboutFormState> self(this);
  const std::optional<QString> sentReferral = referral.isEmpty() ? std::nullopt : std::optional(referral);
  sessionManager_.updateUserProfile(
      name, job, sentReferral, std::nullopt,
      [self, onComplete = std::move(onComplete)](std::expected<void, APIError> result) {
        if (!self) return;
        self->setLoading(false);
        // An empty string stands for success in uploadFinished, so the error text is read just
        // when the result holds one.
        const QString error = result ? QString() : result.error().errorDescription();
        if (result) {
          Telemetry::trackEvent(EventType::userProfileUpdateSuccess);
        } else if (self->rules_.reportsOutcomeInFull) {
          Telemetry::trackEvent(EventType::userProfileUpdateFailed, {{"error", error}});
        } else {
          Telemetry::trackEvent(EventType::userProfileUpdateFailed);
        }
        Q_EMIT self->uploadFinished(error);
        if (onComplete) onComplete();
      });
}

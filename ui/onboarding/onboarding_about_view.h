#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QComboBox>
#include <QWidget>

#include <functional>
#include <memory>

class AboutFormState;
class OnboardingPrimaryButton;
class PasteableTextFieldWrapper;
class TokenLabel;

// The language picker of the about-you form: a closed combo drawn as the
// form's fields are (a rounded bezel in the theme's colours), its list the
// platform's.
class OnboardingLanguagePicker : public QComboBox {
  Q_OBJECT

 public:
  explicit OnboardingLanguagePicker(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyTheme();
};

// About you: first name, dictation language and occupation. Continue (or
// Return in the occupation field) submits the form; the form completes the
// view model when it is done.
class OnboardingAboutView : public QWidget {
  Q_OBJECT

 public:
  enum class AboutField { name, job };

  OnboardingAboutView(std::shared_ptr<OnboardingViewModel> viewModel,
                      std::function<void(const QString&)> onLanguageSelected = {}, QWidget* parent = nullptr);

  AboutFormState& formState() const { return *formState_; }

  // The widgets, for tests and snapshots.
  PasteableTextFieldWrapper* nameField() const { return nameField_; }
  PasteableTextFieldWrapper* jobField() const { return jobField_; }
  OnboardingLanguagePicker* languagePicker() const { return languagePicker_; }
  TokenLabel* errorLabel() const { return error_; }
  OnboardingPrimaryButton* continueButton() const { return continueButton_; }

  void submit();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeRightPanel();
  void syncForm();
  void languageChanged();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  std::function<void(const QString&)> onLanguageSelected_;
  AboutFormState* formState_;
  PasteableTextFieldWrapper* nameField_ = nullptr;
  PasteableTextFieldWrapper* jobField_ = nullptr;
  OnboardingLanguagePicker* languagePicker_ = nullptr;
  TokenLabel* error_ = nullptr;
  OnboardingPrimaryButton* continueButton_ = nullptr;
};

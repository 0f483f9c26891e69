#pragma once

#include "ui/classic/classic_screen.h"

#include <functional>

class AboutFormState;
class BrandingHeaderView;
class LanguageSelectionView;
class MeetActivityIndicator;
class PasteableTextField;
class QLabel;
class QPushButton;
class QScrollArea;
struct LanguageEntry;

// The classic "About You" form: name, dictation language, occupation and an
// optional referral code. Continue checks them (name, occupation, then a
// language the catalogue knows), applies them through AboutFormState and
// completes once the profile upload has answered, also after a failure.
class UserInfoScreen final : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit UserInfoScreen(QWidget* parent = nullptr);
  ~UserInfoScreen() override;

  QString screenId() const override;
  QString displayName() const override;
  bool canGoBack() const override { return false; }
  // A name and an occupation that are not blank; the language plays no part.
  bool canProceed() const override;
  void willAppear() override;
  void willDisappear() override;

  // Runs with a language code when the user picks a language, and again with
  // the chosen code when Continue starts a save.
  void setOnLanguageSelected(std::function<void(const QString&)> action) { onLanguageSelected_ = std::move(action); }
  // The language selector's chosen code.
  QString currentLanguageCode() const;

  // The Continue button's action; Return in the referral field runs it too.
  void continueClicked();

  bool isSaving() const;
  PasteableTextField* nameInputField() const { return nameInputField_; }
  PasteableTextField* jobInputField() const { return jobInputField_; }
  PasteableTextField* referralInputField() const { return referralInputField_; }
  LanguageSelectionView* languageSelection() const { return languageSelection_; }
  QPushButton* continueButton() const { return continueButton_; }
  QLabel* errorLabel() const { return errorLabel_; }
  MeetActivityIndicator* progressIndicator() const { return progressIndicator_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void buildViews();
  void setSaving(bool saving);
  void showValidationError();
  void languageSelected(const LanguageEntry& entry);

  AboutFormState* form_ = nullptr;
  std::function<void(const QString&)> onLanguageSelected_;

  QScrollArea* scrollView_ = nullptr;
  BrandingHeaderView* brandingHeader_ = nullptr;
  QWidget* cardView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  PasteableTextField* nameInputField_ = nullptr;
  LanguageSelectionView* languageSelection_ = nullptr;
  PasteableTextField* jobInputField_ = nullptr;
  PasteableTextField* referralInputField_ = nullptr;
  QPushButton* continueButton_ = nullptr;
  MeetActivityIndicator* progressIndicator_ = nullptr;
  QLabel* errorLabel_ = nullptr;
};

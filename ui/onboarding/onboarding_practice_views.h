#pragma once

#include "ui/onboarding/dictation_test_state.h"
#include "ui/onboarding/onboarding_screen.h"

#include <QMetaObject>
#include <QWidget>

#include <memory>

class DictationActionCard;
class DictationTestField;
class OnboardingPrimaryButton;
class OnboardingStepsPanel;
class QAbstractButton;
class QVBoxLayout;
class TokenLabel;

// One figure under a finished practice: a large value over a small label.
class DictationStatChip : public QWidget {
  Q_OBJECT

 public:
  DictationStatChip(const QString& value, const QString& label, bool isHighlighted, QWidget* parent = nullptr);

  QString value() const;
  void setValue(const QString& value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TokenLabel* value_;
};

// A practice screen: which key to use, a sentence to read aloud and the
// practice field the dictation lands in; once more than ten characters have
// arrived, the figures and a success note, and Continue. The push-to-talk
// and hands-free screens differ only in their texts and colours.
class OnboardingPracticeView : public QWidget {
  Q_OBJECT

 public:
  ~OnboardingPracticeView() override;

  DictationTestState& testState() const { return *testState_; }
  DictationActionCard* actionCard() const { return card_; }
  DictationTestField* field() const { return field_; }
  OnboardingStepsPanel* stepsPanel() const { return steps_; }
  OnboardingPrimaryButton* continueButton() const { return continueButton_; }
  QAbstractButton* skipButton() const { return skipButton_; }
  // The hint under the field, the figures row and the success note.
  QWidget* hint() const;
  // Why the last press started no dictation; hidden when there is none.
  TokenLabel* refusalNote() const { return refusal_; }
  QWidget* statsBar() const { return stats_; }
  QWidget* successBanner() const { return success_; }
  QWidget* promptCard() const { return prompt_; }
  // Words, Time saved, Faster.
  QString statValue(int index) const;

 protected:
  OnboardingPracticeView(DictationTestMode mode, std::shared_ptr<OnboardingViewModel> viewModel,
                         QWidget* parent = nullptr);
  void showEvent(QShowEvent* event) override;

 private:
  struct Texts;
  Texts texts() const;
  QWidget* makeRightPanel();
  void rebuildSteps();
  void refresh();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  DictationTestState* testState_;
  QWidget* stepsHolder_ = nullptr;
  OnboardingStepsPanel* steps_ = nullptr;
  DictationActionCard* card_ = nullptr;
  QWidget* prompt_ = nullptr;
  DictationTestField* field_ = nullptr;
  TokenLabel* hint_ = nullptr;
  TokenLabel* refusal_ = nullptr;
  QWidget* stats_ = nullptr;
  DictationStatChip* words_ = nullptr;
  DictationStatChip* timeSaved_ = nullptr;
  DictationStatChip* faster_ = nullptr;
  QWidget* success_ = nullptr;
  OnboardingPrimaryButton* continueButton_ = nullptr;
  QAbstractButton* skipButton_ = nullptr;
  QMetaObject::Connection levels_;
  bool shownListening_ = false;
};

// The push-to-talk practice ("ptt_test").
class OnboardingPTTTestView : public OnboardingPracticeView {
  Q_OBJECT

 public:
  explicit OnboardingPTTTestView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);
};

// The hands-free practice ("handsfree_test").
class OnboardingHandsfreeTestView : public OnboardingPracticeView {
  Q_OBJECT

 public:
  explicit OnboardingHandsfreeTestView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);
};

#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class OnboardingPrimaryButton;
class PasteableTextFieldWrapper;

// One answer chip: a capsule with its label, filled in the brand colour
// while chosen.
class ReferralChip : public QAbstractButton {
  Q_OBJECT

 public:
  ReferralChip(const QString& label, QWidget* parent = nullptr);

  bool isSelected() const { return isSelected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool isSelected_ = false;
};

// "How did you hear about us?": one of nine answers, "Others" with a short
// text of its own. Continue sends the answer to the profile once, without
// waiting for the service, and completes the view model.
class OnboardingReferralSourceView : public QWidget {
  Q_OBJECT

 public:
  struct Channel {
    QString slug;   // what is sent
    QString label;  // what the chip shows
  };
  static const std::vector<Channel>& channels();
  static constexpr int customTextLimit = 64;
  // `text` cut to its first `customTextLimit` user-perceived characters.
  static QString limitedCustomText(const QString& text);

  OnboardingReferralSourceView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

  const std::optional<QString>& selectedSlug() const { return selectedSlug_; }
  const QString& customText() const { return customText_; }
  bool isSubmitting() const { return isSubmitting_; }
  bool canContinue() const;

  void select(const QString& slug);
  void setCustomText(const QString& text);
  void submitAndContinue();

  // The widgets, for tests and snapshots.
  ReferralChip* chip(const QString& slug) const;
  PasteableTextFieldWrapper* customField() const { return customField_; }
  OnboardingPrimaryButton* continueButton() const { return continueButton_; }

 private:
  QWidget* makeRightPanel();
  void sync();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  std::optional<QString> selectedSlug_;
  QString customText_;
  bool isSubmitting_ = false;
  std::vector<ReferralChip*> chips_;
  PasteableTextFieldWrapper* customField_ = nullptr;
  OnboardingPrimaryButton* continueButton_ = nullptr;
};

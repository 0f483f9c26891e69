#pragma once

#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"
#include "ui/onboarding/onboarding_screen.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class LearnMoreLabel;
class OnboardingPrimaryButton;
class OnboardingProgressBar;
class QStackedWidget;
class SymbolView;
class TokenLabel;
class ZovedSwitch;

// A short text on a capsule: the badges and pills of the engine screen.
class OnboardingCapsuleBadge : public QWidget {
  Q_OBJECT

 public:
  OnboardingCapsuleBadge(const QString& text, TypeToken type, ColorToken foreground, ColorToken background,
                         QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  ColorToken foreground_;
  ColorToken background_;
};

// One engine option: icon, title, badge, description, pills and the
// selection mark. The whole card takes the click; a disabled card ignores
// clicks and the pointer.
class OnboardingEngineCard : public QWidget {
  Q_OBJECT

 public:
  struct Content {
    bool isCloud = false;
    SymbolName icon = "desktopcomputer";
    QString title;
    QString subtitle;
    QStringList pills;
    bool recommended = false;
    bool disabled = false;
    std::optional<QUrl> learnMoreUrl;
  };

  explicit OnboardingEngineCard(Content content, QWidget* parent = nullptr);

  bool isCloud() const { return content_.isCloud; }
  bool isDisabled() const { return content_.disabled; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The title row's badge, if any.
  std::optional<QString> badgeText() const;
  QStringList pillTexts() const;
  LearnMoreLabel* subtitleLabel() const { return subtitle_; }
  // The mark shown now; none on a disabled card.
  SymbolView* selectionMark() const { return selected_ ? checkedMark_ : mark_; }

  std::function<void()> onTap;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Content content_;
  bool selected_ = false;
  bool pressed_ = false;
  bool linkActivated_ = false;
  OnboardingCapsuleBadge* badge_ = nullptr;
  LearnMoreLabel* subtitle_ = nullptr;
  SymbolView* mark_ = nullptr;
  SymbolView* checkedMark_ = nullptr;
  QWidget* pills_ = nullptr;
};

// Where speech is recognised: on this device or by the service. The view
// only reports the choice through `onEngineChosen`; its owner stores it and
// sends the telemetry.
class OnboardingEngineView : public QWidget {
  Q_OBJECT

 public:
  OnboardingEngineView(std::shared_ptr<OnboardingViewModel> viewModel, bool showsProgressBar, bool localFormattingDefault,
                       std::optional<QString> subheaderOverride, QWidget* parent = nullptr);

  // Called when the user confirms a choice, before the view completes.
  std::function<void(bool isCloud, bool formattingOn)> onEngineChosen;

  // What a click on a card does: a disabled card is ignored; a change of
  // engine resets the formatting switch to that engine's default.
  void selectEngine(bool isCloud);
  // What "Continue" does.
  void confirm();

  std::optional<bool> selectedIsCloud() const { return selectedIsCloud_; }
  bool formattingOn() const { return formattingOn_; }
  bool localAvailable() const { return localAvailable_; }
  bool recommendedLocal() const { return recommendedLocal_; }

  TokenLabel* titleLabel() const { return title_; }
  TokenLabel* subtitleLabel() const { return subtitle_; }
  OnboardingEngineCard* onDeviceCard() const { return onDeviceCard_; }
  OnboardingEngineCard* cloudCard() const { return cloudCard_; }
  QStackedWidget* formattingSlot() const { return slot_; }
  // The switch of the on-device layer; the cloud layer has none.
  ZovedSwitch* formattingSwitch() const { return switch_; }
  LearnMoreLabel* onDeviceFormattingText() const { return localFormattingText_; }
  LearnMoreLabel* cloudFormattingText() const { return cloudFormattingText_; }
  OnboardingPrimaryButton* continueButton() const { return continue_; }
  // None unless the view shows the progress bar.
  OnboardingProgressBar* progressBar() const { return progressBar_; }

 private:
  QWidget* buildRightPanel(const std::optional<QString>& subheaderOverride);
  QWidget* buildFormattingSlot(const QUrl& link);
  void applySelection();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  bool showsProgressBar_;
  bool localFormattingDefault_;
  bool localAvailable_;
  bool recommendedLocal_;
  std::optional<bool> selectedIsCloud_;
  bool formattingOn_;

  TokenLabel* title_ = nullptr;
  TokenLabel* subtitle_ = nullptr;
  OnboardingEngineCard* onDeviceCard_ = nullptr;
  OnboardingEngineCard* cloudCard_ = nullptr;
  QStackedWidget* slot_ = nullptr;
  ZovedSwitch* switch_ = nullptr;
  LearnMoreLabel* localFormattingText_ = nullptr;
  LearnMoreLabel* cloudFormattingText_ = nullptr;
  OnboardingPrimaryButton* continue_ = nullptr;
  OnboardingProgressBar* progressBar_ = nullptr;
};

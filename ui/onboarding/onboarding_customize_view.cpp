#include "ui/onboarding/onboarding_customize_view.h"
#include "platform/desktop_session.h"
#include "platform/wayland/wayland_tools.h"
#include "ui/kit/controls.h"

#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/onboarding/permission_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <functional>

namespace {

constexpr qreal kIconTile = 32;
constexpr qreal kIconSide = 14;
constexpr qreal kCheckSide = 20;

ColorSpec token(ColorToken t) { return colorSpec(t); }

// A rounded row on its own fill with an inner hairline; the colours are
// asked for at paint time.
class RowFrame : public QWidget {
 public:
  RowFrame(ColorToken fill, ColorToken border, qreal borderWidth, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), border_(border), borderWidth_(borderWidth) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  void setColors(ColorToken fill, ColorToken border, qreal borderWidth) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::shared();
    Painting::fillSquircle(painter, QRectF(rect()), Radius::lg, theme.color(fill_));
    Painting::strokeInside(painter, QRectF(rect()), Radius::lg, theme.color(border_), borderWidth_);
  }

 private:
  ColorToken fill_;
  ColorToken border_;
  qreal borderWidth_;
};

QVBoxLayout* textStack(const QString& title, const QString& subtitle, TokenLabel** shownSubtitle = nullptr) {
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(new TokenLabel(title, TypeToken::bodyMedium, token(ColorToken::textPrimary)));
  auto* sub = new TokenLabel(subtitle, TypeToken::micro, token(ColorToken::textTertiary));
  sub->setWordWrap(true);
  texts->addWidget(sub);
  if (shownSubtitle) *shownSubtitle = sub;
  return texts;
}

QHBoxLayout* rowLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  const int m = int(Spacing::lg);
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(int(Spacing::md));
  return layout;
}

// One of the two required permissions: warning colours and "Grant" while
// missing, success colours and a check mark once granted.
class PermissionRow : public RowFrame {
 public:
  PermissionRow(SymbolName icon, const QString& title, const QString& subtitle, std::function<void()> action,
                QWidget* parent = nullptr)
      : RowFrame(ColorToken::semanticWarningBackgroundSoft, ColorToken::semanticWarningBorderSoft, 1, parent) {
    setObjectName(title);
    auto* layout = rowLayout(this);
    missingIcon_ = new SymbolView(icon, kIconSide, token(ColorToken::brand),
                                  {QSizeF(kIconTile, kIconTile), Radius::md, token(ColorToken::brandTint)}, this);
    grantedIcon_ = new SymbolView(
        icon, kIconSide, token(ColorToken::semanticSuccess),
        {QSizeF(kIconTile, kIconTile), Radius::md, token(ColorToken::semanticSuccessBackgroundMuted)}, this);
    layout->addWidget(missingIcon_);
    layout->addWidget(grantedIcon_);
    layout->addLayout(textStack(title, subtitle, &subtitle_), 1);
    subtitleText_ = subtitle;
    grant_ = new OutlinedTextButton(QStringLiteral("Grant"), TypeToken::button, QSizeF(Spacing::lg, Spacing::xxs),
                                    {ColorToken::brand, ColorToken::badgePremiumText, ColorToken::brand}, this);
    makeClickable(grant_);
    QObject::connect(grant_, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    check_ = new SymbolView(SymbolName("checkmark.circle.fill"), kCheckSide, token(ColorToken::semanticSuccess), this);
    layout->addWidget(grant_);
    layout->addWidget(check_);
    setGranted(false);
  }

  void setGranted(bool granted) {
    setColors(granted ? ColorToken::semanticSuccessBackgroundMuted : ColorToken::semanticWarningBackgroundSoft,
              granted ? ColorToken::semanticSuccessBorderSoft : ColorToken::semanticWarningBorderSoft, 1);
    missingIcon_->setVisible(!granted);
    grantedIcon_->setVisible(granted);
    granted_ = granted;
    grant_->setVisible(!granted && grantable_);
    check_->setVisible(granted);
  }

  // Where nothing can grant it, the row says what it needs instead of
  // offering "Grant".
  void setGrantable(bool grantable, const QString& needs) {
    grantable_ = grantable;
    subtitle_->setText(grantable ? subtitleText_ : needs);
    subtitle_->setAccessibleName(subtitle_->text());
    setGranted(granted_);
  }

  QAbstractButton* button() const { return grant_->isVisibleTo(this) ? grant_ : nullptr; }

 private:
  SymbolView* missingIcon_;
  SymbolView* grantedIcon_;
  OutlinedTextButton* grant_;
  SymbolView* check_;
  TokenLabel* subtitle_ = nullptr;
  QString subtitleText_;
  bool granted_ = false;
  bool grantable_ = true;
};

// One optional hotkey: its current text in a key chip and "Change".
class HotkeyRow : public RowFrame {
 public:
  HotkeyRow(SymbolName icon, const QString& title, const QString& subtitle, std::function<void()> action,
            QWidget* parent = nullptr)
      : RowFrame(ColorToken::cardBackground, ColorToken::border, 0.5, parent) {
    setObjectName(title);
    auto* layout = rowLayout(this);
    layout->addWidget(new SymbolView(icon, kIconSide, token(ColorToken::brand),
                                     {QSizeF(kIconTile, kIconTile), Radius::md, token(ColorToken::brandTint)}, this));
    layout->addLayout(textStack(title, subtitle), 1);
    trailing_ = new QHBoxLayout;
    trailing_->setSpacing(int(Spacing::sm));
    change_ = new ZovedChangeButton(std::move(action), this);
    makeClickable(change_);
    trailing_->addWidget(change_);
    layout->addLayout(trailing_);
  }

  void setKeyName(const QString& name) {
    if (chip_ && chip_->label() == name) return;
    // The chip's text is fixed, so a new binding gets a new chip.
    delete chip_;
    chip_ = new ZovedKeyChip(name, this);
    trailing_->insertWidget(0, chip_);
  }

  QAbstractButton* button() const { return change_; }

 private:
  QHBoxLayout* trailing_;
  ZovedKeyChip* chip_ = nullptr;
  ZovedChangeButton* change_;
};

QWidget* header(const QString& text) {
  return new TokenLabel(text, TypeToken::badgeLabel, token(ColorToken::textTertiary), 0.6);
}

}  // namespace

OnboardingCustomizeView::OnboardingCustomizeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), permState_(new PermissionState(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingTwoPanelLayout(new OnboardingBrandingPanel(), makeRightPanel()));
}

QWidget* OnboardingCustomizeView::makeRightPanel() {
  auto* panel = new OnboardingScrollingPanel(Spacing::xxxxl, Spacing::xxl);
  QVBoxLayout* column = panel->column();
  QVBoxLayout* stack = panel->stack();

  auto* titles = new QVBoxLayout;
  titles->setSpacing(int(Spacing::xxs));
  auto* title = new TokenLabel(QStringLiteral("Set up Zoved"), TypeToken::title, token(ColorToken::textPrimary), -0.4);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 22.0 / typeSpec(TypeToken::title).size);
  title->setFont(titleFont);
  titles->addWidget(title);
  titles->addWidget(new TokenLabel(QStringLiteral("Grant permissions and configure your hotkeys"), TypeToken::caption,
                                   token(ColorToken::textSecondary)));
  stack->addLayout(titles);

  auto* permissions = new QVBoxLayout;
  permissions->setSpacing(int(Spacing::md));
  permissions->addWidget(header(QStringLiteral("REQUIRED")));
  auto* mic = new PermissionRow(SymbolName("mic.fill"), QStringLiteral("Microphone Access"),
                                QStringLiteral("Required to hear you speak for transcribing."),
                                [state = permState_] { state->requestMicrophone(); });
  // On a Wayland session: the path this desktop gives, and what to do.
  const DesktopSession session = DesktopSession::detect();
  auto* ax = new PermissionRow(SymbolName("hand.raised.fill"), QStringLiteral("Accessibility Access"),
                               session.insertionPathText(ToolRun::installed(QStringLiteral("wtype")) &&
                                                         ToolRun::installed(QStringLiteral("wl-copy"))),
                               [state = permState_] { state->requestAccessibility(); });
  permissions->addWidget(mic);
  permissions->addWidget(ax);
  stack->addLayout(permissions);

  auto* hotkeys = new QVBoxLayout;
  hotkeys->setSpacing(int(Spacing::md));
  hotkeys->addWidget(header(QString::fromUtf8("OPTIONAL · CHANGE ANYTIME IN SETTINGS")));
  auto* pushToTalk = new HotkeyRow(SymbolName("keyboard.fill"), QStringLiteral("Push-to-talk Mode"),
                                   QStringLiteral("Hold to start, release when done."),
                                   [state = permState_] { state->openKeyBindingWindow(); });
  auto* handsFree = new HotkeyRow(SymbolName("hand.tap.fill"), QStringLiteral("Hands-free Mode"),
                                  QStringLiteral("Press to start, press again to stop."),
                                  [state = permState_] { state->openStickyKeyWindow(); });
  if (const QString keys = session.keyPathText(); !keys.isEmpty()) {
    auto* note = new TokenLabel(keys, TypeToken::caption, token(ColorToken::textSecondary));
    note->setWordWrap(true);
    note->setAccessibleName(keys);
    hotkeys->addWidget(note);
  }
  hotkeys->addWidget(pushToTalk);
  hotkeys->addWidget(handsFree);
  stack->addLayout(hotkeys);
  stack->addStretch();

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(int(Spacing::xxxxl), 0, int(Spacing::xxxxl), int(Spacing::md));
  buttonRow->addStretch();
  auto* continueButton =
      new OnboardingPrimaryButton(QStringLiteral("Continue"), true, false, 180, [this] { continueClicked(); });
  continueButton_ = continueButton;
  buttonRow->addWidget(continueButton);
  column->addLayout(buttonRow);

  auto* progress = new OnboardingProgressBar(5, 10);
  progress->setFixedWidth(200);
  column->addWidget(progress, 0, Qt::AlignHCenter);
  column->addSpacing(int(Spacing::xxl));

  const auto showPermissions = [this, mic, ax] {
    mic->setGranted(permState_->isMicGranted());
    ax->setGranted(permState_->isAXGranted());
    ax->setGrantable(permState_->canGrantAX(), ErrorMessageCatalog::shared().message(QStringLiteral("x_input_required")));
  };
  const auto showHotkeys = [this, pushToTalk, handsFree] {
    pushToTalk->setKeyName(permState_->hotkeyName());
    handsFree->setKeyName(permState_->stickyKeyName());
  };
  connect(permState_, &PermissionState::permissionsChanged, this, showPermissions);
  connect(permState_, &PermissionState::hotkeysChanged, this, showHotkeys);
  showPermissions();
  showHotkeys();
  return panel;
}

void OnboardingCustomizeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  Telemetry::trackEvent(EventType::onboardingCustomizeViewLoaded);
  permState_->startPolling();
}

void OnboardingCustomizeView::continueClicked() {
  if (permState_->isMicGranted() && permState_->isAXGranted()) {
    Telemetry::trackEvent(EventType::onboardingCustomizeFinishClicked,
                          {{QStringLiteral("result"), QStringLiteral("complete")},
                           {QStringLiteral("missing_steps"), QString()}});
    viewModel_->complete();
    return;
  }
  QPointer<OnboardingCustomizeView> self(this);
  permState_->showIncompleteAlert([self] {
    if (!self) return;
    // What is still missing shows on Home and in Settings.
    Telemetry::trackEvent(EventType::onboardingCustomizeFinishClicked,
                          {{QStringLiteral("result"), QStringLiteral("incomplete")},
                           {QStringLiteral("missing_steps"), self->permState_->missingSteps()}});
    self->viewModel_->complete();
  });
}

QWidget* OnboardingCustomizeView::row(const QString& title) const { return findChild<QWidget*>(title); }

QAbstractButton* OnboardingCustomizeView::rowButton(const QString& title) const {
  QWidget* found = row(title);
  if (auto* permission = dynamic_cast<PermissionRow*>(found)) return permission->button();
  if (auto* hotkey = dynamic_cast<HotkeyRow*>(found)) return hotkey->button();
  return nullptr;
}

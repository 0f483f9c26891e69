/*
 * Builds the welcome and sign-in screens and sheets of onboarding layout pieces. The sign-in
 * scenes drive the welcome view's own form over a session that answers within the call, so a scene
 * can go through the steps in order and return the view in its last state. The pieces sit on a
 * surface painted in a colour token, which follows appearance changes. The sheets of buttons and
 * bars are pinned to the size their grid asks for, while the other scenes have fixed dimensions.
 */
#include "snapshots/onboarding_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "onboarding/login_form_state.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/onboarding/onboarding_steps_panel.h"
#include "ui/onboarding/onboarding_welcome_view.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {


// Sends a code to any address at once and refuses every code.
class RefusingSession : public LoginSession {
 public:
  // The default result {} carries no error, so it counts as success; a refusal is passed as
  // std::unexpected, as in verifyOTP().
  void signUp(const QString&, Completion completion) override { completion({}); }
  void verifyOTP(const QString&, const QString&, Completion completion) override {
    completion(std::unexpected(APIError::invalidResponse()));
  }
  void trackEvent(EventType, const QVariantMap&) override {}
};

// Returns the concrete type, not QWidget, because the sign-in scenes go on to call
// showSignInPhase() and formState().
std::unique_ptr<OnboardingWelcomeView> welcome() {
  auto view = std::make_unique<OnboardingWelcomeView>(std::make_shared<OnboardingViewModel>(),
                                                      std::make_shared<RefusingSession>());
  view->setFixedSize(kOnboardingWindowSize);
  return view;
}

// A surface in a colour token, for pieces that sit on a panel.
class Surface : public QWidget {
 public:
  // Only the token is kept, never the colour: paintEvent() resolves it each time, so a repaint
  // picks up the new appearance.
  explicit Surface(ColorToken token) : token_(token) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(token_));
  }

 private:
  ColorToken token_;
};

TokenLabel* caption(const QString& text, QWidget* parent) {
  return new TokenLabel(text, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, parent);
}

}  // namespace

std::unique_ptr<QWidget> makeOnboardingWelcome() { return welcome(); }

std::unique_ptr<QWidget> makeOnboardingSignInEmail() {
  auto view = welcome();
  view->showSignInPhase(false);
  return view;
}

std::unique_ptr<QWidget> makeOnboardingSignInCodeError() {
  auto view = welcome();
  view->showSignInPhase(false);
  // The calls follow the form's own order: address, request for a code, code, check.
  // RefusingSession completes inside each request, so no event loop has to run between them.
  LoginFormState& form = view->formState();
  form.setEmail(QStringLiteral("ada@example.com"));
  form.submitEmail();
  form.setOtp(QStringLiteral("123456"));
  form.verifyOTP({});
  return view;
}

std::unique_ptr<QWidget> makeOnboardingTwoPanelBranding() {
  auto* right = new Surface(ColorToken::onboardingRightPanel);
  auto* column = new QVBoxLayout(right);
  // This stretch and the one after the title share the free height equally. They centre the title
  // in the space above the progress bar and push the bar down to the bottom margin of 24.
  column->addStretch();
  column->addWidget(new TokenLabel(QStringLiteral("The right panel"), TypeToken::title, colorSpec(ColorToken::textPrimary), 0,
                                   right),
                    0, Qt::AlignHCenter);
  column->addStretch();
  auto* bar = new OnboardingProgressBar(3, 10, right);
  bar->setFixedWidth(200);
  column->addWidget(bar, 0, Qt::AlignHCenter);
  column->setContentsMargins(0, 0, 0, 24);
  auto layout = std::make_unique<OnboardingTwoPanelLayout>(new OnboardingBrandingPanel(), right);
  layout->setFixedSize(kOnboardingWindowSize);
  return layout;
}

// Lays out one row per button state, with a caption in column 0 and a button in each of columns 1
// and 2, then a last row of text buttons. The button in column 1 has no alignment and may fill its
// cell; the one in column 2 is centred at its own width.
std::unique_ptr<QWidget> makeOnboardingPrimaryButtons() {
  auto page = std::make_unique<Surface>(ColorToken::onboardingRightPanel);
  auto* grid = new QGridLayout(page.get());
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(16);
  struct Row {
    const char* label;
    bool enabled;
    bool loading;
  };
  // The four rows are all the combinations of enabled and loading, so a loading button that is
  // also disabled gets a picture of its own.
  const Row rows[] = {
      {"enabled", true, false}, {"disabled", false, false}, {"loading", true, true}, {"loading, disabled", false, true}};
  int r = 0;
  for (const Row& row : rows) {
    grid->addWidget(caption(QString::fromLatin1(row.label), page.get()), r, 0);
    grid->addWidget(new OnboardingPrimaryButton(QStringLiteral("Continue"), row.enabled, row.loading, std::nullopt, {},
                                                page.get()),
                    r, 1);
    grid->addWidget(
        new OnboardingPrimaryButton(QStringLiteral("Get Started"), row.enabled, row.loading, 200, {}, page.get()), r,
        2, Qt::AlignHCenter);
    ++r;
  }
  // The loop leaves r at 4, the first free row after the four states, so all three widgets below
  // go into row 4.
  grid->addWidget(caption(QStringLiteral("text buttons"), page.get()), r, 0);
  grid->addWidget(new PointerTextButton(QStringLiteral("Resend Code"), TypeToken::caption, colorSpec(ColorToken::brand),
                                        QSizeF(Spacing::sm, Spacing::xxs), page.get()),
                  r, 1, Qt::AlignHCenter);
  auto* disabled = new PointerTextButton(QStringLiteral("Sending..."), TypeToken::caption, colorSpec(ColorToken::brand),
                                         QSizeF(Spacing::sm, Spacing::xxs), page.get());
  disabled->setEnabled(false);
  grid->addWidget(disabled, r, 2, Qt::AlignHCenter);
  // Equal minimum widths keep the two button columns from shrinking to their labels.
  grid->setColumnMinimumWidth(1, 320);
  grid->setColumnMinimumWidth(2, 320);
  // Must stay after the last addWidget(): the size hint covers what is in the grid now, and once
  // the page is fixed to it, a row added later would be squeezed into the same height.
  page->adjustSize();
  page->setFixedSize(page->sizeHint());
  return page;
}

std::unique_ptr<QWidget> makeOnboardingProgressBars() {
  auto page = std::make_unique<Surface>(ColorToken::onboardingRightPanel);
  auto* grid = new QGridLayout(page.get());
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(16);
  int r = 0;
  // -1 is negative and 12 exceeds the total of 10, so the sheet also shows what the bar makes of
  // steps outside its range. The caption prints the raw number, as in "step 12 of 10", so each bar
  // can be matched to its input.
  for (int step : {-1, 0, 1, 5, 9, 12}) {
    grid->addWidget(caption(QStringLiteral("step %1 of 10").arg(step), page.get()), r, 0);
    auto* bar = new OnboardingProgressBar(step, 10, page.get());
    // One width for all bars, so their fills can be compared down the column.
    bar->setFixedWidth(200);
    grid->addWidget(bar, r, 1, Qt::AlignVCenter);
    ++r;
  }
  page->adjustSize();
  page->setFixedSize(page->sizeHint());
  return page;
}

std::unique_ptr<QWidget> makeOnboardingStepsPanel() {
  // The steps differ in what the panel has to lay out: the second has a line break in its text,
  // and the third passes std::nullopt for the optional last field.
  std::vector<OnboardingStep> steps = {
      {0, "keyboard", QStringLiteral("Hold the key"), QStringLiteral("Press and hold while you speak."),
       QStringLiteral("Right Ctrl")},
      {1, "mic.fill", QStringLiteral("Speak naturally"),
       QStringLiteral("Say the sentence on the right at your usual pace.\nPauses are fine."), QStringLiteral("Right Ctrl")},
      {2, "text.badge.checkmark", QStringLiteral("Release to insert"),
       QStringLiteral("Your words appear where the cursor is."), std::nullopt},
  };
  auto panel = std::make_unique<OnboardingStepsPanel>(
      QStringLiteral("Try push-to-talk"), QStringLiteral("Three steps, then you are set."), std::move(steps),
      QStringLiteral("Your voice is processed for this test only and is not stored anywhere after it ends."));
  // The height is that of the 960 × 640 onboarding window; the width is the panel's alone.
  panel->setFixedSize(336, 640);
  return panel;
}

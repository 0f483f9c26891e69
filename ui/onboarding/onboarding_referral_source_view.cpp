/*
 * Asks where the user heard of the product: one chip can be chosen, and "others" also needs typed
 * text. Clicks and typing change the stored choice and text and then call sync(), the one place
 * that carries this state to the chips, the field and Continue. submitAndContinue() hands the
 * answer to the user profile, logs it and completes the step. It marks the view as submitting and
 * nothing here takes that back, so later attempts are turned away.
 */
#include "ui/onboarding/onboarding_referral_source_view.h"

#include "account/log_redaction.h"
#include "account/user_session_manager.h"
#include "platform/base/log.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/flow_layout.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

const Log& onboardingReferralSourceViewLog() {
  static const Log l(QStringLiteral("OnboardingReferralSourceView"));
  return l;
}

const QString othersSlug = QStringLiteral("others");
constexpr qreal kChipPaddingV = Spacing::sm + 2;
constexpr int kFieldHeight = 22;

QString trimmed(const QString& text) { return text.trimmed(); }

// The answer as a log line may show it: a typed e-mail address only in
// its redacted form.
QString loggable(const QString& value) {
  // Text without an @ is returned as it is. Otherwise it is split at plain spaces and only the
  // words holding an @ are redacted: of three words with the sign in the second, the first and
  // third stay readable. Empty parts are kept by the split, so runs of spaces survive the join.
  if (!value.contains(QChar('@'))) return value;
  QStringList words = value.split(QChar(' '));
  for (QString& word : words) {
    if (word.contains(QChar('@'))) word = LogRedaction::email(word);
  }
  return words.join(QChar(' '));
}

}  // namespace

// --- a chip ------------------------------------------------------------------

ReferralChip::ReferralChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  // Text and font are stored in the base button, where sizeHint() and paintEvent() both read them,
  // so the size asked for matches the label drawn.
  setText(label);
  setFont(Theme::shared().font(TypeToken::bodyMedium));
  PointerButtonStyle::apply(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ReferralChip::setSelected(bool selected) {
  // sync() calls this for each chip on every keystroke in the field, so an unchanged chip must not
  // ask for a repaint.
  if (isSelected_ == selected) return;
  isSelected_ = selected;
  update();
}

QSize ReferralChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 2 * int(Spacing::lg), metrics.height() + 2 * int(kChipPaddingV)};
}

void ReferralChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  const QRectF shape(rect());
  const qreal radius = shape.height() / 2;
  Painting::fillSquircle(painter, shape, radius,
                         theme.color(isSelected_ ? ColorToken::brand : ColorToken::cardBackground));
  if (!isSelected_) Painting::strokeInside(painter, shape, radius, theme.color(ColorToken::border), 0.5);
  QColor textColor = theme.color(isSelected_ ? ColorToken::badgePremiumText : ColorToken::textPrimary);
  // Multiplied and not replaced, so a translucent theme colour keeps its own share: an alpha of
  // 0.8 with a label opacity of 0.5 gives 0.4.
  textColor.setAlphaF(textColor.alphaF() * PointerButtonStyle::labelOpacity(this));
  painter.setPen(textColor);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  FocusRing::paint(painter, this, shape, radius, isSelected_ ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

// --- the screen ----------------------------------------------------------------

const std::vector<OnboardingReferralSourceView::Channel>& OnboardingReferralSourceView::channels() {
  // The list order is the order of the chips. The slug is the value saved to the profile and also
  // the chip's object name, so slugs must be unique; a label is only displayed and can change
  // freely.
  static const std::vector<Channel> list{
      {QStringLiteral("ai"), QString::fromUtf8("AI (ChatGPT, Claude\u2026)")},
      {QStringLiteral("google"), QStringLiteral("Google")},
      {QStringLiteral("linkedin"), QStringLiteral("LinkedIn")},
      {QStringLiteral("reddit"), QStringLiteral("Reddit")},
      {QStringLiteral("newsletter"), QStringLiteral("Newsletter")},
      {QStringLiteral("x"), QStringLiteral("X")},
      {QStringLiteral("youtube"), QStringLiteral("YouTube")},
      {QStringLiteral("tiktok"), QStringLiteral("TikTok")},
      {othersSlug, QStringLiteral("Others")},
  };
  return list;
}

// Counts grapheme clusters and not UTF-16 units, so a cut never splits an emoji or a letter from
// its accent. With a limit of 3, "abcde" reaches the count at position 3 and becomes "abc".
// Shorter and empty texts run out of boundaries first and come back unchanged.
QString OnboardingReferralSourceView::limitedCustomText(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) {
    if (++count == customTextLimit) {
      const qsizetype end = finder.position();
      return end < text.size() ? text.left(end) : text;
    }
  }
  return text;
}

OnboardingReferralSourceView::OnboardingReferralSourceView(std::shared_ptr<OnboardingViewModel> viewModel,
                                                           QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingTwoPanelLayout(new OnboardingBrandingPanel(), makeRightPanel()));
  // Needs the chips, the field and the button, so it must follow makeRightPanel().
  sync();
}

QWidget* OnboardingReferralSourceView::makeRightPanel() {
  auto* panel = new OnboardingScrollingPanel(Spacing::xxxxxxl, Spacing::xxxl);
  QVBoxLayout* column = panel->column();
  QVBoxLayout* stack = panel->stack();

  auto* title = new TokenLabel(QStringLiteral("How did you hear about us?"), TypeToken::title,
                               colorSpec(ColorToken::textPrimary));
  title->setFont(OnboardingLayout::displayFont(22, -0.4));
  stack->addWidget(title);

  auto* cloud = new QWidget;
  auto* flow = new FlowLayout(Spacing::lg, Spacing::lg, cloud);
  for (const Channel& channel : channels()) {
    auto* chip = new ReferralChip(channel.label);
    // The object name is how sync() and chip() find the channel a chip stands for, so it must stay
    // equal to the slug.
    chip->setObjectName(channel.slug);
    const QString slug = channel.slug;
    connect(chip, &QAbstractButton::clicked, this, [this, slug] { select(slug); });
    flow->addWidget(chip);
    chips_.push_back(chip);
  }
  stack->addWidget(cloud);

  // The wrapper draws the field's rounded box itself, in the card colour
  // with a hairline.
  customField_ = new PasteableTextFieldWrapper(QStringLiteral("Tell us where you heard about us"), false, true,
                                               OnboardingLayout::systemFont(14), [this] {
                                                 if (canContinue()) submitAndContinue();
                                               });
  customField_->setObjectName(QStringLiteral("customField"));
  customField_->field()->setAccessibleName(QStringLiteral("Where you heard about us"));
  customField_->setMinimumHeight(kFieldHeight + 2 * int(Spacing::sm + 2));
  customField_->onTextChanged = [this](const QString& text) { setCustomText(text); };
  stack->addWidget(customField_);
  stack->addStretch();

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(int(Spacing::xxxxl), 0, int(Spacing::xxxxl), int(Spacing::md));
  buttonRow->addStretch();
  continueButton_ =
      new OnboardingPrimaryButton(QStringLiteral("Continue"), false, false, 180, [this] { submitAndContinue(); });
  buttonRow->addWidget(continueButton_);
  column->addLayout(buttonRow);

  // Position 9 is the last of the ten segments, so the bar is completely filled here.
  auto* progress = new OnboardingProgressBar(9, 10);
  progress->setFixedWidth(200);
  column->addWidget(progress, 0, Qt::AlignHCenter);
  column->addSpacing(int(Spacing::xxl));
  return panel;
}

// Typed text matters only with "others", and there white space alone does not count: three spaces
// trim to an empty string and Continue stays disabled.
bool OnboardingReferralSourceView::canContinue() const {
  if (!selectedSlug_ || isSubmitting_) return false;
  return *selectedSlug_ != othersSlug || !trimmed(customText_).isEmpty();
}

// A second click on the chosen chip changes nothing, so a choice can be replaced but not cleared.
// Text typed under "others" is kept when another chip is chosen, and then ignored on submission.
void OnboardingReferralSourceView::select(const QString& slug) {
  if (selectedSlug_ == slug) return;
  selectedSlug_ = slug;
  sync();
  // Comes after sync(), which makes the field visible; a hidden field could not take the keyboard
  // at once.
  if (slug == othersSlug) customField_->field()->setFocus(Qt::OtherFocusReason);
}

// Text within the limit passes through limitedCustomText() unchanged, so writing it back leaves
// the field's characters as they were.
void OnboardingReferralSourceView::setCustomText(const QString& text) {
  customText_ = limitedCustomText(text);
  // A longer paste is cut at once, in the field as well.
  customField_->setBoundText(customText_);
  sync();
}

void OnboardingReferralSourceView::submitAndContinue() {
  // Also guards the code below: once past it selectedSlug_ is known to hold a value and can be
  // dereferenced, and a second call during submission stops here.
  if (!canContinue()) return;
  isSubmitting_ = true;
  // Shows the loading state and disables Continue before the profile update is started.
  sync();
  const QString value = *selectedSlug_ == othersSlug ? trimmed(customText_) : *selectedSlug_;
  // Only the answer is passed, with the other three arguments left empty. complete() follows
  // without looking at any result of the update.
  UserSessionManager::shared().updateUserProfile(std::nullopt, std::nullopt, std::nullopt, value);
  onboardingReferralSourceViewLog().info(QStringLiteral("Referral source selected: %1").arg(loggable(value)));
  viewModel_->complete();
}

// Gives null for a slug that no chip carries.
ReferralChip* OnboardingReferralSourceView::chip(const QString& slug) const {
  for (ReferralChip* chip : chips_) {
    if (chip->objectName() == slug) return chip;
  }
  return nullptr;
}

// An empty selection equals no object name, so before the first choice no chip is marked and the
// text field stays hidden.
void OnboardingReferralSourceView::sync() {
  for (ReferralChip* chip : chips_) chip->setSelected(selectedSlug_ == chip->objectName());
  customField_->setVisible(selectedSlug_ == othersSlug);
  continueButton_->setEnabledState(canContinue());
  continueButton_->setLoading(isSubmitting_);
}

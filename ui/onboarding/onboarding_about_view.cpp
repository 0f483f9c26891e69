#include "ui/onboarding/onboarding_about_view.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "recognition/model_manager.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/about_form_state.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr int kFormWidth = 360;
constexpr qreal kPickerPaddingH = 10;
constexpr qreal kChevronSide = 10;

TokenLabel* fieldLabel(const QString& text) {
  return new TokenLabel(text, TypeToken::badgeLabel, colorSpec(ColorToken::textTertiary), 0.6);
}

QVBoxLayout* fieldBlock(const QString& label, QWidget* control) {
  auto* block = new QVBoxLayout;
  block->setSpacing(int(Spacing::xxs));
  block->addWidget(fieldLabel(label));
  block->addWidget(control);
  return block;
}

}  // namespace

// --- the language picker -----------------------------------------------------

OnboardingLanguagePicker::OnboardingLanguagePicker(QWidget* parent) : QComboBox(parent) {
  setFont(OnboardingLayout::systemFont(14));
  setCursor(Qt::PointingHandCursor);
  setMaxVisibleItems(12);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, &OnboardingLanguagePicker::applyTheme);
  applyTheme();
}

void OnboardingLanguagePicker::applyTheme() {
  // The list it opens draws with the palette; the closed picker is ours.
  setPalette(Theme::shared().widgetPalette(palette()));
  update();
}

void OnboardingLanguagePicker::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

QSize OnboardingLanguagePicker::sizeHint() const {
  const int height = fontMetrics().height() + 2 * PasteableTextFieldWrapper::kFocusRingWidth + 12;
  return {QComboBox::sizeHint().width(), height};
}

void OnboardingLanguagePicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  // Inset like the text fields' bezels, which keep room for a focus ring.
  const qreal inset = PasteableTextFieldWrapper::kFocusRingWidth;
  const QRectF bezel = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  Painting::fillSquircle(painter, bezel, Radius::sm,
                         theme.color(isEnabled() ? ColorToken::cardBackground : ColorToken::controlDisabledFill));
  Painting::strokeInside(painter, bezel, Radius::sm, theme.color(ColorToken::border));
  const QRectF chevron(bezel.right() - kPickerPaddingH - kChevronSide, bezel.center().y() - kChevronSide / 2,
                       kChevronSide, kChevronSide);
  Symbols::paint(painter, chevron, SymbolName("chevron.down"), theme.color(ColorToken::textSecondary));
  const QRectF textRect = bezel.adjusted(kPickerPaddingH, 0, -(2 * kPickerPaddingH + kChevronSide), 0);
  painter.setFont(font());
  painter.setPen(theme.color(isEnabled() ? ColorToken::textPrimary : ColorToken::textTertiary));
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(currentText(), Qt::ElideRight, int(textRect.width())));
  // The ring takes the room the inset keeps for it.
  FocusRing::paint(painter, this, rect(), Radius::sm + inset);
}

// --- the screen ----------------------------------------------------------------

OnboardingAboutView::OnboardingAboutView(std::shared_ptr<OnboardingViewModel> viewModel,
                                         std::function<void(const QString&)> onLanguageSelected, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(viewModel)),
      onLanguageSelected_(std::move(onLanguageSelected)),
      formState_(new AboutFormState(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingTwoPanelLayout(new OnboardingBrandingPanel(), makeRightPanel()));

  connect(formState_, &AboutFormState::nameChanged, this, [this] { nameField_->setBoundText(formState_->name()); });
  connect(formState_, &AboutFormState::jobChanged, this, [this] { jobField_->setBoundText(formState_->job()); });
  connect(formState_, &AboutFormState::isLoadingChanged, this, &OnboardingAboutView::syncForm);
  connect(formState_, &AboutFormState::errorMessageChanged, this, &OnboardingAboutView::syncForm);
  connect(formState_, &AboutFormState::selectedLanguageCodeChanged, this, &OnboardingAboutView::languageChanged);
  nameField_->setBoundText(formState_->name());
  jobField_->setBoundText(formState_->job());
  syncForm();
}

QWidget* OnboardingAboutView::makeRightPanel() {
  auto* panel = new OnboardingPanelSurface;
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(0, 0, 0, int(Spacing::xxl));
  outer->setSpacing(0);
  outer->addStretch();

  auto* form = new QWidget(panel);
  form->setFixedWidth(kFormWidth);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(int(Spacing::xxl));

  auto* header = new QVBoxLayout;
  header->setSpacing(int(Spacing::xxs));
  auto* title = new TokenLabel(QStringLiteral("Tell us about yourself"), TypeToken::title,
                               colorSpec(ColorToken::textPrimary));
  title->setFont(OnboardingLayout::displayFont(22, -0.4));
  header->addWidget(title);
  header->addWidget(new TokenLabel(QStringLiteral("This helps us personalize your experience"), TypeToken::caption,
                                   colorSpec(ColorToken::textSecondary)));
  column->addLayout(header);

  auto* fields = new QVBoxLayout;
  fields->setSpacing(int(Spacing::xl));
  nameField_ = new PasteableTextFieldWrapper(QStringLiteral("Enter your name"), false, true,
                                             OnboardingLayout::systemFont(14),
                                             [this] { jobField_->field()->setFocus(Qt::OtherFocusReason); });
  nameField_->setObjectName(QStringLiteral("nameField"));
  nameField_->field()->setAccessibleName(QStringLiteral("Your name"));
  nameField_->onTextChanged = [this](const QString& text) { formState_->setName(text); };
  fields->addLayout(fieldBlock(QStringLiteral("YOUR NAME *"), nameField_));

  languagePicker_ = new OnboardingLanguagePicker;
  languagePicker_->setAccessibleName(QStringLiteral("Language"));
  for (const LanguageEntry& entry : ModelManager::sortedLanguages()) languagePicker_->addItem(entry.displayName(), entry.id);
  const int english = languagePicker_->findData(formState_->selectedLanguageCode());
  languagePicker_->setCurrentIndex(english);
  connect(languagePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) formState_->setSelectedLanguageCode(languagePicker_->itemData(index).toString());
  });
  fields->addLayout(fieldBlock(QStringLiteral("PRIMARY LANGUAGE *"), languagePicker_));

  jobField_ = new PasteableTextFieldWrapper(QStringLiteral("e.g., Software Engineer, Writer"), false, true,
                                            OnboardingLayout::systemFont(14), [this] { submit(); });
  jobField_->setObjectName(QStringLiteral("jobField"));
  jobField_->field()->setAccessibleName(QStringLiteral("What do you do?"));
  jobField_->onTextChanged = [this](const QString& text) { formState_->setJob(text); };
  fields->addLayout(fieldBlock(QStringLiteral("WHAT DO YOU DO? *"), jobField_));
  column->addLayout(fields);

  error_ = new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::semanticError));
  error_->setObjectName(QStringLiteral("errorLine"));
  error_->setWordWrap(true);
  column->addWidget(error_);

  continueButton_ = new OnboardingPrimaryButton(QStringLiteral("Continue"), true, false, std::nullopt, [this] { submit(); });
  column->addWidget(continueButton_);

  outer->addWidget(form, 0, Qt::AlignHCenter);
  outer->addStretch();
  auto* progress = new OnboardingProgressBar(2, 10);
  progress->setFixedWidth(200);
  outer->addWidget(progress, 0, Qt::AlignHCenter);
  return panel;
}

void OnboardingAboutView::syncForm() {
  const bool loading = formState_->isLoading();
  nameField_->setFieldEnabled(!loading);
  jobField_->setFieldEnabled(!loading);
  languagePicker_->setEnabled(!loading);
  continueButton_->setLoading(loading);
  const auto& message = formState_->errorMessage();
  error_->setText(message.value_or(QString()));
  error_->setVisible(message.has_value());
}

void OnboardingAboutView::languageChanged() {
  const QString code = formState_->selectedLanguageCode();
  if (onLanguageSelected_) onLanguageSelected_(code);
  for (const LanguageEntry& entry : ModelManager::sortedLanguages()) {
    if (entry.id != code) continue;
    Telemetry::trackEvent(EventType::languageSelected, {{"language_code", entry.id},
                                                        {"language_name", entry.name},
                                                        {"is_english", ModelManager::isEnglish(code)}});
    return;
  }
}

void OnboardingAboutView::submit() {
  std::shared_ptr<OnboardingViewModel> viewModel = viewModel_;
  formState_->submit(onLanguageSelected_, [viewModel] { viewModel->complete(); });
}

void OnboardingAboutView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  nameField_->field()->setFocus(Qt::OtherFocusReason);
}

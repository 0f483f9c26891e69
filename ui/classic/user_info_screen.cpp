/*
 * Shows a short form and passes its contents to an AboutFormState, which checks and saves them.
 * The constructor builds the widgets first, then the form object, and copies the stored name and
 * job into the fields. After that continueClicked() copies the fields into the form and submits
 * it, and the form answers through callbacks, signals and an error message. Loading changes reach
 * the widgets through setSaving(), a refusal through showValidationError(). The screen may be gone
 * by the time a callback runs, so the submit callbacks hold it through a QPointer.
 */
#include "ui/classic/user_info_screen.h"

#include "core/event_type.h"
#include "core/onboarding_flow_config.h"
#include "core/telemetry.h"
#include "platform/base/log.h"
#include "recognition/model_manager.h"
#include "ui/classic/classic_style.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "ui/onboarding/about_form_state.h"
#include "ui/setup/language_selection_view.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Built on first use, not at program start, so it does not depend on the order in which static
// objects are set up.
const Log& userInfoScreenLog() {
  static const Log log(QStringLiteral("UserInfoScreen"));
  return log;
}

// These three belong together: 400 less an inset of 20 on both sides leaves the 360 px of a field.
constexpr int kUserInfoCardWidth = 400;
constexpr int kUserInfoInset = 20;
constexpr int kUserInfoFieldWidth = 360;

QLabel* userInfoLabel(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

PasteableTextField* userInfoField(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
  auto* field = new PasteableTextField(parent);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(accessibleName);
  field->setFont(SetupStyle::font(14));
  field->setFixedSize(kUserInfoFieldWidth, 28);
  return field;
}

// A hint 4 px under its control, in a slot of `height` that sets where the
// next group starts.
QWidget* userInfoHintSlot(const QString& hint, int height, QWidget* parent) {
  auto* slot = new QWidget(parent);
  // A height of 0 leaves the slot at the natural size of its hint; the caller then adds the gap to
  // the next group itself.
  if (height > 0) slot->setFixedHeight(height);
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(userInfoLabel(hint, SetupStyle::font(11), SystemColor::TertiaryLabel, slot), 0, Qt::AlignTop);
  layout->addStretch(1);
  return slot;
}

// Changes two colour roles in a copy of the button's palette and keeps the rest. A yellow accent
// of (1, 0.8, 0) has a luma of about 0.77 and gets black text; a blue of (0, 0.4, 1) has about
// 0.35 and gets white.
void userInfoApplyAccent(QPushButton* button, const QPalette& from) {
  QPalette palette = button->palette();
  const QColor accent = from.color(QPalette::Highlight);
  palette.setColor(QPalette::Button, accent);
  // The label stays readable on a light accent (the brand yellow) as on a dark one.
  const double luma = 0.299 * accent.redF() + 0.587 * accent.greenF() + 0.114 * accent.blueF();
  palette.setColor(QPalette::ButtonText, luma > 0.6 ? QColor(Qt::black) : QColor(Qt::white));
  button->setPalette(palette);
}

}  // namespace

UserInfoScreen::UserInfoScreen(QWidget* parent) : ClassicOnboardingScreen(parent) {
  buildViews();
  AboutFormState::Rules rules;
  // Checks a code against the selector's own list, so the form accepts what the user can pick. The
  // pointer is copied here, which is why buildViews() has to run first.
  rules.isKnownLanguage = [selector = languageSelection_](const QString& code) {
    const auto& languages = selector->languages();
    return std::ranges::any_of(languages, [&](const LanguageEntry& entry) { return entry.id == code; });
  };
  rules.reportsRefusals = false;
  rules.reportsOutcomeInFull = true;
  form_ = new AboutFormState(std::move(rules), this);

  // What the account already holds fills the form.
  nameInputField_->setText(form_->name());
  jobInputField_->setText(form_->job());

  // The widgets follow the form's loading state from this one place; continueClicked() does not
  // touch them itself.
  connect(form_, &AboutFormState::isLoadingChanged, this, [this] { setSaving(form_->isLoading()); });
  // An empty string means success. The outcome is just logged here; moving on is left to the
  // completion callback given to submit().
  connect(form_, &AboutFormState::uploadFinished, this, [](const QString& error) {
    if (error.isEmpty()) {
      userInfoScreenLog().info(QStringLiteral("Profile updated on backend"));
    } else {
      userInfoScreenLog().error(QStringLiteral("Profile update failed: ") + error);
    }
  });
  userInfoScreenLog().debug(QStringLiteral("UserInfoScreen loaded, timezone hints: ") +
                            ModelManager::languageCodesForCurrentTimezone().join(QStringLiteral(", ")));
}

UserInfoScreen::~UserInfoScreen() = default;

QString UserInfoScreen::screenId() const { return QString(OnboardingFlowConfig::ScreenID::userInfo); }

QString UserInfoScreen::displayName() const { return QStringLiteral("About You"); }

// Reads the fields directly, so it reflects what is typed before Continue copies it to the form. A
// name of "  " trims to nothing and counts as missing. A true result does not promise that
// submit() accepts the form, since the language is checked there.
bool UserInfoScreen::canProceed() const {
  return !nameInputField_->text().trimmed().isEmpty() && !jobInputField_->text().trimmed().isEmpty();
}

void UserInfoScreen::willAppear() { Telemetry::trackEvent(EventType::onboardingUserInfoViewLoaded); }

void UserInfoScreen::willDisappear() { errorLabel_->hide(); }

QString UserInfoScreen::currentLanguageCode() const { return languageSelection_->selectedLanguageCode(); }

bool UserInfoScreen::isSaving() const { return form_->isLoading(); }

// Runs while form_ is still null. The handlers set here reach the form when the user acts, so
// nothing in this method may call continueClicked() or showValidationError() directly.
void UserInfoScreen::buildViews() {
  scrollView_ = new QScrollArea(this);
  auto* contentView = new QWidget;
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView);
  auto* page = new QVBoxLayout(contentView);
  page->setContentsMargins(0, 60, 0, 30);
  page->setSpacing(0);
  brandingHeader_ = new BrandingHeaderView(contentView);
  brandingHeader_->setFixedHeight(70);
  page->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  page->addSpacing(60);

  cardView_ = new QWidget(contentView);
  cardView_->setFixedWidth(kUserInfoCardWidth);
  auto* card = new QVBoxLayout(cardView_);
  card->setContentsMargins(kUserInfoInset, 0, kUserInfoInset, 20);
  card->setSpacing(0);

  titleLabel_ = userInfoLabel(tr("Tell us about yourself"), SetupStyle::font(22, QFont::Bold), SystemColor::Label,
                              cardView_);
  titleLabel_->setAlignment(Qt::AlignHCenter);
  card->addWidget(titleLabel_);
  card->addSpacing(32);

  const QFont labelFont = SetupStyle::font(13, QFont::Medium);
  auto group = [&](const QString& title, QWidget* control, QWidget* hintSlot) {
    card->addWidget(userInfoLabel(title, labelFont, SystemColor::Label, cardView_));
    card->addSpacing(6);
    card->addWidget(control);
    card->addWidget(hintSlot);
  };

  nameInputField_ = userInfoField(tr("Enter your name"), tr("Your Name"), cardView_);
  // The single space is a blank hint: the slot shows nothing but holds 24 px, which separates this
  // group from the next.
  group(tr("Your Name"), nameInputField_, userInfoHintSlot(QStringLiteral(" "), 24, cardView_));

  languageSelection_ = new LanguageSelectionView(cardView_);
  languageSelection_->setFixedSize(kUserInfoFieldWidth, 28);
  languageSelection_->keyView()->setAccessibleName(tr("Primary Language"));
  group(tr("Primary Language *"), languageSelection_,
        userInfoHintSlot(tr("You can change this later in the settings"), 0, cardView_));
  card->addSpacing(24);

  jobInputField_ = userInfoField(tr("e.g., Software Engineer, Writer, Student"), tr("What do you do?"), cardView_);
  group(tr("What do you do?"), jobInputField_, userInfoHintSlot(QStringLiteral(" "), 24, cardView_));

  referralInputField_ = userInfoField(tr("Enter referral code (optional)"), tr("Referral Code"), cardView_);
  group(tr("Referral Code"), referralInputField_, userInfoHintSlot(QStringLiteral(" "), 16, cardView_));

  errorLabel_ = userInfoLabel(QString(), SetupStyle::font(13, QFont::Medium), SystemColor::Red, cardView_);
  errorLabel_->setAlignment(Qt::AlignHCenter);
  errorLabel_->setWordWrap(true);
  errorLabel_->setMinimumHeight(errorLabel_->fontMetrics().lineSpacing());
  // The hidden message keeps its place, so nothing moves when it shows.
  QSizePolicy keepPlace = errorLabel_->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  errorLabel_->setSizePolicy(keepPlace);
  errorLabel_->hide();
  card->addWidget(errorLabel_);
  page->addWidget(cardView_, 0, Qt::AlignHCenter);
  page->addSpacing(24);

  // Continue under the card's trailing edge, the spinner 12 px before it.
  auto* buttonRow = new QWidget(contentView);
  buttonRow->setFixedWidth(kUserInfoCardWidth);
  auto* buttons = new QHBoxLayout(buttonRow);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(12);
  // Pushes the spinner and the button to the trailing edge. The spinner sits before the button, so
  // showing it leaves the button where it is.
  buttons->addStretch(1);
  progressIndicator_ = new MeetActivityIndicator(buttonRow);
  progressIndicator_->setAccessibleName(tr("Saving"));
  progressIndicator_->hide();
  buttons->addWidget(progressIndicator_, 0, Qt::AlignVCenter);
  continueButton_ = new QPushButton(tr("Continue"), buttonRow);
  // In a QDialog a push button is auto-default, and Return in a field could then press it; here
  // Return has to move through the fields.
  continueButton_->setAutoDefault(false);
  continueButton_->setFont(SetupStyle::font(14, QFont::DemiBold));
  continueButton_->setFixedWidth(120);
  continueButton_->setMinimumHeight(32);
  userInfoApplyAccent(continueButton_, palette());
  connect(continueButton_, &QPushButton::clicked, this, &UserInfoScreen::continueClicked);
  buttons->addWidget(continueButton_);
  page->addWidget(buttonRow, 0, Qt::AlignHCenter);
  page->addStretch(1);

  // Return walks the form: name, language, occupation, referral, Continue.
  auto onReturn = [](PasteableTextField* field, std::function<void()> next) {
    field->commandHandler = [next = std::move(next)](PasteSafeRules::TextCommand command) {
      // Returning false leaves other commands to the field's own handling; true claims the
      // newline.
      if (command != PasteSafeRules::TextCommand::insertNewline) return false;
      next();
      return true;
    };
  };
  onReturn(nameInputField_, [this] { languageSelection_->focus(); });
  onReturn(jobInputField_, [this] { referralInputField_->setFocus(Qt::OtherFocusReason); });
  onReturn(referralInputField_, [this] { continueClicked(); });
  languageSelection_->onConfirmSelection = [this] {
    jobInputField_->setFocus(Qt::OtherFocusReason);
    return true;
  };
  languageSelection_->onLanguageSelected = [this](const LanguageEntry& entry) { languageSelected(entry); };

  // Each call places its second widget right after its first, so the pairs have to be set in this
  // order to form one chain.
  setTabOrder(nameInputField_, languageSelection_->keyView());
  setTabOrder(languageSelection_->keyView(), jobInputField_);
  setTabOrder(jobInputField_, referralInputField_);
  setTabOrder(referralInputField_, continueButton_);
}

// A palette change can arrive before the button exists, hence the null check. Setting the button's
// palette notifies the button and not this screen, so this does not call itself again.
void UserInfoScreen::changeEvent(QEvent* event) {
  // The accent follows the theme.
  if (event->type() == QEvent::PaletteChange && continueButton_) userInfoApplyAccent(continueButton_, palette());
  ClassicOnboardingScreen::changeEvent(event);
}

void UserInfoScreen::continueClicked() {
  errorLabel_->hide();
  form_->setName(nameInputField_->text());
  form_->setJob(jobInputField_->text());
  form_->setReferralCode(referralInputField_->text());
  form_->setSelectedLanguageCode(languageSelection_->selectedLanguageCode());
  // The callbacks may run after the screen has been deleted, and completing may itself lead to its
  // deletion. A captured raw pointer would dangle then; the QPointer turns null.
  QPointer<UserInfoScreen> self(this);
  form_->submit(
      [self](const QString& code) {
        if (!self) return;
        userInfoScreenLog().debug(QStringLiteral("Saving profile data, language: ") + code);
        // Calls a copy, so the function stays alive even if the handler replaces
        // onLanguageSelected_ or deletes the screen while it runs.
        if (auto action = self->onLanguageSelected_) action(code);
      },
      [self] {
        if (self) self->runOnComplete();
      });
  // submit() may have run a callback before returning, and that may have deleted the screen. The
  // check must come before form_, a member, is read.
  if (!self) return;
  if (form_->errorMessage()) showValidationError();
}

// The form must hold an error message, as it is dereferenced without a check; continueClicked()
// tests that first.
void UserInfoScreen::showValidationError() {
  errorLabel_->setText(*form_->errorMessage());
  errorLabel_->show();
  // A message that names no field sends the focus to the name, the first input of the form.
  switch (form_->invalidField().value_or(AboutFormState::Field::name)) {
    case AboutFormState::Field::name:
      nameInputField_->setFocus(Qt::OtherFocusReason);
      break;
    case AboutFormState::Field::job:
      jobInputField_->setFocus(Qt::OtherFocusReason);
      break;
    case AboutFormState::Field::language:
      languageSelection_->focus();
      break;
  }
}

void UserInfoScreen::setSaving(bool saving) {
  progressIndicator_->setVisible(saving);
  continueButton_->setEnabled(!saving);
  nameInputField_->setEnabled(!saving);
  languageSelection_->setEnabled(!saving);
  jobInputField_->setEnabled(!saving);
}

void UserInfoScreen::languageSelected(const LanguageEntry& entry) {
  // The two-argument arg() fills both places in one pass, so a "%2" inside a language name would
  // stay as it is. A name "English" with id "en" logs "Language selected: English (en)".
  userInfoScreenLog().info(QStringLiteral("Language selected: %1 (%2)").arg(entry.name, entry.id));
  Telemetry::trackEvent(EventType::languageSelected, {{"language_code", entry.id},
                                                      {"language_name", entry.name},
                                                      {"is_english", ModelManager::isEnglish(entry.id)}});
  // The form is not told of the choice here; it gets the selector's code when Continue is pressed.
  if (auto action = onLanguageSelected_) action(entry.id);
}

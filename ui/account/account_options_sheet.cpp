/*
 * Builds the account sheet and runs its two flows, saving the e-mail preference and deleting the
 * account. Slots and methods change plain state fields first and then call updateControls, which
 * copies that state into the widgets and refits the window. Each server call runs in a static
 * coroutine that holds the sheet through a QPointer, so the sheet may be destroyed while the call
 * is pending. The session singleton is the source of the address and the subscription, and its
 * changed signal feeds back through followSession. While a deletion runs, isDeleting_ blocks every
 * control that could close or alter the form.
 */
#include "ui/account/account_options_sheet.h"

#include "account/user_session_manager.h"
#include "ui/account/account_controls.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

const QString AccountOptionsSheet::emailSaveFailedMessage =
    QStringLiteral("Could not save that. Check your connection and try again.");
const QString AccountOptionsSheet::deleteFailedMessage =
    QStringLiteral("Could not delete the account. Check your connection and try again.");

namespace {

// Used both to compute the height and to fix the size in updateControls; wrapped text would be cut
// off or leave a gap if the two widths differed.
constexpr int kSheetWidth = 520;
constexpr qreal kDisabledDeleteOpacity = 0.45;

// Hands the same label back so that creation, wrapping and adding to a layout fit in one
// expression. Word wrap also makes the label's height depend on its width, which updateControls
// has to allow for.
TokenLabel* wrapping(TokenLabel* label) {
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Only the typed side is trimmed; the session's address is compared as it stands, apart from case.
// Typing "  ABC " against a session value of "abc" gives "ABC" after trimming and matches, while a
// field of three spaces trims to nothing and is refused.
bool deleteConfirmationMatches(const QString& typed, const QString& sessionEmail) {
  // An account without an address can never be confirmed, not even by an
  // empty field.
  const QString trimmed = typed.trimmed();
  if (trimmed.isEmpty() || sessionEmail.isEmpty()) return false;
  return trimmed.toLower() == sessionEmail.toLower();
}

AccountOptionsSheet::AccountOptionsSheet(QWidget* parent) : QDialog(parent) {
  UserSessionManager& session = UserSessionManager::shared();
  // Two copies start out equal but part later: emailsOn_ is what the switch shows, including a
  // choice still being saved, and sessionEmailSubscribed_ is the session value last seen, which
  // followSession compares against.
  emailsOn_ = session.emailSubscribed();
  sessionEmailSubscribed_ = emailsOn_;
  setWindowTitle(QStringLiteral("Manage account"));
  setWindowModality(Qt::WindowModal);
  // paintEvent looks up its colour on each paint, so a repaint is enough to follow an appearance
  // change. qOverload picks the update() without arguments.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  auto* content = new QVBoxLayout(this);
  content->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  content->setSpacing(Spacing::xxl);

  // Header.
  auto* header = new QVBoxLayout;
  header->setSpacing(Spacing::xxs);
  header->addWidget(
      new TokenLabel(QStringLiteral("Manage account"), TypeToken::sectionHeading, colorSpec(ColorToken::textPrimary)));
  emailHeader_ = new TokenLabel(session.userEmail(), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  header->addWidget(emailHeader_);
  content->addLayout(header);

  // E-mail preferences.
  auto* emailSection = new QVBoxLayout;
  emailSection->setSpacing(Spacing::sm);
  emailSection->addWidget(new ZovedFormSectionLabel(QStringLiteral("Email")));
  auto* emailCard = new ZovedCard;
  auto* emailRow = new QHBoxLayout(emailCard);
  emailRow->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  emailRow->setSpacing(Spacing::md);
  auto* emailText = new QVBoxLayout;
  emailText->setSpacing(Spacing::xxs);
  emailText->addWidget(
      new TokenLabel(QStringLiteral("Product updates"), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary)));
  emailText->addWidget(wrapping(new TokenLabel(QStringLiteral("New features, releases and tips. A few times a month."),
                                               TypeToken::micro, colorSpec(ColorToken::textSecondary))));
  emailRow->addLayout(emailText, 1);
  emailSwitch_ = new ZovedSwitch;
  emailSwitch_->setAccessibleName(QStringLiteral("Product update emails"));
  emailSwitch_->setChecked(emailsOn_);
  // clicked is emitted for user clicks but not for setChecked, so updateControls can move the
  // switch without starting another save.
  connect(emailSwitch_, &QAbstractButton::clicked, this, [this](bool checked) { setEmails(checked); });
  emailRow->addWidget(emailSwitch_, 0, Qt::AlignTop);
  emailSection->addWidget(emailCard);
  emailError_ = wrapping(new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError)));
  emailSection->addWidget(emailError_);
  content->addLayout(emailSection);

  // Account deletion.
  auto* deleteSection = new QVBoxLayout;
  deleteSection->setSpacing(Spacing::sm);
  deleteSection->addWidget(new ZovedFormSectionLabel(QStringLiteral("Delete account")));
  auto* deleteCard = new ZovedCard;
  auto* deleteColumn = new QVBoxLayout(deleteCard);
  deleteColumn->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  deleteColumn->setSpacing(Spacing::md);
  auto* deleteText = new QVBoxLayout;
  deleteText->setSpacing(Spacing::xxs);
  deleteText->addWidget(new TokenLabel(QStringLiteral("Delete my Zoved account"), TypeToken::bodyMedium,
                                       colorSpec(ColorToken::textPrimary)));
  // Linux wording for "this Mac".
  deleteText->addWidget(wrapping(new TokenLabel(
      QStringLiteral("Removes your account and everything synced to it. This cannot be undone. Transcripts, "
                     "dictionary and memory already on this computer stay until you remove the app."),
      TypeToken::micro, colorSpec(ColorToken::textSecondary))));
  deleteColumn->addLayout(deleteText);

  deleteAccountButton_ = new FilledTextButton(QStringLiteral("Delete account"),
                                              colorSpec(ColorToken::destructiveForeground),
                                              colorSpec(ColorToken::destructiveTintBackground));
  connect(deleteAccountButton_, &QAbstractButton::clicked, this, &AccountOptionsSheet::beginDelete);
  deleteColumn->addWidget(deleteAccountButton_, 0, Qt::AlignLeft);

  // Created without a parent; adding it to the card's column below gives it one. Whether it shows
  // is decided by updateControls from deleteStage_.
  confirmForm_ = new QWidget;
  auto* form = new QVBoxLayout(confirmForm_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(Spacing::sm);
  confirmPrompt_ = wrapping(new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textSecondary)));
  form->addWidget(confirmPrompt_);
  confirmationField_ = new AccountTextField(QStringLiteral("Your email address"), TypeToken::body);
  confirmationField_->field()->setAccessibleName(QStringLiteral("Email address to confirm deletion"));
  // Return does nothing here: deleting takes the button.
  confirmationField_->field()->commandHandler = [](PasteSafeRules::TextCommand) { return true; };
  // textChanged also fires when code changes the text, so the clear() in resetDeleteFlow
  // re-evaluates the delete button too. updateControls uses widgets created further down,
  // doneButton_ among them, so the field's text must not be changed before the constructor has
  // built them all.
  connect(confirmationField_->field(), &QLineEdit::textChanged, this, &AccountOptionsSheet::updateControls);
  form->addWidget(confirmationField_);
  deleteErrorText_ = wrapping(new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError)));
  form->addWidget(deleteErrorText_);
  auto* formButtons = new QHBoxLayout;
  formButtons->setSpacing(Spacing::sm);
  deletePermanentlyButton_ =
      new FilledTextButton(QStringLiteral("Delete permanently"), ColorSpec::fixed(qRgb(255, 255, 255)),
                           colorSpec(ColorToken::destructiveForeground), kDisabledDeleteOpacity);
  connect(deletePermanentlyButton_, &QAbstractButton::clicked, this, &AccountOptionsSheet::performDelete);
  cancelButton_ = new ChevronTextButton(QStringLiteral("Cancel"), colorSpec(ColorToken::textSecondary), false);
  cancelButton_->setFont(Theme::shared().font(TypeToken::button));
  // Cancel leaves the deletion form but keeps the sheet open.
  connect(cancelButton_, &QAbstractButton::clicked, this, &AccountOptionsSheet::resetDeleteFlow);
  formButtons->addWidget(deletePermanentlyButton_);
  formButtons->addWidget(cancelButton_);
  formButtons->addStretch();
  form->addLayout(formButtons);
  deleteColumn->addWidget(confirmForm_);
  deleteSection->addWidget(deleteCard);
  content->addLayout(deleteSection);

  // Footer.
  auto* footer = new QHBoxLayout;
  footer->addStretch();
  doneButton_ = new OutlinedTextButton(QStringLiteral("Done"), TypeToken::button, QSizeF(Spacing::lg, Spacing::xxs));
  makeClickable(doneButton_);
  // accept() does not pass through reject(), so the guard there does not cover this button;
  // updateControls disables it during a deletion instead.
  connect(doneButton_, &QAbstractButton::clicked, this, &QDialog::accept);
  footer->addWidget(doneButton_);
  content->addLayout(footer);

  // Connected after the widgets exist, because followSession ends in updateControls. The call
  // after it gives the sheet its first consistent state: error labels and confirmation form
  // hidden, and the size set.
  connect(&session, &UserSessionManager::changed, this, &AccountOptionsSheet::followSession);
  updateControls();
}

QString AccountOptionsSheet::deleteConfirmationEmail() const { return confirmationField_->field()->text(); }

// Reads the session's address afresh on each call, so a changed address counts at once, without
// retyping.
bool AccountOptionsSheet::typedEmailMatches() const {
  return deleteConfirmationMatches(deleteConfirmationEmail(), UserSessionManager::shared().userEmail());
}

// Example: the session says true and the user switches off, so emailsOn_ is false. A changed
// signal about something else still finds true equal to true and leaves the switch off. Once the
// session itself reports false, both fields become false.
void AccountOptionsSheet::followSession() {
  const UserSessionManager& session = UserSessionManager::shared();
  // Only a change of the session's value moves the switch: other changes of
  // the session leave a position the user just chose alone.
  if (session.emailSubscribed() != sessionEmailSubscribed_) {
    sessionEmailSubscribed_ = session.emailSubscribed();
    emailsOn_ = sessionEmailSubscribed_;
  }
  // Runs even when the subscription is unchanged, since the address in the header, the prompt and
  // the match may have changed.
  updateControls();
}

void AccountOptionsSheet::setEmails(bool on) {
  // One save at a time: a call during a save is dropped. The refresh puts the switch back to
  // emailsOn_, in case a click has already toggled it.
  if (isSavingEmailPreference_) {
    updateControls();
    return;
  }
  // Taken before the overwrite, as this is the value the coroutine restores when the save fails.
  const bool previous = emailsOn_;
  emailsOn_ = on;
  emailPreferenceError_.reset();
  // Must be set before the coroutine is started. A QCoro task begins running at once, and if it
  // finished without suspending, setting the flag afterwards would leave the switch disabled.
  isSavingEmailPreference_ = true;
  updateControls();
  runEmailSave(QPointer<AccountOptionsSheet>(this), on, previous);
}

// Static with by-value parameters, so the coroutine frame owns all it needs and touches no member
// through `this` after resuming. The QPointer turns null once the sheet is destroyed.
QCoro::Task<> AccountOptionsSheet::runEmailSave(QPointer<AccountOptionsSheet> self, bool on, bool previous) {
  // The session stores the result even when the sheet has gone meanwhile.
  const auto result = co_await UserSessionManager::shared().setEmailSubscription(on);
  // This check has to come between the await and the first use of self. On success the shown
  // position is already right, so only the saving flag is left to clear.
  if (!self) co_return;
  if (!result) {
    self->emailsOn_ = previous;
    self->emailPreferenceError_ = emailSaveFailedMessage;
  }
  self->isSavingEmailPreference_ = false;
  self->updateControls();
}

// An error from an earlier attempt is dropped on entry. Focus comes last because updateControls is
// what makes the field visible.
void AccountOptionsSheet::beginDelete() {
  deleteError_.reset();
  deleteStage_ = DeleteStage::confirming;
  updateControls();
  if (isVisible()) confirmationField_->field()->setFocus();
}

void AccountOptionsSheet::performDelete() {
  // Checked here as well as through the button's enabled state, because the method is public and
  // can be called directly. The second condition prevents two deletion requests at once.
  if (!typedEmailMatches() || isDeleting_) return;
  deleteError_.reset();
  isDeleting_ = true;
  updateControls();
  // Sent as typed, only without the surrounding white space.
  runDelete(QPointer<AccountOptionsSheet>(this), deleteConfirmationEmail().trimmed());
}

// The confirmation is taken by value because the caller's temporary string is gone by the time a
// suspended coroutine resumes.
QCoro::Task<> AccountOptionsSheet::runDelete(QPointer<AccountOptionsSheet> self, QString confirmation) {
  const auto result = co_await UserSessionManager::shared().deleteAccount(confirmation);
  if (!self) co_return;
  // Closes with done() directly: isDeleting_ is still true here, so reject() would return without
  // closing.
  if (result) {
    // Signed out already; the controls stay disabled until the sheet is gone.
    self->done(QDialog::Accepted);
    co_return;
  }
  // After a failure the stage and the typed address are kept, so the user can press the button
  // again straight away.
  self->deleteError_ = deleteFailedMessage;
  self->isDeleting_ = false;
  self->updateControls();
}

// clear() triggers updateControls by itself only if the field held text, and it does so before the
// error is reset. The final call is therefore needed to hide the error and, with an empty field,
// to swap the form for the button.
void AccountOptionsSheet::resetDeleteFlow() {
  deleteStage_ = DeleteStage::resting;
  confirmationField_->field()->clear();
  deleteError_.reset();
  updateControls();
}

// QDialog sends both Escape and a window close request through here, so returning early keeps the
// sheet open for either.
void AccountOptionsSheet::reject() {
  if (isDeleting_) return;
  QDialog::reject();
}

// Copies state to widgets and changes no state itself, so it can be called at any time and
// repeatedly. It must not set the confirmation field's text: that would emit textChanged and call
// this method again.
void AccountOptionsSheet::updateControls() {
  const QString email = UserSessionManager::shared().userEmail();
  emailHeader_->setText(email);
  emailSwitch_->setChecked(emailsOn_);
  emailSwitch_->setEnabled(!isSavingEmailPreference_);
  // A hidden label takes no room in the layout, so the sheet grows only while there is an error to
  // show.
  emailError_->setText(emailPreferenceError_.value_or(QString()));
  emailError_->setVisible(emailPreferenceError_.has_value());

  // Exactly one of the first delete button and the confirmation form is visible at any time.
  const bool confirming = deleteStage_ == DeleteStage::confirming;
  deleteAccountButton_->setVisible(!confirming);
  confirmForm_->setVisible(confirming);
  confirmPrompt_->setText(QStringLiteral("Type %1 to confirm.").arg(email));
  confirmationField_->setEnabled(!isDeleting_);
  deleteErrorText_->setText(deleteError_.value_or(QString()));
  deleteErrorText_->setVisible(deleteError_.has_value());
  deletePermanentlyButton_->setEnabled(typedEmailMatches() && !isDeleting_);
  cancelButton_->setEnabled(!isDeleting_);
  doneButton_->setEnabled(!isDeleting_);
  // The width is fixed; the height follows what is shown, wrapped lines
  // included.
  // Layouts and their items cache sizes per width, and a child shown
  // before the sheet is does not tell them: drop every cache first.
  for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
  for (QLayout* nested : findChildren<QLayout*>()) nested->invalidate();
  // With wrapped labels the plain size hint does not give the height needed at this width, so the
  // layout is asked for the height at 520. The size hint serves only if nothing in the layout
  // depends on width.
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kSheetWidth)
                                                   : layout()->totalSizeHint().height();
  setFixedSize(kSheetWidth, height);
}

void AccountOptionsSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A card places its shadow beneath itself only while both are visible;
  // laid out before the sheet was shown, the shadows lie on top: restack.
  for (ZovedCard* card : findChildren<ZovedCard*>()) card->raise();
}

// Fills the whole sheet with the content colour, looked up at paint time so that it follows the
// theme.
void AccountOptionsSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

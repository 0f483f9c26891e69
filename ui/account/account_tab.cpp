/*
 * Builds the account page, with a profile card edited in place and buttons for managing the
 * account and logging out. The text being shown or edited lives in two buffers, editName_ and
 * editAbout_, which are filled from the view model and by typing. updateProfile copies buffers,
 * view model values and flags into the widgets, and it follows each state change. Leaving edit
 * mode compares the buffers with the view model and sends only the differences. The log-out
 * question and the account sheet open without blocking, and QPointers track them because they
 * delete themselves on closing.
 */
#include "ui/account/account_tab.h"

#include "ui/account/account_controls.h"
#include "ui/account/account_options_sheet.h"
#include "ui/account/account_view_model.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The circle is narrower than the widget: the avatar is 64 wide (profileGutter) and 52 high, which
// leaves 12 free to the right of the circle.
constexpr qreal kAvatarSide = 52;

// A row of the profile card: the small label in the gutter, then the value.
QWidget* profileField(const QString& label, QWidget* content) {
  // The row has no parent until the caller adds it to a layout. Adding content to the row's own
  // layout makes the row its parent, so deleting the row deletes both.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  layout->setSpacing(0);
  auto* caption = new TokenLabel(label, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  // The same width as the avatar widget; together with the equal card inset and zero spacing, this
  // lines up the values with the name above them.
  caption->setFixedWidth(AccountTabView::profileGutter);
  layout->addWidget(caption, 0, Qt::AlignTop);
  layout->addWidget(content, 1, Qt::AlignTop);
  return row;
}

}  // namespace

AccountAvatar::AccountAvatar(QWidget* parent) : QWidget(parent) {
  // Stored as the widget's font and read back in paintEvent, so the initial is drawn with it.
  setFont(Theme::shared().font(TypeToken::avatarInitial));
  setFixedSize(AccountTabView::profileGutter, qCeil(kAvatarSide));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void AccountAvatar::setInitial(const QString& initial) {
  // updateProfile calls this on every pass, so an unchanged initial must not cost a repaint.
  if (initial_ == initial) return;
  initial_ = initial;
  update();
}

QSize AccountAvatar::sizeHint() const { return {AccountTabView::profileGutter, qCeil(kAvatarSide)}; }

void AccountAvatar::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The circle sits at the leading edge of the gutter, so the name starts
  // in the column of the values below.
  const QRectF circle(0, 0, kAvatarSide, kAvatarSide);
  // With a side of 52 the centre is (26, 26). The initial is centred in the same rectangle, not in
  // the wider widget, so it stays in the middle of the dot.
  Painting::fillDot(painter, circle.center(), kAvatarSide, theme.color(ColorToken::brandTint));
  painter.setPen(theme.color(ColorToken::brand));
  painter.setFont(font());
  painter.drawText(circle, Qt::AlignCenter, initial_);
}

// The view model is a child of the page and is destroyed with it, so the plain pointer stays valid
// for the page's lifetime.
AccountTabView::AccountTabView(QWidget* parent) : QWidget(parent), viewModel_(new AccountViewModel(this)) {
  QVBoxLayout* content = makeTabPage(this, QStringLiteral("Account"), QStringLiteral("Your plan and profile"));

  // Profile group.
  auto* profileGroup = new QVBoxLayout;
  profileGroup->setSpacing(Spacing::sm);
  profileGroup->addWidget(new ZovedFormSectionLabel(QStringLiteral("Profile")));
  auto* card = new ZovedCard;
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  auto* identity = new QHBoxLayout;
  identity->setContentsMargins(Spacing::cardH, Spacing::cardV, Spacing::cardH, Spacing::cardV);
  identity->setSpacing(0);
  avatar_ = new AccountAvatar;
  identity->addWidget(avatar_, 0, Qt::AlignVCenter);
  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(Spacing::xxs);
  // The label and the field share one place in the column; updateProfile shows the label when
  // reading and the field when editing. The about text below works the same way.
  nameText_ = new TokenLabel(QString(), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  nameField_ = new AccountTextField(QStringLiteral("Name"), TypeToken::bodyMedium);
  nameField_->field()->setAccessibleName(QStringLiteral("Name"));
  nameColumn->addWidget(nameText_);
  nameColumn->addWidget(nameField_);
  emailText_ = new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  nameColumn->addWidget(emailText_);
  identity->addLayout(nameColumn, 1);
  identity->addSpacing(Spacing::md);
  editButton_ = new OutlinedTextButton(QStringLiteral("Edit"), TypeToken::button, QSizeF(Spacing::md, Spacing::xxs));
  makeClickable(editButton_);
  identity->addWidget(editButton_, 0, Qt::AlignVCenter);
  rows->addLayout(identity);

  rows->addWidget(new ZovedSettingsRowDivider);
  // profileField takes a single widget, so this container holds both the label and the field.
  auto* aboutContent = new QWidget;
  auto* aboutStack = new QVBoxLayout(aboutContent);
  aboutStack->setContentsMargins(0, 0, 0, 0);
  aboutText_ = new TokenLabel(QString(), TypeToken::body, colorSpec(ColorToken::textPrimary));
  aboutText_->setWordWrap(true);
  aboutField_ = new AccountTextField(QStringLiteral("Add a short bio"), TypeToken::body);
  aboutField_->field()->setAccessibleName(QStringLiteral("About"));
  aboutStack->addWidget(aboutText_);
  aboutStack->addWidget(aboutField_);
  rows->addWidget(profileField(QStringLiteral("About"), aboutContent));

  // Divider and row are both kept as members because they must be hidden together; otherwise a
  // card without a referral code would end in a stray line.
  referralDivider_ = new ZovedSettingsRowDivider;
  rows->addWidget(referralDivider_);
  referralText_ = new TokenLabel(QString(), TypeToken::body, colorSpec(ColorToken::textPrimary));
  referralRow_ = profileField(QStringLiteral("Referral"), referralText_);
  rows->addWidget(referralRow_);
  profileGroup->addWidget(card);

  saveErrorText_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError));
  saveErrorText_->setWordWrap(true);
  saveErrorText_->setContentsMargins(Spacing::formSectionLabelInsetH, 0, Spacing::formSectionLabelInsetH, 0);
  profileGroup->addWidget(saveErrorText_);
  content->addLayout(profileGroup);

  // Account card.
  auto* accountCard = new ZovedCard;
  auto* accountRow = new QHBoxLayout(accountCard);
  accountRow->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  accountRow->setSpacing(Spacing::md);
  manageButton_ = new ChevronTextButton(QStringLiteral("Manage account"), colorSpec(ColorToken::textSecondary), true);
  // Drawn at half opacity while disabled, which happens once a logout has been confirmed.
  logoutButton_ = new ChevronTextButton(QStringLiteral("Log out"), colorSpec(ColorToken::textPrimary), false, 0.5);
  accountRow->addWidget(manageButton_);
  accountRow->addStretch();
  accountRow->addWidget(logoutButton_);
  content->addWidget(accountCard);
  content->addStretch();

  connect(editButton_, &QAbstractButton::clicked, this, &AccountTabView::toggleEditing);
  connect(manageButton_, &QAbstractButton::clicked, this, &AccountTabView::openAccountOptions);
  connect(logoutButton_, &QAbstractButton::clicked, this, &AccountTabView::requestLogout);
  // textEdited fires for typing but not for setText, so the buffers take user input while
  // updateProfile can write to the fields without feeding back into them.
  connect(nameField_->field(), &QLineEdit::textEdited, this, [this](const QString& text) { editName_ = text; });
  connect(aboutField_->field(), &QLineEdit::textEdited, this, [this](const QString& text) { editAbout_ = text; });
  // Return in either field commits both, not just the one it was pressed in.
  connect(nameField_->field(), &QLineEdit::returnPressed, this, &AccountTabView::commitEdit);
  connect(aboutField_->field(), &QLineEdit::returnPressed, this, &AccountTabView::commitEdit);

  // The session's values replace the buffers, also while editing.
  connect(viewModel_, &AccountViewModel::firstNameChanged, this, [this] {
    editName_ = viewModel_->firstName();
    updateProfile();
  });
  connect(viewModel_, &AccountViewModel::aboutChanged, this, [this] {
    editAbout_ = viewModel_->about();
    updateProfile();
  });
  // These signals only refresh the page and leave the buffers alone, so a save error or a new
  // address does not discard what is being typed. The braced list needs all three signals to have
  // the same signature.
  for (auto signal : {&AccountViewModel::emailChanged, &AccountViewModel::referralCodeChanged,
                      &AccountViewModel::saveErrorChanged}) {
    connect(viewModel_, signal, this, &AccountTabView::updateProfile);
  }

  // The signals above report later changes only, so the values already present are copied once
  // here.
  editName_ = viewModel_->firstName();
  editAbout_ = viewModel_->about();
  updateProfile();
}

AccountTabView::~AccountTabView() = default;

void AccountTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimized window is
  // restored. Going on would replace half-typed text with the stored values and start another
  // refresh.
  if (event->spontaneous()) return;
  editName_ = viewModel_->firstName();
  editAbout_ = viewModel_->about();
  updateProfile();
  refreshAccount();
}

void AccountTabView::refreshAccount() {
  // A refresh already under way is not doubled. The flag is set before the coroutine starts, since
  // the coroutine may clear it before returning here.
  if (isRefreshing_) return;
  isRefreshing_ = true;
  runRefresh(QPointer<AccountTabView>(this), QPointer<AccountViewModel>(viewModel_));
}

// Static, with guarded pointers, because the page can be destroyed during the await; self is
// tested again before the flag is cleared. Without a view model the flag is still cleared, so
// later refreshes are not blocked.
QCoro::Task<> AccountTabView::runRefresh(QPointer<AccountTabView> self, QPointer<AccountViewModel> viewModel) {
  if (viewModel) co_await viewModel->refreshProfile();
  if (self) self->isRefreshing_ = false;
}

// One button plays both parts: the first click opens the fields and the next one commits them.
void AccountTabView::toggleEditing() {
  if (isEditing_) {
    commitEdit();
    return;
  }
  isEditing_ = true;
  // Shows the name field before it is given the focus.
  updateProfile();
  nameField_->field()->setFocus();
}

void AccountTabView::commitEdit() {
  // Makes a second call harmless: outside edit mode nothing is compared or sent.
  if (!isEditing_) return;
  // Done while the field is still visible: when a focused widget is hidden, Qt passes the focus on
  // to the next widget in the chain.
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  isEditing_ = false;
  // Exact comparisons: a trailing space or an emptied field is a change.
  const bool nameChanged = editName_ != viewModel_->firstName();
  const bool aboutChanged = editAbout_ != viewModel_->about();
  // Shows the edited text at once, without waiting for the save. The buffers are not touched, so
  // they still hold what is sent below.
  updateProfile();
  if (!nameChanged && !aboutChanged) return;
  // nullopt means the field is unchanged, while an empty string means the user emptied it.
  // Changing the name from "A" to "A " and leaving the about text alone sends "A " and nullopt;
  // clearing only the about text sends nullopt and an empty string.
  viewModel_->saveProfile(nameChanged ? std::optional<QString>(editName_) : std::nullopt,
                          aboutChanged ? std::optional<QString>(editAbout_) : std::nullopt);
}

// Reads the buffers but never writes them, so it can run in the middle of an edit without losing
// input.
void AccountTabView::updateProfile() {
  avatar_->setInitial(viewModel_->avatarInitial());

  nameText_->setVisible(!isEditing_);
  nameField_->setVisible(isEditing_);
  // The hint goes into the label only and in a paler colour. The buffer stays empty, so the hint
  // can never be saved as a name.
  nameText_->setText(editName_.isEmpty() ? QStringLiteral("Add your name") : editName_);
  nameText_->setColor(colorSpec(editName_.isEmpty() ? ColorToken::textTertiary : ColorToken::textPrimary));
  // setText moves the cursor to the end, so it is skipped when the text already agrees. While the
  // user types, buffer and field are equal and the cursor stays put.
  if (nameField_->field()->text() != editName_) nameField_->field()->setText(editName_);
  emailText_->setText(viewModel_->email().isEmpty() ? QStringLiteral("\u2014") : viewModel_->email());

  aboutText_->setVisible(!isEditing_);
  aboutField_->setVisible(isEditing_);
  aboutText_->setText(editAbout_.isEmpty() ? QStringLiteral("Add a short bio") : editAbout_);
  aboutText_->setColor(colorSpec(editAbout_.isEmpty() ? ColorToken::textTertiary : ColorToken::textPrimary));
  if (aboutField_->field()->text() != editAbout_) aboutField_->field()->setText(editAbout_);

  // Without a code the row and its divider disappear together.
  const bool hasReferral = !viewModel_->referralCode().isEmpty();
  referralDivider_->setVisible(hasReferral);
  referralRow_->setVisible(hasReferral);
  referralText_->setText(viewModel_->referralCode());
  referralText_->setColor(colorSpec(isEditing_ ? ColorToken::textSecondary : ColorToken::textPrimary));

  saveErrorText_->setText(viewModel_->saveError());
  saveErrorText_->setVisible(!viewModel_->saveError().isEmpty());

  editButton_->setText(isEditing_ ? QStringLiteral("Save") : QStringLiteral("Edit"));
  // "Save" and "Edit" can differ in width, so the layout is told to ask for the size hint again.
  editButton_->updateGeometry();
  logoutButton_->setEnabled(!isLoggingOut_);
}

namespace {

// Sheets and alerts sit on the dashboard window while it is shown, else on
// whatever window holds the page.
QWidget* sheetParent(QWidget* page) {
  // The dashboard window may not exist or may be hidden; a window-modal sheet needs a visible
  // window to sit on, hence both tests.
  QWidget* dashboard = NewDashboardWindowController::shared().window();
  if (dashboard && dashboard->isVisible()) return dashboard;
  return page->window();
}

}  // namespace

void AccountTabView::requestLogout() {
  // Recorded before the question is answered, so attempts that end in Cancel count too.
  viewModel_->trackLogoutAttempt();
  auto* box = new QMessageBox(sheetParent(this));
  // The box deletes itself on closing, and the QPointer logoutConfirmation_ then becomes null by
  // itself.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(QStringLiteral("Log out of Zoved?"));
  box->setInformativeText(QStringLiteral("You'll need to sign in again to use Zoved."));
  QPushButton* logOut = box->addButton(QStringLiteral("Log Out"), QMessageBox::DestructiveRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Connected to this one button, not to the box finishing, so Cancel or closing the box leaves
  // the session alone.
  connect(logOut, &QAbstractButton::clicked, this, &AccountTabView::confirmLogout);
  logoutConfirmation_ = box;
  // open() returns at once and does not wait for an answer; the rest happens in confirmLogout.
  box->open();
}

void AccountTabView::confirmLogout() {
  // Never cleared: the window closes once the session has signed out.
  isLoggingOut_ = true;
  // Disables the log-out button before the request goes out, so it cannot be clicked a second
  // time.
  updateProfile();
  viewModel_->logout();
}

// Each call makes a new sheet, so errors and typed text from an earlier one do not return. The
// sheet deletes itself when closed, which also clears accountOptions_.
void AccountTabView::openAccountOptions() {
  auto* sheet = new AccountOptionsSheet(sheetParent(this));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  accountOptions_ = sheet;
  sheet->open();
}

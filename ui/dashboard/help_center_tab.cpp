/*
 * Builds the Support page, a card with a row for the web help centre and a row for the chat. The
 * chat row has two independent inputs: the controller's signals drive its button and unread dot
 * through followChat, while the result of opening the chat drives its description through
 * setChatFailed. Opening is a coroutine that can outlast the page, so it works on guarded
 * pointers.
 */
#include "ui/dashboard/help_center_tab.h"

#include "core/app_config.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/card.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

const QString HelpCenterTabView::chatDescription =
    QStringLiteral("Questions, problems or feedback: message the team. We reply here or by email.");
const QString HelpCenterTabView::chatFailureDescription =
    QStringLiteral("Could not open the chat. Check your internet connection and try again.");

namespace {

const QString kOpen = QStringLiteral("Open");
const QString kOpening = QStringLiteral("Opening\u2026");

}  // namespace

SupportActionButton::SupportActionButton(const QString& label, QWidget* parent)
    : OutlinedTextButton(label, TypeToken::button, QSizeF(Spacing::lg, Spacing::sm), parent) {}

// The labels, the dot and the control start without a parent and get this row as theirs once their
// layouts are joined to the outer one, so the row then owns the control passed in.
SupportRow::SupportRow(const QString& title, const QString& description, QWidget* control, QWidget* parent)
    : QWidget(parent),
      title_(new TokenLabel(title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), -0.1)),
      description_(new TokenLabel(description, TypeToken::micro, colorSpec(ColorToken::textTertiary))),
      dot_(new UnreadDot),
      control_(control) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  row->setSpacing(Spacing::md);

  auto* column = new QVBoxLayout;
  column->setSpacing(Spacing::navStackSpacing);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(Spacing::sm);
  titleLine->addWidget(title_);
  dot_->setAccessibleName(QStringLiteral("New reply from support"));
  // An explicit hide() also keeps the dot hidden when it is given its parent and the row is shown;
  // only setShowsDot(true) reveals it.
  dot_->hide();
  titleLine->addWidget(dot_, 0, Qt::AlignVCenter);
  titleLine->addStretch();
  column->addLayout(titleLine);
  description_->setWordWrap(true);
  column->addWidget(description_);

  // The stretch gives spare width to the text, while the control stays at the trailing edge.
  row->addLayout(column, 1);
  row->addWidget(control_, 0, Qt::AlignVCenter);
}

// Text, flag and colour change together, so descriptionIsError() agrees with what the row shows.
void SupportRow::setDescription(const QString& description, bool isError) {
  description_->setText(description);
  descriptionIsError_ = isError;
  description_->setColor(colorSpec(isError ? ColorToken::semanticError : ColorToken::textTertiary));
}

void SupportRow::setShowsDot(bool shows) { dot_->setVisible(shows); }

HelpCenterTabView::HelpCenterTabView(SupportChatController& chat, QWidget* parent) : QWidget(parent), chat_(&chat) {
  QVBoxLayout* content =
      makeTabPage(this, QStringLiteral("Support"), QStringLiteral("Get help or share feedback with the team"));

  auto* card = new ZovedCard;
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  helpCenterButton_ = new SupportActionButton(kOpen);
  // Whether a browser started is not reported: there is nothing to tell.
  connect(helpCenterButton_, &QAbstractButton::clicked, this,
          [] { QDesktopServices::openUrl(AppConfig::helpCenterURL()); });
  helpCenterRow_ = new SupportRow(QStringLiteral("Help Center"),
                                  QStringLiteral("Browse guides and answers in our support center."), helpCenterButton_);
  chatButton_ = new SupportActionButton(kOpen);
  connect(chatButton_, &QAbstractButton::clicked, this, &HelpCenterTabView::openChat);
  chatRow_ = new SupportRow(QStringLiteral("Chat with us"), chatDescription, chatButton_);
  rows->addWidget(helpCenterRow_);
  rows->addWidget(new ZovedSettingsRowDivider);
  rows->addWidget(chatRow_);
  content->addWidget(card);

  auto* note = new TokenLabel(QStringLiteral("We typically respond fastest during business hours, though we do our best "
                                             "to get back to you as soon as we can."),
                              TypeToken::micro, colorSpec(ColorToken::textTertiary));
  note->setWordWrap(true);
  note->setContentsMargins(Spacing::formSectionLabelInsetH, 0, Spacing::formSectionLabelInsetH, 0);
  content->addWidget(note);
  content->addStretch();

  // Both signals lead to one slot that reads the whole state again, so the order in which they
  // arrive does not matter. The direct call below covers a chat that was already opening or had
  // unread replies before this page was made.
  connect(&chat, &SupportChatController::isOpeningChanged, this, &HelpCenterTabView::followChat);
  connect(&chat, &SupportChatController::hasUnreadChanged, this, &HelpCenterTabView::followChat);
  followChat();
}

void HelpCenterTabView::followChat() {
  // The controller is held through a QPointer and may be gone; the row then keeps its last state.
  if (!chat_) return;
  const bool opening = chat_->isOpening();
  chatButton_->setText(opening ? kOpening : kOpen);
  // Disabled for as long as the controller is opening, whoever started it, so a second click
  // cannot start another attempt from here.
  chatButton_->setEnabled(!opening);
  // The two texts differ in width, so the layout has to ask for the button's size hint again.
  chatButton_->updateGeometry();
  chatRow_->setShowsDot(chat_->hasUnread());
}

void HelpCenterTabView::setChatFailed(bool failed) {
  chatFailed_ = failed;
  chatRow_->setDescription(failed ? chatFailureDescription : chatDescription, failed);
}

// The old failure is cleared before the coroutine starts, so it does not stay on screen during a
// retry. The returned task is dropped on purpose: a QCoro task starts at once and runs on without
// its Task object.
void HelpCenterTabView::openChat() {
  setChatFailed(false);
  runOpenChat(QPointer<HelpCenterTabView>(this), chat_);
}

// Static, with both pointers taken by value: parameters are kept in the coroutine's frame across
// the suspension, whereas a plain this would dangle if the page were deleted during the wait.
QCoro::Task<> HelpCenterTabView::runOpenChat(QPointer<HelpCenterTabView> self, QPointer<SupportChatController> chat) {
  // With no controller there is no attempt, so no failure is shown and the row keeps its normal
  // description.
  if (!chat) co_return;
  const bool opened = co_await chat->open();
  // The user may have left the page meanwhile: the result then shows nowhere.
  if (!self) co_return;
  // Success writes the normal description again, and failure puts the error sentence in its place.
  self->setChatFailed(!opened);
}

/*
 * Lets the user send a line of feedback through the user session and shows briefly whether it went
 * out. handleSend() locks the field and button and submits the text; the answer goes to resetUI(),
 * which unlocks them, shows the status and starts a timer to hide it. The owner hears of a message
 * through onSendFeedback only after it was sent.
 */
#include "ui/setup/support_view.h"

#include "account/user_session_manager.h"
#include "platform/base/clock.h"
#include "ui/setup/setup_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

SupportView::SupportView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 10);
  outer->setSpacing(20);
  separator_ = new QFrame(this);
  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Plain);
  separator_->setForegroundRole(QPalette::Mid);
  outer->addWidget(separator_);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(16);
  headerLabel_ = new QLabel(QStringLiteral("Need Help?"), this);
  headerLabel_->setFont(SetupStyle::font(13, QFont::DemiBold));
  headerLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(headerLabel_, SetupStyle::system(SystemColor::Label));
  feedbackTextField_ = new QLineEdit(this);
  feedbackTextField_->setPlaceholderText(QStringLiteral("Ask a question or share feedback..."));
  feedbackTextField_->setFont(SetupStyle::font(13));
  feedbackTextField_->setMinimumSize(250, 30);
  feedbackTextField_->setAccessibleName(QStringLiteral("Question or feedback"));
  sendButton_ = new QPushButton(QStringLiteral("Send"), this);
  sendButton_->setFixedWidth(80);
  // Keeps Return from pressing Send by itself when the view sits in a dialog.
  sendButton_->setAutoDefault(false);
  statusLabel_ = new QLabel(QStringLiteral("Sent!"), this);
  statusLabel_->setFont(SetupStyle::font(12, QFont::Medium));
  SetupStyle::setTextColor(statusLabel_, SetupStyle::system(SystemColor::Green));
  statusLabel_->hide();
  row->addWidget(headerLabel_, 0, Qt::AlignVCenter);
  row->addWidget(feedbackTextField_, 1, Qt::AlignVCenter);
  row->addWidget(sendButton_, 0, Qt::AlignVCenter);
  row->addWidget(statusLabel_, 0, Qt::AlignVCenter);
  outer->addLayout(row);

  connect(sendButton_, &QPushButton::clicked, this, &SupportView::handleSend);
  SetupStyle::followTheme(this);
}

// Destroying hideTimers_ needs the complete Timer type, which is known here.
SupportView::~SupportView() = default;

// Text of nothing but spaces is ignored. Both controls stay disabled until the answer comes, so
// one message cannot be submitted twice.
void SupportView::handleSend() {
  const QString text = feedbackTextField_->text().trimmed();
  if (text.isEmpty()) return;
  sendButton_->setEnabled(false);
  feedbackTextField_->setEnabled(false);
  QPointer<SupportView> self(this);
  UserSessionManager::shared().submitSupportRequest(text, [self, text](bool sent) {
    if (!self) return;
    self->resetUI(sent);
    // The captured copy is passed on, since resetUI() has emptied the field by now.
    if (sent && self && self->onSendFeedback) self->onSendFeedback(text);
  });
}

// After a failure the typed text stays in the field for another try, and the message remains for 4
// s instead of 2 s.
void SupportView::resetUI(bool success) {
  std::chrono::milliseconds delay{0};
  if (success) {
    feedbackTextField_->clear();
    statusLabel_->setText(QStringLiteral("Sent!"));
    SetupStyle::setTextColor(statusLabel_, SetupStyle::system(SystemColor::Green));
    delay = std::chrono::milliseconds(2000);
  } else {
    statusLabel_->setText(QStringLiteral("Failed to send"));
    SetupStyle::setTextColor(statusLabel_, SetupStyle::system(SystemColor::Red));
    delay = std::chrono::milliseconds(4000);
  }
  sendButton_->setEnabled(true);
  feedbackTextField_->setEnabled(true);
  statusLabel_->show();
  // Finished timers are dropped here, at the next result, and not from inside their own callback.
  // Without this the list would grow with every message.
  std::erase_if(hideTimers_, [](const std::unique_ptr<Timer>& t) { return !t->isActive(); });
  QPointer<SupportView> self(this);
  hideTimers_.push_back(Clock::shared().after(delay, [self] {
    if (self) self->statusLabel_->hide();
  }));
}

#include "ui/meetings/detail/meet_item_page_model.h"

#include "meetings/chat/meet_chat_store.h"
#include "ui/meetings/detail/meet_audio_player.h"

#include <QDateTime>

MeetItemPageModel::MeetItemPageModel(MeetItem item, std::function<void()> onBack, QObject* parent)
    : QObject(parent),
      item_(std::move(item)),
      onBack_(std::move(onBack)),
      chat_(std::make_shared<MeetChatStore>(item_.id)),
      openedAt_(QDateTime::currentDateTimeUtc()) {}

MeetItemPageModel::~MeetItemPageModel() = default;

QString MeetItemPageModel::paneTitle(Pane pane) {
  switch (pane) {
    case Pane::summary:
      return QStringLiteral("Summary");
    case Pane::transcript:
      return QStringLiteral("Transcript");
    case Pane::chat:
      return QStringLiteral("Chat");
  }
  return {};
}

MeetItemPageModel::TranscriptSource MeetItemPageModel::transcriptSource() const { return {}; }
bool MeetItemPageModel::hasSavedTranscript() const { return false; }
bool MeetItemPageModel::canRenameSpeakers() const { return transcriptDocument_ && transcriptDocument_->isSaved(); }
bool MeetItemPageModel::isWritingSummary() const { return false; }

void MeetItemPageModel::goBack() {
  if (onBack_) onBack_();
}
void MeetItemPageModel::appeared() {}
void MeetItemPageModel::disappeared() {}
void MeetItemPageModel::markTranscriptAsked(const QString&) {}
void MeetItemPageModel::selectPane(Pane pane) {
  pane_ = pane;
  Q_EMIT changed();
}
void MeetItemPageModel::copy(CopyTarget, const QString&) {}
void MeetItemPageModel::setRenamingTitle(bool renaming) {
  isRenamingTitle_ = renaming;
  Q_EMIT changed();
}
void MeetItemPageModel::commitTitle(const QString&) {}

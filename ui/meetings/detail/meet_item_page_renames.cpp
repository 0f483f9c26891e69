#include "meetings/chat/meet_chat_store.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/store/meeting_store.h"
#include "ui/meetings/detail/meet_item_page_model.h"

void MeetItemPageModel::setRenamingLine(std::optional<qint64> line) {
  if (renamingLine_ == line) return;
  renamingLine_ = line;
  Q_EMIT changed();
}

void MeetItemPageModel::commitRename(const QString& key, const QString& name) {
  setRenamingLine(std::nullopt);
  const QString trimmed = name.trimmed();
  // A missing name counts as the empty one, so clearing an unnamed speaker
  // writes nothing.
  if (trimmed == speakerNames_.value(key)) return;
  // Not awaited: the rename runs to its end even when the page goes.
  runSpeakerRename(this, chat_, item_.id, key, trimmed);
}

QCoro::Task<> MeetItemPageModel::runSpeakerRename(QPointer<MeetItemPageModel> self,
                                                  std::shared_ptr<MeetChatStore> chat, QUuid itemID, QString key,
                                                  QString name) {
  MeetingStore& store = MeetingStore::shared();
  auto renaming = store.renameSpeaker(itemID, key, name);
  co_await renaming;
  auto reading = store.speakerNames(itemID);
  const QMap<QString, QString> stored = co_await reading;
  // The store refused the name (the item was deleted meanwhile, or the
  // write failed): the page keeps what it shows and nothing is rewritten.
  if (stored.value(key) != name) co_return;
  if (self) self->setSpeakerNames(stored);
  chat->invalidateTranscript();
  MeetSummaryRegenerator::shared().rewriteAfterRename(itemID);
}

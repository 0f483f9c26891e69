#pragma once

#include "meetings/store/meeting_database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The query service's read-only view of the stored meetings. Every call is
// synchronous: the service runs on a worker thread of its own and waits.
class MeetMCPItemSource {
 public:
  virtual ~MeetMCPItemSource() = default;

  virtual MeetingDatabaseResult<QList<MeetReadyRow>> fetchReadyRows(QList<MeetJobKind> kinds,
                                                                    std::optional<QDateTime> from,
                                                                    std::optional<QDateTime> to,
                                                                    std::optional<QString> matching, qint64 limit,
                                                                    std::optional<MeetPageCursor> after) = 0;
  // With `atMost`, counting may stop at atMost + 1.
  virtual MeetingDatabaseResult<qint64> countReady(QList<MeetJobKind> kinds, std::optional<QDateTime> from,
                                                   std::optional<QDateTime> to, std::optional<QString> matching,
                                                   std::optional<qint64> atMost) = 0;
  // A search's page and count, bounded (MeetingDatabase::searchReady).
  virtual MeetingDatabaseResult<MeetingDatabase::ReadySearch> searchReady(
      QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to, QString matching,
      qint64 limit, std::optional<qint64> atMost, std::optional<MeetPageCursor> after) = 0;
  virtual MeetingDatabaseResult<std::optional<MeetItem>> fetchItem(QUuid id) = 0;
  virtual MeetingDatabaseResult<MeetSpeakerNames> speakerNames(QUuid itemID) = 0;
  virtual MeetingDatabaseResult<QHash<QUuid, QList<MeetWordCorrection>>> wordCorrections(QList<QUuid> itemIDs) = 0;
};

// The meetings database as an item source. Each call queues the database's
// own operation and waits for it, so it must never run on the database's
// queue (it would wait for itself).
class MeetingDatabaseItemSource final : public MeetMCPItemSource {
 public:
  explicit MeetingDatabaseItemSource(MeetingDatabase& database) : database_(database) {}

  MeetingDatabaseResult<QList<MeetReadyRow>> fetchReadyRows(QList<MeetJobKind> kinds, std::optional<QDateTime> from,
                                                            std::optional<QDateTime> to,
                                                            std::optional<QString> matching, qint64 limit,
                                                            std::optional<MeetPageCursor> after) override;
  MeetingDatabaseResult<qint64> countReady(QList<MeetJobKind> kinds, std::optional<QDateTime> from,
                                           std::optional<QDateTime> to, std::optional<QString> matching,
                                           std::optional<qint64> atMost) override;
  MeetingDatabaseResult<MeetingDatabase::ReadySearch> searchReady(QList<MeetJobKind> kinds,
                                                                  std::optional<QDateTime> from,
                                                                  std::optional<QDateTime> to, QString matching,
                                                                  qint64 limit, std::optional<qint64> atMost,
                                                                  std::optional<MeetPageCursor> after) override;
  MeetingDatabaseResult<std::optional<MeetItem>> fetchItem(QUuid id) override;
  MeetingDatabaseResult<MeetSpeakerNames> speakerNames(QUuid itemID) override;
  MeetingDatabaseResult<QHash<QUuid, QList<MeetWordCorrection>>> wordCorrections(QList<QUuid> itemIDs) override;

 private:
  MeetingDatabase& database_;
};

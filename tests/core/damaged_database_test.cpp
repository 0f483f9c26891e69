#include "core/error_message_catalog.h"
#include "history/transcript_history_database.h"
#include "meetings/store/meeting_database.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

template <class T>
T waitFor(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

QDateTime momentAt(int seconds) { return QDateTime::fromSecsSinceEpoch(1'800'000'000 + seconds, QTimeZone::utc()); }

// One of the application's databases, as its owner uses it: each call works
// through a new instance, which opens the file again and lets it go.
struct Database {
  const char* name;
  QString path;
  std::function<void(int rows)> add;
  // The rows a new instance reads; none when it cannot.
  std::function<std::optional<qint64>()> count;
  QString summary;
  QString code;
};

std::vector<Database> databases() {
  const QString meetingsPath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("meetings/meetings.sqlite"));
  return {
      {"transcript history", TranscriptHistoryDatabase::databasePath(),
       [](int rows) {
         TranscriptHistoryDatabase db;
         for (int i = 0; i < rows; ++i) {
           const TranscriptEntry entry{
               .id = QUuid::createUuid(), .createdAt = momentAt(i), .text = QString(120, QLatin1Char('w'))};
           ASSERT_TRUE(waitFor(db.append(entry)).has_value());
         }
       },
       []() -> std::optional<qint64> {
         TranscriptHistoryDatabase db;
         const auto rows = waitFor(db.fetchRecent(1000));
         if (!rows) return std::nullopt;
         return rows->size();
       },
       QStringLiteral("Your dictation history could not be read"), QStringLiteral("history_file_damaged")},
      {"meetings", meetingsPath,
       [meetingsPath](int rows) {
         QDir().mkpath(QFileInfo(meetingsPath).absolutePath());
         MeetingDatabase db(meetingsPath);
         for (int i = 0; i < rows; ++i) {
           MeetItem item;
           item.id = QUuid::createUuid();
           item.kind = MeetJobKind::transcriber;
           item.createdAt = momentAt(i);
           item.status = MeetItemStatus::ready;
           item.title = QStringLiteral("Weekly sync");
           item.transcript = QString(400, QLatin1Char('t'));
           ASSERT_TRUE(waitFor(db.upsert(item)).has_value());
         }
       },
       [meetingsPath]() -> std::optional<qint64> {
         MeetingDatabase db(meetingsPath);
         const auto count = waitFor(db.totalCount(MeetJobKind::transcriber));
         if (!count) return std::nullopt;
         return *count;
       },
       QStringLiteral("Your meetings could not be read"), QStringLiteral("meetings_file_damaged")},
  };
}

enum class Damage { notADatabase, header, pages };

struct DamageCase {
  const char* name;
  Damage damage;
};

// Damages the file in place; the bytes it holds afterwards.
QByteArray damage(const QString& path, Damage kind) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadWrite));
  switch (kind) {
    case Damage::notADatabase:
      file.resize(0);
      file.write(QByteArray("These are not the rows you stored.\n").repeated(200));
      break;
    case Damage::header:
      // A page size of 3 bytes.
      file.seek(16);
      file.write(QByteArray("\x00\x03", 2));
      break;
    case Damage::pages: {
      // Everything after the first page, where the header and schema live.
      const qint64 size = file.size();
      EXPECT_GT(size, 3 * 4096);
      file.seek(4096);
      file.write(QByteArray(size - 4096, '\xa5'));
      break;
    }
  }
  file.close();
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

QByteArray contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

// A database file that is no database, or is damaged, would fail every call:
// at open it is kept aside with its write-ahead log, a new file takes its
// place and works, one log line says so and the user is told in the
// catalogue's words.
TEST(DamagedDatabase, IsKeptAsideWithItsLogAndANewFileTakesItsPlace) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  const DamageCase damages[] = {
      {"not a database", Damage::notADatabase},
      {"damaged header", Damage::header},
      {"damaged pages", Damage::pages},
  };
  const QByteArray earlierLog("a write-ahead log the damaged file had");
  for (const Database& db : databases()) {
    for (const DamageCase& d : damages) {
      SCOPED_TRACE(std::string(db.name) + ", " + d.name);
      const QDir folder(QFileInfo(db.path).absolutePath());
      QDir(folder.path()).removeRecursively();
      db.add(100);
      ASSERT_TRUE(QFileInfo::exists(db.path));
      const QByteArray damaged = damage(db.path, d.damage);
      {
        QFile wal(db.path + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        wal.write(earlierLog);
      }
      LogCapture logs;
      server.shown.clear();

      db.add(1);
      EXPECT_EQ(db.count(), 1);

      const QString name = QFileInfo(db.path).fileName();
      QStringList kept = folder.entryList({name + QStringLiteral(".corrupt-*")}, QDir::Files);
      kept.removeIf([](const QString& file) {
        return file.endsWith(QStringLiteral("-wal")) || file.endsWith(QStringLiteral("-shm"));
      });
      ASSERT_EQ(kept.size(), 1) << folder.entryList(QDir::Files).join(u' ').toStdString();
      const QString keptPath = folder.filePath(kept.front());
      EXPECT_EQ(contents(keptPath), damaged);
      EXPECT_EQ(contents(keptPath + QStringLiteral("-wal")), earlierLog);
      int lines = 0;
      for (const Log::Record& r : logs.records()) lines += r.message.contains(QStringLiteral(" is damaged "));
      EXPECT_EQ(lines, 1);
      EXPECT_TRUE(logs.contains(QStringLiteral("kept as ") + kept.front()));
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !server.shown.empty(); }));
      EXPECT_EQ(server.shown, (std::vector<std::pair<QString, QString>>{
                                  {db.summary, ErrorMessageCatalog::shared().message(db.code)}}));
      EXPECT_NE(ErrorMessageCatalog::shared().message(db.code), ErrorMessageCatalog::shared().message("default"));
    }
  }
}

// A sound file is used as it is: nothing is kept aside and nobody is told.
TEST(DamagedDatabase, ASoundFileIsLeftAlone) {
  for (const Database& db : databases()) {
    SCOPED_TRACE(db.name);
    db.add(100);
    LogCapture logs;
    EXPECT_EQ(db.count(), 100);
    const QDir folder(QFileInfo(db.path).absolutePath());
    EXPECT_TRUE(folder.entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
    EXPECT_FALSE(logs.contains(QStringLiteral(" is damaged ")));
  }
}

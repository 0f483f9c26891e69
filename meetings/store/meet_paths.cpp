/*
 * Builds the paths of a meeting item's audio files and creates or removes its folder. The file
 * paths all derive from sessionDirectory(), so a change to the folder's name moves them together
 * and leaves existing recordings behind.
 */
#include "meetings/store/meet_paths.h"

#include "platform/base/app_paths.h"

#include <QDir>
#include <QFileInfo>

// Takes the parent by cutting the last path component, which relies on the folder path having no
// trailing slash.
QString MeetPaths::volumeAnchor() { return QFileInfo(AppPaths::applicationSupportDir()).absolutePath(); }

QString MeetPaths::audioRoot() {
  return QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("meetnotetaker/audio"));
}

QString MeetPaths::sessionDirectory(const QUuid& itemID) {
  return QDir(audioRoot()).filePath(itemID.toString(QUuid::WithoutBraces).toUpper());
}

std::expected<QString, QString> MeetPaths::createSessionDirectory(const QUuid& itemID) {
  const QString path = sessionDirectory(itemID);
  // The whole meetnotetaker tree holds the user's recordings: owner-only.
  const QString meetRoot = QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("meetnotetaker"));
  // Parents come first so that each level passes through ensureDir() itself. The first failure
  // stops the loop and leaves the folders already made.
  for (const QString& dir : {meetRoot, audioRoot(), path}) {
    if (!AppPaths::ensureDir(dir)) {
      return std::unexpected(QStringLiteral("could not create the session folder"));
    }
  }
  return path;
}

void MeetPaths::removeSessionDirectory(const QUuid& itemID) {
  QDir(sessionDirectory(itemID)).removeRecursively();
}

// The microphone track is first, the system track second; both are plain strings, so a swap would
// compile.
std::pair<QString, QString> MeetPaths::trackURLs(const QUuid& itemID) {
  const QDir dir(sessionDirectory(itemID));
  return {dir.filePath(QStringLiteral("mic.m4a")), dir.filePath(QStringLiteral("system.m4a"))};
}

QString MeetPaths::liveChunkDirectory(const QUuid& itemID) {
  return QDir(sessionDirectory(itemID)).filePath(QStringLiteral("chunks"));
}

QString MeetPaths::liveChunk(const QUuid& itemID, int number) {
  return QDir(liveChunkDirectory(itemID)).filePath(QString::asprintf("chunk_%03d.m4a", number));
}

QString MeetPaths::merged(const QUuid& itemID) {
  return QDir(sessionDirectory(itemID)).filePath(QStringLiteral("merged.m4a"));
}

QString MeetPaths::mergedTemp(const QUuid& itemID) {
  return QDir(sessionDirectory(itemID)).filePath(QStringLiteral("merged.m4a.tmp"));
}

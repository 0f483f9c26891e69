/*
 * Publishes a resync request by replacing one small JSON file in the application's data folder.
 * The path is resolved first, which also creates its folder; if that fails, the error is logged
 * and nothing is written.
 */
#include "context/context_signal.h"

#include "platform/base/app_paths.h"
#include "platform/base/log.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const Log& contextSignalLog() {
  static const Log instance(QStringLiteral("context.signal"));
  return instance;
}

}  // namespace

std::optional<QString> ContextSignal::signalFilePath() {
  const QString folder = AppPaths::applicationSupportDir() + QStringLiteral("/context");
  if (!AppPaths::ensureDir(folder)) {
    contextSignalLog().error(QStringLiteral("[ContextSignal] Failed to resolve/create signal path: cannot create %1").arg(folder));
    return std::nullopt;
  }
  return folder + QStringLiteral("/signal.json");
}

void ContextSignal::writeResyncSignal() {
  const std::optional<QString> path = signalFilePath();
  if (!path) return;
  const QJsonObject object{{QStringLiteral("event"), QStringLiteral("resync")},
                           {QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch()}};
  // QSaveFile writes to a temporary file and commit() renames it over the target, so a watcher
  // never reads half a document. On an early return the temporary file is discarded and the
  // previous signal stays.
  QSaveFile file(*path);
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 ||
      !file.commit()) {
    contextSignalLog().error(QStringLiteral("[ContextSignal] Failed to write resync signal: %1").arg(file.errorString()));
    return;
  }
  contextSignalLog().debug(QStringLiteral("[ContextSignal] Wrote resync signal at %1").arg(*path));
}

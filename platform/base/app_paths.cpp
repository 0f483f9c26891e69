/*
 * Builds the per-user folder paths from the XDG variables, or from their defaults under the home
 * folder. The getters only compute text: a folder exists on disk once its path is passed to
 * ensureDir.
 */
#include "platform/base/app_paths.h"

#include "platform/base/bundle.h"

#include <QDir>
#include <QFile>

namespace {

QString xdg(const char* variable, const char* fallbackUnderHome) {
  QString value = qEnvironmentVariable(variable);
  // The base directory spec says relative paths are invalid and are ignored.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
  // With XDG_CACHE_HOME unset and a home of /home/u, cacheDir gives /home/u/.cache/<bundle id>.
  return QDir(QDir::homePath()).filePath(QString::fromLatin1(fallbackUnderHome));
}

}  // namespace

namespace AppPaths {

QString bundleIdentifier() {
  return Bundle::main().bundleIdentifier().value_or(QStringLiteral("com.zoved.radodar"));
}

QString configDir() { return QDir(xdg("XDG_CONFIG_HOME", ".config")).filePath(bundleIdentifier()); }

QString applicationSupportDir() {
  return QDir(xdg("XDG_DATA_HOME", ".local/share")).filePath(bundleIdentifier());
}

QString cacheDir() { return QDir(xdg("XDG_CACHE_HOME", ".cache")).filePath(bundleIdentifier()); }

QString logsDir() { return QDir(xdg("XDG_STATE_HOME", ".local/state")).filePath("zoved"); }

QString runtimeDir() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) return QDir(cacheDir()).filePath("run");
  return QDir(base).filePath(bundleIdentifier());
}

bool ensureDir(const QString& path) {
  // A folder that is already there is accepted as it is; its permissions are not touched.
  if (QDir(path).exists()) return true;
  if (!QDir().mkpath(path)) return false;
  // mkpath creates with the umask's mode, so the folder itself is narrowed to its owner
  // afterwards.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return true;
}

}  // namespace AppPaths

#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// The application's bundle: its resources folder and the values of its
// Info.plist.
class Bundle {
 public:
  // A bundle over `resourcesDir`; reads `Info.plist` there once.
  explicit Bundle(QString resourcesDir);

  // The running program's bundle (unless a test installed another).
  static Bundle& main();
  static std::unique_ptr<Bundle> makeShared();

  // Where the resources are: `<program dir>/share/zoved` when run from the
  // build tree, `<prefix>/share/zoved` when installed.
  static QString defaultResourcesDir();

  const QString& resourcesDir() const { return resourcesDir_; }

  // Path of the resource `name.ext`, or none when it does not exist.
  std::optional<QString> pathForResource(const QString& name, const QString& ext) const;

  // Info.plist; none when the file is missing or not a dictionary.
  const std::optional<QVariantMap>& infoDictionary() const { return info_; }

  std::optional<QString> bundleIdentifier() const;
  QString shortVersion() const;  // CFBundleShortVersionString, empty when unset
  QString buildNumber() const;   // CFBundleVersion, empty when unset
  // The CFBundleURLSchemes of every CFBundleURLTypes entry, in order; an
  // entry of another shape contributes nothing.
  QStringList urlSchemes() const;

 private:
  std::optional<QString> infoString(const QString& key) const;

  QString resourcesDir_;
  std::optional<QVariantMap> info_;
};

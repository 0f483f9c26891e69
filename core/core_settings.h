#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The user-defaults keys of the shared services: the caches of the remote
// configuration and of the error texts, the English spelling variant, and
// the dictation language, which both the speech engine and the formatting
// rules read. Reads go to the user defaults at every call, from any thread.
class CoreSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString englishVariant READ englishVariantOrAuto NOTIFY englishVariantChanged)
  Q_PROPERTY(QString selectedLanguage READ selectedLanguageOrEmpty NOTIFY selectedLanguageChanged)

 public:
  CoreSettings();
  static CoreSettings& shared();

  // The last fetched remote configuration document, as received.
  std::optional<QByteArray> remoteConfigPayload() const;
  // Something is stored under the cache, bytes or not.
  bool hasRemoteConfigEntry() const;
  void setRemoteConfigPayload(const QByteArray& body);
  void clearRemoteConfigPayload();

  // The last useful error-texts document, as received.
  std::optional<QByteArray> errorMessagesPayload() const;
  void setErrorMessagesPayload(const QByteArray& body);

  // The stored spelling-variant id; none when unset.
  std::optional<QString> englishVariant() const;
  QString englishVariantOrAuto() const;
  void setEnglishVariant(const QString& id);

  // The stored dictation language code, as stored; none when unset.
  std::optional<QString> selectedLanguage() const;
  QString selectedLanguageOrEmpty() const { return selectedLanguage().value_or(QString()); }
  void setSelectedLanguage(const QString& code);

 Q_SIGNALS:
  void remoteConfigPayloadChanged();
  void errorMessagesPayloadChanged();
  void englishVariantChanged();
  void selectedLanguageChanged();
};

#pragma once

#include "platform/base/notification_center.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <mutex>

// Reason code to the text the user sees: built-in texts, replaced and
// extended by the service's, with the last useful answer cached. Look-ups
// may come from any thread.
class ErrorMessageCatalog {
 public:
  // A few dozen short texts; a longer answer is refused before it is read whole.
  static constexpr qint64 maxPayloadBytes = 1024 * 1024;

  // The service's document: {"messages": {code: text}}.
  struct Payload {
    QMap<QString, QString> messages;
    static std::expected<Payload, QString> decode(const QByteArray& body);
  };

  ErrorMessageCatalog();  // applies the cache
  ~ErrorMessageCatalog();

  static ErrorMessageCatalog& shared();
  static const QMap<QString, QString>& bakedDefaults();

  // The code's text, else the `default` text.
  QString message(const QString& reason) const;

  // One fetch now and one after every remote-configuration update.
  void startAndRefresh();

  // One fetch (what startAndRefresh starts at launch); awaiting it is optional.
  QCoro::Task<> fetch();

 private:
  struct Alive {};
  static QCoro::Task<> runFetch(std::weak_ptr<Alive> alive, ErrorMessageCatalog* catalog);
  void apply(const QMap<QString, QString>& received);

  mutable std::mutex mutex_;
  QMap<QString, QString> messages_;
  ObserverToken remoteConfigObserver_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

#pragma once

#include "meetings/config/meet_config_snapshot.h"
#include "platform/base/notification_center.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpCancellation;

// Reads the built-in meeting configuration document from the resources.
namespace MeetConfigLoader {

inline const QString resourceName = QStringLiteral("MeetConfigDefaults");

// The snapshot of the built-in document; none when it is missing,
// unreadable, does not decode or is incomplete. Logs nothing.
std::optional<MeetConfigSnapshot> bundledSnapshot();

}  // namespace MeetConfigLoader

// The meeting configuration in force: the built-in document, laid over by
// the last document the service sent (cached in the user defaults as it
// arrived). Readers always get a complete snapshot, at worst
// MeetConfigSnapshot::unavailable(), in which every meeting feature is off.
//
// The store itself is main-thread only; `snapshot()` is a copy of the same
// value for any thread. Each change posts meetConfigDidChange once both are
// updated.
class MeetConfigStore : public QObject {
  Q_OBJECT

 public:
  MeetConfigStore();
  ~MeetConfigStore() override;

  static MeetConfigStore& shared();

  const MeetConfigSnapshot& current() const { return current_; }
  // The snapshot of the built-in document (or unavailable()), the base of
  // every overlay.
  const MeetConfigSnapshot& defaults() const { return defaults_; }

  // The published snapshot, copied under a lock held only for the copy.
  static MeetConfigSnapshot snapshot();

  // Once: lays the document the service last sent (cached) over the
  // defaults. Whoever reads the switches before start() has run calls it
  // first; later calls do nothing.
  void loadCache();
  // Once: loads the cache (when not yet done), follows every remote
  // configuration update and fetches. Later calls do nothing.
  void start();
  // Fetches the service's document, cancelling a fetch in flight.
  void refresh();

 Q_SIGNALS:
  // `current` changed (never sent for an equal value).
  void currentChanged();

 private:
  static QCoro::Task<> fetch(QPointer<MeetConfigStore> self, std::shared_ptr<HttpCancellation> cancellation);
  void apply(const MeetConfigSnapshot& next);

  MeetConfigSnapshot defaults_;
  MeetConfigSnapshot current_;
  std::shared_ptr<HttpCancellation> fetchCancellation_;
  ObserverToken configObserver_;
  bool didLoadCache_ = false;
  bool didStart_ = false;
  bool didLogMissingRoute_ = false;
};

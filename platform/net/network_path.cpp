/*
 * Turns Qt's network information into path updates for one handler. start() loads a backend if
 * there is none, connects two change signals and then delivers the current state. Both signals
 * lead to the same deliver(), which reads the reachability again instead of using the signal's
 * argument, and counts the interfaces at that moment.
 */
#include "platform/net/network_path.h"

#include "platform/base/log.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QObject>

#include <optional>

int countUsableNetworkInterfaces() {
  int count = 0;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    const QNetworkInterface::InterfaceFlags flags = interface.flags();
    // Neither a running link nor an address is asked for, unlike in networkLooksDown: with lo,
    // eth0 and wlan0 all up, the count is 2.
    if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack)) ++count;
  }
  return count;
}

namespace {

// An empty result means no verdict, and deliver() then leaves the handler uncalled.
std::optional<bool> satisfiedFromReachability(QNetworkInformation::Reachability reachability) {
  switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
      return true;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
      return false;
    case QNetworkInformation::Reachability::Unknown:
      break;
  }
  return std::nullopt;
}

class QtNetworkPathSource final : public NetworkPathSource {
 public:
  void start(Handler handler) override {
    // A second start() keeps the first handler and does not connect the signals twice.
    if (handler_) return;
    handler_ = std::move(handler);
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
      Log(QStringLiteral("network")).info(QStringLiteral("No network information backend; the path stays unknown"));
      return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    // The context object ends both connections when this source goes.
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, &context_,
                     [this](QNetworkInformation::Reachability) { deliver(); });
    // Another medium is another path even when reachability stays the same.
    QObject::connect(information, &QNetworkInformation::transportMediumChanged, &context_,
                     [this](QNetworkInformation::TransportMedium) { deliver(); });
    // The signals tell of changes only, so the state at the start needs its own delivery. It
    // happens before start() returns.
    deliver();
  }

 private:
  void deliver() {
    QNetworkInformation* information = QNetworkInformation::instance();
    if (!information) return;
    const std::optional<bool> satisfied = satisfiedFromReachability(information->reachability());
    if (!satisfied) return;
    // The two values are found independently: Local reachability with one interface up gives
    // {false, 1}.
    handler_(NetworkPathUpdate{*satisfied, countUsableNetworkInterfaces()});
  }

  Handler handler_;
  // Declared after handler_, so it is destroyed first and the connections end while the handler
  // still exists.
  QObject context_;
};

}  // namespace

std::unique_ptr<NetworkPathSource> NetworkPathSource::system() { return std::make_unique<QtNetworkPathSource>(); }

#pragma once

#include "account/account_telemetry.h"
#include "core/telemetry.h"
#include "meetings/service/meet_api_error.h"
#include "tests/support/coro.h"
#include "tests/support/test_service.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>

// The headers a request carries beyond those Qt's HTTP stack adds to every
// request (host, length, connection, encodings, language, user agent).
inline QStringList ownHeaderNames(const RecordedRequest& request) {
  static const QStringList transport = {"host", "content-length", "connection", "accept-encoding", "accept-language",
                                        "user-agent", "remote_addr", "remote_port", "local_addr", "local_port"};
  QStringList names;
  for (const auto& [name, value] : request.headers) {
    const QString text = QString::fromLatin1(name);
    if (!transport.contains(text)) names.append(text);
  }
  names.sort();
  return names;
}

inline void PrintTo(const MeetAPIError& error, std::ostream* os) { *os << error.logCode().toStdString(); }

// Runs two tasks side by side on the event loop and gives both results.
template <class A, class B>
std::pair<A, B> runBoth(QCoro::Task<A> first, QCoro::Task<B> second) {
  auto a = std::make_shared<std::optional<A>>();
  auto b = std::make_shared<std::optional<B>>();
  auto firstDone = first.then([a](A value) { a->emplace(std::move(value)); });
  auto secondDone = second.then([b](B value) { b->emplace(std::move(value)); });
  const bool finished = TestEnvironment::waitUntil([&] { return a->has_value() && b->has_value(); });
  if (!finished) {
    ADD_FAILURE() << "the tasks did not finish";
    throw std::runtime_error("tasks did not finish");
  }
  return {std::move(**a), std::move(**b)};
}

// The error of a failed result, or a test failure when it succeeded.
template <class T>
MeetAPIError errorOf(const MeetAPIResult<T>& result) {
  if (result) {
    ADD_FAILURE() << "expected a failure";
    return MeetAPIError::transient();
  }
  return result.error();
}

// The account session as the service clients see it: a signed-in user's
// token, and events kept nowhere. Puts the real account back when it goes.
class SignedInAccount : public TelemetryBackend {
 public:
  explicit SignedInAccount(std::optional<QString> token) : token_(std::move(token)) {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~SignedInAccount() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return false; }
  void trackEvent(EventType, QVariantMap) override {}
  void sendEvent(EventType, QVariantMap, std::function<void(bool)> completion) override {
    if (completion) completion(false);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return token_; }

 private:
  std::optional<QString> token_;
};

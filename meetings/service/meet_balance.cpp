/*
 * Fetches the account's remaining seconds over HTTP and keeps the last good value in memory. A
 * refresh answers from the stored value while it is fresh enough; otherwise it joins the read in
 * flight or starts one with runRead, which asks the provider, stores and logs the outcome, then
 * wakes the waiters. The coroutines hold State and Read by shared_ptr, so a suspended refresh can
 * outlive the store.
 */
#include "meetings/service/meet_balance.h"

#include "core/diagnostics_log.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_answer_reader.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/service/meet_service_request.h"
#include "meetings/service/meet_transport_error.h"
#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"
#include "platform/net/http_client.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <limits>

std::optional<BalanceResponseDTO> BalanceResponseDTO::decode(const QByteArray& body) {
  auto reader = MeetAnswerReader::fromBody(body);
  if (!reader) return std::nullopt;
  BalanceResponseDTO dto;
  dto.success = reader->boolean(QStringLiteral("success"));
  dto.balanceSeconds = reader->number(QStringLiteral("balance_seconds"));
  dto.reasonCode = reader->string(QStringLiteral("reason_code"));
  // Checked after the reads because a mismatch shows only in the flag: `"balance_seconds": "90"`
  // refuses the whole answer.
  if (!reader->readable()) return std::nullopt;
  return dto;
}

ZovedBalanceProvider::ZovedBalanceProvider(HttpClient* session, MeetTokenSource tokenSource)
    : session_(session), tokenSource_(tokenSource ? std::move(tokenSource) : accountTokenSource()) {}

QCoro::Task<MeetAPIResult<double>> ZovedBalanceProvider::fetchBalanceSeconds() {
  const auto url = MeetConfig::balanceURL();
  if (!url) co_return std::unexpected(MeetAPIError::transient());
  const std::optional<QString> token = tokenSource_();
  if (!token || token->isEmpty()) co_return std::unexpected(MeetAPIError::notSignedIn());

  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  request.setHeader("Authorization", MeetServiceRequest::bearer(*token));
  request.timeout = std::chrono::seconds(15);

  HttpClient& client = session_ ? *session_ : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!response.ok()) co_return std::unexpected(MeetTransportError::classify(response, MeetTransportLane::balance));
  if (response.status < 0) co_return std::unexpected(MeetAPIError::transient());

  const auto answer = BalanceResponseDTO::decode(response.body);
  if (response.status >= 200 && response.status <= 299) {
    // A 2xx answer without a balance is a failure, not a balance of zero.
    if (!answer || !answer->balanceSeconds) co_return std::unexpected(MeetAPIError::transient());
    co_return *answer->balanceSeconds;
  }
  // With an error status, an unreadable body costs only the reason; the status still decides the
  // error.
  const std::optional<QString> reason = answer ? answer->reasonCode : std::nullopt;
  co_return std::unexpected(
      MeetStatusMapper::ticketError(response.status, reason, MeetConfigStore::snapshot().statuses));
}

namespace {

// Whole seconds toward zero; a balance beyond 64 bits is held at the limit.
QString balanceWholeSeconds(double seconds) {
  constexpr double limit = 9.2e18;
  // NaN fails both limit tests below, and casting it to an integer is undefined, so it leaves
  // first.
  if (std::isnan(seconds)) return QStringLiteral("0");
  // The limit lies just under 2^63 (about 9.223e18), so whatever reaches the cast fits; -90.7
  // gives "-90".
  if (seconds >= limit) return QString::number(std::numeric_limits<qint64>::max());
  if (seconds <= -limit) return QString::number(std::numeric_limits<qint64>::min());
  return QString::number(static_cast<qint64>(std::trunc(seconds)));
}

}  // namespace

// One balance read that any number of refreshes wait for.
class MeetBalanceStore::Read : public QObject {
  Q_OBJECT

 public:
  // The outer optional says whether the read has ended, the inner one whether it succeeded. A
  // failed read is therefore an engaged outer holding an empty inner.
  std::optional<std::optional<double>> result;

  void finish(std::optional<double> balance) {
    // Stored before the signal, because a woken refresh dereferences it at once.
    result = balance;
    Q_EMIT finished();
  }

 Q_SIGNALS:
  void finished();
};

// balanceSeconds and fetchedAt are set together and only by a successful read, so a failed one
// leaves the previous pair in place.
struct MeetBalanceStore::State {
  std::shared_ptr<MeetBalanceProviding> provider;
  std::shared_ptr<Read> inFlight;
  std::optional<double> balanceSeconds;
  std::optional<QDateTime> fetchedAt;
};

MeetBalanceStore::MeetBalanceStore(std::shared_ptr<MeetBalanceProviding> provider)
    : state_(std::make_shared<State>()) {
  state_->provider = provider ? std::move(provider) : std::make_shared<ZovedBalanceProvider>();
}

MeetBalanceStore::~MeetBalanceStore() = default;

MeetBalanceStore& MeetBalanceStore::shared() { return SharedInstances::get<MeetBalanceStore>(); }

std::optional<double> MeetBalanceStore::balanceSeconds() const { return state_->balanceSeconds; }

std::optional<QDateTime> MeetBalanceStore::fetchedAt() const { return state_->fetchedAt; }

QCoro::Task<> MeetBalanceStore::runRead(std::shared_ptr<State> state, std::shared_ptr<Read> read) {
  auto fetching = state->provider->fetchBalanceSeconds();
  const MeetAPIResult<double> outcome = co_await fetching;
  if (outcome) {
    state->balanceSeconds = *outcome;
    state->fetchedAt = Clock::shared().now();
    DiagnosticsLog::event(QStringLiteral("MEET_BALANCE seconds=") + balanceWholeSeconds(*outcome));
  } else {
    DiagnosticsLog::event(QStringLiteral("MEET_BALANCE_FAIL reason=") + outcome.error().logCode(),
                          DiagnosticsLog::Level::warn);
  }
  // Cleared before finish(), so that a waiter which refreshes again on waking starts a new read
  // instead of joining this ended one.
  if (state->inFlight == read) state->inFlight.reset();
  read->finish(outcome ? std::optional<double>(*outcome) : std::nullopt);
}

QCoro::Task<std::optional<double>> MeetBalanceStore::refreshWith(std::shared_ptr<State> state, bool force) {
  if (!force && state->balanceSeconds && state->fetchedAt) {
    const double staleAfter = MeetConfigStore::snapshot().balance.staleAfterSeconds;
    const double age = static_cast<double>(state->fetchedAt->msecsTo(Clock::shared().now())) / 1000.0;
    // With a staleness of 60, an age of 60.0 s is still served from memory and 60.001 s is not.
    if (age <= staleAfter) co_return state->balanceSeconds;
  }
  std::shared_ptr<Read> read = state->inFlight;
  if (!read) {
    read = std::make_shared<Read>();
    // Set before runRead, since a QCoro task starts at once and may even finish inside the call;
    // set afterwards, it would leave an ended read in flight.
    state->inFlight = read;
    runRead(state, read);  // runs on its own; refreshes only wait for it
  }
  // If the read ended inside runRead, finished() has already been emitted and waiting for it would
  // never return.
  if (!read->result) co_await qCoro(read.get(), &Read::finished);
  const std::optional<double> outcome = *read->result;  // a copy per waiter
  co_return outcome;
}

QCoro::Task<std::optional<double>> MeetBalanceStore::refresh(bool force) { return refreshWith(state_, force); }

// Dropping the returned task does not cancel it: a QCoro coroutine runs on to its end, and its own
// copy of the state pointer keeps the data alive.
void MeetBalanceStore::refreshInBackground(bool force) { refreshWith(state_, force); }

#include "meet_balance.moc"

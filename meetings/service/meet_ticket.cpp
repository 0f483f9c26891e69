#include "meetings/service/meet_ticket.h"

#include "core/telemetry.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_answer_reader.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/service/meet_service_request.h"
#include "meetings/service/meet_transport_error.h"
#include "platform/base/clock.h"
#include "platform/net/http_client.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

bool MeetTicket::isExpired(const QDateTime& now, double safetyMargin) const {
  return MeetServiceRequest::addSecondsClamped(now, safetyMargin) >= expiresAt;
}

std::optional<TicketResponseDTO> TicketResponseDTO::decode(const QByteArray& body) {
  auto reader = MeetAnswerReader::fromBody(body);
  if (!reader) return std::nullopt;
  TicketResponseDTO dto;
  dto.success = reader->boolean(QStringLiteral("success"));
  dto.ticket = reader->string(QStringLiteral("ticket"));
  dto.expiresIn = reader->number(QStringLiteral("expires_in"));
  dto.reasonCode = reader->string(QStringLiteral("reason_code"));
  if (!reader->readable()) return std::nullopt;
  return dto;
}

MeetTokenSource accountTokenSource() {
  // The account session answers through Telemetry's backend.
  return [] { return Telemetry::currentAccessToken(); };
}

ZovedTicketProvider::ZovedTicketProvider(HttpClient* session, MeetTokenSource tokenSource)
    : session_(session), tokenSource_(tokenSource ? std::move(tokenSource) : accountTokenSource()) {}

QCoro::Task<MeetAPIResult<MeetTicket>> ZovedTicketProvider::fetchTicket() {
  const auto url = MeetConfig::ticketURL();
  if (!url) co_return std::unexpected(MeetAPIError::transient());
  const std::optional<QString> token = tokenSource_();
  if (!token || token->isEmpty()) co_return std::unexpected(MeetAPIError::notSignedIn());

  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Authorization", MeetServiceRequest::bearer(*token));
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().upload.requestTimeoutSeconds);

  HttpClient& client = session_ ? *session_ : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!response.ok()) co_return std::unexpected(MeetTransportError::classify(response, MeetTransportLane::ticket));
  if (response.status < 0) co_return std::unexpected(MeetAPIError::transient());

  const auto answer = TicketResponseDTO::decode(response.body);
  if (response.status >= 200 && response.status <= 299) {
    if (!answer || !answer->ticket || answer->ticket->isEmpty()) co_return std::unexpected(MeetAPIError::transient());
    const QDateTime now = Clock::shared().now();
    co_return MeetTicket{*answer->ticket, MeetServiceRequest::addSecondsClamped(now, answer->expiresIn.value_or(900))};
  }
  const std::optional<QString> reason = answer ? answer->reasonCode : std::nullopt;
  co_return std::unexpected(
      MeetStatusMapper::ticketError(response.status, reason, MeetConfigStore::snapshot().statuses));
}

// One fetch that any number of callers wait for.
class MeetTicketKeeper::Flight : public QObject {
  Q_OBJECT

 public:
  std::optional<MeetAPIResult<MeetTicket>> result;

  void finish(MeetAPIResult<MeetTicket> outcome) {
    result = std::move(outcome);
    Q_EMIT finished();
  }

 Q_SIGNALS:
  void finished();
};

struct MeetTicketKeeper::State {
  std::shared_ptr<MeetTicketProviding> provider;
  std::optional<MeetTicket> held;
  std::shared_ptr<Flight> inFlight;
};

MeetTicketKeeper::MeetTicketKeeper(std::shared_ptr<MeetTicketProviding> provider)
    : state_(std::make_shared<State>()) {
  state_->provider = std::move(provider);
}

MeetTicketKeeper::~MeetTicketKeeper() = default;

std::optional<MeetTicket> MeetTicketKeeper::held() const { return state_->held; }

void MeetTicketKeeper::invalidate() { state_->held.reset(); }

QCoro::Task<> MeetTicketKeeper::runFlight(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, bool shared) {
  auto fetching = state->provider->fetchTicket();
  MeetAPIResult<MeetTicket> outcome = co_await fetching;
  if (outcome) state->held = *outcome;
  if (shared && state->inFlight == flight) state->inFlight.reset();
  flight->finish(std::move(outcome));
}

QCoro::Task<MeetAPIResult<MeetTicket>> MeetTicketKeeper::awaitFlight(std::shared_ptr<Flight> flight) {
  if (!flight->result) co_await qCoro(flight.get(), &Flight::finished);
  // Every waiter gets a copy: QCoro moves from a non-const lvalue that is
  // co_returned, which would leave the next waiter an empty ticket.
  MeetAPIResult<MeetTicket> outcome = *flight->result;
  co_return outcome;
}

QCoro::Task<MeetAPIResult<MeetTicket>> MeetTicketKeeper::current(double renewMargin) {
  std::shared_ptr<State> state = state_;
  if (state->held && !state->held->isExpired(Clock::shared().now(), renewMargin)) co_return *state->held;
  std::shared_ptr<Flight> flight = state->inFlight;
  if (!flight) {
    flight = std::make_shared<Flight>();
    state->inFlight = flight;
    runFlight(state, flight, true);  // runs on its own; the callers only wait
  }
  auto waiting = awaitFlight(flight);
  co_return co_await waiting;
}

QCoro::Task<MeetAPIResult<MeetTicket>> MeetTicketKeeper::fresh() {
  std::shared_ptr<State> state = state_;
  auto flight = std::make_shared<Flight>();
  runFlight(state, flight, false);
  auto waiting = awaitFlight(flight);
  co_return co_await waiting;
}

#include "meet_ticket.moc"

#pragma once

#include "meetings/service/meet_api_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// A short-lived transcription ticket: the bearer credential of transcription
// service calls, bought with the account's access token.
struct MeetTicket {
  QString value;
  QDateTime expiresAt;

  // True when now + safetyMargin is not before the expiry.
  bool isExpired(const QDateTime& now, double safetyMargin = 30) const;

  bool operator==(const MeetTicket&) const = default;
};

// The ticket endpoint's JSON answer.
struct TicketResponseDTO {
  std::optional<bool> success;
  std::optional<QString> ticket;
  std::optional<double> expiresIn;  // seconds from the moment the answer is read
  std::optional<QString> reasonCode;

  // None when the body is not a JSON object or a member has the wrong type.
  static std::optional<TicketResponseDTO> decode(const QByteArray& body);
};

// Where tickets come from.
class MeetTicketProviding {
 public:
  virtual ~MeetTicketProviding() = default;
  virtual QCoro::Task<MeetAPIResult<MeetTicket>> fetchTicket() = 0;
};

// Yields the account access token at the moment of the call.
using MeetTokenSource = std::function<std::optional<QString>()>;

// The account session's token, read at each call.
MeetTokenSource accountTokenSource();

// One ticket request per call; it never retries, never refreshes the
// account token and logs nothing. Main thread (HttpClient).
class ZovedTicketProvider : public MeetTicketProviding {
 public:
  // A null session means the shared client; a null token source the account's.
  explicit ZovedTicketProvider(HttpClient* session = nullptr, MeetTokenSource tokenSource = {});

  QCoro::Task<MeetAPIResult<MeetTicket>> fetchTicket() override;

 private:
  HttpClient* session_;
  MeetTokenSource tokenSource_;
};

// Holds the live road's current ticket and renews it. Concurrent callers
// share one fetch; a fetch runs to its end and stores its ticket even when
// its callers stopped waiting. Main thread.
class MeetTicketKeeper {
 public:
  explicit MeetTicketKeeper(std::shared_ptr<MeetTicketProviding> provider);
  ~MeetTicketKeeper();

  // The held ticket while it is good for longer than `renewMargin` seconds,
  // otherwise one from the shared fetch.
  QCoro::Task<MeetAPIResult<MeetTicket>> current(double renewMargin);
  // Always a newly fetched ticket, outside the shared fetch.
  QCoro::Task<MeetAPIResult<MeetTicket>> fresh();
  // Forgets the held ticket; a fetch in flight still stores its own.
  void invalidate();

  std::optional<MeetTicket> held() const;

 private:
  struct State;
  class Flight;
  static QCoro::Task<> runFlight(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, bool shared);
  static QCoro::Task<MeetAPIResult<MeetTicket>> awaitFlight(std::shared_ptr<Flight> flight);

  std::shared_ptr<State> state_;
};

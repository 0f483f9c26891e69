#pragma once

#include "meetings/service/meet_api_error.h"
#include "meetings/service/meet_ticket.h"

#include <QByteArray>
#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpClient;

// The balance endpoint's JSON answer.
struct BalanceResponseDTO {
  std::optional<bool> success;
  std::optional<double> balanceSeconds;
  std::optional<QString> reasonCode;

  // None when the body is not a JSON object or a member has the wrong type.
  static std::optional<BalanceResponseDTO> decode(const QByteArray& body);
};

// Where minutes balances come from.
class MeetBalanceProviding {
 public:
  virtual ~MeetBalanceProviding() = default;
  virtual QCoro::Task<MeetAPIResult<double>> fetchBalanceSeconds() = 0;
};

// One authorised balance request per call, with the account access token;
// never retries and logs nothing. Main thread (HttpClient).
class ZovedBalanceProvider : public MeetBalanceProviding {
 public:
  // A null session means the shared client; a null token source the account's.
  explicit ZovedBalanceProvider(HttpClient* session = nullptr, MeetTokenSource tokenSource = {});

  QCoro::Task<MeetAPIResult<double>> fetchBalanceSeconds() override;

 private:
  HttpClient* session_;
  MeetTokenSource tokenSource_;
};

// The user's remaining transcription time as last read, kept in memory.
// Concurrent refreshes share one read; the read that a refresh starts logs
// its outcome. Main thread.
class MeetBalanceStore {
 public:
  explicit MeetBalanceStore(std::shared_ptr<MeetBalanceProviding> provider = {});
  ~MeetBalanceStore();

  // Made on first use over the shared client and the account's token.
  static MeetBalanceStore& shared();

  std::optional<double> balanceSeconds() const;
  std::optional<QDateTime> fetchedAt() const;

  // The balance in seconds, or none when the read failed. Unless forced, a
  // stored balance no older than the configured staleness is returned
  // without a request; a running read is joined either way.
  QCoro::Task<std::optional<double>> refresh(bool force);
  // Starts a refresh and returns at once.
  void refreshInBackground(bool force);

 private:
  struct State;
  class Read;
  static QCoro::Task<> runRead(std::shared_ptr<State> state, std::shared_ptr<Read> read);
  static QCoro::Task<std::optional<double>> refreshWith(std::shared_ptr<State> state, bool force);

  std::shared_ptr<State> state_;
};

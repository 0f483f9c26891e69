#pragma once

#include <QString>

#include <expected>

// Why a ticket, balance or whole-file job call failed. What to do about it
// is decided elsewhere, by pure rules over this value.
class MeetAPIError {
 public:
  enum class Kind { refused, offline, transient, ticketExpired, notSignedIn, itemGone, pollTimedOut, ticketRefreshLoop };

  static MeetAPIError refused(QString reason) { return MeetAPIError(Kind::refused, std::move(reason)); }
  static MeetAPIError offline() { return MeetAPIError(Kind::offline); }
  static MeetAPIError transient() { return MeetAPIError(Kind::transient); }
  static MeetAPIError ticketExpired() { return MeetAPIError(Kind::ticketExpired); }
  static MeetAPIError notSignedIn() { return MeetAPIError(Kind::notSignedIn); }
  static MeetAPIError itemGone() { return MeetAPIError(Kind::itemGone); }
  static MeetAPIError pollTimedOut() { return MeetAPIError(Kind::pollTimedOut); }
  static MeetAPIError ticketRefreshLoop() { return MeetAPIError(Kind::ticketRefreshLoop); }

  Kind kind() const { return kind_; }
  // Only a refusal carries one; empty otherwise.
  const QString& reason() const { return reason_; }

  // Written into log lines and kept as an item's last error.
  QString logCode() const;

  bool operator==(const MeetAPIError&) const = default;

 private:
  explicit MeetAPIError(Kind kind, QString reason = {}) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  QString reason_;
};

// The outcome of one service call.
template <typename T>
using MeetAPIResult = std::expected<T, MeetAPIError>;

// The family of a failed call, as log lines name it.
enum class MeetTransportLane { ticket, balance, create, upload, poll, llm, live, livePiece };
QString rawValue(MeetTransportLane lane);

// The device's network path as last seen.
enum class MeetPathState { satisfied, unsatisfied, unknown };
QString rawValue(MeetPathState state);
// "up", "down" or "unknown".
QString logValue(MeetPathState state);

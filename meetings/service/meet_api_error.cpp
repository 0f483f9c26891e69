/*
 * Turns error kinds, transport lanes and path states into the fixed words that log lines use. The
 * switches have no default label, so a compiler that warns about unhandled enumerators points at a
 * newly added one; the return after each switch is reached only by a value outside the
 * enumerators.
 */
#include "meetings/service/meet_api_error.h"

QString MeetAPIError::logCode() const {
  switch (kind_) {
    // The reason passes through unchanged, so a refusal made with an empty reason has an empty
    // code.
    case Kind::refused: return reason_;
    case Kind::offline: return QStringLiteral("offline");
    case Kind::transient: return QStringLiteral("transient");
    case Kind::ticketExpired: return QStringLiteral("ticket_expired");
    case Kind::notSignedIn: return QStringLiteral("not_signed_in");
    case Kind::itemGone: return QStringLiteral("item_gone");
    case Kind::pollTimedOut: return QStringLiteral("meet_poll_timeout");
    case Kind::ticketRefreshLoop: return QStringLiteral("meet_auth");
  }
  return QStringLiteral("transient");
}

QString rawValue(MeetTransportLane lane) {
  switch (lane) {
    case MeetTransportLane::ticket: return QStringLiteral("ticket");
    case MeetTransportLane::balance: return QStringLiteral("balance");
    case MeetTransportLane::create: return QStringLiteral("create");
    case MeetTransportLane::upload: return QStringLiteral("upload");
    case MeetTransportLane::poll: return QStringLiteral("poll");
    case MeetTransportLane::llm: return QStringLiteral("llm");
    case MeetTransportLane::live: return QStringLiteral("live");
    case MeetTransportLane::livePiece: return QStringLiteral("live_piece");
  }
  return {};
}

QString rawValue(MeetPathState state) {
  switch (state) {
    case MeetPathState::satisfied: return QStringLiteral("satisfied");
    case MeetPathState::unsatisfied: return QStringLiteral("unsatisfied");
    case MeetPathState::unknown: return QStringLiteral("unknown");
  }
  return {};
}

// The wording differs from rawValue for the same state: satisfied is "up" here and "satisfied"
// there, so the two are not interchangeable.
QString logValue(MeetPathState state) {
  switch (state) {
    case MeetPathState::satisfied: return QStringLiteral("up");
    case MeetPathState::unsatisfied: return QStringLiteral("down");
    case MeetPathState::unknown: return QStringLiteral("unknown");
  }
  return {};
}

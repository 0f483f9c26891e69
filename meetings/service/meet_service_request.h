#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>

// Small pieces every meeting service request shares.
namespace MeetServiceRequest {

// A configured timeout in seconds as a request timeout: a non-finite or
// non-positive value gives 60 s, a huge value one day.
std::chrono::milliseconds timeout(double seconds);

QByteArray bearer(const QString& credential);

// `from` plus `seconds`, kept within a hundred years either way so that a
// huge lifetime still gives a valid date.
QDateTime addSecondsClamped(const QDateTime& from, double seconds);

}  // namespace MeetServiceRequest

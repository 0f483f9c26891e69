#pragma once

// What the meeting benchmarks share: waiting for the database, and the words
// their made-up meetings are spoken in.

#include <QFuture>
#include <QStringList>

namespace MeetingFixtures {

template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

inline const QStringList& vocabulary() {
  static const QStringList words = QStringLiteral(
                                       "we should move the release to next week because the build is not ready yet "
                                       "and the customer asked for more time on the budget review so let us plan "
                                       "another call with design marketing and support about the roadmap")
                                       .split(QLatin1Char(' '));
  return words;
}

}  // namespace MeetingFixtures

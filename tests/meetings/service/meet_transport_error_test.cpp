/*
 * Turns failed HTTP responses into meeting errors and checks the diagnostic line written for each.
 * The verdict depends on the kind of failure and, for a refused connection, on the network path
 * last written to a process-wide mirror. The tests therefore set the mirror before they classify,
 * except where the unknown path is itself the case. One test uses a real refused connection; the
 * table uses responses built by hand.
 */
#include "meetings/service/meet_transport_error.h"

#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_path_mirror.h"
#include "tests/support/coro.h"
#include "tests/support/test_environment.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds a failed response without any network traffic. An empty or relative URL leaves it without
// a host, which the log line shows as "-".
HttpResponse transportFailure(HttpResponse::Error error, std::optional<NetworkFailure> kind, const QString& url) {
  HttpResponse response;
  response.error = error;
  response.networkFailure = kind;
  response.failingURL = QUrl(url);
  return response;
}

// Keeps only the transport lines, so other log messages cannot disturb the tests that compare the
// whole list to prove that one line, or none, was written.
QStringList meetTransportLines(const LogCapture& log) {
  QStringList lines;
  for (const Log::Record& record : log.records()) {
    if (record.message.startsWith(QStringLiteral("MEET_TRANSPORT "))) lines << record.message;
  }
  return lines;
}

}  // namespace

TEST(MeetPathMirrorTest, UnknownUntilWrittenThenReadFromAnyThread) {
  EXPECT_EQ(MeetPathMirror::read(), MeetPathState::unknown);
  std::thread writer([] { MeetPathMirror::write(MeetPathState::unsatisfied); });
  // Joining first makes the write complete before the read below, so the test does not depend on
  // thread timing.
  writer.join();
  EXPECT_EQ(MeetPathMirror::read(), MeetPathState::unsatisfied);
  MeetPathState seen = MeetPathState::unknown;
  MeetPathMirror::write(MeetPathState::satisfied);
  std::thread reader([&seen] { seen = MeetPathMirror::read(); });
  reader.join();
  EXPECT_EQ(seen, MeetPathState::satisfied);
}

// A refused connection before the watcher has seen any path: the service may
// be down or the device may be offline, and offline is the safer guess.
TEST(MeetTransportErrorTest, RealRefusalBeforeThePathIsKnownIsOffline) {
  const MeetTransportSets sets = MeetConfigStore::snapshot().transport;
  // These two checks state what the test rests on. A code in the unreachable set is judged by the
  // path; if -1004 were in the offline set, the result could be offline for another reason.
  ASSERT_TRUE(sets.unreachableCodes.contains(-1004));
  ASSERT_FALSE(sets.offlineCodes.contains(-1004));
  quint16 port = 0;
  {
    // The system picks a free port, and the probe gives it up at the end of the block. The request
    // then goes to a local port where nobody listens and is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  HttpRequest request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/pass/transcripts").arg(port));
  const HttpResponse failed = runTask(HttpClient::shared().send(request));
  ASSERT_EQ(failed.networkFailure, NetworkFailure::refused);

  LogCapture log;
  EXPECT_EQ(MeetTransportError::classify(failed, MeetTransportLane::create), MeetAPIError::offline());
  EXPECT_EQ(meetTransportLines(log),
            QStringList{"MEET_TRANSPORT lane=create code=-1004 host=127.0.0.1 path=unknown result=offline"});
  ASSERT_EQ(log.records().back().category, QStringLiteral("diagnostics"));

  // The same response is classified again, so the changed verdict comes from the path and not from
  // a new failure.
  MeetPathMirror::write(MeetPathState::satisfied);
  LogCapture later;
  EXPECT_EQ(MeetTransportError::classify(failed, MeetTransportLane::poll), MeetAPIError::transient());
  EXPECT_EQ(meetTransportLines(later),
            QStringList{"MEET_TRANSPORT lane=poll code=-1004 host=127.0.0.1 path=up result=transient"});
}

TEST(MeetTransportErrorTest, EachFailureKindAndItsLine) {
  using E = HttpResponse::Error;
  using F = NetworkFailure;
  // The path is down for the whole table, and yet the timeout stays transient: a down path does
  // not turn every failure into offline.
  MeetPathMirror::write(MeetPathState::unsatisfied);
  struct Case {
    HttpResponse response;
    MeetTransportLane lane;
    MeetAPIError expected;
    QString line;  // empty: none written
  };
  // The line names the host alone. For the upload case neither the path of the URL nor its sig
  // value reaches the log.
  const Case cases[] = {
      {transportFailure(E::Network, F::offline, "https://api.example.com/x"), MeetTransportLane::ticket,
       MeetAPIError::offline(),
       "MEET_TRANSPORT lane=ticket code=-1009 host=api.example.com path=down result=offline"},
      {transportFailure(E::Timeout, F::timedOut, "https://up.example.com/a?sig=secret"), MeetTransportLane::upload,
       MeetAPIError::transient(),
       "MEET_TRANSPORT lane=upload code=-1001 host=up.example.com path=down result=transient"},
      // No failing URL, or one without a host.
      {transportFailure(E::Network, F::connectionLost, ""), MeetTransportLane::livePiece, MeetAPIError::offline(),
       "MEET_TRANSPORT lane=live_piece code=-1005 host=- path=down result=offline"},
      {transportFailure(E::InvalidURL, F::other, "/relative"), MeetTransportLane::llm, MeetAPIError::transient(),
       "MEET_TRANSPORT lane=llm code=-1 host=- path=down result=transient"},
      // Only the queue cancels, when the item left: never a retry, never a line.
      {transportFailure(E::Cancelled, F::cancelled, "https://api.example.com/x"), MeetTransportLane::poll,
       MeetAPIError::itemGone(), ""},
      // Our own refusals of an answer are no network failure.
      {transportFailure(E::RedirectRefused, F::other, "https://api.example.com/x"), MeetTransportLane::balance,
       MeetAPIError::transient(), ""},
      {transportFailure(E::TooLarge, F::other, "https://api.example.com/x"), MeetTransportLane::live,
       MeetAPIError::transient(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    EXPECT_EQ(MeetTransportError::classify(c.response, c.lane), c.expected);
    const QStringList lines = meetTransportLines(log);
    // An empty expectation must become an empty list; a list holding one empty string would not
    // equal it.
    EXPECT_EQ(lines, c.line.isEmpty() ? QStringList() : QStringList{c.line});
  }
}

/*
 * Pins the exact text and level of the log line written for a live meeting call, and the exact
 * bytes of the multipart body that uploads a piece of audio. Both are pure functions of their
 * arguments, so the tests need no service or clock and compare whole results.
 */
#include "meetings/live/meet_call_metrics.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using Level = DiagnosticsLog::Level;

// The status is written as "-" when absent, while code, err and bytes are left out altogether. A
// byte count of 0 is present and so is written as bytes=0. An error without a number reads
// err=other.
TEST(MeetCallMetricsTest, CallLines) {
  struct Case {
    QString op;
    std::chrono::milliseconds elapsed;
    std::optional<int> status;
    std::optional<QString> code;
    std::optional<MeetCallError> error;
    std::optional<qint64> bytes;
    const char* text;
    Level level;
  };
  // An HTTP error status alone does not raise the level: the quick 404 stays at info.
  const Case cases[] = {
      {"notice", 412ms, 200, std::nullopt, std::nullopt, std::nullopt,
       "MEET_V2_CALL op=notice ms=412 status=200 metrics=-", Level::info},
      {"open", 30ms, 404, QStringLiteral("v2_unavailable"), std::nullopt, std::nullopt,
       "MEET_V2_CALL op=open ms=30 status=404 code=v2_unavailable metrics=-", Level::info},
      // A transport error is a warning however fast it came.
      {"piece", 3ms, std::nullopt, std::nullopt, MeetCallError{-1001}, 1048576,
       "MEET_V2_CALL op=piece ms=3 status=- err=-1001 bytes=1048576 metrics=-", Level::warn},
      {"read", 0ms, std::nullopt, std::nullopt, MeetCallError{}, std::nullopt,
       "MEET_V2_CALL op=read ms=0 status=- err=other metrics=-", Level::warn},
      // Slow against a 20 s threshold, even when it succeeded; exactly at it is not slow.
      {"finish", 20001ms, 200, std::nullopt, std::nullopt, std::nullopt,
       "MEET_V2_CALL op=finish ms=20001 status=200 metrics=-", Level::warn},
      {"finish", 20000ms, 200, std::nullopt, std::nullopt, std::nullopt,
       "MEET_V2_CALL op=finish ms=20000 status=200 metrics=-", Level::info},
      {"piece", 25000ms, 204, std::nullopt, std::nullopt, 0, "MEET_V2_CALL op=piece ms=25000 status=204 bytes=0 metrics=-",
       Level::warn},
  };
  for (const Case& c : cases) {
    const MeetCallMetrics::Line line = MeetCallMetrics::line(c.op, c.elapsed, c.status, c.code, c.error, c.bytes, 20);
    EXPECT_EQ(line.text, QLatin1String(c.text));
    EXPECT_EQ(line.level, c.level) << c.text;
  }
}

TEST(MeetCallMetricsTest, ThresholdsWithoutAMillisecondFormNeverFail) {
  // Uses the longest elapsed time a qint64 can hold, so a threshold that wrapped round or was cut
  // to that range wrongly would show as a warning. Infinity, NaN and 1e300 seconds therefore count
  // as never reached, while -1 is passed by this call.
  const auto levelFor = [](double threshold) {
    return MeetCallMetrics::line("read", std::chrono::milliseconds(std::numeric_limits<qint64>::max()), 200,
                                 std::nullopt, std::nullopt, std::nullopt, threshold)
        .level;
  };
  EXPECT_EQ(levelFor(std::numeric_limits<double>::infinity()), Level::info);
  EXPECT_EQ(levelFor(std::numeric_limits<double>::quiet_NaN()), Level::info);
  EXPECT_EQ(levelFor(1e300), Level::info);
  EXPECT_EQ(levelFor(-1), Level::warn);
}

// The bodies are spelled out in full because the receiver parses them by their boundaries and CRLF
// pairs. The binary sample is built with its length of 3, since it starts with a zero byte that
// would otherwise end the C string at once.
TEST(MeetLiveMultipartTest, BodyIsByteExact) {
  const QString boundary = QStringLiteral("zoved-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // The fields are given as key, Policy and come out as Policy, key, since upper-case P sorts
  // before lower-case k. The file part follows the fields, and the last boundary ends in two more
  // dashes.
  const QByteArray two = MeetLiveMultipart::body({{"key", "m/1"}, {"Policy", "abc"}}, "AUDIO", "chunk_001.m4a", boundary);
  EXPECT_EQ(two, QByteArray("--zoved-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                            "Content-Disposition: form-data; name=\"Policy\"\r\n\r\n"
                            "abc\r\n"
                            "--zoved-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                            "Content-Disposition: form-data; name=\"key\"\r\n\r\n"
                            "m/1\r\n"
                            "--zoved-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"chunk_001.m4a\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n"
                            "AUDIO\r\n"
                            "--zoved-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0--\r\n"));

  // No fields, an empty value, a zero-byte file; binary bytes pass unchanged.
  EXPECT_EQ(MeetLiveMultipart::body({}, QByteArray("\0\r\n", 3), "c.m4a", "b"),
            QByteArray("--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.m4a\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       QByteArray("\0\r\n", 3) + "\r\n--b--\r\n"));
  // An empty value keeps its part: the blank line that ends the headers is followed by an empty
  // line of content. The empty file is written the same way.
  EXPECT_EQ(MeetLiveMultipart::body({{"acl", ""}}, {}, "c.m4a", "b"),
            QByteArray("--b\r\nContent-Disposition: form-data; name=\"acl\"\r\n\r\n\r\n"
                       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.m4a\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n"
                       "\r\n--b--\r\n"));
}

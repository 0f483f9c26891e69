// The query service's pure pieces: scope, cursors, dates, line costs, page
// plans, speaker lists.

#include "meetings/mcp/meet_mcp_query_service.h"

#include "tests/support/qt_printers.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using Service = MeetMCPQueryService;
using Op = MeetMCPWire::Op;

// The meeting id shared by the cursor tests. The cursor texts expected below print it in upper
// case and without braces, which is the form the service writes.
const QUuid kID = QUuid::fromString(QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA"));
// These messages are compared whole, so a change of wording in the service shows up here. A client
// reads them to learn whether its cursor was damaged or merely sent with the wrong request.
const std::string kMalformed = "cursor is not one this server gave out";
const std::string kOtherScope = "this cursor belongs to another tool, query or date range; call again without a cursor";

// Builds cursors by hand, including ones the service would not write itself, so that a decoder can
// be tried with one bad field at a time.
std::string b64(const std::string& text) {
  return QByteArray::fromStdString(text).toBase64().toStdString();
}
// Qt's default decoding skips characters outside the alphabet, so this helper says nothing about
// strictness. It is used on texts that encoded() has just produced, to look at the fields inside.
std::string unb64(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

// A field left out stays nullopt, meaning the client did not send it, which is different from
// sending an empty string.
MeetMCPWire::Args args(std::optional<std::string> query, std::optional<std::string> from = std::nullopt,
                       std::optional<std::string> to = std::nullopt) {
  MeetMCPWire::Args a;
  a.query = std::move(query);
  a.from = std::move(from);
  a.to = std::move(to);
  return a;
}

// Months and days count from 1, as in QDate. Expected instants are written in UTC so that they do
// not depend on the zone of the machine running the tests.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

TEST(MeetMCPScopeTest, FingerprintsToolTrimmedQueryAndRawDates) {
  // The fingerprint is pinned as a literal because page cursors carry it. If its computation
  // changed, cursors already held by clients would be refused as belonging to another scope.
  EXPECT_EQ(Service::scope(Op::listMeetings, {}), "19qdr4cfti2jj");

  // Limit and cursor stay out of the fingerprint. Otherwise a client could not change its page
  // size midway, and a request carrying a cursor would not match the request that produced it.
  MeetMCPWire::Args paged = args(std::nullopt);
  paged.limit = 3;
  paged.cursor = "anything";
  EXPECT_EQ(Service::scope(Op::listMeetings, paged), "19qdr4cfti2jj");

  // The query is trimmed before it is fingerprinted, but dates go in as sent: the trailing space
  // in the next date comparison is enough to make another scope.
  EXPECT_EQ(Service::scope(Op::searchMeetings, args("  standup \n")), Service::scope(Op::searchMeetings, args("standup")));
  // Neither side has a query here, so the tool alone has to make the difference.
  EXPECT_NE(Service::scope(Op::searchMeetings, args(std::nullopt)), Service::scope(Op::listMeetings, {}));
  EXPECT_NE(Service::scope(Op::listMeetings, args(std::nullopt, "2025-01-01")),
            Service::scope(Op::listMeetings, args(std::nullopt, "2025-01-01 ")));
  // The separators keep the fields apart: a query cannot pose as a date.
  EXPECT_NE(Service::scope(Op::listMeetings, args("2025", std::nullopt)),
            Service::scope(Op::listMeetings, args(std::nullopt, "2025")));
}

TEST(MeetMCPCursorTest, PageCursorTextAndExactRoundTrip) {
  // The fields after the version and kind are the scope, the creation time and id of the row to
  // continue after, and the total counted for the first page. Carrying the total lets later pages
  // repeat it.
  const Service::PageCursor cursor("19qdr4cfti2jj", 1718000000.25, kID, 12);
  EXPECT_EQ(unb64(cursor.encoded()), "v2|page|19qdr4cfti2jj|1718000000.25|6B29FC40-CA47-1067-B31D-00DD010662DA|12");
  // A whole number of seconds keeps its ".0", so the time field has the look of a floating-point
  // number whatever its value.
  EXPECT_EQ(unb64(Service::PageCursor("s", 1718000000.0, kID, 0).encoded()),
            "v2|page|s|1718000000.0|6B29FC40-CA47-1067-B31D-00DD010662DA|0");

  // The values try what a decimal text can lose: 0.1 + 0.2 is 0.30000000000000004 and needs 17
  // significant digits, -86400.5 lies before 1970, and 0.0 has no digits to spare.
  for (const double seconds : {1718000000.25, 1718000000.123456789, 0.1 + 0.2, -86400.5, 0.0, 253402300799.999}) {
    SCOPED_TRACE(seconds);
    const Service::PageCursor original("abc", seconds, kID, 7);
    const auto decoded = Service::PageCursor::decode(original.encoded(), "abc");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, original);
    // The bits are compared because == takes 0.0 and -0.0 for equal. The time marks where the next
    // page continues, so it has to come back exactly as it went in.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->createdAt), std::bit_cast<std::uint64_t>(seconds));
  }
}

TEST(MeetMCPCursorTest, PageCursorRejectsAnythingMalformedBeforeComparingScope) {
  const std::string id = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  // A well-formed cursor of scope "s". It is 63 bytes, hence 84 base64 characters, and dropping
  // one leaves 83, which is not a multiple of four.
  const std::string good = b64("v2|page|s|1718000000.25|" + id + "|12");
  struct Case {
    std::string text;
    std::string message;
  };
  // Each malformed text departs from the good one in a small way that a lenient parser could let
  // through. Qt reads ids in braces, common number parsers accept "inf" and "nan", and "+-1" would
  // pass if a plus were stripped before the rest was parsed as a number.
  for (const Case& c : {
           Case{"", kMalformed},
           Case{"not base64!", kMalformed},
           Case{good.substr(0, good.size() - 1), kMalformed},  // padding cut
           Case{b64("v2|page|s|1718000000.25|" + id + "|12|"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|" + id), kMalformed},
           Case{b64("v1|page|s|1718000000.25|" + id + "|12"), kMalformed},
           Case{b64("v2|get|s|1718000000.25|" + id + "|12"), kMalformed},
           Case{b64("v2|page|s|inf|" + id + "|12"), kMalformed},
           Case{b64("v2|page|s|nan|" + id + "|12"), kMalformed},
           Case{b64("v2|page|s|soon|" + id + "|12"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|{" + id + "}|12"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|" + id + "|-1"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|" + id + "|1.5"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|" + id + "|+-1"), kMalformed},
           Case{b64("v2|page|s|1718000000.25|" + id + "|\xff"), kMalformed},  // not UTF-8
           // Malformed and of another scope: malformed wins.
           Case{b64("v2|page|other|inf|" + id + "|12"), kMalformed},
           Case{b64("v2|page|other|1718000000.25|" + id + "|12"), kOtherScope},
       }) {
    SCOPED_TRACE(c.text);
    // Decoding asks for scope "s", so the two texts of scope "other" differ in their time field
    // alone. With "inf" the text is malformed; with a readable time the scope is what refuses it.
    const auto decoded = Service::PageCursor::decode(c.text, "s");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), MeetMCPError::invalidArgument(c.message));
  }

  // A leading sign on the total and a lower-case id still read.
  const auto signed_ = Service::PageCursor::decode(b64("v2|page|s|1e9|6b29fc40-ca47-1067-b31d-00dd010662da|+3"), "s");
  ASSERT_TRUE(signed_.has_value());
  // "1e9" reads as 1000000000.0, and the ids are compared as QUuid values, so the case of their
  // letters is gone by then.
  EXPECT_EQ(*signed_, Service::PageCursor("s", 1e9, kID, 3));
}

TEST(MeetMCPCursorTest, TranscriptCursorTextRoundTripAndChecks) {
  // The number is the zero-based index of the line at which the next part begins; the lines before
  // it have been served.
  const Service::TranscriptCursor cursor{kID, 42};
  EXPECT_EQ(unb64(cursor.encoded()), "v2|get|6B29FC40-CA47-1067-B31D-00DD010662DA|42");
  EXPECT_EQ(Service::TranscriptCursor::decode(cursor.encoded(), kID), cursor);

  const std::string id = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  for (const std::string& text : {b64("v2|get|" + id + "|0"), b64("v2|get|" + id + "|-4"), b64("v2|get|" + id),
                                  b64("v2|page|" + id + "|4"), b64("v2|get|" + id + "|4|"), std::string("v2|get")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Service::TranscriptCursor::decode(text, kID), std::unexpected(MeetMCPError::invalidArgument(kMalformed)));
  }
  // The cursor itself is well formed here, so the refusal comes from comparing its id with the
  // meeting asked for, here a fresh random id.
  EXPECT_EQ(Service::TranscriptCursor::decode(cursor.encoded(), QUuid::createUuid()),
            std::unexpected(MeetMCPError::invalidArgument("this cursor belongs to another meeting")));
}

TEST(MeetMCPBudgetTest, EncodedCostCountsBytesAsTheEncoderEscapesThem) {
  struct Case {
    std::string line;
    std::int64_t cost;
  };
  for (const Case& c : {Case{"", 0}, Case{"ab", 2}, Case{"A: \"x\"", 8}, Case{"\xC3\xA9", 2}, Case{"\t", 2},
                        Case{std::string(1, '\x01'), 6}, Case{"\x7f", 1}, Case{"a\\b\nc\r", 9},
                        Case{"\xF0\x9F\x91\x8B", 4}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Service::encodedCost(c.line), c.cost);
    // Never below what the encoder really writes inside the quotes.
    EXPECT_GE(c.cost, std::int64_t(MeetMCPWire::encode(c.line).size()) - 2);
  }
}

// A plan is a list of half-open line ranges. A page takes lines while their encoded cost fits,
// with 2 more for the newline before each line after its first, because that newline is escaped in
// the JSON text.
TEST(MeetMCPBudgetTest, PagePlanIsGreedyAndCoversEveryLineOnce) {
  using R = Service::LineRange;
  struct Case {
    std::vector<std::string> lines;
    // from is the first line to plan for, first the budget of the first page planned, and later
    // the budget of the pages after it. They differ because the first answer also carries the
    // meeting's details.
    std::int64_t from, first, later;
    std::vector<R> plan;
  };
  const std::string five = "aaaaa";
  // In the second case ten bytes exceed the budget of 4, yet the line gets a page to itself, or
  // the plan could not move on. The next page then holds "a" and "b" at 1 + 2 + 1 = 4. Starting at
  // the end, or with no lines, gives one empty range rather than an empty plan.
  for (const Case& c : {
           Case{{five, five, five}, 0, 12, 12, {{0, 2}, {2, 3}}},  // 5 + 2 + 5 = 12 fits exactly
           Case{{std::string(10, 'x'), "a", "b"}, 0, 4, 100, {{0, 1}, {1, 3}}},
           Case{{five, five, five}, 1, 5, 5, {{1, 2}, {2, 3}}},
           Case{{five, five, five}, 3, 12, 12, {{3, 3}}},
           Case{{}, 0, 12, 12, {{0, 0}}},
           Case{{"", "", ""}, 0, 1, 1, {{0, 1}, {1, 2}, {2, 3}}},  // each joining "\n" costs 2
       }) {
    EXPECT_EQ(Service::pagePlan(c.lines, c.from, c.first, c.later), c.plan);
  }
}

TEST(MeetMCPRowHelpersTest, SpeakersOnceInOrderOfFirstAppearanceUnderTheirNames) {
  // Only the speaker matters to these checks; the other fields are fillers.
  const auto said = [](std::optional<QString> speaker) {
    return MeetUtterance{.id = 0, .speaker = std::move(speaker), .text = QStringLiteral("x"), .start = 0, .end = 0};
  };
  const MeetTranscript transcript{{said(QStringLiteral("A")), said(QStringLiteral("B")), said(QStringLiteral("A")),
                                   said(std::nullopt), said(QStringLiteral("C"))}};
  // The second A is not repeated and the utterance without a speaker adds nothing. With no names
  // given, these labels stand for themselves.
  EXPECT_EQ(Service::speakers(transcript, {}), (std::vector<std::string>{"A", "B", "C"}));
  // A given name takes the place of its label, so the order still follows the first appearance of
  // B.
  EXPECT_EQ(Service::speakers(transcript, {{QStringLiteral("B"), QStringLiteral("Björn")}}),
            (std::vector<std::string>{"A", "Björn", "C"}));
  // A meeting without a transcript has an empty speaker list, not an error.
  EXPECT_TRUE(Service::speakers(std::nullopt, {}).empty());

  // These words are part of the answers clients receive, so they are pinned apart from the names
  // of the enum values.
  EXPECT_EQ(Service::kindName(MeetJobKind::meeting), "meeting");
  EXPECT_EQ(Service::kindName(MeetJobKind::transcriber), "transcribed_file");
}

// Dates need a service for its time zone; its source is never read.
class MeetMCPDatesTest : public ::testing::Test {
 protected:
  // Members are built from top to bottom and destroyed in reverse. The folder therefore has to
  // come before the database inside it, and the database before the source that refers to it.
  QTemporaryDir dir;
  MeetingDatabase database{dir.filePath(QStringLiteral("unused.sqlite"))};
  MeetingDatabaseItemSource source{database};

  // Builds a service for one zone with a fixed current time, so results do not depend on the
  // clock. The cast is needed because this method is const while the service takes the source by
  // non-const reference.
  Service in(const char* zone) const {
    return Service(const_cast<MeetingDatabaseItemSource&>(source), {}, QTimeZone(zone), utc(2025, 3, 5, 12));
  }
};

TEST_F(MeetMCPDatesTest, AcceptedDatesAndDateTimes) {
  struct Case {
    const char* zone;
    std::string text;
    bool endOfRange;
    QDateTime instant;
  };
  // With endOfRange the result is an exclusive bound: a bare date moves to the start of the next
  // day and a date-time moves one second on. Berlin is at +01:00 in winter, so its 5 March begins
  // at 23:00 UTC on the 4th. A seconds value of 60.5 is accepted and carries over into the next
  // day.
  for (const Case& c : {
           Case{"UTC", "2025-03-05", false, utc(2025, 3, 5)},
           Case{"UTC", "2025-03-05", true, utc(2025, 3, 6)},
           Case{"UTC", "2025-3-5", false, utc(2025, 3, 5)},
           Case{"UTC", "  2025-03-05\t", false, utc(2025, 3, 5)},
           Case{"Europe/Berlin", "2025-03-05", false, utc(2025, 3, 4, 23)},
           // The day the clocks go forward has 23 hours.
           Case{"Europe/Berlin", "2025-03-30", false, utc(2025, 3, 29, 23)},
           Case{"Europe/Berlin", "2025-03-30", true, utc(2025, 3, 30, 22)},
           // Local times are elapsed time from the day's start: 04:30 on the clocks.
           Case{"Europe/Berlin", "2025-03-30 03:30", false, utc(2025, 3, 30, 2, 30)},
           Case{"Europe/Berlin", "2025-03-05T10:00", false, utc(2025, 3, 5, 9)},
           Case{"Europe/Berlin", "2025-03-05 10:00", true, utc(2025, 3, 5, 9, 0, 1)},
           Case{"UTC", "2025-03-05 23:59:60.5", false, utc(2025, 3, 6, 0, 0, 0, 500)},
           // An offset is taken as written, whatever the service's zone.
           Case{"Europe/Berlin", "2025-03-05T10:00:00+0100", false, utc(2025, 3, 5, 9)},
           Case{"America/New_York", "2025-03-05T10:00:00+0100", false, utc(2025, 3, 5, 9)},
           Case{"America/New_York", "2025-03-05T10:00:00+0100", true, utc(2025, 3, 5, 9, 0, 1)},
           Case{"Asia/Tokyo", "2025-03-05T10:00:00.250Z", false, utc(2025, 3, 5, 10, 0, 0, 250)},
           Case{"UTC", "2025-03-05T10:00:00-05:30", false, utc(2025, 3, 5, 15, 30)},
       }) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    const auto parsed = in(c.zone).parseDate(c.text, c.endOfRange);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    // Comparing milliseconds covers the fractional cases too, such as the half second left over
    // from 60.5.
    EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.instant.toMSecsSinceEpoch());
  }
}

TEST_F(MeetMCPDatesTest, RejectedTextsAreQuotedExactlyAsSent) {
  // Several of these sit just beyond an accepted form: a trailing tab is trimmed but a newline is
  // not, second 60 is read but 61 is not, and the letter between date and time has to be an
  // upper-case T.
  for (const std::string text : {"2025-02-30", "2025-13-01", "0000-01-01", "10000-01-01", "2025-03", "",
                                 "   ", "yesterday", "2025-03-05t10:00", "2025-03-05\n", "2025-03-05T24:00",
                                 "2025-03-05T10:60", "2025-03-05 10", "2025-03-05 10:00:61", "2025-03-05 inf:00",
                                 "2025-03-99999999999"}) {
    SCOPED_TRACE(text);
    const auto parsed = in("UTC").parseDate(text, false);
    ASSERT_FALSE(parsed.has_value());
    // The text is repeated untrimmed, so three spaces or a trailing newline appear in the message
    // unchanged and the client can recognise what it sent.
    EXPECT_EQ(parsed.error(),
              MeetMCPError::invalidArgument("dates are YYYY-MM-DD or an ISO 8601 date-time, got " + text));
  }
}

TEST_F(MeetMCPDatesTest, OutputCarriesTheZoneOffsetWithAColonAndZForZero) {
  // The 900 milliseconds are cut off rather than rounded, which is why the outputs below still say
  // 15 seconds.
  const QDateTime winter = utc(2025, 3, 4, 8, 30, 15, 900);
  const QDateTime summer = utc(2025, 7, 4, 8, 30);
  EXPECT_EQ(in("Europe/Berlin").dateText(winter), "2025-03-04T09:30:15+01:00");
  // The offset is that of the date being written, not of the service's current time: the clock
  // here stands in March, yet a July date gets +02:00.
  EXPECT_EQ(in("Europe/Berlin").dateText(summer), "2025-07-04T10:30:00+02:00");
  EXPECT_EQ(in("UTC").dateText(winter), "2025-03-04T08:30:15Z");
  EXPECT_EQ(in("Asia/Kolkata").dateText(winter), "2025-03-04T14:00:15+05:30");
  EXPECT_EQ(in("America/New_York").dateText(winter), "2025-03-04T03:30:15-05:00");
}

}  // namespace

// The query service over a real meetings database file, items written
// through the database's own operations.

#include "meetings/mcp/meet_mcp_query_service.h"
#include "meetings/policy/meet_policy.h"

#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFuture>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using json = nlohmann::json;
using Op = MeetMCPWire::Op;
using Args = MeetMCPWire::Args;
using Code = MeetMCPWire::ErrorCode;

using MeetDbTest::at;
using MeetDbTest::wait;

std::string idText(const QUuid& id) { return MeetDbTest::idText(id).toStdString(); }

// A ready meeting unless told otherwise, since ready items are the ones the service lists.
MeetItem queryItem(double createdAt, QString title, MeetItemStatus status = MeetItemStatus::ready,
              MeetJobKind kind = MeetJobKind::meeting) {
  return MeetDbTest::item(kind, createdAt, status, std::move(title));
}

Args withQuery(std::string query) {
  Args a;
  a.query = std::move(query);
  return a;
}

// The JSON library keeps object keys sorted, so the expected lists are in alphabetical order.
// Comparing the full list also catches a field that should have been left out.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The tests write items through the database and read them back through the service. respond()
// gives the raw outcome, answer() parses a success, refused() unwraps a refusal, and allPages()
// follows cursors to the end.
class MeetMCPQueryServiceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  MeetingDatabase db{dir.filePath(QStringLiteral("meetings.sqlite"))};
  MeetingDatabaseItemSource source{db};
  // Small limits, so that a few dozen items fill several pages. Some tests change them midway,
  // which works because respond() builds its service from the current values.
  MeetConfigSnapshot::MCP bounds{.listPageSize = 10,
                                 .searchPageSize = 10,
                                 .responseChars = 4000,
                                 .searchMaxQueryChars = 20,
                                 .maxCallsPerMinute = 60,
                                 .requestTimeoutMs = 10000,
                                 .defaultOn = false};
  QTimeZone zone{"UTC"};

  MeetItem stored(MeetItem value) {
    EXPECT_TRUE(wait(db.upsert(value)).has_value());
    return value;
  }

  // A new service is made for each call, always with the same current time, so expected texts such
  // as the "now" field can be written out as literals.
  MeetMCPQueryResult respond(Op op, const Args& args) const {
    return MeetMCPQueryService(const_cast<MeetingDatabaseItemSource&>(source), bounds, zone, at(1'750'000'000))
        .respond(op, args);
  }
  // A refusal is recorded as a failure and null JSON is returned, since a function that returns a
  // value cannot use ASSERT.
  json answer(Op op, const Args& args) const {
    const auto result = respond(op, args);
    if (!result) {
      ADD_FAILURE() << "refused";
      return json();
    }
    return json::parse(*result);
  }
  MeetMCPError refused(Op op, const Args& args) const {
    const auto result = respond(op, args);
    // A database failure does not count as a refusal here. It is the other alternative of the
    // error variant and has a test of its own at the end.
    if (result || !std::holds_alternative<MeetMCPError>(result.error())) {
      ADD_FAILURE() << "not refused";
      return {};
    }
    return std::get<MeetMCPError>(result.error());
  }

  // Every row of a list or search, following next_cursor; checks the total
  // is the same on every page and returns the ids and page sizes.
  std::pair<std::vector<std::string>, std::vector<int>> allPages(Op op, Args args) const {
    // Lists and searches name their rows and totals differently but page in the same way, so one
    // loop serves both.
    const char* rowsKey = op == Op::listMeetings ? "meetings" : "results";
    const char* totalKey = op == Op::listMeetings ? "total" : "total_matches";
    std::vector<std::string> ids;
    std::vector<int> sizes;
    std::optional<std::int64_t> total;
    // The bound of 100 ends the test even if the service kept handing out cursors.
    for (int page = 0; page < 100; ++page) {
      const json result = answer(op, args);
      if (total) {
        EXPECT_EQ(result[totalKey], *total);
      }
      total = result[totalKey].get<std::int64_t>();
      EXPECT_EQ(result["page_size"], result[rowsKey].size());
      sizes.push_back(int(result[rowsKey].size()));
      for (const auto& row : result[rowsKey]) ids.push_back(row["id"]);
      if (!result.contains("next_cursor")) break;
      // Only the cursor changes between requests. Query and dates have to stay as they were,
      // because a cursor is tied to them.
      args.cursor = result["next_cursor"];
    }
    return {ids, sizes};
  }
};

TEST_F(MeetMCPQueryServiceTest, ListPagesEveryReadyItemOnceNewestFirstWithOneTotal) {
  // 25 ready items of both kinds, pairs sharing a creation time so that some
  // page ends between two rows of the same instant.
  std::vector<MeetItem> ready;
  // Integer division gives items 0 and 1 the same time, then 2 and 3, and so on, leaving 24 alone
  // as the newest. A first page of ten is thus item 24, four whole pairs, and one half of the pair
  // 14 and 15.
  for (int i = 0; i < 25; ++i) {
    ready.push_back(stored(queryItem(1'700'000'000 + (i / 2) * 60, QStringLiteral("Meeting %1").arg(i),
                                MeetItemStatus::ready, i % 3 ? MeetJobKind::meeting : MeetJobKind::transcriber)));
  }
  // These two are dated later than the ready items, so they would head the list if the status were
  // ignored.
  stored(queryItem(1'800'000'000, QStringLiteral("Still uploading"), MeetItemStatus::uploading));
  stored(queryItem(1'800'000'000, QStringLiteral("Broke"), MeetItemStatus::failed));

  const auto [ids, sizes] = allPages(Op::listMeetings, {});
  EXPECT_EQ(sizes, (std::vector<int>{10, 10, 5}));
  // Items of the same instant are ordered by id text, descending. Without such a tie-break, a
  // cursor standing between two of them could not say which one had been served.
  std::sort(ready.begin(), ready.end(), [](const MeetItem& a, const MeetItem& b) {
    return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : idText(a.id) > idText(b.id);
  });
  std::vector<std::string> expected;
  for (const auto& m : ready) expected.push_back(idText(m.id));
  EXPECT_EQ(ids, expected);

  const json first = answer(Op::listMeetings, {});
  EXPECT_EQ(first["total"], 25);
  EXPECT_FALSE(first.contains("hint"));
  EXPECT_EQ(first["timezone"], "UTC");
  // This is 1'750'000'000 seconds after 1970, the current time that respond() passes in.
  EXPECT_EQ(first["now"], "2025-06-15T15:06:40Z");

  // A newer item that became ready after the first page: later pages keep
  // the first page's total and continue after its last row.
  stored(queryItem(1'900'000'000, QStringLiteral("Brand new")));
  Args next;
  // By now 26 items are ready, but the cursor carries the 25 counted for the first page.
  next.cursor = first["next_cursor"];
  next.limit = 4;  // the limit may change from page to page
  const json second = answer(Op::listMeetings, next);
  EXPECT_EQ(second["total"], 25);
  ASSERT_EQ(second["meetings"].size(), 4u);
  // Row 10 follows the ten rows already served. Had the service skipped ten rows by position, the
  // new item at the top would have pushed expected[9] onto this page a second time.
  EXPECT_EQ(second["meetings"][0]["id"], expected[10]);
}

TEST_F(MeetMCPQueryServiceTest, EmptyListHintsAndLimitIsClampedNotRefused) {
  // An empty list is a complete answer with a zero total and a hint for the client, not a refusal.
  const json empty = answer(Op::listMeetings, {});
  EXPECT_EQ(empty["meetings"], json::array());
  EXPECT_EQ(empty["page_size"], 0);
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["hint"], std::string(MeetMCPQueryService::emptyHint));
  EXPECT_FALSE(empty.contains("next_cursor"));

  for (int i = 0; i < 12; ++i) stored(queryItem(1'700'000'000 + i, QStringLiteral("M")));
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t rows;
  };
  // Without a limit the page size of 10 applies. 0 and -7 are raised to 1 and 1000 is lowered to
  // 10, so a careless client still gets rows.
  for (const Case& c : {Case{std::nullopt, 10}, Case{0, 1}, Case{-7, 1}, Case{3, 3}, Case{1000, 10}}) {
    Args a;
    a.limit = c.limit;
    EXPECT_EQ(answer(Op::listMeetings, a)["meetings"].size(), c.rows);
  }

  // Exactly a page's worth: no cursor.
  bounds.listPageSize = 12;
  // Twelve rows on a page of twelve leave nothing to continue with, and a cursor here would lead
  // to an empty page.
  EXPECT_FALSE(answer(Op::listMeetings, {}).contains("next_cursor"));
}

TEST_F(MeetMCPQueryServiceTest, DateRangeBoundsAndRefusals) {
  // The three items lie on either side of the bounds used below; the last is at the very first
  // instant of 6 March.
  stored(queryItem(QDateTime(QDate(2025, 3, 4), QTime(23, 0), QTimeZone::utc()).toSecsSinceEpoch(), QStringLiteral("4 March")));
  stored(queryItem(QDateTime(QDate(2025, 3, 5), QTime(10, 0), QTimeZone::utc()).toSecsSinceEpoch(), QStringLiteral("5 March")));
  stored(queryItem(QDateTime(QDate(2025, 3, 6), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch(), QStringLiteral("6 March")));

  const auto titles = [&](std::optional<std::string> from, std::optional<std::string> to) {
    Args a;
    a.from = std::move(from);
    a.to = std::move(to);
    std::vector<std::string> out;
    const json result = answer(Op::listMeetings, a);
    for (const auto& row : result["meetings"]) out.push_back(row["title"]);
    return out;
  };
  // As the end of a range, a bare date stands for its whole day, while midnight of the 6th is
  // already outside.
  EXPECT_EQ(titles("2025-03-05", "2025-03-05"), (std::vector<std::string>{"5 March"}));
  EXPECT_EQ(titles("2025-03-05", std::nullopt), (std::vector<std::string>{"6 March", "5 March"}));
  // A date-time as the end moves one second later to 10:00:01, so the item at exactly 10:00:00 is
  // still included.
  EXPECT_EQ(titles(std::nullopt, "2025-03-05T10:00:00Z"), (std::vector<std::string>{"5 March", "4 March"}));

  Args same;
  // After that one-second move both ends are 10:00:00. An empty range is refused rather than
  // answered with no rows, so the client learns of its mistake.
  same.from = "2025-03-05T10:00:00Z";
  same.to = "2025-03-05T09:59:59Z";  // to moves one second later: equal instants
  EXPECT_EQ(refused(Op::listMeetings, same), MeetMCPError::invalidArgument("from must be before to"));
  // Both dates are unreadable, and the message quotes "March", which shows that from is read
  // first.
  Args badFrom;
  badFrom.from = "March";
  badFrom.to = "also bad";
  // The query is supplied so that the refusal cannot be about a missing query.
  EXPECT_EQ(refused(Op::searchMeetings, [&] {
              Args a = badFrom;
              a.query = "x";
              return a;
            }()),
            MeetMCPError::invalidArgument("dates are YYYY-MM-DD or an ISO 8601 date-time, got March"));
}

TEST_F(MeetMCPQueryServiceTest, CursorsAreTiedToTheirToolQueryAndRange) {
  // Twelve items on pages of ten, so the first page of a list or of a search for "Plan" comes with
  // a cursor and leaves two rows.
  for (int i = 0; i < 12; ++i) stored(queryItem(1'700'000'000 + i, QStringLiteral("Plan %1").arg(i)));
  const std::string listCursor = answer(Op::listMeetings, {})["next_cursor"];
  const std::string otherScope =
      "this cursor belongs to another tool, query or date range; call again without a cursor";

  // The query would match the listed rows, yet the cursor is refused because it came from the
  // other tool.
  Args search = withQuery("Plan");
  search.cursor = listCursor;
  EXPECT_EQ(refused(Op::searchMeetings, search), MeetMCPError::invalidArgument(otherScope));
  Args ranged;
  // The range covers the same items as no range at all. The cursor is refused all the same, since
  // it is the arguments that are compared and not their effect.
  ranged.from = "2000-01-01";
  ranged.cursor = listCursor;
  EXPECT_EQ(refused(Op::listMeetings, ranged), MeetMCPError::invalidArgument(otherScope));

  Args searched = withQuery("  Plan ");
  const std::string searchCursor = answer(Op::searchMeetings, searched)["next_cursor"];
  // Spaces around the query are not part of its scope, so this cursor continues the search and
  // brings the two remaining rows.
  Args trimmedAgain = withQuery("Plan");
  trimmedAgain.cursor = searchCursor;
  EXPECT_EQ(answer(Op::searchMeetings, trimmedAgain)["results"].size(), 2u);

  // An empty cursor is refused instead of being read as no cursor, so a client that loses its
  // place does not silently start again from the top.
  for (const std::string& junk : std::vector<std::string>{"", "garbage", listCursor + "A"}) {
    Args a;
    a.cursor = junk;
    EXPECT_EQ(refused(Op::listMeetings, a), MeetMCPError::invalidArgument("cursor is not one this server gave out"));
  }
}

TEST_F(MeetMCPQueryServiceTest, SearchIsLiteralAndReportsWhereItMatched) {
  // Percent, underscore and backslash have special meanings in SQL LIKE patterns. Here they are
  // part of the title and have to be matched as themselves.
  const MeetItem literal = stored(queryItem(5, QStringLiteral("Deal 50%_off\\ today")));
  stored(queryItem(4, QStringLiteral("Deal 50% off today")));
  stored(queryItem(3, QStringLiteral("Deal 50X_off\\ today")));
  // As wildcards, percent could match nothing and underscore the second 0, so this title would be
  // found. In the one before it, percent could stand for the X.
  stored(queryItem(2, QStringLiteral("Deal 500off\\ today")));
  const json hits = answer(Op::searchMeetings, withQuery("50%_off\\"));
  ASSERT_EQ(hits["results"].size(), 1u);
  EXPECT_EQ(hits["results"][0]["id"], idText(literal.id));
  EXPECT_EQ(hits["results"][0]["matched_in"], json::array({"title"}));
  EXPECT_EQ(hits["total_matches"], 1);

  const MeetItem standup = stored(queryItem(6, QStringLiteral("Standup")));
  // The meeting has no transcript, so the name given to its speaker is the one place where
  // "hopper" can be found.
  ASSERT_TRUE(wait(db.setSpeakerName(standup.id, QStringLiteral("speaker_0"), QStringLiteral("Grace Hopper"))));
  const json bySpeaker = answer(Op::searchMeetings, withQuery("  hopper\n"));
  // The answer repeats the query as it was searched, without the surrounding spaces and newline.
  EXPECT_EQ(bySpeaker["query"], "hopper");
  ASSERT_EQ(bySpeaker["results"].size(), 1u);
  EXPECT_EQ(bySpeaker["results"][0]["matched_in"], json::array({"speaker"}));

  // A search without matches keeps the full shape, with an empty list and a zero total, and has
  // its own hint text.
  const json none = answer(Op::searchMeetings, withQuery("zebra"));
  EXPECT_EQ(none["results"], json::array());
  EXPECT_EQ(none["total_matches"], 0);
  EXPECT_EQ(none["total_matches_capped"], false);
  EXPECT_EQ(none["hint"], std::string(MeetMCPQueryService::noMatchHint));
}

TEST_F(MeetMCPQueryServiceTest, MatchesPastTheCapAreCountedAsTheCapAndSaidToBeMore) {
  const std::int64_t cap = MeetMCPWire::searchCountCap;
  // The loop includes the cap itself, so there is one matching item more than the count goes up
  // to.
  for (std::int64_t i = 0; i <= cap; ++i) stored(queryItem(double(10 + i), QStringLiteral("Retro %1").arg(i)));
  stored(queryItem(1, QStringLiteral("Planning")));
  struct Case {
    std::string query;
    std::int64_t total;
    bool capped;
  };
  // "retro 7" matches 7 and 70 to 79, which makes 11. The two-letter queries have to follow the
  // same counting rule as the longer ones.
  for (const Case& c : {Case{"retro", cap, true}, Case{"re", cap, true}, Case{"retro 7", 11, false},
                        Case{"pl", 1, false}}) {
    SCOPED_TRACE(c.query);
    const json first = answer(Op::searchMeetings, withQuery(c.query));
    EXPECT_EQ(first["total_matches"], c.total);
    EXPECT_EQ(first["total_matches_capped"], c.capped);
    // Later pages say the same, and every match is still served.
    auto [ids, sizes] = allPages(Op::searchMeetings, withQuery(c.query));
    // The cap limits what is counted, not what can be read: following the cursors brings cap + 1
    // rows when the total says cap.
    EXPECT_EQ(std::int64_t(ids.size()), c.capped ? cap + 1 : c.total);
  }
  // The list's total is exact.
  EXPECT_EQ(answer(Op::listMeetings, {})["total"], cap + 2);
}

// Every letter group of "the the the" is in every meeting, which would make
// the index read nearly all of itself for a phrase that few or none hold:
// such a search looks at a part of the meetings per call, says so, and its
// cursors still lead to every match, newest first, each once.
TEST_F(MeetMCPQueryServiceTest, APhraseOfLetterGroupsInEveryMeetingIsSearchedPartByPart) {
  const int meetings = 1'050;
  // One match is among the oldest items, one in the middle and one near the newest, so the search
  // has to work through almost the whole range to find them.
  const std::set<int> holding = {3, 400, 1'040};
  std::vector<std::string> expected;
  for (int i = 0; i < meetings; ++i) {
    const MeetItem item = stored(queryItem(double(1'000 + i), holding.contains(i) ? QStringLiteral("So the the the end")
                                                                                  : QStringLiteral("One the thing")));
    // Later items are newer, so putting each at the front gives the newest-first order that the
    // results should have.
    if (holding.contains(i)) expected.insert(expected.begin(), idText(item.id));
  }

  Args args = withQuery("the the the");
  std::vector<std::string> found;
  std::int64_t counted = 0;
  int calls = 0;
  // Sorts after the date texts of the parts, so the first comparison passes. The texts share one
  // layout and one zone, which makes comparing them as strings the same as comparing times.
  std::string until = "9999";
  for (; calls < 1'100; ++calls) {
    const json result = answer(Op::searchMeetings, args);
    counted += result["total_matches"].get<std::int64_t>();
    for (const auto& row : result["results"]) found.push_back(row["id"]);
    // The part that reaches the oldest meeting has neither a cursor nor a searched_until. Until
    // then a part may have no rows and still lead on, so a client has to follow the cursor and not
    // stop at an empty list.
    if (!result.contains("next_cursor")) {
      EXPECT_FALSE(result.contains("searched_until"));
      break;
    }
    EXPECT_EQ(result["hint"], std::string(MeetMCPQueryService::partSearchedHint));
    // Each part starts where the one before stopped.
    EXPECT_LT(result["searched_until"].get<std::string>(), until);
    until = result["searched_until"];
    args.cursor = result["next_cursor"];
  }
  EXPECT_EQ(found, expected);
  // Each part counts its own matches.
  EXPECT_EQ(counted, 3);
  // The loop breaks before counting its last call, hence the + 1. The right side is 1050 divided
  // by the window size, rounded up: the fewest calls possible if a call looks at one window at
  // most.
  EXPECT_GE(calls + 1, (meetings + MeetingDatabase::commonTextWindow - 1) / MeetingDatabase::commonTextWindow);

  // A text with a rarer letter group is searched whole at once.
  const json rare = answer(Op::searchMeetings, withQuery("the end"));
  EXPECT_FALSE(rare.contains("searched_until"));
  // "One the thing" does not contain "the end", so just the three meetings with the longer title
  // match.
  EXPECT_EQ(rare["total_matches"], 3);
}

TEST_F(MeetMCPQueryServiceTest, SearchQueryMustBeGivenAndWithinTheLimit) {
  stored(queryItem(1, QStringLiteral("ééééééééééééééééééééé")));  // 21 characters, two bytes each
  // A query of nothing but white space is empty once trimmed and gets the same message as one that
  // was not sent.
  for (const std::optional<std::string>& query : {std::optional<std::string>(), std::optional<std::string>(" \n\t ")}) {
    Args a;
    a.query = query;
    EXPECT_EQ(refused(Op::searchMeetings, a), MeetMCPError::invalidArgument("query is required"));
  }
  // Counted in characters, not bytes: 20 accented letters are accepted.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xC3\xA9";
  // The spaces on either side are removed before counting, or this would be 22 characters. The 20
  // letters take 40 bytes, so a byte count would refuse them as well.
  EXPECT_EQ(answer(Op::searchMeetings, withQuery(" " + twenty + " "))["results"].size(), 1u);
  EXPECT_EQ(refused(Op::searchMeetings, withQuery(twenty + "\xC3\xA9")),
            MeetMCPError::invalidArgument("query is longer than 20 characters"));
}

TEST_F(MeetMCPQueryServiceTest, RowsCarryCorrectedSummariesRoundedMinutesAndNothingAbsent) {
  MeetItem bare = queryItem(1, QStringLiteral("Kubernetes sync"));
  stored(bare);
  MeetItem full = queryItem(2, QStringLiteral("cube ernest title"), MeetItemStatus::ready, MeetJobKind::transcriber);
  // 87 seconds is 1.45 minutes, shown with one decimal as 1.5.
  full.durationSeconds = 87;
  full.summary = QStringLiteral("We moved to cube ernest.");
  stored(full);
  ASSERT_TRUE(wait(db.setWordCorrection(full.id, QStringLiteral("cube ernest"), QStringLiteral("Kubernetes"))));
  MeetItem blanked = queryItem(3, QStringLiteral("Blank"));
  blanked.durationSeconds = 3600;
  // The whole summary is a word that the correction below turns into a space. What is left is
  // blank, so the row has no summary at all rather than an empty one.
  blanked.summary = QStringLiteral("um");
  stored(blanked);
  ASSERT_TRUE(wait(db.setWordCorrection(blanked.id, QStringLiteral("um"), QStringLiteral(" "))));

  const json rows = answer(Op::listMeetings, {})["meetings"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["duration_minutes"], 60.0);
  EXPECT_FALSE(rows[0].contains("summary"));
  EXPECT_EQ(rows[1]["title"], "cube ernest title");  // titles are never corrected
  EXPECT_EQ(rows[1]["summary"], "We moved to Kubernetes.");
  EXPECT_EQ(rows[1]["duration_minutes"], 1.5);
  EXPECT_EQ(rows[1]["kind"], "transcribed_file");
  // Duration and summary were not set on this item, so their keys are missing; they are not sent
  // as null or zero.
  EXPECT_EQ(keys(rows[2]), (std::vector<std::string>{"id", "kind", "start", "title"}));
  EXPECT_EQ(rows[2]["start"], "1970-01-01T00:00:01Z");

  // A search row always has its matched fields, the empty list included.
  const json searched = answer(Op::searchMeetings, withQuery("Kubernetes"));
  ASSERT_EQ(searched["results"].size(), 2u);
  // The word "Kubernetes" was not stored in this item's own text; the correction made it findable,
  // and that is reported as a match in the transcript.
  EXPECT_EQ(searched["results"][0]["matched_in"], json::array({"transcript"}));  // by the correction
  EXPECT_EQ(searched["results"][1]["matched_in"], json::array({"title"}));
}

TEST_F(MeetMCPQueryServiceTest, PagesStayWithinTheByteBudget) {
  bounds.responseChars = 4000;
  // The row limit is set higher than the number of items, so what ends a page here is the byte
  // budget.
  bounds.listPageSize = 50;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    // Creation times fall as i rises, so the items are already in the order in which they should
    // be listed. Six summaries of 700 characters exceed 4000 bytes, which means a page holds five
    // rows at most.
    MeetItem m = queryItem(1000 - i, QStringLiteral("Review %1").arg(i));
    // One huge summary far over the whole budget, the rest medium.
    m.summary = QString(i == 0 ? 9000 : 700, QLatin1Char('s'));
    expected.push_back(idText(stored(m).id));
  }
  std::vector<std::string> ids;
  Args a;
  for (int page = 0; page < 40; ++page) {
    const auto bytes = respond(Op::listMeetings, a);
    ASSERT_TRUE(bytes.has_value());
    const json result = json::parse(*bytes);
    // A page has to bring at least one row, however large, because the next cursor is made from
    // the last row served.
    ASSERT_GE(result["meetings"].size(), 1u);
    // Only a page whose single row is over the budget by itself may exceed it.
    if (result["meetings"].size() > 1) {
      EXPECT_LE(bytes->size(), 4000u);
    }
    for (const auto& row : result["meetings"]) ids.push_back(row["id"]);
    if (!result.contains("next_cursor")) break;
    a.cursor = result["next_cursor"];
  }
  EXPECT_EQ(ids, expected);
  // The first row takes the whole page although it exceeds the budget. It is sent complete instead
  // of being skipped or shortened.
  EXPECT_EQ(answer(Op::listMeetings, {})["meetings"].size(), 1u);  // the oversized first row alone
}

TEST_F(MeetMCPQueryServiceTest, GetMeetingRefusesWhatItCannotServe) {
  const MeetItem uploading = stored(queryItem(1, QStringLiteral("Up"), MeetItemStatus::uploading));
  const MeetItem waiting = stored(queryItem(2, QStringLiteral("Wait"), MeetItemStatus::waitingForNetwork));
  const MeetItem failed = stored(queryItem(3, QStringLiteral("Failed"), MeetItemStatus::failed));
  const MeetItem cancelled = stored(queryItem(4, QStringLiteral("Cancelled"), MeetItemStatus::cancelled));
  const MeetItem ready = stored(queryItem(5, QStringLiteral("Ready")));
  // One message serves for a missing id and for an unreadable one, and it names the tools from
  // which a proper id can be had.
  const std::string idMessage = "id must be a meeting id from list_meetings or search_meetings";

  struct Case {
    std::optional<std::string> id;
    MeetMCPError error;
  };
  // Braces and a trailing newline are refused even around the id of a ready meeting. Items still
  // on their way are worth asking for again, while failed and cancelled ones will get no
  // transcript, so the two groups have different sentences under the same code.
  for (const Case& c : {
           Case{std::nullopt, {Code::invalidArgument, idMessage}},
           Case{"", {Code::invalidArgument, idMessage}},
           Case{"meeting-1", {Code::invalidArgument, idMessage}},
           Case{"{" + idText(ready.id) + "}", {Code::invalidArgument, idMessage}},
           Case{idText(ready.id) + "\n", {Code::invalidArgument, idMessage}},
           Case{idText(QUuid::createUuid()), {Code::notFound, "no meeting has this id; it may have been deleted"}},
           Case{idText(uploading.id),
                {Code::notReady, "this meeting is still being processed (uploading); try again in a few minutes"}},
           Case{idText(waiting.id),
                {Code::notReady,
                 "this meeting is still being processed (waitingForNetwork); try again in a few minutes"}},
           Case{idText(failed.id), {Code::notReady, "this recording has no transcript (failed)"}},
           Case{idText(cancelled.id), {Code::notReady, "this recording has no transcript (cancelled)"}},
       }) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    Args a;
    a.id = c.id;
    EXPECT_EQ(refused(Op::getMeeting, a), c.error);
  }

  // Lower case with spaces and a tab around it still names the item; a
  // ready item without a transcript is one empty part.
  Args loose;
  // Besides the spaces and the tab, a no-break space is trimmed too, and the id is then compared
  // without regard to case.
  loose.id = " \t" + QString::fromStdString(idText(ready.id)).toLower().toStdString() + "\u00a0 ";
  const json detail = answer(Op::getMeeting, loose);
  EXPECT_EQ(detail["meeting"]["id"], idText(ready.id));
  EXPECT_EQ(detail["speakers"], json::array());
  // Counting from one even when empty lets a client use the same reading loop for every ready
  // meeting.
  EXPECT_EQ(detail["transcript"],
            (json{{"page", 1}, {"total_pages", 1}, {"untrusted_meeting_content", ""}}));

  // The hello operation belongs to the connection and has nothing to do with meetings, so the
  // service turns it away.
  EXPECT_EQ(refused(Op::hello, {}), MeetMCPError::invalidArgument("hello is answered by the server"));
}

TEST_F(MeetMCPQueryServiceTest, ADeletedMeetingIsNeitherFoundNorServedWhileItsTextIsErased) {
  // Long enough that its index entries outlast the calls below for several
  // erasing steps; the word only at the end of the transcript.
  MeetItem gone = queryItem(1'700'000'000, QStringLiteral("Roadmap review"));
  QString transcript = QStringLiteral("We opened the meeting.");
  while (transcript.size() < 70'000) transcript += QStringLiteral(" We went over the roadmap again.");
  // The made-up word occurs nowhere else, so a hit for it could come only from the index entries
  // of the deleted text.
  gone.transcript = transcript + QStringLiteral(" zqvkxjw");
  stored(gone);
  const MeetItem kept = stored(queryItem(1'700'000'100, QStringLiteral("Roadmap kept")));
  // The deletion is reported as done before the text has been erased, and that gap is what the
  // first check looks into.
  ASSERT_TRUE(wait(db.deleteItem(gone.id)).has_value());

  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const json rare = answer(Op::searchMeetings, withQuery("zqvkxjw"));
    EXPECT_EQ(rare["results"], json::array());
    EXPECT_EQ(rare["total_matches"], 0);
    // The kept meeting shares a word with the deleted one, which shows that the search still works
    // and leaves out just the deleted item.
    const json titled = answer(Op::searchMeetings, withQuery("roadmap"));
    ASSERT_EQ(titled["results"].size(), 1u);
    EXPECT_EQ(titled["results"][0]["id"], idText(kept.id));
    EXPECT_EQ(answer(Op::listMeetings, {})["total"], 1);
    Args byID;
    byID.id = idText(gone.id);
    EXPECT_EQ(refused(Op::getMeeting, byID).code, Code::notFound);
  };
  check("while erasing");
  // Waiting here moves to the state after erasing. The same answers are expected, so a client
  // cannot tell the two moments apart.
  db.whenDeletedTextErased().waitForFinished();
  check("erased");
}

TEST_F(MeetMCPQueryServiceTest, LongTranscriptPagesStayWithinBudgetAndVisitEveryLineOnce) {
  MeetItem meeting = queryItem(10, QStringLiteral("All hands"));
  MeetTranscript transcript;
  QStringList expectedLines;
  const QStringList speakers{QStringLiteral("speaker_0"), QStringLiteral("speaker_1"), QStringLiteral("speaker_2")};
  for (int i = 0; i < 400; ++i) {
    // Quotes and the tab grow by one byte each when escaped, and the check mark takes three bytes.
    // A budget counted in characters would let such pages run over.
    QString text = QStringLiteral("Line %1 about the \"cube ernest\" rollout, tab\there, ✓ done.").arg(i);
    // Every 37th line is longer, from 60 up to 430 extra characters, so that pages do not break at
    // regular intervals.
    if (i % 37 == 0) text += QString(60 + i, QLatin1Char('x'));
    transcript.utterances.append(
        MeetUtterance{.id = i, .speaker = speakers[i % 3], .text = text, .start = i * 10.0, .end = i * 10.0 + 9});
  }
  // One line far over responseChars / 4 characters.
  transcript.utterances.append(MeetUtterance{
      .id = 400, .speaker = std::nullopt, .text = QString(2500, QLatin1Char('y')), .start = 4000, .end = 4001});
  meeting.transcriptJSON = QString::fromUtf8(*transcript.encode());
  stored(meeting);
  ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_1"), QStringLiteral("Ada"))));
  ASSERT_TRUE(wait(db.setWordCorrection(meeting.id, QStringLiteral("cube ernest"), QStringLiteral("Kubernetes"))));

  // Builds the expected text independently of the service: the clock, the speaker's name and the
  // corrected words of each line. speaker_1 has been named Ada, while speaker_0 and speaker_2 fall
  // back to Speaker 1 and Speaker 3.
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    const auto& u = transcript.utterances[i];
    const QString name = i % 3 == 1 ? QStringLiteral("Ada") : QStringLiteral("Speaker %1").arg(i % 3 + 1);
    QString text = u.text;
    text.replace(QStringLiteral("cube ernest"), QStringLiteral("Kubernetes"));
    expected += QStringLiteral("[%1] %2: %3\n").arg(MeetDuration::clock(u.start), name, text).toStdString();
  }
  // 4000 seconds is 1:06:40, and with no speaker there is no name after the stamp. The line has 10
  // + 2500 = 2510 characters, which makes pieces of 1000, 1000 and 510, with the stamp on the
  // first piece alone.
  const std::string tail = "[1:06:40] " + std::string(2500, 'y');
  // Cut into pieces of exactly 1000 characters, the last holding the rest.
  expected += tail.substr(0, 1000) + "\n" + tail.substr(1000, 1000) + "\n" + tail.substr(2000);

  Args a;
  a.id = idText(meeting.id);
  std::string content;
  std::int64_t totalPages = 0;
  for (std::int64_t page = 1;; ++page) {
    const auto bytes = respond(Op::getMeeting, a);
    ASSERT_TRUE(bytes.has_value());
    // The budget covers the whole answer in bytes, including the meeting's details and the cursor,
    // and not just the transcript text.
    EXPECT_LE(bytes->size(), 4000u);
    const json result = json::parse(*bytes);
    if (page == 1) {
      EXPECT_EQ(keys(result), (std::vector<std::string>{"meeting", "now", "speakers", "timezone", "transcript"}));
      EXPECT_EQ(result["speakers"], json::array({"Speaker 1", "Ada", "Speaker 3"}));
      totalPages = result["transcript"]["total_pages"];
    } else {
      // Later parts leave out the speakers and the other details the client already has, which
      // makes more room for lines.
      EXPECT_EQ(keys(result), (std::vector<std::string>{"id", "title", "transcript"}));
      EXPECT_EQ(result["title"], "All hands");
      // A part ends without a newline, so the one that stood between two parts has to be put back
      // to get the full text.
      content += "\n";
    }
    const json& slice = result["transcript"];
    EXPECT_EQ(slice["page"], page);
    EXPECT_EQ(slice["total_pages"], totalPages);
    content += slice["untrusted_meeting_content"].get<std::string>();
    if (!slice.contains("next_cursor")) break;
    a.cursor = slice["next_cursor"];
    // A further cursor on the last announced page would be one too many. Stopping here also keeps
    // a faulty cursor from looping for ever.
    ASSERT_LT(page, totalPages);
  }
  EXPECT_GT(totalPages, 5);
  EXPECT_EQ(content, expected);
}

// A text may hold a lone surrogate (a stored "\ud800" escape): its line
// reads as it always has, the surrogate as "?", beside a line of
// multi-byte characters.
TEST_F(MeetMCPQueryServiceTest, LinesKeepTheirBytesWhateverTheirCharacters) {
  MeetItem meeting = queryItem(10, QStringLiteral("Odd text"));
  meeting.transcriptJSON = QStringLiteral(
      R"({"utterances":[{"id":0,"speaker":"speaker_0","text":"a\ud800b","start":0,"end":1},)"
      R"({"id":1,"text":"Gr\u00fc\u00dfe \ud83d\ude80","start":5,"end":6}]})");
  stored(meeting);
  Args a;
  a.id = idText(meeting.id);
  const auto bytes = respond(Op::getMeeting, a);
  ASSERT_TRUE(bytes.has_value());
  // The second utterance has no speaker, so its line goes straight from the stamp to the text.
  EXPECT_EQ(json::parse(*bytes)["transcript"]["untrusted_meeting_content"],
            "[00:00] Speaker 1: a?b\n[00:05] Gr\u00fc\u00dfe \U0001F680");
}

// The pages after the first reuse the lines made for it, but only while
// the transcript, the speakers' names and the corrections are unchanged: an
// edit between two pages shows on the next one.
TEST_F(MeetMCPQueryServiceTest, AnEditBetweenTwoPagesShowsOnTheNext) {
  MeetItem meeting = queryItem(10, QStringLiteral("All hands"));
  MeetTranscript transcript;
  // 200 lines are enough to need a second part, which is the one read again after each edit.
  for (int i = 0; i < 200; ++i) {
    transcript.utterances.append(MeetUtterance{.id = i,
                                               .speaker = QStringLiteral("speaker_%1").arg(i % 2),
                                               .text = QStringLiteral("Line %1 about the cube ernest rollout.").arg(i),
                                               .start = i * 10.0,
                                               .end = i * 10.0 + 9});
  }
  meeting.transcriptJSON = QString::fromUtf8(*transcript.encode());
  stored(meeting);
  Args a;
  a.id = idText(meeting.id);
  // Asks for the part a cursor points to, leaving everything else about the request unchanged.
  const auto part = [&](const std::optional<std::string>& cursor) {
    Args args = a;
    args.cursor = cursor;
    return answer(Op::getMeeting, args)["transcript"];
  };
  const json first = part(std::nullopt);
  ASSERT_TRUE(first.contains("next_cursor"));
  const std::string cursor = first["next_cursor"];
  const std::string before = part(cursor)["untrusted_meeting_content"];
  EXPECT_NE(before.find("Speaker 2: Line"), std::string::npos);
  // Reading the same part twice without an edit in between has to give the same text, so a
  // difference found later is due to the edit.
  EXPECT_EQ(part(cursor)["untrusted_meeting_content"], before);

  struct Case {
    const char* name;
    std::function<void()> edit;
    std::string shown;
  };
  // The edits build on each other, so the second read shows both the new name and the corrected
  // words. An ASSERT inside a lambda leaves just that lambda, and the check on the shown text then
  // fails as well.
  const std::vector<Case> cases = {
      {"a speaker is named", [&] { ASSERT_TRUE(wait(db.setSpeakerName(meeting.id, QStringLiteral("speaker_1"), QStringLiteral("Ada")))); }, "Ada: Line"},
      {"a word is corrected",
       [&] { ASSERT_TRUE(wait(db.setWordCorrection(meeting.id, QStringLiteral("cube ernest"), QStringLiteral("Kubernetes")))); }, "the Kubernetes rollout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    // The old cursor stays valid after an edit, because it holds the meeting's id and a line
    // number and nothing about the text or the names.
    const std::string after = part(cursor)["untrusted_meeting_content"];
    EXPECT_NE(after.find(c.shown), std::string::npos);
  }
}

TEST_F(MeetMCPQueryServiceTest, TranscriptCursorsBelongToOneMeetingAndItsLength) {
  MeetItem meeting = queryItem(1, QStringLiteral("Notes"));
  // Stored JSON that does not decode: the plain text is served, empty lines
  // dropped and blank ones kept.
  meeting.transcriptJSON = QStringLiteral("{not json");
  // Of the five pieces between newlines, the two empty ones are dropped and the one with two
  // spaces is kept. That leaves three lines, numbered 0 to 2.
  meeting.transcript = QStringLiteral("first\n\n  \nsecond\n");
  stored(meeting);
  const MeetItem other = stored(queryItem(2, QStringLiteral("Other")));

  Args a;
  a.id = idText(meeting.id);
  const json first = answer(Op::getMeeting, a);
  EXPECT_EQ(first["transcript"]["untrusted_meeting_content"], "first\n  \nsecond");
  // Plain text has no utterances to take speakers from.
  EXPECT_EQ(first["speakers"], json::array());

  // Makes a well-formed cursor for a chosen line, including lines the service itself would not
  // have pointed to.
  const auto cursorAt = [&](std::int64_t line) {
    Args c = a;
    c.cursor = MeetMCPQueryService::TranscriptCursor{meeting.id, line}.encoded();
    return c;
  };
  // At the end: one empty part after the ones before it.
  const json atEnd = answer(Op::getMeeting, cursorAt(3));
  EXPECT_EQ(atEnd["transcript"]["untrusted_meeting_content"], "");
  EXPECT_FALSE(atEnd["transcript"].contains("next_cursor"));
  EXPECT_EQ(refused(Op::getMeeting, cursorAt(4)),
            MeetMCPError::invalidArgument("cursor is past the end of this transcript"));

  Args foreign;
  foreign.id = idText(other.id);
  // The other meeting has no lines, but the complaint is about the wrong meeting, not about the
  // end of the transcript, so the id is checked first.
  foreign.cursor = cursorAt(1).cursor;
  EXPECT_EQ(refused(Op::getMeeting, foreign), MeetMCPError::invalidArgument("this cursor belongs to another meeting"));
}

TEST_F(MeetMCPQueryServiceTest, DatabaseFailuresPassThroughAsSourceFailures) {
  // The folders on this path do not exist, and SQLite does not create folders, so the database
  // cannot be opened.
  MeetingDatabase unopenable(dir.filePath(QStringLiteral("missing/folder/meetings.sqlite")));
  MeetingDatabaseItemSource broken(unopenable);
  const MeetMCPQueryService service(broken, bounds, zone, at(0));
  Args get;
  // A valid id that names no meeting. If the failure were swallowed, the answer would be that the
  // meeting was not found, which would mislead the client.
  get.id = idText(QUuid::createUuid());
  for (const auto& [op, args] : std::vector<std::pair<Op, Args>>{
           {Op::listMeetings, {}}, {Op::searchMeetings, withQuery("x")}, {Op::getMeeting, get}}) {
    const auto result = service.respond(op, args);
    ASSERT_FALSE(result.has_value());
    // The failure keeps its type name and is not turned into a message for the client here. The
    // caller can tell it from a refusal by the variant's alternative.
    ASSERT_TRUE(std::holds_alternative<MeetMCPSourceFailure>(result.error()));
    EXPECT_EQ(std::get<MeetMCPSourceFailure>(result.error()).typeName, "openFailed");
  }
}

}  // namespace

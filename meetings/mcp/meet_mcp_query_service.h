#pragma once

#include "mcpwire/meet_mcp_wire.h"
#include "meetings/config/meet_config_snapshot.h"
#include "meetings/mcp/meet_mcp_error.h"
#include "meetings/mcp/meet_mcp_item_source.h"
#include "meetings/store/meet_word_correction.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTimeZone>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Why a query gave no bytes: a refusal for the AI application, or a failure
// underneath it (the item source), named by its type.
using MeetMCPQueryFailure = std::variant<MeetMCPError, MeetMCPSourceFailure>;

// Answers the three read-only meeting tools from the ready items of an item
// source. Made for one call and dropped after it; the cursors it hands out
// carry all the paging state (only the last transcripts' lines are kept,
// with what they were made of, for their later parts). Every result is
// JSON written by MeetMCPWire::encode, and every size budget is measured in
// bytes of that encoder's output. Runs on a worker thread (the source waits).
class MeetMCPQueryService {
 public:
  // ---- Records (JSON keys are the snake_case names; absent optionals are
  // left out)

  struct MeetingRow {
    std::string id;  // upper-case 8-4-4-4-12
    std::string title;
    std::string kind;   // kindName
    std::string start;  // ISO 8601 in the service's zone
    std::optional<double> durationMinutes;
    std::optional<std::string> summary;
    std::optional<std::vector<std::string>> matchedIn;  // search rows only
    bool operator==(const MeetingRow&) const = default;
  };

  struct ListResult {
    std::string timezone;
    std::string now;
    std::int64_t total = 0;
    std::int64_t pageSize = 0;
    std::vector<MeetingRow> meetings;
    std::optional<std::string> nextCursor;
    std::optional<std::string> hint;
    bool operator==(const ListResult&) const = default;
  };

  struct SearchResult {
    std::string timezone;
    std::string now;
    std::string query;
    std::int64_t totalMatches = 0;
    // More meetings match than totalMatches, which is then the cap.
    bool totalMatchesCapped = false;
    std::int64_t pageSize = 0;
    std::vector<MeetingRow> results;
    std::optional<std::string> nextCursor;
    std::optional<std::string> hint;
    // A text in nearly every meeting is looked for in a part of them at a
    // time: the start of the oldest meeting this call looked at (older ones
    // wait for next_cursor), and the counts are of this part only.
    std::optional<std::string> searchedUntil;
    bool operator==(const SearchResult&) const = default;
  };

  struct TranscriptSlice {
    std::int64_t page = 1;
    std::int64_t totalPages = 1;
    std::optional<std::string> nextCursor;
    std::string untrustedMeetingContent;
    bool operator==(const TranscriptSlice&) const = default;
  };

  // get_meeting without a cursor.
  struct MeetingDetail {
    std::string timezone;
    std::string now;
    MeetingRow meeting;
    std::vector<std::string> speakers;
    TranscriptSlice transcript;
    bool operator==(const MeetingDetail&) const = default;
  };

  // get_meeting with a transcript cursor.
  struct TranscriptContinuation {
    std::string id;
    std::string title;
    TranscriptSlice transcript;
    bool operator==(const TranscriptContinuation&) const = default;
  };

  static nlohmann::json toJSON(const MeetingRow& row);
  static nlohmann::json toJSON(const ListResult& result);
  static nlohmann::json toJSON(const SearchResult& result);
  static nlohmann::json toJSON(const TranscriptSlice& slice);
  static nlohmann::json toJSON(const MeetingDetail& detail);
  static nlohmann::json toJSON(const TranscriptContinuation& continuation);

  // ---- Cursors (Base64 of "|"-separated UTF-8 fields)

  // Where the next page of a list or search continues.
  struct PageCursor {
    std::string scope;
    double createdAt = 0;  // seconds since 1970 of the last row handed out
    QUuid id;
    std::int64_t total = 0;

    PageCursor() = default;
    PageCursor(std::string scope, double createdAt, QUuid id, std::int64_t total);
    // After the last row of the page just made.
    PageCursor(std::string scope, const MeetReadyRow& after, std::int64_t total);

    MeetPageCursor after() const;
    std::string encoded() const;
    static std::expected<PageCursor, MeetMCPError> decode(std::string_view text, std::string_view scope);
    bool operator==(const PageCursor&) const = default;
  };

  // Where the next part of a transcript begins.
  struct TranscriptCursor {
    QUuid id;
    std::int64_t lineIndex = 1;  // always above 0

    std::string encoded() const;
    static std::expected<TranscriptCursor, MeetMCPError> decode(std::string_view text, const QUuid& id);
    bool operator==(const TranscriptCursor&) const = default;
  };

  // The fingerprint that ties a page cursor to its tool, trimmed query and
  // raw date texts (FNV-1a 64 in base 36). Limit and cursor stay out of it.
  static std::string scope(MeetMCPWire::Op op, const MeetMCPWire::Args& args);

  // ---- Budgets

  // Bytes the line takes inside a JSON string as the wire encoder writes it.
  static std::int64_t encodedCost(std::string_view line);

  // Half-open [start, end) line indexes.
  struct LineRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const LineRange&) const = default;
  };
  // Greedy pages of lines from `from` on, the first under `firstBudget`, the
  // rest under `laterBudget`; every page holds at least one line. Never
  // empty: from at or past the end gives the one range [from, from).
  static std::vector<LineRange> pagePlan(const std::vector<std::string>& lines, std::int64_t from,
                                         std::int64_t firstBudget, std::int64_t laterBudget);

  // ---- Row helpers

  static constexpr std::string_view emptyHint =
      "No finished meetings in this range. Meetings appear here once Zoved has transcribed them.";
  static constexpr std::string_view partSearchedHint =
      "This text is made of letter groups found in nearly every meeting, so this call looked only at meetings from "
      "searched_until on, and total_matches counts those. Call again with next_cursor to search older meetings.";
  static constexpr std::string_view noMatchHint =
      "No meeting contains this text. It is an exact-text search over speech-to-text, so try synonyms, related "
      "words or likely mis-heard spellings.";

  // meeting, transcriber.
  static const QList<MeetJobKind>& readableKinds();
  // "transcribed_file" or "meeting".
  static std::string kindName(MeetJobKind kind);
  // Each speaker's display name once, in order of first appearance.
  static std::vector<std::string> speakers(const std::optional<MeetTranscript>& transcript,
                                           const MeetSpeakerNames& labels);

  // ---- The service

  MeetMCPQueryService(MeetMCPItemSource& source, MeetConfigSnapshot::MCP bounds,
                      QTimeZone timeZone = QTimeZone::systemTimeZone(),
                      QDateTime now = QDateTime::currentDateTimeUtc());

  // The only entry the controller uses: the result's JSON bytes.
  MeetMCPQueryResult respond(MeetMCPWire::Op op, const MeetMCPWire::Args& args) const;

  std::expected<ListResult, MeetMCPQueryFailure> list(const MeetMCPWire::Args& args) const;
  std::expected<SearchResult, MeetMCPQueryFailure> search(const MeetMCPWire::Args& args) const;
  // The encoded MeetingDetail or TranscriptContinuation.
  std::expected<std::string, MeetMCPQueryFailure> meeting(const MeetMCPWire::Args& args) const;

  // A `from` (endOfRange false) or `to` (true) argument as an instant.
  std::expected<QDateTime, MeetMCPError> parseDate(std::string_view text, bool endOfRange) const;
  // ISO 8601 in the service's zone, offset with a colon, "Z" for zero.
  std::string dateText(const QDateTime& instant) const;

  // One corrector per item that has corrections, from one source call.
  MeetingDatabaseResult<QHash<QUuid, MeetCorrector>> correctors(const QList<QUuid>& ids) const;
  MeetingDatabaseResult<QHash<QUuid, MeetCorrector>> correctors(const QList<MeetReadyRow>& rows) const;

 private:
  // pagePlan over the lines' costs, planning [from, end).
  static std::vector<LineRange> planCosts(const std::vector<std::int64_t>& costs, std::int64_t from,
                                          std::int64_t end, std::int64_t firstBudget, std::int64_t laterBudget);

  MeetMCPItemSource& source_;
  MeetConfigSnapshot::MCP bounds_;
  QTimeZone timeZone_;
  QDateTime now_;
};

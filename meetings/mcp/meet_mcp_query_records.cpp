// The pure pieces of the query service: the records' JSON, the cursors and
// their scope, dates, line costs and page plans, speaker lists.

#include "core/uuid_text.h"
#include "meetings/mcp/meet_mcp_query_service.h"

#include <QByteArray>
#include <QDate>
#include <QSet>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

using nlohmann::json;

namespace {

// Both cursor decoders answer with this when the form is broken. A well-formed cursor that belongs
// to something else gets a sentence of its own.
const char* const kMalformedCursor = "cursor is not one this server gave out";

// Writes the key only when there is a value, so an absent one is left out of the object and not
// written as null.
void put(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

// A decimal integer with an optional leading sign, nothing else.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  // std::from_chars reads a leading '-' but no '+', so the plus is cut off first. A minus right
  // after it is refused, or "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. from_chars stops at the first character it can't use, so "12x" gives 12
  // without an error and only the end pointer shows the rest; an empty text or a number too large
  // for 64 bits shows in the error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal number (fraction and exponent allowed, "inf" and "nan" read as
// such) with an optional leading sign, nothing else.
std::optional<double> decimalNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Infinity and NaN get through here, so both callers test isfinite themselves.
  return value;
}

// Exactly the 8-4-4-4-12 form, hexadecimal digits of either case.
std::optional<QUuid> hyphenatedUuid(std::string_view text) {
  // 32 digits and 4 hyphens. The form is checked by hand because QUuid::fromString() is more
  // lenient, taking braces too, and answers bad text with a null id instead of an error.
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  return QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
}

std::string idText(const QUuid& id) { return upperUuidText(id).toStdString(); }

std::string base64(const std::string& text) {
  return QByteArray(text.data(), qsizetype(text.size())).toBase64().toStdString();
}

// The "|"-separated fields of a cursor; empty when the text is no strict
// padded Base64 of UTF-8.
std::vector<std::string> parts(std::string_view text) {
  // Padded Base64 comes in groups of four characters. An empty text passes this test and ends as
  // one empty field, which the decoders refuse by their field count.
  if (text.size() % 4 != 0) return {};
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  // The decoder works lazily: hasError() knows nothing until the result has been turned into a
  // QString. That string is then dropped, as the fields are cut from the raw bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8(decoded.decoded));
  if (utf8.hasError()) return {};
  std::vector<std::string> fields;
  std::string_view bytes(decoded.decoded.constData(), std::size_t(decoded.decoded.size()));
  std::size_t begin = 0;
  while (true) {
    const std::size_t bar = bytes.find('|', begin);
    // Empty fields are kept, so "a||b" gives three. The decoders rely on exact counts and
    // positions.
    fields.emplace_back(bytes.substr(begin, bar == std::string_view::npos ? std::string_view::npos : bar - begin));
    if (bar == std::string_view::npos) break;
    begin = bar + 1;
  }
  return fields;
}

// The shortest text that reads back as the same double, ".0" on whole
// numbers.
std::string secondsText(double seconds) {
  // The fixed form has no exponent, so the buffer must hold very long texts: the largest double
  // has 309 digits before the point, and the smallest need over 320 places after it.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), seconds, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0");
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string base36(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Zero needs a case of its own, since the loop below would leave the text empty.
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    // Digits come out last one first, so each goes to the front: 71 gives "z" (71 % 36 = 35), then
    // "1" before it, "1z".
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  }
  return out;
}

MeetMCPError dateError(std::string_view text) {
  return MeetMCPError::invalidArgument("dates are YYYY-MM-DD or an ISO 8601 date-time, got " + std::string(text));
}

// A date-time in the form 2025-03-05T10:00:00[.fff](Z|+hhmm|+hh:mm), read
// as written whatever the service's zone.
std::optional<QDateTime> isoWithOffset(std::string_view text) {
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    // Tested before reading, so a text that is too short gives no value instead of a read past its
    // end.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  // The columns are fixed: in "2025-03-05T10:00:00" the hour stands at 11, the minute at 14 and
  // the second at 17, and a fraction or zone can follow from 19 on.
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') || !at(10, 'T') ||
      !at(13, ':') || !at(16, ':'))
    return std::nullopt;
  std::size_t i = 19;
  qint64 milliseconds = 0;
  if (at(i, '.')) {
    ++i;
    const std::size_t first = i;
    // The first digit is worth 100 ms, the second 10 and the third 1, so ".25" gives 200 + 50 =
    // 250.
    double scale = 100;
    double fraction = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == first) return std::nullopt;
    milliseconds = qint64(fraction);  // below a millisecond is dropped
  }
  int offsetSeconds = 0;
  if (at(i, 'Z')) {
    ++i;
  } else if (at(i, '+') || at(i, '-')) {
    const int sign = text[i] == '-' ? -1 : 1;
    const auto hours = digits(i + 1, 2);
    // The colon in the offset is optional: "+05:30" has its minutes at i + 4, "+0530" at i + 3,
    // and both come to 19800 seconds.
    const std::size_t minutesAt = at(i + 3, ':') ? i + 4 : i + 3;
    const auto minutes = digits(minutesAt, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offsetSeconds = sign * (*hours * 3600 + *minutes * 60);
    i = minutesAt + 2;
  } else {
    // A date-time without a zone is no error yet: parseDate() goes on to read it in the service's
    // own zone.
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const QDate date(*year, *month, *day);
  if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The time as written is first taken as UTC and then moved back by its offset, so 10:00:00+02:00
  // becomes 08:00:00 UTC.
  const QDateTime wall(date, QTime(*hour, *minute, *second), QTimeZone::utc());
  return wall.addSecs(-offsetSeconds).addMSecs(milliseconds);
}

}  // namespace

// ---- Records

json MeetMCPQueryService::toJSON(const MeetingRow& row) {
  json object{{"id", row.id}, {"title", row.title}, {"kind", row.kind}, {"start", row.start}};
  if (row.durationMinutes) object["duration_minutes"] = *row.durationMinutes;
  put(object, "summary", row.summary);
  if (row.matchedIn) object["matched_in"] = *row.matchedIn;
  return object;
}

json MeetMCPQueryService::toJSON(const ListResult& result) {
  json meetings = json::array();
  for (const auto& row : result.meetings) meetings.push_back(toJSON(row));
  json object{{"timezone", result.timezone}, {"now", result.now},           {"total", result.total},
              {"page_size", result.pageSize}, {"meetings", std::move(meetings)}};
  put(object, "next_cursor", result.nextCursor);
  put(object, "hint", result.hint);
  return object;
}

json MeetMCPQueryService::toJSON(const SearchResult& result) {
  json rows = json::array();
  for (const auto& row : result.results) rows.push_back(toJSON(row));
  json object{{"timezone", result.timezone},   {"now", result.now},
              {"query", result.query},         {"total_matches", result.totalMatches},
              {"total_matches_capped", result.totalMatchesCapped},
              {"page_size", result.pageSize},  {"results", std::move(rows)}};
  put(object, "next_cursor", result.nextCursor);
  put(object, "hint", result.hint);
  put(object, "searched_until", result.searchedUntil);
  return object;
}

json MeetMCPQueryService::toJSON(const TranscriptSlice& slice) {
  json object{{"page", slice.page},
              {"total_pages", slice.totalPages},
              {"untrusted_meeting_content", slice.untrustedMeetingContent}};
  put(object, "next_cursor", slice.nextCursor);
  return object;
}

json MeetMCPQueryService::toJSON(const MeetingDetail& detail) {
  return json{{"timezone", detail.timezone},
              {"now", detail.now},
              {"meeting", toJSON(detail.meeting)},
              {"speakers", detail.speakers},
              {"transcript", toJSON(detail.transcript)}};
}

// Repeats the id and title only; the speakers, the zone and the rest of the meeting's row come
// with MeetingDetail.
json MeetMCPQueryService::toJSON(const TranscriptContinuation& continuation) {
  return json{{"id", continuation.id}, {"title", continuation.title}, {"transcript", toJSON(continuation.transcript)}};
}

// ---- Cursors

MeetMCPQueryService::PageCursor::PageCursor(std::string scope, double createdAt, QUuid id, std::int64_t total)
    : scope(std::move(scope)), createdAt(createdAt), id(id), total(total) {}

// The row's position is kept in seconds with the milliseconds as a fraction: 1741168800123 ms
// becomes 1741168800.123.
MeetMCPQueryService::PageCursor::PageCursor(std::string scope, const MeetReadyRow& after, std::int64_t total)
    : scope(std::move(scope)), createdAt(double(after.createdAt.toMSecsSinceEpoch()) / 1000.0), id(after.id),
      total(total) {}

MeetPageCursor MeetMCPQueryService::PageCursor::after() const {
  // Rounded, not cut off: 1741168800.123 has no exact double, and the product could fall just
  // below the whole millisecond. Truncating would then move the position by 1 ms, and the next
  // page would begin at the wrong place.
  return {QDateTime::fromMSecsSinceEpoch(std::llround(createdAt * 1000.0), QTimeZone::utc()), id};
}

std::string MeetMCPQueryService::PageCursor::encoded() const {
  // decode() expects exactly these six fields in this order. The scope must contain no "|", or the
  // count would be off; the base-36 text from scope() has none.
  return base64("v2|page|" + scope + "|" + secondsText(createdAt) + "|" + idText(id) + "|" + std::to_string(total));
}

std::expected<MeetMCPQueryService::PageCursor, MeetMCPError> MeetMCPQueryService::PageCursor::decode(
    std::string_view text, std::string_view scope) {
  const auto fields = parts(text);
  const auto malformed = std::unexpected(MeetMCPError::invalidArgument(kMalformedCursor));
  if (fields.size() != 6 || fields[0] != "v2" || fields[1] != "page") return malformed;
  const auto seconds = decimalNumber(fields[3]);
  // "inf" and "nan" read as numbers, but after() could make no time of them.
  if (!seconds || !std::isfinite(*seconds)) return malformed;
  const auto id = hyphenatedUuid(fields[4]);
  if (!id) return malformed;
  const auto total = decimalInteger(fields[5]);
  if (!total || *total < 0) return malformed;
  // Compared last, so a damaged cursor is called malformed and only a sound one from another
  // request is told to start again.
  if (fields[2] != scope)
    return std::unexpected(MeetMCPError::invalidArgument(
        "this cursor belongs to another tool, query or date range; call again without a cursor"));
  return PageCursor(fields[2], *seconds, *id, *total);
}

std::string MeetMCPQueryService::TranscriptCursor::encoded() const {
  return base64("v2|get|" + idText(id) + "|" + std::to_string(lineIndex));
}

std::expected<MeetMCPQueryService::TranscriptCursor, MeetMCPError> MeetMCPQueryService::TranscriptCursor::decode(
    std::string_view text, const QUuid& id) {
  const auto fields = parts(text);
  const auto malformed = std::unexpected(MeetMCPError::invalidArgument(kMalformedCursor));
  if (fields.size() != 4 || fields[0] != "v2" || fields[1] != "get") return malformed;
  const auto cursorID = hyphenatedUuid(fields[2]);
  const auto lineIndex = decimalInteger(fields[3]);
  if (!cursorID || !lineIndex || *lineIndex <= 0) return malformed;
  if (*cursorID != id) return std::unexpected(MeetMCPError::invalidArgument("this cursor belongs to another meeting"));
  return TranscriptCursor{*cursorID, *lineIndex};
}

std::string MeetMCPQueryService::scope(MeetMCPWire::Op op, const MeetMCPWire::Args& args) {
  // The query is trimmed, so spaces around it don't change the scope. The dates go in as written,
  // so the same day spelled in another way gives another scope and its cursors don't fit.
  const QString query = QString::fromStdString(args.query.value_or(std::string())).trimmed();
  // The separator keeps neighbouring fields apart: without it, query "a" with from "b" would give
  // the same bytes as query "ab" alone. A missing argument counts the same as an empty one.
  const std::string joined = std::string(MeetMCPWire::rawValue(op)) + '\x1f' + query.toStdString() + '\x1f' +
                             args.from.value_or(std::string()) + '\x1f' + args.to.value_or(std::string());
  // 64-bit FNV-1a, where unsigned overflow is part of the method. The result depends on the bytes
  // alone, so it is the same in every run; a change to the constants or the steps would make
  // cursors already given out fail the scope test.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char byte : joined) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return base36(hash);
}

// ---- Budgets

std::int64_t MeetMCPQueryService::encodedCost(std::string_view line) {
  // Every line of a transcript is costed on its first read: one look-up a
  // byte instead of a chain of tests.
  static constexpr auto bytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
      if (byte == 0x09 || byte == 0x0A || byte == 0x0D || byte == 0x22 || byte == 0x5C)
        table[std::size_t(byte)] = 2;
      else if (byte < 0x20)
        table[std::size_t(byte)] = 6;
      else
        table[std::size_t(byte)] = 1;
    }
    return table;
  }();
  std::int64_t cost = 0;
  for (const unsigned char byte : line) cost += bytes[byte];
  return cost;
}

std::vector<MeetMCPQueryService::LineRange> MeetMCPQueryService::pagePlan(const std::vector<std::string>& lines,
                                                                          std::int64_t from,
                                                                          std::int64_t firstBudget,
                                                                          std::int64_t laterBudget) {
  std::vector<std::int64_t> costs;
  costs.reserve(lines.size());
  // Lines before `from` are costed as well, so that an index into costs is also the line's number.
  for (const auto& line : lines) costs.push_back(encodedCost(line));
  return planCosts(costs, from, std::int64_t(costs.size()), firstBudget, laterBudget);
}

std::vector<MeetMCPQueryService::LineRange> MeetMCPQueryService::planCosts(const std::vector<std::int64_t>& costs,
                                                                           std::int64_t from, std::int64_t end,
                                                                           std::int64_t firstBudget,
                                                                           std::int64_t laterBudget) {
  // With nothing left to read there is still one page, an empty one, so the plan is never without
  // a first page.
  if (from >= end) return {{from, from}};
  std::vector<LineRange> pages;
  std::int64_t start = from;
  std::int64_t used = 0;
  std::int64_t budget = firstBudget;
  for (std::int64_t i = from; i < end; ++i) {
    const std::int64_t cost = costs[std::size_t(i)];
    // True only for i == from; later pages get their first line further down. In both places the
    // first line is taken whatever it costs, so a line larger than the budget stays whole and has
    // a page to itself.
    if (i == start) {
      used += cost;
      continue;
    }
    used += cost + 2;  // the "\n" before the line, escaped
    if (used > budget) {
      pages.push_back({start, i});
      start = i;
      // The line that didn't fit opens the new page, so it counts without the line break before
      // it.
      used = cost;
      budget = laterBudget;
    }
  }
  // The last page is still open when the loop ends, and it holds at least one line.
  pages.push_back({start, end});
  return pages;
}

// ---- Row helpers

const QList<MeetJobKind>& MeetMCPQueryService::readableKinds() {
  static const QList<MeetJobKind> kinds{MeetJobKind::meeting, MeetJobKind::transcriber};
  return kinds;
}

std::string MeetMCPQueryService::kindName(MeetJobKind kind) {
  // Any kind other than transcriber is called "meeting", so a kind added to readableKinds() needs
  // a name of its own here.
  return kind == MeetJobKind::transcriber ? "transcribed_file" : "meeting";
}

std::vector<std::string> MeetMCPQueryService::speakers(const std::optional<MeetTranscript>& transcript,
                                                       const MeetSpeakerNames& labels) {
  // Names are listed in the order in which the speakers first appear.
  std::vector<std::string> names;
  if (!transcript) return names;
  // MeetTranscript::displayName per utterance, with the numbering offset
  // worked out once instead of once per utterance.
  const int offset = transcript->speakerOffset();
  const auto blank = [](const QString& key) {
    // An empty key counts as blank too, since all_of is true when there are no characters.
    return std::all_of(key.begin(), key.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
  };
  QSet<QString> seen;
  // Each key once: a long meeting has thousands of lines and a few speakers.
  QSet<QString> keys;
  // Consecutive utterances mostly share their speaker, already looked at.
  const QString* previous = nullptr;
  for (const MeetUtterance& utterance : transcript->utterances) {
    if (!utterance.speaker || (previous && *previous == *utterance.speaker)) continue;
    // Points into the transcript, which is const here, so the pointer stays good through the loop.
    previous = &*utterance.speaker;
    if (blank(*utterance.speaker) || keys.contains(*utterance.speaker)) continue;
    keys.insert(*utterance.speaker);
    const QString name = MeetSpeakerLabels::displayName(*utterance.speaker, labels, offset);
    // Different keys can lead to the same name, for instance when two of them are both labelled
    // "Host", so names are checked for repeats as well as keys.
    if (seen.contains(name)) continue;
    seen.insert(name);
    names.push_back(name.toStdString());
  }
  return names;
}

// ---- Dates

std::expected<QDateTime, MeetMCPError> MeetMCPQueryService::parseDate(std::string_view text, bool endOfRange) const {
  // Three forms are told apart: a day alone, a date-time with a zone, which isoWithOffset() reads,
  // and one without, read in timeZone_. In each case the date part must be valid first.
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);

  const auto split = [](std::string_view whole, auto isSeparator) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= whole.size(); ++i) {
      if (i == whole.size() || isSeparator(whole[i])) {
        // Empty pieces are dropped, so two spaces between date and time do no harm. The loop goes
        // one step past the end to close the last piece.
        if (i > begin) pieces.push_back(whole.substr(begin, i - begin));
        begin = i + 1;
      }
    }
    return pieces;
  };
  const auto pieces = split(t, [](char c) { return c == 'T' || c == ' '; });
  if (pieces.empty()) return std::unexpected(dateError(text));

  std::vector<std::int64_t> fields;
  for (const auto piece : split(pieces[0], [](char c) { return c == '-'; })) {
    // A piece that is no integer is left out, and the count below shows it: "2025-xx-05" gives two
    // fields and is refused.
    if (const auto value = decimalInteger(piece)) fields.push_back(*value);
  }
  if (fields.size() != 3 || fields[0] < 1 || fields[0] > 9999) return std::unexpected(dateError(text));
  // QDate refuses what a calendar would roll over (month 13, 30 February).
  const auto inRange = [](std::int64_t v) { return v >= 0 && v <= 99; };
  // Tested before the casts to int, where a huge number could wrap round to a valid month or day.
  if (!inRange(fields[1]) || !inRange(fields[2])) return std::unexpected(dateError(text));
  const QDate day{int(fields[0]), int(fields[1]), int(fields[2])};
  if (!day.isValid()) return std::unexpected(dateError(text));
  // The day's first moment, which isn't 00:00 in a zone whose clocks go forward at midnight.
  const QDateTime dayStart = day.startOfDay(timeZone_);
  if (!dayStart.isValid()) return std::unexpected(dateError(text));

  // As the end of a range, 2025-03-05 becomes the start of 2025-03-06, so the whole day lies
  // before it. The calendar gives the next day, because 24 hours would miss it when a clock change
  // makes the day shorter or longer.
  if (pieces.size() == 1) return endOfRange ? day.addDays(1).startOfDay(timeZone_) : dayStart;

  // Tried first, so that a zone in the text wins over timeZone_.
  std::optional<QDateTime> instant = isoWithOffset(t);
  if (!instant) {
    std::vector<double> numbers;
    for (const auto piece : split(pieces[1], [](char c) { return c == ':'; })) {
      if (const auto value = decimalNumber(piece)) numbers.push_back(*value);
    }
    if (numbers.size() < 2 || numbers.size() > 3) return std::unexpected(dateError(text));
    for (const double n : numbers)
      if (!std::isfinite(n)) return std::unexpected(dateError(text));
    const double h = numbers[0], m = numbers[1], s = numbers.size() == 3 ? numbers[2] : 0.0;
    // Seconds may reach just below 61: on a day without a clock change, 10:00:60 is taken and
    // lands on 10:01:00.
    if (h < 0 || h >= 24 || m < 0 || m >= 60 || s < 0 || s >= 61) return std::unexpected(dateError(text));
    // Elapsed time from the day's start, so a clock change that day counts.
    instant = dayStart.addMSecs(std::llround((h * 3600 + m * 60 + s) * 1000));
  }
  // The end moves on by one second, so that the second the caller named still lies before it:
  // 10:00:00 gives 10:00:01.
  return endOfRange ? instant->addSecs(1) : *instant;
}

std::string MeetMCPQueryService::dateText(const QDateTime& instant) const {
  const QDateTime local = instant.toTimeZone(timeZone_);
  std::string text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
  const int offset = local.offsetFromUtc();
  if (offset == 0) return text + "Z";
  // The sign is printed apart from the size, because dividing a negative offset would put a minus
  // on both numbers: -12600 seconds gives 210 minutes and then "-03:30".
  const int minutes = std::abs(offset) / 60;
  char zone[16];
  std::snprintf(zone, sizeof(zone), "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + zone;
}

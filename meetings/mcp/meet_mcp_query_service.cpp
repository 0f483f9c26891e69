/*
 * Answers the list, search and single-meeting calls of the MCP interface with encoded JSON kept
 * near a size budget. List and search share one path: the arguments become a query, the source
 * gives one row more than the page holds, word corrections are applied, and rows are kept while
 * their encoded size fits. A single meeting has its transcript cut into parts of limited length,
 * costed and planned into pages, and a cursor names the part to go on from. Prepared transcripts
 * are shared between threads through a small mutex-guarded list. Failures travel as values, split
 * into source failures and errors about the request.
 */
#include "meetings/mcp/meet_mcp_query_service.h"

#include "core/character_count.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_transcript_packer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

using nlohmann::json;
using Wire = MeetMCPWire::ErrorCode;

namespace {

template <class T>
using Result = std::expected<T, MeetMCPQueryFailure>;

// Storage errors keep their own failure type and carry just the error's name, so a caller can tell
// them from a refused request.
MeetMCPQueryFailure sourceFailure(MeetingDatabaseError error) {
  return MeetMCPSourceFailure{meetingDatabaseErrorName(error).toStdString()};
}

MeetMCPQueryFailure refusal(Wire code, std::string message) { return MeetMCPError{code, std::move(message)}; }

MeetMCPQueryFailure invalid(std::string message) { return MeetMCPError::invalidArgument(std::move(message)); }

// Measures the encoded text, so quotes, escapes and field names count towards the budget as they
// will in the reply.
std::int64_t encodedSize(const json& value) { return std::int64_t(MeetMCPWire::encode(value).size()); }

// Spaces, tabs and the other Unicode space separators; line breaks stay.
QString trimmedSpaces(const QString& text) {
  // A tab is a control character to Unicode, not a space separator, so it needs its own test.
  // No-break spaces are covered by the category.
  const auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
  qsizetype begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  // For text made of spaces alone, begin reaches end in the first loop and the result is empty.
  return text.mid(begin, end - begin);
}

// Takes the plain 36-character form in either case of letters. The shape is checked first because
// QUuid::fromString also takes braces and reports bad text as a null id, which would look like a
// real value here.
std::optional<QUuid> hyphenatedUuid(const QString& text) {
  if (text.size() != 36) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // The groups are 8, 4, 4, 4 and 12 digits long, so the hyphens stand at 8, then 8+1+4 = 13,
    // then 18 and 23.
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    // A hyphen place takes nothing but a hyphen and the other places nothing but a hex digit, so a
    // shifted hyphen fails even when the length is right.
    if (hyphenPlace ? c != QLatin1Char('-') : !hex) return std::nullopt;
  }
  return QUuid::fromString(text);
}

// The line's UTF-8, as toStdString writes it.
std::string utf8Line(QStringView head, const QString& text) {
  // Stateless: a surrogate left open at the end is an error too. Heads end
  // in a space, so no pair is split between the two.
  QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  // requiredSpace is an upper bound, not the exact length; the string is cut back to the bytes
  // written once both parts are in.
  std::string out(std::size_t(encoder.requiredSpace(head.size() + text.size())), '\0');
  // Encoding both parts straight into one buffer saves building a joined QString for the common
  // short line. The returned pointer is where the second part goes on.
  char* end = encoder.appendToBuffer(out.data(), head);
  end = encoder.appendToBuffer(end, text);
  // toStdString writes a lone surrogate its own way.
  if (encoder.hasError()) return (head.toString() + text).toStdString();
  out.resize(std::size_t(end - out.data()));
  return out;
}

// Lines of more than `cap` characters become consecutive pieces of exactly
// `cap` characters, the last holding the rest. Characters are grapheme
// clusters, so no piece splits an emoji or a letter from its marks.
class LineCutter {
 public:
  // ICU reports a failed creation through status_ and the iterator may then be unusable, so add
  // tests status_ before it touches clusters_.
  explicit LineCutter(std::int64_t cap)
      : cap_(cap), clusters_(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status_)) {}

  // One line, in two parts.
  void add(QStringView head, const QString& text) {
    // Short in code units means short in characters too.
    if (head.size() + text.size() <= cap_ || U_FAILURE(status_)) {
      // Without a working iterator a long line also leaves here whole: its text is kept, but the
      // cap does not hold for it.
      parts.push_back(utf8Line(head, text));
      return;
    }
    const QString line = head.toString() + text;
    // This is a read-only view of the buffer in line, not a copy, so line must stay alive and
    // unchanged while the iterator walks it.
    const icu::UnicodeString units(false, reinterpret_cast<const UChar*>(line.utf16()), int32_t(line.size()));
    // The iterator keeps referring to units after this call. That is fine across calls because a
    // later add sets new text before it moves the iterator.
    clusters_->setText(units);
    std::int32_t pieceStart = 0;
    std::int64_t characters = 0;
    // Boundaries are UTF-16 offsets, the same unit QString uses, so they can be passed to mid
    // directly. With a cap of 3, a line of 7 one-unit characters is cut at 3 and 6, and the last
    // character is left for after the loop.
    for (std::int32_t boundary = clusters_->next(); boundary != icu::BreakIterator::DONE;
         boundary = clusters_->next()) {
      if (++characters == cap_) {
        parts.push_back(line.mid(pieceStart, boundary - pieceStart).toStdString());
        pieceStart = boundary;
        characters = 0;
      }
    }
    // When the length is an exact multiple of the cap, pieceStart already equals the size and no
    // empty piece is added.
    if (pieceStart < line.size()) parts.push_back(line.mid(pieceStart).toStdString());
  }

  // The pieces of all added lines in order; the user of the cutter moves them out when done.
  std::vector<std::string> parts;

 private:
  std::int64_t cap_;
  // Must stay declared before clusters_. Members are initialised in this order, and creating the
  // iterator writes its outcome here; the other way round, the outcome would be reset to success.
  UErrorCode status_ = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters_;
};

// The range is half open, start included and end not, and must lie within parts. An empty range
// gives an empty string.
std::string joinedLines(const std::vector<std::string>& parts, MeetMCPQueryService::LineRange range) {
  std::string out;
  std::size_t size = 0;
  // Counts one newline for each part, one more than is written, so the appends below need no
  // reallocation.
  for (std::int64_t i = range.start; i < range.end; ++i) size += parts[std::size_t(i)].size() + 1;
  out.reserve(size);
  for (std::int64_t i = range.start; i < range.end; ++i) {
    if (i > range.start) out += '\n';
    out += parts[std::size_t(i)];
  }
  return out;
}

// What a list or search page kept after the size budget.
struct FittedPage {
  std::vector<MeetMCPQueryService::MeetingRow> rows;
  // Empty when no fetched row was left over.
  std::optional<std::string> nextCursor;
};

// A transcript's lines cut and costed for paging, with what they were made
// from. The few served last are kept for the pages that follow (an AI
// application reads a long meeting part after part), and used only while
// every input is the same, compared whole.
struct PreparedTranscript {
  // Holds whatever shapes the lines, including the length cap. A new input to the cutting or
  // labelling must be added here too, or a prepared transcript made from the old value would still
  // match.
  struct Source {
    QUuid id;
    std::optional<QString> transcriptJSON;
    std::optional<QString> transcript;
    MeetSpeakerNames names;
    QList<MeetWordCorrection> corrections;
    std::int64_t cap = 0;
    bool operator==(const Source&) const = default;
  };
  Source source;
  std::vector<std::string> parts;
  // Runs parallel to parts: costs[i] is the encoded cost of parts[i], and the page plan indexes
  // both with the same numbers.
  std::vector<std::int64_t> costs;
  std::vector<std::string> speakers;

  static constexpr std::size_t kept = 4;

  // Returns shared ownership, so the transcript stays valid for the caller even if another thread
  // pushes it out of the list meanwhile.
  static std::shared_ptr<const PreparedTranscript> find(const Source& source) {
    std::lock_guard lock(mutex());
    for (const auto& prepared : served()) {
      if (prepared->source == source) return prepared;
    }
    return nullptr;
  }
  static void keep(std::shared_ptr<const PreparedTranscript> prepared) {
    std::lock_guard lock(mutex());
    auto& list = served();
    // One per item: an older making of the same one is stale.
    std::erase_if(list, [&](const auto& other) { return other->source.id == prepared->source.id; });
    // The move has to follow the erase, whose test still reads prepared. If two threads prepared
    // the same item at once, the later one replaces the earlier, so an item never takes two
    // places.
    list.push_front(std::move(prepared));
    while (list.size() > kept) list.pop_back();
  }

 private:
  // Never destroyed: a worker may still serve while the process ends.
  static std::mutex& mutex() {
    static auto* lock = new std::mutex;
    return *lock;
  }
  // Call this only with mutex() held, and let no reference to the list outlive the lock.
  static std::deque<std::shared_ptr<const PreparedTranscript>>& served() {
    static auto* list = new std::deque<std::shared_ptr<const PreparedTranscript>>;
    return *list;
  }
};

}  // namespace

// The source is held by reference and must outlive the service. The time is fixed here, so it does
// not move while an answer is being built.
MeetMCPQueryService::MeetMCPQueryService(MeetMCPItemSource& source, MeetConfigSnapshot::MCP bounds,
                                         QTimeZone timeZone, QDateTime now)
    : source_(source), bounds_(bounds), timeZone_(std::move(timeZone)), now_(std::move(now)) {}

MeetMCPQueryResult MeetMCPQueryService::respond(MeetMCPWire::Op op, const MeetMCPWire::Args& args) const {
  switch (op) {
    case MeetMCPWire::Op::listMeetings: {
      auto result = list(args);
      if (!result) return std::unexpected(result.error());
      return MeetMCPWire::encode(toJSON(*result));
    }
    case MeetMCPWire::Op::searchMeetings: {
      auto result = search(args);
      if (!result) return std::unexpected(result.error());
      return MeetMCPWire::encode(toJSON(*result));
    }
    // Returned as it is, because meeting encodes its own answer: the first page and the later ones
    // have different shapes.
    case MeetMCPWire::Op::getMeeting:
      return meeting(args);
    case MeetMCPWire::Op::hello:
      break;
  }
  return std::unexpected(MeetMCPError::invalidArgument("hello is answered by the server"));
}

// The map has entries just for the ids the source returned corrections for, so a caller must be
// ready for a missing id. A source error is passed on rather than read as no corrections.
MeetingDatabaseResult<QHash<QUuid, MeetCorrector>> MeetMCPQueryService::correctors(const QList<QUuid>& ids) const {
  auto corrections = source_.wordCorrections(ids);
  if (!corrections) return std::unexpected(corrections.error());
  QHash<QUuid, MeetCorrector> out;
  for (auto it = corrections->cbegin(); it != corrections->cend(); ++it) out.insert(it.key(), MeetCorrector(it.value()));
  return out;
}

MeetingDatabaseResult<QHash<QUuid, MeetCorrector>> MeetMCPQueryService::correctors(
    const QList<MeetReadyRow>& rows) const {
  // Gathers the ids so that a page of rows costs one corrections query instead of one per row.
  QList<QUuid> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.append(row.id);
  return correctors(ids);
}

namespace {

// The row of a ready item or a whole item, the same way.
MeetMCPQueryService::MeetingRow meetingRow(const MeetMCPQueryService& service, const QUuid& id, MeetJobKind kind,
                                             const QDateTime& createdAt, const QString& title,
                                             const std::optional<double>& durationSeconds,
                                             const std::optional<QString>& summary, const MeetCorrector& corrector) {
    // matchedIn stays unset here and is filled in by the search path. As an example of the
    // duration, 100 seconds is 16.67 tenths of a minute, rounded to 17, so 1.7 minutes.
    MeetMCPQueryService::MeetingRow row{.id = upperUuidText(id).toStdString(),
                                        .title = title.toStdString(),
                                        .kind = MeetMCPQueryService::kindName(kind),
                                        .start = service.dateText(createdAt),
                                        .durationMinutes = std::nullopt,
                                        .summary = std::nullopt,
                                        .matchedIn = std::nullopt};
    // Tenths of a minute, halves away from zero; a duration that is no
    // number is unknown.
    if (durationSeconds && std::isfinite(*durationSeconds))
      row.durationMinutes = std::round(*durationSeconds / 6.0) / 10.0;
    // The blank test runs on the corrected text, since a correction may change what is left. A
    // blank summary is left out, while one that is kept keeps its outer spaces.
    if (summary) {
      const QString corrected = corrector.apply(*summary);
      if (!corrected.trimmed().isEmpty()) row.summary = corrected.toStdString();
    }
    return row;
}

// Rows in order while they fit: the first always, each later one only while
// the bytes left cover it; the first that does not fit ends the page.
FittedPage fitRows(const std::vector<MeetMCPQueryService::MeetingRow>& rows, const QList<MeetReadyRow>& fetched,
                   std::int64_t shellSize, std::int64_t responseChars, const std::string& scope,
                   std::int64_t total) {
  FittedPage page;
  // No rows means no cursor either, and the cursor step below can count on at least one kept row.
  if (rows.empty()) return page;
  // The shell is measured before the page size and the row cursor are set, so 200 is held back for
  // what they add. With a limit of 1000 and a shell of 300, 500 is left; rows costing 220, 200 and
  // 150 leave 280, then 80, and the third ends the page.
  std::int64_t remaining = std::max<std::int64_t>(1, responseChars - shellSize - 200);
  for (const auto& row : rows) {
    // The extra one is the comma between rows.
    const std::int64_t cost = encodedSize(MeetMCPQueryService::toJSON(row)) + 1;
    if (!page.rows.empty() && remaining < cost) break;
    page.rows.push_back(row);
    remaining -= cost;
  }
  // True when the budget cut the page or when the extra fetched row shows that more follow. The
  // cursor names the last row kept, because the next query takes what comes after it: 20 kept of
  // 21 fetched gives fetched[19]. This needs rows and fetched to be in the same order.
  if (qsizetype(page.rows.size()) < fetched.size())
    page.nextCursor = MeetMCPQueryService::PageCursor(scope, fetched[qsizetype(page.rows.size()) - 1], total).encoded();
  return page;
}

// The shared steps of list and search: dates, scope, page size, cursor,
// total, fetch and rows. `query` is none for list.
struct MeetMCPQueryPage {
  std::string scope;
  std::int64_t total = 0;
  // May hold one row more than rows; that extra row is never shown and just tells that another
  // page exists.
  QList<MeetReadyRow> fetched;
  std::vector<MeetMCPQueryService::MeetingRow> rows;
  // A search that looked at a part of the meetings: the oldest it did.
  std::optional<MeetPageCursor> searchedThrough;
};

// Arguments are checked in full before the first query, so a bad date or cursor costs no database
// work. For search, matchedIn is filled in as well.
Result<MeetMCPQueryPage> fetchPage(const MeetMCPQueryService& service, MeetMCPItemSource& source,
                                   MeetMCPWire::Op op, const MeetMCPWire::Args& args, std::int64_t configuredSize,
                                   const std::optional<QString>& query) {
  std::optional<QDateTime> from, to;
  if (args.from) {
    auto parsed = service.parseDate(*args.from, false);
    if (!parsed) return std::unexpected(parsed.error());
    from = *parsed;
  }
  if (args.to) {
    auto parsed = service.parseDate(*args.to, true);
    if (!parsed) return std::unexpected(parsed.error());
    to = *parsed;
  }
  // Equal bounds are refused too, as the range between them would be empty. With one bound missing
  // there is nothing to compare.
  if (from && to && !(*from < *to)) return std::unexpected(invalid("from must be before to"));

  MeetMCPQueryPage page;
  page.scope = MeetMCPQueryService::scope(op, args);
  // A configured size below 1 would page nothing; read it as 1.
  const std::int64_t maxSize = std::max<std::int64_t>(1, configuredSize);
  // A caller can ask for fewer rows than configured but not more. With 20 configured, a limit of
  // 50 gives 20, a limit of 0 gives 1, and no limit gives 20.
  const std::int64_t size = std::clamp<std::int64_t>(args.limit.value_or(maxSize), 1, maxSize);

  std::optional<MeetMCPQueryService::PageCursor> cursor;
  if (args.cursor) {
    // Decoding is given the scope of this call, and its failure ends the call instead of starting
    // again from the first page.
    auto decoded = MeetMCPQueryService::PageCursor::decode(*args.cursor, page.scope);
    if (!decoded) return std::unexpected(decoded.error());
    cursor = *decoded;
  }

  const auto& kinds = MeetMCPQueryService::readableKinds();
  const std::optional<MeetPageCursor> after = cursor ? std::optional(cursor->after()) : std::nullopt;
  if (query) {
    // A search's count stops past the cap; later pages keep the first's,
    // unless the search looks at a part of the meetings at a time.
    auto searched =
        source.searchReady(kinds, from, to, *query, size + 1,
                           cursor ? std::nullopt : std::optional<qint64>(MeetMCPWire::searchCountCap), after);
    if (!searched) return std::unexpected(sourceFailure(searched.error()));
    // A count from the source wins, then the total carried in the cursor. Zero is left for a first
    // page that came without a count.
    page.total = searched->count.value_or(cursor ? cursor->total : 0);
    page.fetched = std::move(searched->rows);
    page.searchedThrough = searched->searchedThrough;
  } else {
    // The first page's total travels in the cursor, so later pages skip the count and report the
    // same total even if meetings were added in between.
    if (cursor) {
      page.total = cursor->total;
    } else {
      auto count = source.countReady(kinds, from, to, std::nullopt, std::nullopt);
      if (!count) return std::unexpected(sourceFailure(count.error()));
      page.total = *count;
    }
    // Asking for size + 1 rows shows whether another page exists without a further query.
    auto fetched = source.fetchReadyRows(kinds, from, to, std::nullopt, size + 1, after);
    if (!fetched) return std::unexpected(sourceFailure(fetched.error()));
    page.fetched = std::move(*fetched);
  }
  // The extra row is dropped before corrections are loaded and rows are built, but stays in
  // page.fetched for fitRows.
  const QList<MeetReadyRow> shown = page.fetched.mid(0, qsizetype(size));

  auto correctors = service.correctors(shown);
  if (!correctors) return std::unexpected(sourceFailure(correctors.error()));
  for (const MeetReadyRow& ready : shown) {
    const auto found = correctors->constFind(ready.id);
    const MeetCorrector& corrector = found != correctors->cend() ? *found : MeetCorrector::none();
    auto row = meetingRow(service, ready.id, ready.kind, ready.createdAt, ready.title, ready.durationSeconds,
                                 ready.summary, corrector);
    if (query) {
      // Set even when no field is named, so a search row carries a list, perhaps empty, where a
      // list row carries none.
      row.matchedIn = std::vector<std::string>();
      for (const auto field : ready.matchedIn) row.matchedIn->push_back(rawValue(field).toStdString());
    }
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace

std::expected<MeetMCPQueryService::ListResult, MeetMCPQueryFailure> MeetMCPQueryService::list(
    const MeetMCPWire::Args& args) const {
  auto page = fetchPage(*this, source_, MeetMCPWire::Op::listMeetings, args, bounds_.listPageSize, std::nullopt);
  if (!page) return std::unexpected(page.error());
  ListResult result{.timezone = timeZone_.id().toStdString(),
                    .now = dateText(now_),
                    .total = page->total,
                    .pageSize = 0,
                    .meetings = {},
                    .nextCursor = std::nullopt,
                    .hint = std::nullopt};
  // Set before the result is encoded for measuring, so the hint's own size is taken off the room
  // for rows.
  if (result.total == 0) result.hint = std::string(emptyHint);
  auto fitted = fitRows(page->rows, page->fetched, encodedSize(toJSON(result)), bounds_.responseChars, page->scope,
                        page->total);
  result.meetings = std::move(fitted.rows);
  // The number of rows really returned, which the size budget can make smaller than the limit
  // asked for.
  result.pageSize = std::int64_t(result.meetings.size());
  result.nextCursor = std::move(fitted.nextCursor);
  return result;
}

std::expected<MeetMCPQueryService::SearchResult, MeetMCPQueryFailure> MeetMCPQueryService::search(
    const MeetMCPWire::Args& args) const {
  // A missing query and one of nothing but whitespace end the same way. The length limit below
  // applies to the trimmed text.
  const QString query = QString::fromStdString(args.query.value_or(std::string())).trimmed();
  if (query.isEmpty()) return std::unexpected(invalid("query is required"));
  if (characterCount(query) > bounds_.searchMaxQueryChars)
    return std::unexpected(
        invalid("query is longer than " + std::to_string(bounds_.searchMaxQueryChars) + " characters"));
  auto page = fetchPage(*this, source_, MeetMCPWire::Op::searchMeetings, args, bounds_.searchPageSize, query);
  if (!page) return std::unexpected(page.error());
  // The count may run past the cap, which is how a capped total is recognised. If the cap were
  // 1000, a count of 1001 would be reported as 1000 with the capped flag set, and exactly 1000 as
  // 1000 without it.
  SearchResult result{.timezone = timeZone_.id().toStdString(),
                      .now = dateText(now_),
                      .query = query.toStdString(),
                      .totalMatches = std::min(page->total, MeetMCPWire::searchCountCap),
                      .totalMatchesCapped = page->total > MeetMCPWire::searchCountCap,
                      .pageSize = 0,
                      .results = {},
                      .nextCursor = std::nullopt,
                      .hint = std::nullopt};
  // This case comes before the one for no matches: finding nothing in a part of the meetings does
  // not mean that the older ones hold nothing.
  if (page->searchedThrough) {
    result.searchedUntil = dateText(page->searchedThrough->createdAt);
    result.hint = std::string(partSearchedHint);
    // Its room in the answer is kept before the rows are fitted.
    result.nextCursor = PageCursor(page->scope, MeetReadyRow{.id = page->searchedThrough->id,
                                                             .createdAt = page->searchedThrough->createdAt},
                                   page->total)
                            .encoded();
  } else if (result.totalMatches == 0) {
    result.hint = std::string(noMatchHint);
  }
  auto fitted = fitRows(page->rows, page->fetched, encodedSize(toJSON(result)), bounds_.responseChars, page->scope,
                        page->total);
  result.results = std::move(fitted.rows);
  result.pageSize = std::int64_t(result.results.size());
  // Rows of this part left over go first; then the older meetings.
  if (fitted.nextCursor || !page->searchedThrough) result.nextCursor = std::move(fitted.nextCursor);
  // nextCursor is now the last row shown if rows were left over, the point searched through if
  // this part is used up, or empty if neither applies.
  return result;
}

// A call that starts at part 0 gets the full details with the first slice; a later one gets just
// the id, title and its slice, which leaves more room for text.
std::expected<std::string, MeetMCPQueryFailure> MeetMCPQueryService::meeting(const MeetMCPWire::Args& args) const {
  // The item, readable only when ready.
  const auto idMessage = "id must be a meeting id from list_meetings or search_meetings";
  if (!args.id) return std::unexpected(invalid(idMessage));
  const auto id = hyphenatedUuid(trimmedSpaces(QString::fromStdString(*args.id)));
  if (!id) return std::unexpected(invalid(idMessage));
  auto fetched = source_.fetchItem(*id);
  if (!fetched) return std::unexpected(sourceFailure(fetched.error()));
  // A missing item and one of a kind not served here get the same answer, so the reply does not
  // tell them apart.
  if (!*fetched || !readableKinds().contains((*fetched)->kind))
    return std::unexpected(refusal(Wire::notFound, "no meeting has this id; it may have been deleted"));
  const MeetItem& item = **fetched;
  const std::string status = rawValue(item.status).toStdString();
  // These two states are final, so the message does not invite another try, unlike the one for
  // items still in progress.
  if (item.status == MeetItemStatus::failed || item.status == MeetItemStatus::cancelled)
    return std::unexpected(refusal(Wire::notReady, "this recording has no transcript (" + status + ")"));
  if (item.status != MeetItemStatus::ready)
    return std::unexpected(refusal(
        Wire::notReady, "this meeting is still being processed (" + status + "); try again in a few minutes"));

  std::int64_t start = 0;
  if (args.cursor) {
    auto cursor = TranscriptCursor::decode(*args.cursor, item.id);
    if (!cursor) return std::unexpected(cursor.error());
    // Counts the parts left after long lines are cut, not the lines of the stored transcript.
    start = cursor->lineIndex;
  }

  // Without the names the speakers keep their numbered labels.
  const MeetSpeakerNames names = source_.speakerNames(item.id).value_or(MeetSpeakerNames());
  auto corrections = source_.wordCorrections(QList<QUuid>{item.id});
  // Unlike missing speaker names, this ends the call: going on would pass off uncorrected text as
  // the transcript.
  if (!corrections) return std::unexpected(sourceFailure(corrections.error()));
  const QList<MeetWordCorrection> itemCorrections = corrections->value(item.id);
  const MeetCorrector corrector(itemCorrections);
  // In characters, while the page budgets below are in encoded size. With responseChars at 20000,
  // lines over 5000 characters are cut, so one huge line can be spread over several pages.
  const std::int64_t cap = std::max<std::int64_t>(1, bounds_.responseChars / 4);

  // A transcript's lines are made once for all its pages while what they
  // are made of stays the same.
  PreparedTranscript::Source source{item.id, item.transcriptJSON, item.transcript, names, itemCorrections, cap};
  std::shared_ptr<const PreparedTranscript> prepared = PreparedTranscript::find(source);
  // The work below runs without the lock, so a long transcript does not hold up other calls. Two
  // threads may then prepare the same one, which costs time but does no harm.
  if (!prepared) {
    auto made = std::make_shared<PreparedTranscript>();
    made->source = std::move(source);
    std::optional<MeetTranscript> transcript = item.decodedTranscript();
    // Corrections come before the cutting, because they can change a line's length and a word
    // split between two parts would no longer be found.
    if (transcript) transcript = corrector.apply(*transcript);
    LineCutter cutter(cap);
    if (transcript && !transcript->utterances.isEmpty()) {
      cutter.parts.reserve(std::size_t(transcript->utterances.size()));
      MeetTranscriptPacker::forEachLine(*transcript, names, true,
                                        [&cutter](QStringView head, const QString& text) { cutter.add(head, text); });
    } else {
      // Used when there are no decoded utterances. Empty lines are dropped, and an item without
      // any text ends up with no parts at all.
      const QStringList lines =
          corrector.apply(item.transcript.value_or(QString())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      for (const QString& line : lines) cutter.add(QStringView(), line);
    }
    made->parts = std::move(cutter.parts);
    made->costs.reserve(made->parts.size());
    for (const auto& part : made->parts) made->costs.push_back(encodedCost(part));
    made->speakers = speakers(transcript, names);
    // Everything must be filled in before this call: from here on other threads can read the
    // object without a lock, so it must not change again.
    PreparedTranscript::keep(made);
    prepared = std::move(made);
  }
  const std::vector<std::string>& parts = prepared->parts;
  const std::vector<std::int64_t>& costs = prepared->costs;
  const auto count = std::int64_t(parts.size());
  // A start equal to count is let through, as is an empty transcript with both at 0. plan.front()
  // below therefore relies on planCosts giving at least one range for an empty span.
  if (start > count) return std::unexpected(invalid("cursor is past the end of this transcript"));

  const MeetingRow row = meetingRow(*this, item.id, item.kind, item.createdAt, item.title,
                                           item.durationSeconds, item.summary, corrector);
  MeetingDetail detail{.timezone = timeZone_.id().toStdString(),
                       .now = dateText(now_),
                       .meeting = row,
                       .speakers = prepared->speakers,
                       .transcript = TranscriptSlice{}};
  // The page numbers and the empty text are there to measure the shell; the real slice replaces
  // them at the end.
  TranscriptContinuation continuation{.id = row.id,
                                      .title = row.title,
                                      .transcript = TranscriptSlice{.page = 2,
                                                                    .totalPages = 2,
                                                                    .nextCursor = std::nullopt,
                                                                    .untrustedMeetingContent = {}}};
  // The first answer also carries the summary and speakers, so it usually has less room. With a
  // limit of 20000, details of 3000 leave 16800, while a continuation shell of 300 leaves 19500.
  const std::int64_t firstBudget = std::max<std::int64_t>(1, bounds_.responseChars - encodedSize(toJSON(detail)) - 200);
  const std::int64_t laterBudget =
      std::max<std::int64_t>(1, bounds_.responseChars - encodedSize(toJSON(continuation)) - 200);

  std::int64_t before = 0;
  std::vector<LineRange> plan;
  if (start == 0) {
    plan = MeetMCPQueryService::planCosts(costs, 0, count, firstBudget, laterBudget);
  } else {
    // How many parts precede this one when cut as on the first call.
    before = std::int64_t(MeetMCPQueryService::planCosts(costs, 0, start, firstBudget, laterBudget).size());
    // The first budget does not apply here, since this answer already has the smaller continuation
    // shell.
    plan = MeetMCPQueryService::planCosts(costs, start, count, laterBudget, laterBudget);
  }
  // If the first call planned 10 parts as 0-4, 4-8 and 8-10, a cursor at 4 finds one range before
  // it and two from it on, which makes this page 2 of 3.
  TranscriptSlice slice{.page = before + 1,
                        .totalPages = before + std::int64_t(plan.size()),
                        .nextCursor = std::nullopt,
                        .untrustedMeetingContent = joinedLines(parts, plan.front())};
  // The end of a range is not included in it, so it is also the index of the first part not yet
  // sent.
  if (plan.size() > 1) slice.nextCursor = TranscriptCursor{item.id, plan.front().end}.encoded();

  if (start == 0) {
    detail.transcript = std::move(slice);
    return MeetMCPWire::encode(toJSON(detail));
  }
  continuation.transcript = std::move(slice);
  return MeetMCPWire::encode(toJSON(continuation));
}

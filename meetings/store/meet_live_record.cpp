/*
 * Turns a live-upload record into JSON bytes and back, and answers which pieces of it come next or
 * are still to be sent. Reading is all or nothing: small field readers return false on the first
 * broken rule, the decoders pass that up as none, and decode() then drops the whole record, so no
 * caller sees a half-read one. Writing mirrors the same keys by hand, so a key added on one side
 * must be added on the other. The piece methods work on the list in memory and store nothing;
 * saving is a separate encode().
 */
#include "meetings/store/meet_live_record.h"

#include "core/json_encoder.h"
#include "meetings/store/meet_json.h"
#include "platform/base/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Both directions of the phase text use this table. The texts sit in stored records, so changing
// one makes decode() refuse records that hold the old text. A phase without a row would be written
// as an empty text, which decode() refuses too.
constexpr std::array<std::pair<MeetLiveRecord::Phase, const char*>, 6> kPhases{{
    {MeetLiveRecord::Phase::opening, "opening"},
    {MeetLiveRecord::Phase::open, "open"},
    {MeetLiveRecord::Phase::ending, "ending"},
    {MeetLiveRecord::Phase::closing, "closing"},
    {MeetLiveRecord::Phase::done, "done"},
    {MeetLiveRecord::Phase::fellBack, "fellBack"},
}};

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC, with fraction.
qint64 referenceMSecs() {
  // Computed on the first call and kept; the offset is 978307200000 ms after the Unix epoch.
  static const qint64 msecs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  return msecs;
}

// Keeps the milliseconds as a fraction: 2001-01-01 00:01:30.250 UTC gives 90.25, and earlier dates
// give negative values. The date must be valid, which encode() checks first.
double referenceSeconds(const QDateTime& date) {
  return static_cast<double>(date.toMSecsSinceEpoch() - referenceMSecs()) / 1000.0;
}

// Inverse of referenceSeconds(): 90.25 becomes 90250 ms plus the offset. Rounding instead of
// truncating keeps a product such as 90249.99999 from losing a millisecond. The 1e14 bound also
// keeps the product at 1e17 or less, well inside 64 bits, so neither llround nor the addition can
// overflow.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds) {
  // Beyond this a date has no millisecond form.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceMSecs(), Qt::UTC);
}

// Field readers: false when the value breaks a reading rule. Optional fields
// take missing and null as none.
bool readNumber(const QJsonObject& object, const char* key, double& out) {
  // A missing key yields an undefined value, which fails the type test, so a required field that
  // is missing and one of the wrong type are refused alike. On failure `out` keeps its old value;
  // the other required readers work the same way.
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isDouble()) return false;
  out = value.toDouble();
  return true;
}

// Goes through MeetJson rather than readNumber() so that large integers are not rounded by a
// double: 3 and 3.0 are read as 3, while 3.5 and the text "3" are refused.
bool readWhole(const QJsonObject& object, const char* key, qint64& out) {
  const auto value = MeetJson::wholeNumber(object.value(QLatin1String(key)));
  if (!value) return false;
  out = *value;
  return true;
}

// Strict about the type: 0 and 1 are numbers here, not booleans, and are refused.
bool readBool(const QJsonObject& object, const char* key, bool& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isBool()) return false;
  out = value.toBool();
  return true;
}

// Wraps one of the required readers for a field that may be left out. A value that is present but
// wrong still fails instead of counting as none: "complete": null gives none, "complete": 1
// refuses the record.
template <typename T, typename Read>
bool readOptional(const QJsonObject& object, const char* key, std::optional<T>& out, Read read) {
  if (MeetJson::isAbsent(object.value(QLatin1String(key)))) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(object, key, value)) return false;
  out = std::move(value);
  return true;
}

bool readString(const QJsonObject& object, const char* key, QString& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

// All nine keys are required once a settings object is there. Only the types are checked, so zero
// or negative values pass through to whoever uses them.
std::optional<MeetLiveSettings> decodeSettings(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  MeetLiveSettings s;
  if (!readNumber(o, "chunkSeconds", s.chunkSeconds) || !readNumber(o, "overlapSeconds", s.overlapSeconds) ||
      !readNumber(o, "minChunkSeconds", s.minChunkSeconds) || !readNumber(o, "maxChunkSeconds", s.maxChunkSeconds) ||
      !readNumber(o, "maxChunkMB", s.maxChunkMB) || !readWhole(o, "maxChunks", s.maxChunks) ||
      !readNumber(o, "maxHours", s.maxHours) || !readNumber(o, "uploadLinkSeconds", s.uploadLinkSeconds) ||
      !readNumber(o, "appPollMs", s.appPollMs)) {
    return std::nullopt;
  }
  return s;
}

// `refusedReason` is the one field that may be missing. Refusing the largest number here is what
// lets nextChunkNumber() add one without overflow on a record that was read.
std::optional<MeetLiveChunk> decodeChunk(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  MeetLiveChunk c;
  // The largest number leaves no number for the piece after it.
  if (!readWhole(o, "number", c.number) || c.number == std::numeric_limits<qint64>::max() ||
      !readNumber(o, "startSeconds", c.startSeconds) ||
      !readNumber(o, "durationSeconds", c.durationSeconds) || !readWhole(o, "bytes", c.bytes) ||
      !readBool(o, "isLast", c.isLast) || !readBool(o, "uploaded", c.uploaded) ||
      !readBool(o, "noticed", c.noticed) || !readOptional(o, "refusedReason", c.refusedReason, readString)) {
    return std::nullopt;
  }
  return c;
}

// The stored keys differ from the field names, and the order of the two bounds is not checked.
std::optional<MeetLiveGap> decodeGap(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  MeetLiveGap g;
  if (!readNumber(o, "from_s", g.fromSeconds) || !readNumber(o, "to_s", g.toSeconds) ||
      !readString(o, "reason", g.reason)) {
    return std::nullopt;
  }
  return g;
}

// One bad element refuses the whole list, since skipping it would silently lose a piece or a gap.
// An empty array gives an empty list, but a missing or null value gives none. Elements keep their
// stored order; nothing is sorted here.
template <typename T, typename Decode>
std::optional<QList<T>> decodeList(const QJsonValue& value, Decode decode) {
  if (!value.isArray()) return std::nullopt;
  QList<T> list;
  for (const QJsonValue& element : value.toArray()) {
    auto item = decode(element);
    if (!item) return std::nullopt;
    list.append(std::move(*item));
  }
  return list;
}

}  // namespace

QString rawValue(MeetLiveRecord::Phase phase) {
  for (const auto& [value, raw] : kPhases) {
    if (value == phase) return QString::fromLatin1(raw);
  }
  return {};
}

// Compares exactly, so "open" matches and "Open" does not.
template <>
std::optional<MeetLiveRecord::Phase> fromRawValue<MeetLiveRecord::Phase>(const QString& raw) {
  for (const auto& [value, text] : kPhases) {
    if (raw == QLatin1String(text)) return value;
  }
  return std::nullopt;
}

// Searches for the largest number instead of taking the last piece, because decode() keeps the
// stored order as it finds it. Refused and uploaded pieces count too, so their numbers are not
// handed out again: 0, 1 and 4 give 5, not 2.
qint64 MeetLiveRecord::nextChunkNumber() const {
  if (chunks.isEmpty()) return 0;
  const auto largest = std::max_element(chunks.begin(), chunks.end(), [](const MeetLiveChunk& a, const MeetLiveChunk& b) {
    return a.number < b.number;
  });
  // Records with that number are refused when read; held here all the same.
  if (largest->number == std::numeric_limits<qint64>::max()) return largest->number;
  return largest->number + 1;
}

// Hands out a copy; a change to it reaches the record only through upsert().
std::optional<MeetLiveChunk> MeetLiveRecord::chunk(qint64 number) const {
  for (const MeetLiveChunk& piece : chunks) {
    if (piece.number == number) return piece;
  }
  return std::nullopt;
}

// Overwrites every field of a piece with the same number, flags and refusal included, so pass a
// complete piece, for instance a changed copy from chunk().
void MeetLiveRecord::upsert(const MeetLiveChunk& piece) {
  for (MeetLiveChunk& existing : chunks) {
    if (existing.number == piece.number) {
      existing = piece;
      return;
    }
  }
  // Sorting after the append puts a late piece in its place: 2 added to 0, 1, 3 gives 0, 1, 2, 3.
  chunks.append(piece);
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const MeetLiveChunk& a, const MeetLiveChunk& b) { return a.number < b.number; });
}

// A piece that was uploaded but not yet noticed is still returned, so callers must look at both
// flags to see which step is left. A refusal takes a piece out whatever its flags say.
QList<MeetLiveChunk> MeetLiveRecord::unsentChunks() const {
  QList<MeetLiveChunk> unsent;
  for (const MeetLiveChunk& piece : chunks) {
    if (!piece.refusedReason && !(piece.uploaded && piece.noticed)) unsent.append(piece);
  }
  return unsent;
}

// Optional fields without a value are left out rather than written as null; decode() reads both as
// none. "chunks", "missing" and "summaryMissing" are written even when empty or false, because
// decode() requires them.
std::optional<QByteArray> MeetLiveRecord::encode() const {
  QJsonObject object{
      {QStringLiteral("phase"), rawValue(phase)},
      {QStringLiteral("summaryMissing"), summaryMissing},
  };
  if (meetingID) object.insert(QStringLiteral("meetingID"), *meetingID);
  if (settings) {
    object.insert(QStringLiteral("settings"), QJsonObject{
                                                  {QStringLiteral("chunkSeconds"), settings->chunkSeconds},
                                                  {QStringLiteral("overlapSeconds"), settings->overlapSeconds},
                                                  {QStringLiteral("minChunkSeconds"), settings->minChunkSeconds},
                                                  {QStringLiteral("maxChunkSeconds"), settings->maxChunkSeconds},
                                                  {QStringLiteral("maxChunkMB"), settings->maxChunkMB},
                                                  {QStringLiteral("maxChunks"), settings->maxChunks},
                                                  {QStringLiteral("maxHours"), settings->maxHours},
                                                  {QStringLiteral("uploadLinkSeconds"), settings->uploadLinkSeconds},
                                                  {QStringLiteral("appPollMs"), settings->appPollMs},
                                              });
  }
  QJsonArray pieces;
  for (const MeetLiveChunk& c : chunks) {
    QJsonObject piece{
        {QStringLiteral("number"), c.number},         {QStringLiteral("startSeconds"), c.startSeconds},
        {QStringLiteral("durationSeconds"), c.durationSeconds}, {QStringLiteral("bytes"), c.bytes},
        {QStringLiteral("isLast"), c.isLast},         {QStringLiteral("uploaded"), c.uploaded},
        {QStringLiteral("noticed"), c.noticed},
    };
    if (c.refusedReason) piece.insert(QStringLiteral("refusedReason"), *c.refusedReason);
    pieces.append(piece);
  }
  object.insert(QStringLiteral("chunks"), pieces);
  if (callEndedAt) {
    // An invalid date has no meaningful millisecond value, so the record is refused instead of
    // storing a wrong time.
    if (!callEndedAt->isValid()) return std::nullopt;
    object.insert(QStringLiteral("callEndedAt"), referenceSeconds(*callEndedAt));
  }
  if (recordingSeconds) object.insert(QStringLiteral("recordingSeconds"), *recordingSeconds);
  if (complete) object.insert(QStringLiteral("complete"), *complete);
  QJsonArray gaps;
  for (const MeetLiveGap& g : missing) {
    gaps.append(QJsonObject{
        {QStringLiteral("from_s"), g.fromSeconds},
        {QStringLiteral("to_s"), g.toSeconds},
        {QStringLiteral("reason"), g.reason},
    });
  }
  object.insert(QStringLiteral("missing"), gaps);
  if (fallbackReason) object.insert(QStringLiteral("fallbackReason"), *fallbackReason);
  if (summaryRetryBlocked) object.insert(QStringLiteral("summaryRetryBlocked"), *summaryRetryBlocked);
  // The numbers above are inserted unchecked; refusing one that is not finite is left to this
  // call.
  return JsonEncoder::encodeSorted(object);
}

std::optional<MeetLiveRecord> MeetLiveRecord::decode(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject o = document.object();
  MeetLiveRecord record;

  const QJsonValue phase = o.value(QLatin1String("phase"));
  // A phase that is not a string is treated like an unknown text, and either refuses the record.
  const auto parsedPhase = phase.isString() ? fromRawValue<Phase>(phase.toString()) : std::nullopt;
  if (!parsedPhase) return std::nullopt;
  record.phase = *parsedPhase;

  auto chunks = decodeList<MeetLiveChunk>(o.value(QLatin1String("chunks")), decodeChunk);
  auto missing = decodeList<MeetLiveGap>(o.value(QLatin1String("missing")), decodeGap);
  if (!chunks || !missing || !readBool(o, "summaryMissing", record.summaryMissing)) return std::nullopt;
  record.chunks = std::move(*chunks);
  record.missing = std::move(*missing);

  // Settings may be absent as a whole, but an incomplete object refuses the record instead of
  // being read as no settings.
  const QJsonValue settings = o.value(QLatin1String("settings"));
  if (!MeetJson::isAbsent(settings)) {
    record.settings = decodeSettings(settings);
    if (!record.settings) return std::nullopt;
  }

  // Read as a plain number first; it becomes a date below, where a value out of range refuses the
  // record.
  std::optional<double> callEndedAt;
  if (!readOptional(o, "meetingID", record.meetingID, readString) ||
      !readOptional(o, "callEndedAt", callEndedAt, readNumber) ||
      !readOptional(o, "recordingSeconds", record.recordingSeconds, readNumber) ||
      !readOptional(o, "complete", record.complete, readBool) ||
      !readOptional(o, "fallbackReason", record.fallbackReason, readString) ||
      !readOptional(o, "summaryRetryBlocked", record.summaryRetryBlocked, readBool)) {
    return std::nullopt;
  }
  if (callEndedAt) {
    record.callEndedAt = dateFromReferenceSeconds(*callEndedAt);
    if (!record.callEndedAt) return std::nullopt;
  }
  return record;
}

// With the expiry at 12:00:20 and a margin of 10, the link is usable at 12:00:09.999 and no longer
// at 12:00:10. NaN is turned away first because it would pass both range checks below and reach
// llround.
bool MeetLiveUploadLink::isUsable(const QDateTime& now, double margin) const {
  if (!now.isValid() || !expiresAt.isValid() || std::isnan(margin)) return false;
  // A margin beyond any date span decides by its sign alone.
  constexpr double hundredYears = 100.0 * 365.25 * 24 * 60 * 60;
  // These two checks also catch infinities and keep the millisecond product small enough for
  // llround.
  if (margin > hundredYears) return false;
  if (margin < -hundredYears) return true;
  return now.addMSecs(std::llround(margin * 1000.0)) < expiresAt;
}

bool MeetLiveUploadLink::isUsable() const { return isUsable(Clock::shared().now()); }

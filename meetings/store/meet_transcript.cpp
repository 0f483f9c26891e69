#include "meetings/store/meet_transcript.h"

#include "core/json_encoder.h"
#include "meetings/store/meet_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringEncoder>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

std::optional<MeetUtterance> decodeUtterance(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  MeetUtterance utterance;
  const auto id = MeetJson::wholeNumber(object.value(QLatin1String("id")));
  const QJsonValue text = object.value(QLatin1String("text"));
  const QJsonValue start = object.value(QLatin1String("start"));
  const QJsonValue end = object.value(QLatin1String("end"));
  if (!id || !text.isString() || !start.isDouble() || !end.isDouble()) return std::nullopt;
  const QJsonValue speaker = object.value(QLatin1String("speaker"));
  if (speaker.isString()) {
    utterance.speaker = speaker.toString();
  } else if (!MeetJson::isAbsent(speaker)) {
    return std::nullopt;
  }
  utterance.id = *id;
  utterance.text = text.toString();
  utterance.start = start.toDouble();
  utterance.end = end.toDouble();
  return utterance;
}

// Trimmed of spaces and tabs only: other white space keeps a speaker shown.
bool isBlankSpeaker(const QString& speaker) {
  return std::all_of(speaker.begin(), speaker.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

std::optional<MeetTranscript> qtDecode(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue list = document.object().value(QLatin1String("utterances"));
  if (!list.isArray()) return std::nullopt;
  MeetTranscript transcript;
  const QJsonArray array = list.toArray();
  transcript.utterances.reserve(array.size());
  for (const QJsonValue& value : array) {
    auto utterance = decodeUtterance(value);
    if (!utterance) return std::nullopt;
    transcript.utterances.append(std::move(*utterance));
  }
  return transcript;
}

// simdjson reads a long transcript in a fraction of Qt's time. It decides
// only where it reads the text exactly as Qt's reader does; whatever it
// refuses (Qt takes a few texts strict JSON does not, such as "1." or a lone
// surrogate escape), nests deeper than the form needs, or holds a number
// with a fraction or exponent that reads as zero (Qt refuses one that
// underflows) is left to Qt.
using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::size_t fastReadDepth = 64;

struct FastRead {
  bool decided = false;
  std::optional<MeetTranscript> transcript;
};

bool holdsFractionZero(element value) {
  simdjson::dom::array array;
  simdjson::dom::object object;
  double number = 0;
  if (value.get(array) == simdjson::SUCCESS)
    return std::any_of(array.begin(), array.end(), holdsFractionZero);
  if (value.get(object) == simdjson::SUCCESS)
    return std::any_of(object.begin(), object.end(), [](const auto& field) { return holdsFractionZero(field.value); });
  return value.type() == element_type::DOUBLE && value.get(number) == simdjson::SUCCESS && number == 0;
}

// Any number, as Qt keeps it: an integer within 64 bits exactly, else the
// nearest double.
std::optional<double> fastNumber(element value) {
  std::int64_t whole = 0;
  std::uint64_t large = 0;
  double number = 0;
  switch (value.type()) {
    case element_type::INT64:
      if (value.get(whole) == simdjson::SUCCESS) return double(whole);
      break;
    case element_type::UINT64:
      if (value.get(large) == simdjson::SUCCESS) return double(large);
      break;
    case element_type::DOUBLE:
      if (value.get(number) == simdjson::SUCCESS) return number;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// MeetJson::wholeNumber's rule: above the signed range (simdjson's unsigned
// integers all are) or with a fraction, none.
std::optional<qint64> fastWholeNumber(element value) {
  std::int64_t whole = 0;
  double number = 0;
  if (value.type() == element_type::INT64 && value.get(whole) == simdjson::SUCCESS) return whole;
  if (value.type() != element_type::DOUBLE || value.get(number) != simdjson::SUCCESS) return std::nullopt;
  if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<qint64>(number);
}

// A string element's text.
QString fastText(element value) {
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) return {};
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The speakers' keys, each made once: thousands of utterances share a few,
// and the copies share one text.
struct SpeakerKeys {
  std::string_view lastView;
  QString last;
  QString operator()(element value) {
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS) return {};
    if (text != lastView || last.isNull()) {
      lastView = text;
      last = QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    return last;
  }
};

std::optional<MeetUtterance> fastUtterance(element value, SpeakerKeys& keys) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return std::nullopt;
  // The last of a repeated key counts, as with Qt.
  std::optional<element> id, text, start, end, speaker;
  for (auto field : object) {
    if (field.key == "id") {
      id = field.value;
    } else if (field.key == "text") {
      text = field.value;
    } else if (field.key == "start") {
      start = field.value;
    } else if (field.key == "end") {
      end = field.value;
    } else if (field.key == "speaker") {
      speaker = field.value;
    }
  }
  if (!id || !text || !start || !end || !text->is_string()) return std::nullopt;
  const auto number = fastWholeNumber(*id);
  const auto from = fastNumber(*start);
  const auto to = fastNumber(*end);
  if (!number || !from || !to) return std::nullopt;
  MeetUtterance utterance;
  if (speaker && speaker->is_string()) {
    utterance.speaker = keys(*speaker);
  } else if (speaker && !speaker->is_null()) {
    return std::nullopt;
  }
  utterance.id = *number;
  utterance.text = fastText(*text);
  utterance.start = *from;
  utterance.end = *to;
  return utterance;
}

// The parser and the text's bytes are kept per thread, so reading one long
// transcript after another reuses their memory instead of faulting in fresh
// pages each time; a text past this size gets its own, freed after it.
constexpr std::size_t keptReaderBytes = 2 << 20;

struct FastReader {
  simdjson::dom::parser parser;
  std::string bytes;

  static FastReader& forBytes(std::size_t size, std::optional<FastReader>& own) {
    thread_local FastReader kept;
    if (size <= keptReaderBytes) return kept;
    return own.emplace();
  }
};

// `padded`: SIMDJSON_PADDING bytes past the end may be read.
FastRead fastDecode(std::string_view json, bool padded, simdjson::dom::parser& parser) {
  // Grown as texts need it, at this depth.
  if (parser.capacity() == 0 && parser.allocate(json.size(), fastReadDepth) != simdjson::SUCCESS) return {};
  element document;
  if (parser.parse(json.data(), json.size(), !padded).get(document) != simdjson::SUCCESS) return {};
  if (holdsFractionZero(document)) return {};
  FastRead read{.decided = true, .transcript = std::nullopt};
  simdjson::dom::object object;
  if (document.get(object) != simdjson::SUCCESS) return read;
  std::optional<element> list;
  for (auto field : object)
    if (field.key == "utterances") list = field.value;
  simdjson::dom::array array;
  if (!list || list->get(array) != simdjson::SUCCESS) return read;
  MeetTranscript transcript;
  transcript.utterances.reserve(qsizetype(array.size()));
  SpeakerKeys keys;
  for (element value : array) {
    auto utterance = fastUtterance(value, keys);
    if (!utterance) return read;
    transcript.utterances.append(std::move(*utterance));
  }
  read.transcript = std::move(transcript);
  return read;
}

}  // namespace

std::optional<MeetTranscript> MeetTranscript::decode(const QString& json) {
  MeetTranscriptDiagnostics::countDecode();
  // Stateless: a surrogate left open at the end is an error too.
  QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  const auto room = std::size_t(utf8.requiredSpace(json.size())) + simdjson::SIMDJSON_PADDING;
  std::optional<FastReader> own;
  FastReader& reader = FastReader::forBytes(room, own);
  reader.bytes.resize(room);
  const char* end = utf8.appendToBuffer(reader.bytes.data(), json);
  // A lone surrogate, which toUtf8 writes its own way, goes to Qt's reader.
  if (!utf8.hasError()) {
    const std::string_view bytes(reader.bytes.data(), std::size_t(end - reader.bytes.data()));
    if (auto read = fastDecode(bytes, true, reader.parser); read.decided) return std::move(read.transcript);
  }
  return qtDecode(json.toUtf8());
}

std::optional<MeetTranscript> MeetTranscript::decode(const QByteArray& json) {
  MeetTranscriptDiagnostics::countDecode();
  const auto size = std::size_t(json.size());
  // The array's capacity says nothing of an array over raw data (its end may
  // be the end of a mapping): the parser reads a padded copy.
  const std::size_t room = size + simdjson::SIMDJSON_PADDING;
  std::optional<FastReader> own;
  FastReader& reader = FastReader::forBytes(room, own);
  reader.bytes.resize(room);
  if (size > 0) std::memcpy(reader.bytes.data(), json.constData(), size);
  if (auto read = fastDecode(std::string_view(reader.bytes.data(), size), true, reader.parser); read.decided)
    return std::move(read.transcript);
  return qtDecode(json);
}

std::optional<QByteArray> MeetTranscript::encode() const {
  QJsonArray array;
  for (const MeetUtterance& utterance : utterances) {
    QJsonObject object{
        {QStringLiteral("id"), utterance.id},
        {QStringLiteral("text"), utterance.text},
        {QStringLiteral("start"), utterance.start},
        {QStringLiteral("end"), utterance.end},
    };
    if (utterance.speaker) object.insert(QStringLiteral("speaker"), *utterance.speaker);
    array.append(object);
  }
  return JsonEncoder::encodeSorted(QJsonObject{{QStringLiteral("utterances"), array}});
}

bool MeetTranscript::hasSpeakers() const {
  return std::any_of(utterances.begin(), utterances.end(),
                     [](const MeetUtterance& u) { return u.speaker && !u.speaker->isEmpty(); });
}

int MeetTranscript::speakerOffset() const {
  // Each key once: a long meeting has thousands of utterances and a few
  // speakers, and reading a key's number lower-cases it.
  QStringList keys;
  QSet<QString> seen;
  const QString* last = nullptr;
  for (const MeetUtterance& utterance : utterances) {
    if (!utterance.speaker || (last && *last == *utterance.speaker)) continue;
    last = &*utterance.speaker;
    if (seen.contains(*last)) continue;
    seen.insert(*last);
    keys.append(*last);
  }
  return MeetSpeakerLabels::humanOffset(keys);
}

std::optional<QString> MeetTranscript::displayName(const MeetUtterance& utterance,
                                                   const MeetSpeakerNames& overrides) const {
  if (!utterance.speaker || isBlankSpeaker(*utterance.speaker)) return std::nullopt;
  return MeetSpeakerLabels::displayName(*utterance.speaker, overrides, speakerOffset());
}

QString MeetTranscript::plainText(const MeetSpeakerNames& labels) const {
  const int offset = speakerOffset();
  QStringList lines;
  lines.reserve(utterances.size());
  for (const MeetUtterance& utterance : utterances) {
    if (utterance.speaker && !utterance.speaker->isEmpty()) {
      lines.append(MeetSpeakerLabels::displayName(*utterance.speaker, labels, offset) + QStringLiteral(": ") +
                   utterance.text);
    } else {
      lines.append(utterance.text);
    }
  }
  return lines.join(u'\n');
}

std::optional<qint64> MeetSpeakerLabels::index(const QString& key) {
  static const QString word = QStringLiteral("speaker");
  const QString lowered = key.toLower();
  if (!lowered.startsWith(word)) return std::nullopt;
  QStringView rest = QStringView(lowered).mid(word.size());
  const auto isSeparator = [](QChar c) { return c == u' ' || c == u'_' || c == u'-'; };
  while (!rest.isEmpty() && isSeparator(rest.front())) rest = rest.mid(1);
  while (!rest.isEmpty() && isSeparator(rest.back())) rest.chop(1);
  if (rest.isEmpty()) return std::nullopt;
  // An optional sign, then ASCII digits only: toLongLong alone would also
  // take white space around the number.
  QStringView digits = rest;
  if (digits.front() == u'+' || digits.front() == u'-') digits = digits.mid(1);
  if (digits.isEmpty() ||
      !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 number = rest.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return number;
}

int MeetSpeakerLabels::humanOffset(const QStringList& keys) {
  std::optional<qint64> smallest;
  for (const QString& key : keys) {
    if (const auto number = index(key)) smallest = smallest ? std::min(*smallest, *number) : *number;
  }
  return smallest == 0 ? 1 : 0;
}

QString MeetSpeakerLabels::displayName(const QString& key, const MeetSpeakerNames& overrides, int offset) {
  if (const auto name = overrides.constFind(key); name != overrides.constEnd() && !name->isEmpty()) return *name;
  const auto number = index(key);
  if (!number) return key;
  // Signs are taken off with the separators, so the index is never negative;
  // unsigned keeps the largest one from overflowing.
  return QStringLiteral("Speaker ") + QString::number(static_cast<quint64>(*number) + static_cast<quint64>(offset));
}

namespace {

struct Counters {
  std::mutex lock;
  qint64 decodes = 0;
  qint64 rowsBuilt = 0;
};

Counters& counters() {
  static Counters shared;
  return shared;
}

}  // namespace

void MeetTranscriptDiagnostics::countDecode() {
  Counters& c = counters();
  const std::lock_guard guard(c.lock);
  ++c.decodes;
}

void MeetTranscriptDiagnostics::countRowBuilt() {
  Counters& c = counters();
  const std::lock_guard guard(c.lock);
  ++c.rowsBuilt;
}

qint64 MeetTranscriptDiagnostics::decodes() {
  Counters& c = counters();
  const std::lock_guard guard(c.lock);
  return c.decodes;
}

qint64 MeetTranscriptDiagnostics::rowsBuilt() {
  Counters& c = counters();
  const std::lock_guard guard(c.lock);
  return c.rowsBuilt;
}

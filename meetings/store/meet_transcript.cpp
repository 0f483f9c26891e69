#include "meetings/store/meet_transcript.h"

#include "core/json_encoder.h"
#include "meetings/store/meet_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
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

}  // namespace

std::optional<MeetTranscript> MeetTranscript::decode(const QString& json) { return decode(json.toUtf8()); }

std::optional<MeetTranscript> MeetTranscript::decode(const QByteArray& json) {
  MeetTranscriptDiagnostics::countDecode();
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
  QStringList keys;
  for (const MeetUtterance& utterance : utterances) {
    if (utterance.speaker) keys.append(*utterance.speaker);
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

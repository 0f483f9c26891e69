/*
 * Turns the JSON text of a served configuration into a MeetConfigPayload, or into one line of text
 * that says what was wrong. MeetConfigPayload::decode parses the bytes and hands the root object
 * to decodeValue, which wraps an object in Fields and calls the decodeFields overload for its
 * type. Those overloads call Fields::read, which picks the decodeValue for the member's type, so
 * nested sections recurse down the same path. One Decoding is shared by reference through the
 * whole descent and holds the first error; once it is set, the remaining reads return at once.
 * Missing and null keys leave their members untouched, and keys that no overload asks for are
 * ignored.
 */
#include "meetings/config/meet_config_payload.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace {

// A document key as a field name: snake_case pieces joined in lower camel
// case; a key without two pieces is compared as it is.
QString fieldNameOf(const QString& key) {
  // Underscores at both ends are set aside and put back unchanged, so "_max_tokens" becomes
  // "_maxTokens" and does not match the field maxTokens.
  qsizetype start = 0;
  while (start < key.size() && key[start] == u'_') ++start;
  if (start == key.size()) return key;
  qsizetype end = key.size();
  while (end > start && key[end - 1] == u'_') --end;
  // Empty pieces are dropped, so "max__tokens" splits into the same two pieces as "max_tokens".
  const QStringList pieces = key.mid(start, end - start).split(u'_', Qt::SkipEmptyParts);
  // A key already in camel case is one piece and must keep its capitals: lowering "maxTokens" here
  // would give "maxtokens", which no field is called. It also means that a lone word is
  // case-sensitive: "Model" does not match "model".
  if (pieces.size() < 2) return key;
  QString joined = pieces.first().toLower();
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    // The rest of each piece is lowered, so "MAX_TOKENS" gives "max" and then "Tokens". An acronym
    // therefore ends up with one capital: "meeting_MCP_enabled" becomes "meetingMcpEnabled".
    joined += piece.left(1).toUpper() + piece.mid(1).toLower();
  }
  return key.left(start) + joined + key.mid(end);
}

// The snake_case spelling of a field name: "maxTokens" is "max_tokens".
QString snakeSpellingOf(const QString& name) {
  // Needed for ranking alone: keys are matched through fieldNameOf, never by building their
  // snake_case form.
  QString key;
  for (const QChar c : name) {
    if (c.isUpper()) {
      key += u'_';
      key += c.toLower();
    } else {
      key += c;
    }
  }
  return key;
}

// How plainly `key` spells the field `name`: lower is plainer.
int spellingRank(const QString& key, const QString& name) {
  // Compared between keys that fieldNameOf has already mapped to the same name. For maxTokens,
  // "maxTokens" ranks 0, "max_tokens" 1 and "MAX_TOKENS" 2.
  if (key == name) return 0;
  if (key == snakeSpellingOf(name)) return 1;
  return 2;
}

// Names the JSON kind, not the value, for the end of an error message. A 7.5 where a whole number
// is due therefore reads "expected an integer, found a number".
QString kindOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Undefined: break;
  }
  return QStringLiteral("nothing");
}

// The first error ends the decode; later reads do nothing.
struct Decoding {
  // The text doubles as the failure flag. That works because fail() always writes a message that
  // is not empty.
  QString error;
  bool failed() const { return !error.isEmpty(); }
  void fail(const QString& path, const QString& expected, const QJsonValue& found) {
    if (failed()) return;
    // The three-argument form of arg() fills all places in one pass, so a percent sign inside one
    // argument is not taken for another place marker.
    error = QStringLiteral("%1: expected %2, found %3").arg(path, expected, kindOf(found));
  }
};

// The root has an empty path, so a top-level key stands without a leading dot: "chat", then
// "chat.max_tokens".
QString joinPath(const QString& path, const QString& key) { return path.isEmpty() ? key : path + u'.' + key; }

// One JSON object with its keys matched to field names.
class Fields {
 public:
  Fields(Decoding& decoding, const QString& path, const QJsonObject& object) : decoding_(decoding), path_(path) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const QString name = fieldNameOf(it.key());
      // Several spellings of one field: the field's own name wins, then its
      // plain snake_case form ("max_tokens" over "MAX_TOKENS" or
      // "max__tokens"), then the first in key order.
      if (const auto found = byName_.constFind(name);
          found != byName_.cend() && spellingRank(found->key, name) <= spellingRank(it.key(), name)) {
        // Skipping on an equal rank is what lets the first key win. With "MAX_TOKENS", "maxTokens"
        // and "max_tokens" in that order, the first is stored at rank 2, the second replaces it at
        // rank 0, and the third, at rank 1, is skipped.
        continue;
      }
      byName_.insert(name, {it.key(), it.value()});
    }
  }

  // Defined at the end of the namespace, after the decodeValue overloads it chooses from.
  template <typename T>
  void read(const QString& name, std::optional<T>& out);

  Decoding& decoding() const { return decoding_; }

 private:
  // Keeps the key as the document spells it, so that an error names what the reader of the JSON
  // will find there.
  struct Entry {
    QString key;
    QJsonValue value;
  };
  // Held by reference, so a Fields must not outlive the Decoding it was made with. Nested Fields
  // report into the same one, which is how an inner failure stops the outer reads.
  Decoding& decoding_;
  QString path_;
  QHash<QString, Entry> byName_;
};

void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, bool& out) {
  // No conversion takes place: 1 or "true" is an error, not a true.
  if (!v.isBool()) return d.fail(path, QStringLiteral("a boolean"), v);
  out = v.toBool();
}

void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, double& out) {
  // Whole numbers pass too, since JSON has one number kind: 1 is read as 1.0.
  if (!v.isDouble()) return d.fail(path, QStringLiteral("a number"), v);
  out = v.toDouble();
}

void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, qint64& out) {
  if (!v.isDouble()) return d.fail(path, QStringLiteral("an integer"), v);
  // The parser keeps integers that fit apart from doubles, exactly: going
  // through a double would round those just below 2^63 out of range.
  const QVariant exact = v.toVariant();
  if (exact.typeId() == QMetaType::LongLong || exact.typeId() == QMetaType::Int) {
    out = exact.toLongLong();
    return;
  }
  // Whole numbers only, and only those a 64-bit integer holds (2^63 is the
  // first double beyond the range).
  const double number = v.toDouble();
  // Lets 30.0 through as 30 and refuses 30.5. The range test has to come before the cast, because
  // converting a double that does not fit into an integer is undefined behaviour. The lower bound
  // is included since -2^63 itself fits.
  const bool whole = std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
                     number < 9223372036854775808.0;
  if (!whole) return d.fail(path, QStringLiteral("an integer"), v);
  out = static_cast<qint64>(number);
}

void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, QString& out) {
  if (!v.isString()) return d.fail(path, QStringLiteral("a string"), v);
  out = v.toString();
}

template <typename T>
void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, QList<T>& out) {
  if (!v.isArray()) return d.fail(path, QStringLiteral("an array"), v);
  const QJsonArray array = v.toArray();
  out.clear();
  out.reserve(array.size());
  // One bad element ends the loop and fails the whole document, not just the list. The half-filled
  // list is then dropped by Fields::read. An empty array is a value of its own: the member is set
  // to an empty list, not left unset.
  for (qsizetype i = 0; i < array.size() && !d.failed(); ++i) {
    T element{};
    // The index goes into the path, so a fault in the third app reads "detection.apps[2]". A null
    // element is an error here, unlike a null field, because elements do not pass through
    // Fields::read. For a list of objects this call reaches the overload declared further down,
    // found through the namespace of Decoding.
    decodeValue(d, QStringLiteral("%1[%2]").arg(path).arg(i), array[i], element);
    out.append(std::move(element));
  }
}

// The sections and nested objects: each lists its fields in document order.
void decodeFields(Fields& f, MeetConfigPayload::Feature& s) {
  // The text must be the camel case form that fieldNameOf produces, or the snake_case key will
  // silently go unread. The order of the reads also decides which of several faults is reported.
  f.read(QStringLiteral("enabled"), s.enabled);
  f.read(QStringLiteral("transcriberEnabled"), s.transcriberEnabled);
  f.read(QStringLiteral("meetingMcpEnabled"), s.meetingMcpEnabled);
}

void decodeFields(Fields& f, MeetConfigPayload::Recording& s) {
  // Here as in the other sections just the JSON kind is tested. A zero or negative number is
  // stored as it came.
  f.read(QStringLiteral("maxSessionMinutes"), s.maxSessionMinutes);
  f.read(QStringLiteral("warnBeforeCapMinutes"), s.warnBeforeCapMinutes);
  f.read(QStringLiteral("audioBitrateKbps"), s.audioBitrateKbps);
  f.read(QStringLiteral("watchdogSilenceSeconds"), s.watchdogSilenceSeconds);
  f.read(QStringLiteral("fragmentSeconds"), s.fragmentSeconds);
  f.read(QStringLiteral("terminationWaitSeconds"), s.terminationWaitSeconds);
  f.read(QStringLiteral("padThresholdMs"), s.padThresholdMs);
  f.read(QStringLiteral("stopWaitSeconds"), s.stopWaitSeconds);
  f.read(QStringLiteral("mixMinRatio"), s.mixMinRatio);
  f.read(QStringLiteral("autoStopAfterCallSeconds"), s.autoStopAfterCallSeconds);
  f.read(QStringLiteral("autoStopSilenceMinutes"), s.autoStopSilenceMinutes);
  // Read from "silence_threshold_dbfs", and from "silence_threshold_dBFS" as well, because the
  // case inside a piece is lost.
  f.read(QStringLiteral("silenceThresholdDbfs"), s.silenceThresholdDbfs);
  f.read(QStringLiteral("autoStopNoticeSeconds"), s.autoStopNoticeSeconds);
  f.read(QStringLiteral("voiceProcessedCaptureEnabled"), s.voiceProcessedCaptureEnabled);
  f.read(QStringLiteral("callModeChannelThreshold"), s.callModeChannelThreshold);
  f.read(QStringLiteral("callModeBuiltinOnly"), s.callModeBuiltinOnly);
  f.read(QStringLiteral("modeChangeDebounceMs"), s.modeChangeDebounceMs);
}

void decodeFields(Fields& f, MeetConfigPayload::Balance& s) {
  f.read(QStringLiteral("staleAfterSeconds"), s.staleAfterSeconds);
  f.read(QStringLiteral("lowThresholdSeconds"), s.lowThresholdSeconds);
}

void decodeFields(Fields& f, MeetConfigPayload::Disk& s) {
  f.read(QStringLiteral("startFloorMb"), s.startFloorMb);
  f.read(QStringLiteral("stopFloorMb"), s.stopFloorMb);
  f.read(QStringLiteral("checkIntervalSeconds"), s.checkIntervalSeconds);
}

void decodeFields(Fields& f, MeetConfigPayload::Retention& s) {
  f.read(QStringLiteral("successHours"), s.successHours);
  f.read(QStringLiteral("deleteFailedAudio"), s.deleteFailedAudio);
  f.read(QStringLiteral("failureHours"), s.failureHours);
  f.read(QStringLiteral("janitorIntervalMinutes"), s.janitorIntervalMinutes);
  f.read(QStringLiteral("dbBackupDays"), s.dbBackupDays);
}

void decodeFields(Fields& f, MeetConfigPayload::Upload& s) {
  f.read(QStringLiteral("pollIntervalSeconds"), s.pollIntervalSeconds);
  f.read(QStringLiteral("pollTimeoutMinutes"), s.pollTimeoutMinutes);
  f.read(QStringLiteral("requestTimeoutSeconds"), s.requestTimeoutSeconds);
  f.read(QStringLiteral("audioTimeoutSeconds"), s.audioTimeoutSeconds);
  f.read(QStringLiteral("maxTicketRefreshes"), s.maxTicketRefreshes);
  f.read(QStringLiteral("transcriberMaxFileMb"), s.transcriberMaxFileMb);
  f.read(QStringLiteral("allowedExtensions"), s.allowedExtensions);
}

void decodeFields(Fields& f, MeetConfigPayload::Retry& s) {
  f.read(QStringLiteral("maxAutomaticAttempts"), s.maxAutomaticAttempts);
  f.read(QStringLiteral("delaySeconds"), s.delaySeconds);
}

void decodeFields(Fields& f, MeetConfigPayload::StatusSet& s) {
  f.read(QStringLiteral("codes"), s.codes);
  f.read(QStringLiteral("ranges"), s.ranges);
}

void decodeFields(Fields& f, MeetConfigPayload::Statuses::Ticket& s) {
  f.read(QStringLiteral("notSignedIn"), s.notSignedIn);
  f.read(QStringLiteral("noMinutes"), s.noMinutes);
  f.read(QStringLiteral("transient"), s.transient);
}

void decodeFields(Fields& f, MeetConfigPayload::Statuses::Job& s) {
  f.read(QStringLiteral("ticketExpired"), s.ticketExpired);
  f.read(QStringLiteral("noMinutes"), s.noMinutes);
  f.read(QStringLiteral("transient"), s.transient);
}

void decodeFields(Fields& f, MeetConfigPayload::Statuses::Upload& s) {
  f.read(QStringLiteral("ticketExpired"), s.ticketExpired);
}

void decodeFields(Fields& f, MeetConfigPayload::Statuses& s) {
  f.read(QStringLiteral("ticket"), s.ticket);
  f.read(QStringLiteral("job"), s.job);
  f.read(QStringLiteral("upload"), s.upload);
}

void decodeFields(Fields& f, MeetConfigPayload::Transport& s) {
  f.read(QStringLiteral("offlineCodes"), s.offlineCodes);
  f.read(QStringLiteral("unreachableCodes"), s.unreachableCodes);
}

void decodeFields(Fields& f, MeetConfigPayload::Detection::App& s) {
  // Neither field is required, so an empty object still decodes to an entry.
  f.read(QStringLiteral("bundleId"), s.bundleId);
  f.read(QStringLiteral("name"), s.name);
}

void decodeFields(Fields& f, MeetConfigPayload::Detection& s) {
  f.read(QStringLiteral("enabledDefault"), s.enabledDefault);
  f.read(QStringLiteral("apps"), s.apps);
  f.read(QStringLiteral("suggestionTimeoutSeconds"), s.suggestionTimeoutSeconds);
  f.read(QStringLiteral("cooldownMinutes"), s.cooldownMinutes);
  f.read(QStringLiteral("recordingPollSeconds"), s.recordingPollSeconds);
}

void decodeFields(Fields& f, MeetConfigPayload::Templates::Template& s) {
  f.read(QStringLiteral("id"), s.id);
  f.read(QStringLiteral("name"), s.name);
  f.read(QStringLiteral("prompt"), s.prompt);
}

void decodeFields(Fields& f, MeetConfigPayload::Templates& s) {
  f.read(QStringLiteral("maxPromptChars"), s.maxPromptChars);
  f.read(QStringLiteral("defaultMeetingId"), s.defaultMeetingId);
  f.read(QStringLiteral("defaultTranscriberId"), s.defaultTranscriberId);
  f.read(QStringLiteral("builtin"), s.builtin);
}

void decodeFields(Fields& f, MeetConfigPayload::Chat& s) {
  f.read(QStringLiteral("model"), s.model);
  f.read(QStringLiteral("maxTokens"), s.maxTokens);
  f.read(QStringLiteral("temperature"), s.temperature);
  f.read(QStringLiteral("timeoutSeconds"), s.timeoutSeconds);
  f.read(QStringLiteral("rewriteMaxTokens"), s.rewriteMaxTokens);
  f.read(QStringLiteral("rewriteTimeoutSeconds"), s.rewriteTimeoutSeconds);
  f.read(QStringLiteral("maxTranscriptChars"), s.maxTranscriptChars);
  f.read(QStringLiteral("historyTurns"), s.historyTurns);
  // Taken as plain text, with no check that it is a URL. A camel case key must be spelled
  // "routerUrlOverride": "routerURLOverride" has no underscore, is compared as it stands and does
  // not match.
  f.read(QStringLiteral("routerUrlOverride"), s.routerUrlOverride);
  f.read(QStringLiteral("systemPrompt"), s.systemPrompt);
  f.read(QStringLiteral("regenerateSystemPrompt"), s.regenerateSystemPrompt);
  f.read(QStringLiteral("openers"), s.openers);
}

void decodeFields(Fields& f, MeetConfigPayload::Transcriber& s) {
  f.read(QStringLiteral("diarizeDefault"), s.diarizeDefault);
}

void decodeFields(Fields& f, MeetConfigPayload::Corrections& s) {
  f.read(QStringLiteral("enabled"), s.enabled);
  f.read(QStringLiteral("maxWords"), s.maxWords);
  f.read(QStringLiteral("maxChars"), s.maxChars);
}

void decodeFields(Fields& f, MeetConfigPayload::Mcp& s) {
  f.read(QStringLiteral("listPageSize"), s.listPageSize);
  f.read(QStringLiteral("searchPageSize"), s.searchPageSize);
  f.read(QStringLiteral("responseChars"), s.responseChars);
  f.read(QStringLiteral("searchMaxQueryChars"), s.searchMaxQueryChars);
  f.read(QStringLiteral("maxCallsPerMinute"), s.maxCallsPerMinute);
  f.read(QStringLiteral("requestTimeoutMs"), s.requestTimeoutMs);
  f.read(QStringLiteral("defaultOn"), s.defaultOn);
}

void decodeFields(Fields& f, MeetConfigPayload::LiveUpload& s) {
  // Names need to be unique only within their own object. This section shares "enabled",
  // "requestTimeoutSeconds" and "maxSessionMinutes" with others without a clash, as each object
  // gets its own Fields.
  f.read(QStringLiteral("enabled"), s.enabled);
  f.read(QStringLiteral("requestTimeoutSeconds"), s.requestTimeoutSeconds);
  f.read(QStringLiteral("pieceUploadTimeoutSeconds"), s.pieceUploadTimeoutSeconds);
  f.read(QStringLiteral("endRetries"), s.endRetries);
  f.read(QStringLiteral("ticketRenewMarginSeconds"), s.ticketRenewMarginSeconds);
  f.read(QStringLiteral("cutGraceSeconds"), s.cutGraceSeconds);
  f.read(QStringLiteral("summarySlowAfterSeconds"), s.summarySlowAfterSeconds);
  f.read(QStringLiteral("finishMaxMinutes"), s.finishMaxMinutes);
  f.read(QStringLiteral("openPageOnStop"), s.openPageOnStop);
  f.read(QStringLiteral("openPageOnAutoStop"), s.openPageOnAutoStop);
  f.read(QStringLiteral("maxSessionMinutes"), s.maxSessionMinutes);
  f.read(QStringLiteral("voiceNoticeText"), s.voiceNoticeText);
  f.read(QStringLiteral("summaryExpectedSeconds"), s.summaryExpectedSeconds);
  f.read(QStringLiteral("transcriptFirst"), s.transcriptFirst);
}

void decodeFields(Fields& f, MeetConfigPayload& s) {
  // An absent section leaves its member as it was, while a fault inside any one section rejects
  // the entire document.
  f.read(QStringLiteral("feature"), s.feature);
  f.read(QStringLiteral("recording"), s.recording);
  f.read(QStringLiteral("balance"), s.balance);
  f.read(QStringLiteral("disk"), s.disk);
  f.read(QStringLiteral("retention"), s.retention);
  f.read(QStringLiteral("upload"), s.upload);
  f.read(QStringLiteral("retry"), s.retry);
  f.read(QStringLiteral("statuses"), s.statuses);
  f.read(QStringLiteral("transport"), s.transport);
  f.read(QStringLiteral("detection"), s.detection);
  f.read(QStringLiteral("templates"), s.templates);
  f.read(QStringLiteral("chat"), s.chat);
  f.read(QStringLiteral("transcriber"), s.transcriber);
  f.read(QStringLiteral("corrections"), s.corrections);
  f.read(QStringLiteral("mcp"), s.mcp);
  f.read(QStringLiteral("liveUpload"), s.liveUpload);
}

// A type counts as a record once it has a decodeFields overload. A new nested object therefore
// needs that overload, placed above this line with the others, and no decodeValue of its own.
template <typename T>
concept Record = requires(Fields& f, T& t) { decodeFields(f, t); };

template <Record T>
void decodeValue(Decoding& d, const QString& path, const QJsonValue& v, T& out) {
  if (!v.isObject()) return d.fail(path, QStringLiteral("an object"), v);
  // The object passed in is a temporary. Fields copies the keys and values it needs, so nothing
  // refers to it afterwards.
  Fields fields(d, path, v.toObject());
  decodeFields(fields, out);
}

template <typename T>
void Fields::read(const QString& name, std::optional<T>& out) {
  if (decoding_.failed()) return;
  const auto it = byName_.constFind(name);
  // Null counts as missing. Spellings were ranked by key alone, so with "maxTokens" null and
  // "max_tokens" 5 the null wins and the member stays untouched.
  if (it == byName_.constEnd() || it->value.isNull() || it->value.isUndefined()) return;
  // Decoded into a local first, so that a list or section that fails halfway never reaches the
  // member.
  T value{};
  decodeValue(decoding_, joinPath(path_, it->key), it->value, value);
  if (!decoding_.failed()) out = std::move(value);
}

}  // namespace

std::expected<MeetConfigPayload, QString> MeetConfigPayload::decode(const QByteArray& json) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return std::unexpected(
        QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
  }
  // Valid JSON such as [1] parses without error and is stopped here, so the descent below always
  // starts from an object.
  if (!document.isObject()) return std::unexpected(QStringLiteral("the document is not a JSON object"));
  Decoding decoding;
  MeetConfigPayload payload;
  // For {"chat":{"max_tokens":"5"}} the root reads chat, whose Fields maps the key to maxTokens.
  // The string is refused as an integer, and the result is "chat.max_tokens: expected an integer,
  // found a string".
  decodeValue(decoding, QString(), QJsonValue(document.object()), payload);
  if (decoding.failed()) return std::unexpected(decoding.error);
  return payload;
}

/*
 * Turns the JSON bodies of successful live meeting calls into typed results, or into none when a
 * body cannot be used. Each parser wraps the body in a field reader, pulls out the keys it knows,
 * and only then checks the reader's `ok` flag, because a wrong type and an absent key both come
 * back as none. Nested objects get a reader of their own, whose failure has to be copied to the
 * outer one by hand. Past the type checks, the status or state word decides which result is built
 * and which fields go into it. Nothing is kept between calls; the time that link expiry counts
 * from is passed in.
 */
#include "meetings/live/meet_live_parser.h"

#include "meetings/service/meet_service_request.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/store/meet_json.h"
#include "platform/net/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// The members of one answer object. A listed key of the wrong type clears
// `ok`, which makes the whole answer unusable.
class LiveAnswerFields {
 public:
  explicit LiveAnswerFields(QJsonObject object) : object_(std::move(object)) {}

  // Nothing sets this back to true, so one check after the last read covers all the reads before
  // it. A key read after that check would go unverified.
  bool ok = true;

  // Gives none for an absent key and leaves `ok` alone, which is what makes a key optional. The
  // typed readers below all start here and refuse only a value that is there but has the wrong
  // type.
  std::optional<QJsonValue> present(const char* key) const {
    const QJsonValue value = object_.value(QLatin1String(key));
    if (MeetJson::isAbsent(value)) return std::nullopt;
    return value;
  }
  std::optional<QString> string(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isString()) return refuse<QString>();
    return value->toString();
  }
  std::optional<double> number(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isDouble() || !std::isfinite(value->toDouble())) return refuse<double>();
    return value->toDouble();
  }
  // A number that MeetJson::wholeNumber does not accept is refused, not rounded here.
  std::optional<qint64> whole(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    const auto n = MeetJson::wholeNumber(*value);
    if (!n) return refuse<qint64>();
    return n;
  }
  std::optional<bool> boolean(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isBool()) return refuse<bool>();
    return value->toBool();
  }
  std::optional<QJsonObject> object(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isObject()) return refuse<QJsonObject>();
    return value->toObject();
  }
  std::optional<QJsonArray> array(const char* key) {
    const auto value = present(key);
    if (!value) return std::nullopt;
    if (!value->isArray()) return refuse<QJsonArray>();
    return value->toArray();
  }
  // All or nothing: [3, "x"] refuses the list instead of giving [3], so a caller never acts on
  // part of it. An empty array gives an empty list, which is distinct from none.
  std::optional<QList<qint64>> wholeList(const char* key) {
    const auto list = array(key);
    if (!list) return std::nullopt;
    QList<qint64> out;
    for (const QJsonValue& element : *list) {
      const auto n = MeetJson::wholeNumber(element);
      if (!n) return refuse<QList<qint64>>();
      out.append(*n);
    }
    return out;
  }

 private:
  // Clears the flag and returns none in one step. The caller sees the same none as for an absent
  // key, so only `ok` tells the two apart.
  template <class T>
  std::optional<T> refuse() {
    ok = false;
    return std::nullopt;
  }
  QJsonObject object_;
};

// Gives none for an empty body, for malformed JSON and for a top level that is not an object, such
// as an array.
std::optional<LiveAnswerFields> liveAnswer(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return LiveAnswerFields(document.object());
}

// An upload object as received: its url and fields, type-checked.
struct LiveUploadDTO {
  std::optional<QString> url;
  QMap<QString, QString> fields;
};

// Reads the object under `key` and checks types only; liveLinkFrom judges whether the address can
// be used. A missing "url" is therefore no failure here, and the DTO comes back without one.
std::optional<LiveUploadDTO> liveUpload(LiveAnswerFields& answer, const char* key) {
  const auto object = answer.object(key);
  if (!object) return std::nullopt;
  LiveAnswerFields upload(*object);
  LiveUploadDTO dto;
  dto.url = upload.string("url");
  if (const auto fields = upload.object("fields")) {
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      // Inside "fields" even a null is refused, unlike a null under a listed key: every form field
      // needs a text value.
      if (!it.value().isString()) {
        upload.ok = false;
        break;
      }
      dto.fields.insert(it.key(), it.value().toString());
    }
  }
  // `upload` has its own flag, so without this copy a wrong type inside the object would pass
  // unnoticed by the caller.
  if (!upload.ok) {
    answer.ok = false;
    return std::nullopt;
  }
  return dto;
}

bool liveFieldTextIsSafe(const QString& text, bool isName) {
  // A line break would end the part's header early in the form we build.
  if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) return false;
  // A field name stands between double quotes in the part's header, where another quote would end
  // it early. The value goes in the part's body, so {"a":1} passes as a value while a"b fails as a
  // name.
  return !(isName && text.contains(QLatin1Char('"')));
}

// None here means "no link" and leaves `ok` untouched, so each caller decides what that costs:
// open and notice go on without the link, while link rejects the whole answer.
std::optional<MeetLiveUploadLink> liveLinkFrom(const std::optional<LiveUploadDTO>& upload,
                                               std::optional<double> expiresIn, const QDateTime& now) {
  if (!upload || !upload->url) return std::nullopt;
  const auto url = HttpClient::urlFromString(*upload->url);
  if (!url) return std::nullopt;
  const QString scheme = url->scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
  // Audio goes out only where it is protected in transit.
  if (!LiveTranscriptionAPI::isUsableUploadURL(*url)) return std::nullopt;
  for (auto it = upload->fields.begin(); it != upload->fields.end(); ++it) {
    if (!liveFieldTextIsSafe(it.key(), true) || !liveFieldTextIsSafe(it.value(), false)) return std::nullopt;
  }
  // With expires_in 300 the link runs out five minutes after `now`; with -5 or no value it runs
  // out at `now` itself.
  const double seconds = std::max(expiresIn.value_or(0), 0.0);
  return MeetLiveUploadLink{*url, upload->fields, MeetServiceRequest::addSecondsClamped(now, seconds)};
}

// A next-link object: its piece number and link, both present and usable.
struct LiveNextDTO {
  std::optional<qint64> chunk;
  std::optional<MeetLiveUploadLink> link;
};

// A wrong type anywhere inside travels up from upload to next to answer and spoils the whole body.
// A well-typed but unusable link only leaves `link` empty. Either member may be empty in what is
// returned.
std::optional<LiveNextDTO> liveNext(LiveAnswerFields& answer, const QDateTime& now) {
  const auto object = answer.object("next");
  if (!object) return std::nullopt;
  LiveAnswerFields next(*object);
  LiveNextDTO dto;
  dto.chunk = next.whole("chunk");
  const auto upload = liveUpload(next, "upload");
  const auto expiresIn = next.number("expires_in");
  if (!next.ok) {
    answer.ok = false;
    return std::nullopt;
  }
  dto.link = liveLinkFrom(upload, expiresIn, now);
  return dto;
}

// An absent word becomes an empty string, which matches none of the words compared below and so
// falls to the unknown case.
QString liveWordLower(const std::optional<QString>& word) { return word.value_or(QString()).toLower(); }
QString liveWordUpper(const std::optional<QString>& word) { return word.value_or(QString()).toUpper(); }

bool liveHasText(const QString& text) { return !text.trimmed().isEmpty(); }

// The service's pace between polls, in milliseconds, held to what a client
// can follow: a minute at most, never negative. Waits are built from it, so
// a huge or negative value must not reach them.
constexpr double livePollMsCeiling = 60000;
// 250000 becomes 60000 and -5 becomes 0. An absent value stays none, so the caller can still tell
// that no pace was suggested.
std::optional<double> livePollMs(std::optional<double> ms) {
  if (!ms) return std::nullopt;
  return std::clamp(*ms, 0.0, livePollMsCeiling);
}

// None has two causes: a wrong type, which also clears `ok`, and values that cannot be worked
// with, which do not. The caller must test the result as well as the flag.
std::optional<MeetLiveSettings> liveSettings(LiveAnswerFields& answer) {
  const auto object = answer.object("settings");
  if (!object) return std::nullopt;
  LiveAnswerFields s(*object);
  const auto chunk = s.number("chunk_seconds");
  const auto overlap = s.number("overlap_seconds");
  const auto minChunk = s.number("min_chunk_seconds");
  const auto maxChunk = s.number("max_chunk_seconds");
  const auto maxMB = s.number("max_chunk_mb");
  const auto maxChunks = s.whole("max_chunks");
  const auto maxHours = s.number("max_hours");
  const auto linkSeconds = s.number("upload_link_seconds");
  const auto pollMs = s.number("app_poll_ms");
  if (!s.ok) {
    answer.ok = false;
    return std::nullopt;
  }
  // These two lengths have no fallback. The other settings become 0 when absent, so a 0 there can
  // also mean that the service did not send the value.
  if (!chunk || *chunk <= 0 || !maxChunk || *maxChunk <= 0) return std::nullopt;
  MeetLiveSettings settings;
  settings.chunkSeconds = *chunk;
  settings.overlapSeconds = std::max(overlap.value_or(0), 0.0);
  // Compared after the overlap is raised to at least 0. A chunk of 60 with an overlap of 5 passes;
  // 5 with 5 does not, since the overlap would take up the whole piece.
  if (settings.chunkSeconds <= settings.overlapSeconds) return std::nullopt;
  settings.minChunkSeconds = std::max(minChunk.value_or(0), 0.0);
  settings.maxChunkSeconds = *maxChunk;
  settings.maxChunkMB = maxMB.value_or(0);
  settings.maxChunks = maxChunks.value_or(0);
  settings.maxHours = maxHours.value_or(0);
  settings.uploadLinkSeconds = linkSeconds.value_or(0);
  settings.appPollMs = livePollMs(pollMs).value_or(0);
  return settings;
}

// One entry that is no object or lacks a member spoils the whole answer, so a gap is never dropped
// silently. None with `ok` still true means that the key was absent.
std::optional<QList<MeetLiveGap>> liveGaps(LiveAnswerFields& answer) {
  const auto list = answer.array("missing");
  if (!list) return std::nullopt;
  QList<MeetLiveGap> gaps;
  for (const QJsonValue& element : *list) {
    if (!element.isObject()) {
      answer.ok = false;
      return std::nullopt;
    }
    LiveAnswerFields gap(element.toObject());
    const auto from = gap.number("from_s");
    const auto to = gap.number("to_s");
    const auto reason = gap.string("reason");
    if (!gap.ok || !from || !to || !reason) {
      answer.ok = false;
      return std::nullopt;
    }
    gaps.append(MeetLiveGap{*from, *to, *reason});
  }
  return gaps;
}

// The "transcript" list read by the job result's own utterance rules.
std::optional<std::optional<MeetTranscript>> liveTranscript(const LiveAnswerFields& answer) {
  const auto value = answer.present("transcript");
  if (!value) return std::optional<MeetTranscript>();
  // The decoder takes a whole job result as bytes, so the value is wrapped in a new object holding
  // just this key.
  const auto dto = JobResultDTO::decode(QJsonDocument(QJsonObject{{QStringLiteral("transcript"), *value}}).toJson());
  if (!dto) return std::nullopt;
  return MeetResultParser::transcript(dto->transcript);
}

}  // namespace

namespace MeetLiveParser {

// Needs an id and settings. A missing or unusable first link does not fail the call; firstLink
// just stays empty.
std::optional<MeetLiveOpenResult> open(const QByteArray& body, const QDateTime& now) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const auto meetingID = answer->string("meeting_id");
  const auto settings = liveSettings(*answer);
  const auto next = liveNext(*answer, now);
  if (!answer->ok || !meetingID || !settings) return std::nullopt;

  const QString id = meetingID->trimmed().toLower();
  // "." and ".." would name another path once placed in an address.
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
  MeetLiveOpenResult result{id, *settings, std::nullopt};
  if (next) result.firstLink = next->link;
  return result;
}

std::optional<MeetLiveNoticeResult> notice(const QByteArray& body, const QDateTime& now) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const QString status = liveWordLower(answer->string("status"));
  const QString chunkState = liveWordUpper(answer->string("chunk_state"));
  const auto refusedReason = answer->string("refused_reason");
  const auto next = liveNext(*answer, now);
  if (!answer->ok) return std::nullopt;
  if (status != QLatin1String("ok") && status != QLatin1String("already_have_it")) return std::nullopt;

  MeetLiveNoticeResult result;
  result.alreadyHadIt = status == QLatin1String("already_have_it");
  // The reason counts only when the chunk state is REFUSED. A refusal without a reason still gets
  // the text "refused", because the presence of refusedReason is what marks it.
  if (chunkState == QLatin1String("REFUSED")) result.refusedReason = refusedReason.value_or(QStringLiteral("refused"));
  if (next && next->chunk && next->link) result.next = MeetLiveNextLink{*next->chunk, *next->link};
  return result;
}

std::optional<MeetLiveLinkResult> link(const QByteArray& body, const QDateTime& now) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const QString status = liveWordLower(answer->string("status"));
  const auto upload = liveUpload(*answer, "upload");
  const auto expiresIn = answer->number("expires_in");
  if (!answer->ok) return std::nullopt;
  // The type checks above come first, so even a "busy" answer is unusable if its "upload" is, say,
  // a number.
  if (status == QLatin1String("already_have_it")) return MeetLiveLinkResult::alreadyHaveIt();
  if (status == QLatin1String("busy")) return MeetLiveLinkResult::busy();
  if (status == QLatin1String("ok")) {
    auto made = liveLinkFrom(upload, expiresIn, now);
    // Here the link is the whole point of the answer, so "ok" without a usable one counts as
    // unusable.
    if (!made) return std::nullopt;
    return MeetLiveLinkResult::makeLink(std::move(*made));
  }
  return std::nullopt;
}

std::optional<MeetLiveFinishResult> finish(const QByteArray& body) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const QString status = liveWordLower(answer->string("status"));
  const auto pollMs = answer->number("poll_ms");
  const auto missingChunks = answer->wholeList("missing_chunks");
  const auto missingNotice = answer->wholeList("missing_notice");
  const auto endReason = answer->string("end_reason");
  if (!answer->ok) return std::nullopt;

  MeetLiveFinishResult result;
  if (status == QLatin1String("closing")) {
    result.kind = MeetLiveFinishResult::Kind::closing;
  } else if (status == QLatin1String("processing")) {
    result.kind = MeetLiveFinishResult::Kind::processing;
    result.pollMs = livePollMs(pollMs);
  } else if (status == QLatin1String("missing")) {
    result.kind = MeetLiveFinishResult::Kind::missing;
    result.chunks = missingChunks.value_or(QList<qint64>());
    result.notices = missingNotice.value_or(QList<qint64>());
  } else if (status == QLatin1String("failed")) {
    result.kind = MeetLiveFinishResult::Kind::failed;
    result.reason = endReason.value_or(QStringLiteral("nothing_usable"));
  } else {
    return std::nullopt;
  }
  return result;
}

std::optional<MeetLiveReadResult> read(const QByteArray& body) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const QString state = liveWordUpper(answer->string("state"));
  const auto summarySoFar = answer->string("summary_so_far");
  const auto summaryTry = answer->whole("summary_try");
  const auto pollMs = answer->number("poll_ms");
  const auto endReason = answer->string("end_reason");
  const auto complete = answer->boolean("complete");
  const auto missing = liveGaps(*answer);
  const auto summaryMissing = answer->boolean("summary_missing");
  const QString summaryRetry = liveWordLower(answer->string("summary_retry"));
  const auto transcriptReady = answer->boolean("transcript_ready");
  const auto transcript = liveTranscript(*answer);
  // Checked before the state is looked at: a transcript that cannot be decoded fails the read in
  // every state, though only CLOSING stores it.
  if (!answer->ok || !transcript) return std::nullopt;

  MeetLiveReadResult result;
  if (state == QLatin1String("OPEN")) {
    result.kind = MeetLiveReadResult::Kind::open;
  } else if (state == QLatin1String("CLOSING")) {
    result.kind = MeetLiveReadResult::Kind::closing;
    if (summarySoFar && liveHasText(*summarySoFar)) result.summarySoFar = summarySoFar;
    result.summaryTry = summaryTry.value_or(0);
    result.pollMs = livePollMs(pollMs);
    result.transcriptReady = transcriptReady.value_or(false);
    result.transcript = *transcript;
  } else if (state == QLatin1String("FAILED")) {
    result.kind = MeetLiveReadResult::Kind::failed;
    result.reason = endReason.value_or(QStringLiteral("failed"));
  } else if (state == QLatin1String("DONE")) {
    // The content is decoded again from the full body by the job result's own rules; the reader
    // above supplies just the live extras around it.
    const auto job = JobResultDTO::decode(body);
    if (!job) return std::nullopt;
    MeetLiveDone done;
    done.content = MeetResultParser::parseDone(*job);
    // An answer that does not mention completeness counts as complete.
    done.complete = complete.value_or(true);
    done.missing = missing.value_or(QList<MeetLiveGap>());
    done.summaryMissing = summaryMissing.value_or(false);
    done.retryRunning = summaryRetry == QLatin1String("running");
    if (done.summaryMissing && summarySoFar && liveHasText(*summarySoFar)) done.summarySoFar = summarySoFar;
    done.summaryTry = summaryTry.value_or(0);
    result.kind = MeetLiveReadResult::Kind::done;
    result.done = std::move(done);
  } else {
    return std::nullopt;
  }
  return result;
}

// Any status but "started" gives none. A started answer without a try number gives 0, not a
// failure.
std::optional<qint64> summaryAgain(const QByteArray& body) {
  auto answer = liveAnswer(body);
  if (!answer) return std::nullopt;
  const QString status = liveWordLower(answer->string("status"));
  const auto summaryTry = answer->whole("summary_try");
  if (!answer->ok || status != QLatin1String("started")) return std::nullopt;
  return summaryTry.value_or(0);
}

}  // namespace MeetLiveParser

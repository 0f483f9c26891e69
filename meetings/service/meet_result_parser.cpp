/*
 * Decodes a job's JSON answer in two stages: JobResultDTO::decode checks the shape, then
 * MeetResultParser maps it to working, failed or ready. The first stage refuses mistyped members,
 * with one exception inside the summary; the second fills in or drops what is missing. A finished
 * job goes through parseDone, which builds the transcript, text, summary and title.
 */
#include "meetings/service/meet_result_parser.h"

#include "meetings/service/meet_answer_reader.h"

#include <QJsonArray>

namespace {

std::optional<JobResultDTO::UtteranceDTO> resultUtterance(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  // Each element has its own reader, so its flag does not reach the outer one; decode has to turn
  // the none returned here into a refusal.
  MeetAnswerReader reader(value.toObject());
  JobResultDTO::UtteranceDTO u;
  u.speaker = reader.string(QStringLiteral("speaker"));
  u.text = reader.string(QStringLiteral("text"));
  u.start = reader.number(QStringLiteral("start"));
  u.end = reader.number(QStringLiteral("end"));
  if (!reader.readable()) return std::nullopt;
  return u;
}

}  // namespace

std::optional<JobResultDTO> JobResultDTO::decode(const QByteArray& body) {
  auto reader = MeetAnswerReader::fromBody(body);
  if (!reader) return std::nullopt;
  JobResultDTO dto;
  dto.status = reader->string(QStringLiteral("status"));
  dto.title = reader->string(QStringLiteral("title"));
  dto.transcriptText = reader->string(QStringLiteral("transcript_text"));
  dto.audioDurationSeconds = reader->number(QStringLiteral("audio_duration_seconds"));
  dto.code = reader->string(QStringLiteral("code"));
  dto.contentExpired = reader->boolean(QStringLiteral("content_expired"));
  // value() never clears the readable flag, so the shape checks for transcript and summary must
  // refuse by themselves.
  if (auto list = reader->value(QStringLiteral("transcript"))) {
    if (!list->isArray()) return std::nullopt;
    QList<UtteranceDTO> utterances;
    for (const QJsonValue& element : list->toArray()) {
      // A null element is not an utterance object.
      auto u = resultUtterance(element);
      if (!u) return std::nullopt;
      utterances.append(*u);
    }
    dto.transcript = std::move(utterances);
  }
  if (auto summary = reader->value(QStringLiteral("summary"))) {
    if (summary->isString()) {
      dto.summary = SummaryDTO{summary->toString()};
    } else if (summary->isObject()) {
      // Read without a reader, so `{"text": 5}` gives a summary without text and the answer stays
      // readable.
      const QJsonValue text = summary->toObject().value(QStringLiteral("text"));
      dto.summary = SummaryDTO{text.isString() ? std::optional<QString>(text.toString()) : std::nullopt};
    } else {
      return std::nullopt;
    }
  }
  if (!reader->readable()) return std::nullopt;
  return dto;
}

namespace MeetResultParser {

std::optional<MeetJobStatus> parse(const QByteArray& body) {
  auto dto = JobResultDTO::decode(body);
  if (!dto) return std::nullopt;
  return parse(*dto);
}

MeetJobStatus parse(const JobResultDTO& dto) {
  // Case does not matter. A missing or unfamiliar status counts as still working, not as an error.
  const QString status = dto.status.value_or(QString()).toUpper();
  // The fallback reason applies only when the code is absent; an empty code is kept as it is.
  if (status == QLatin1String("FAILED")) return MeetJobStatus::failed(dto.code.value_or(jobFailedReason));
  if (status == QLatin1String("DONE")) return parseDone(dto);
  return MeetJobStatus::working();
}

MeetJobStatus parseDone(const JobResultDTO& dto) {
  // Tested before anything is built: a finished job whose content has expired fails even if text
  // came along.
  if (dto.contentExpired.value_or(false)) return MeetJobStatus::failed(expiredReason);
  MeetJobResult result;
  // Built before the text, which may have to be derived from it.
  result.transcript = transcript(dto.transcript);
  const QString given = dto.transcriptText.value_or(QString()).trimmed();
  // The service's own text wins; one of only whitespace counts as missing and is replaced by the
  // text of the kept utterances.
  if (!given.isEmpty()) {
    result.transcriptText = given;
  } else if (result.transcript) {
    result.transcriptText = result.transcript->plainText({}).trimmed();
  }
  result.summary = dto.summary ? dto.summary->text.value_or(QString()).trimmed() : QString();
  result.title = cleanTitle(dto.title);
  result.durationSeconds = dto.audioDurationSeconds;
  return MeetJobStatus::ready(std::move(result));
}

std::optional<MeetTranscript> transcript(const std::optional<QList<JobResultDTO::UtteranceDTO>>& utterances) {
  if (!utterances) return std::nullopt;
  MeetTranscript out;
  for (qsizetype i = 0; i < utterances->size(); ++i) {
    const auto& u = utterances->at(i);
    const QString text = u.text.value_or(QString()).trimmed();
    if (text.isEmpty()) continue;
    MeetUtterance kept;
    // The id is the position in the service's list, not among the kept ones: texts "a", " ", "b"
    // give ids 0 and 2.
    kept.id = i;
    const QString speaker = u.speaker.value_or(QString()).trimmed();
    if (!speaker.isEmpty()) kept.speaker = speaker;
    kept.text = text;
    kept.start = u.start.value_or(0);
    // Without an end the utterance has zero length: a start of 4.5 gives 4.5 to 4.5.
    kept.end = u.end.value_or(kept.start);
    out.utterances.append(kept);
  }
  // A list of nothing but blank utterances ends up the same as no list at all.
  if (out.utterances.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QString> cleanTitle(const std::optional<QString>& title) {
  if (!title) return std::nullopt;
  QString trimmed = title->trimmed();
  // A blank title becomes none, so callers need not test for an empty string.
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace MeetResultParser

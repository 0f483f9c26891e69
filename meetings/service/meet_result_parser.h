#pragma once

#include "meetings/store/meet_transcript.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The JSON answer of a job result request, as read; every member optional.
struct JobResultDTO {
  struct UtteranceDTO {
    std::optional<QString> speaker;
    std::optional<QString> text;
    std::optional<double> start;
    std::optional<double> end;
  };
  // "summary" comes as a string or as an object with a "text" member.
  struct SummaryDTO {
    std::optional<QString> text;
  };

  std::optional<QString> status;
  std::optional<QString> title;
  std::optional<QList<UtteranceDTO>> transcript;
  std::optional<QString> transcriptText;
  std::optional<SummaryDTO> summary;
  std::optional<double> audioDurationSeconds;
  std::optional<QString> code;
  std::optional<bool> contentExpired;

  // None when the body is not a JSON object or a member has the wrong type.
  static std::optional<JobResultDTO> decode(const QByteArray& body);
};

// What a finished job yields.
struct MeetJobResult {
  std::optional<QString> title;  // trimmed, never empty
  std::optional<MeetTranscript> transcript;  // none without any utterance that has text
  QString transcriptText;  // trimmed, may be empty
  QString summary;  // trimmed, may be empty
  std::optional<double> durationSeconds;  // as the service sent it

  bool operator==(const MeetJobResult&) const = default;
};

// Where a job stands: done with its result, failed with a reason code, or
// still working.
class MeetJobStatus {
 public:
  enum class Kind { ready, failed, working };

  static MeetJobStatus ready(MeetJobResult result) { return MeetJobStatus(std::move(result)); }
  static MeetJobStatus failed(QString reason) { return MeetJobStatus(Failed{std::move(reason)}); }
  static MeetJobStatus working() { return MeetJobStatus(Working{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Only a ready status carries a result, only a failed one a reason.
  const MeetJobResult* result() const { return std::get_if<MeetJobResult>(&value_); }
  QString reason() const {
    const auto* f = std::get_if<Failed>(&value_);
    return f ? f->reason : QString();
  }

  bool operator==(const MeetJobStatus&) const = default;

 private:
  struct Failed {
    QString reason;
    bool operator==(const Failed&) const = default;
  };
  struct Working {
    bool operator==(const Working&) const = default;
  };
  template <class T>
  explicit MeetJobStatus(T value) : value_(std::move(value)) {}

  std::variant<MeetJobResult, Failed, Working> value_;
};

// Reads job results, whole-file and live alike.
namespace MeetResultParser {

inline const QString expiredReason = QStringLiteral("meet_result_expired");
inline const QString jobFailedReason = QStringLiteral("meet_job_failed");

// None when the body is not a readable job result.
std::optional<MeetJobStatus> parse(const QByteArray& body);
MeetJobStatus parse(const JobResultDTO& dto);
// The status of a job the service reports as done.
MeetJobStatus parseDone(const JobResultDTO& dto);
// Utterances with text, each keeping its position in the service's list as
// its id; none when no utterance has text.
std::optional<MeetTranscript> transcript(const std::optional<QList<JobResultDTO::UtteranceDTO>>& utterances);
// Trimmed; none when blank.
std::optional<QString> cleanTitle(const std::optional<QString>& title);

}  // namespace MeetResultParser

#pragma once

#include "meetings/service/meet_result_parser.h"
#include "meetings/store/meet_live_record.h"
#include "meetings/store/meet_transcript.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The success answers of the live meeting service, as values the live
// session acts on. Members that belong to one kind only are left at their
// defaults for the others.

// A meeting the service opened.
struct MeetLiveOpenResult {
  QString meetingID;  // trimmed, lower case; never empty, ".", or ".."
  MeetLiveSettings settings;
  std::optional<MeetLiveUploadLink> firstLink;  // piece 0's link, when handed out

  bool operator==(const MeetLiveOpenResult&) const = default;
};

// An upload link the service handed out for a piece, with its number.
struct MeetLiveNextLink {
  qint64 number = 0;
  MeetLiveUploadLink link;

  bool operator==(const MeetLiveNextLink&) const = default;
};

// The answer to announcing a piece.
struct MeetLiveNoticeResult {
  bool alreadyHadIt = false;
  std::optional<QString> refusedReason;  // present when the service refused the piece
  std::optional<MeetLiveNextLink> next;

  bool operator==(const MeetLiveNoticeResult&) const = default;
};

// The answer to asking for a piece's upload link.
struct MeetLiveLinkResult {
  enum class Kind { link, alreadyHaveIt, busy };
  Kind kind = Kind::busy;
  std::optional<MeetLiveUploadLink> link;  // set exactly for `link`

  static MeetLiveLinkResult makeLink(MeetLiveUploadLink link) { return {Kind::link, std::move(link)}; }
  static MeetLiveLinkResult alreadyHaveIt() { return {Kind::alreadyHaveIt, std::nullopt}; }
  static MeetLiveLinkResult busy() { return {Kind::busy, std::nullopt}; }

  bool operator==(const MeetLiveLinkResult&) const = default;
};

// The answer to finishing a meeting.
struct MeetLiveFinishResult {
  enum class Kind { processing, missing, failed, closing };
  Kind kind = Kind::closing;
  std::optional<double> pollMs;  // processing: the suggested wait, milliseconds
  QList<qint64> chunks;           // missing: pieces whose upload the service lacks
  QList<qint64> notices;          // missing: pieces whose notice it lacks
  QString reason;                 // failed

  bool operator==(const MeetLiveFinishResult&) const = default;
};

// A finished meeting.
struct MeetLiveDone {
  MeetJobStatus content = MeetJobStatus::working();  // ready with the result, or failed
  bool complete = true;
  QList<MeetLiveGap> missing;
  bool summaryMissing = false;
  bool retryRunning = false;
  std::optional<QString> summarySoFar;  // only in place of a missing summary
  qint64 summaryTry = 0;

  bool operator==(const MeetLiveDone&) const = default;
};

// The answer to reading a meeting.
struct MeetLiveReadResult {
  enum class Kind { closing, done, failed, open };
  Kind kind = Kind::open;
  // closing:
  std::optional<QString> summarySoFar;  // as received, when not blank
  qint64 summaryTry = 0;
  std::optional<double> pollMs;
  bool transcriptReady = false;
  std::optional<MeetTranscript> transcript;
  // done:
  std::optional<MeetLiveDone> done;
  // failed:
  QString reason;

  bool operator==(const MeetLiveReadResult&) const = default;
};

// Reads the success bodies of the live meeting calls, strictly: every key
// optional, null as absent, unknown keys ignored, a listed key of another
// JSON type (a number that is not finite included) makes the body unusable.
// Words ("status", "state") are compared without regard to case. Pure; any
// thread. None means the body cannot be used; the client reports that as
// transient.
//
// An upload link is made from an "upload" object ({"url", "fields"}) and
// "expires_in" (seconds from `now`, negative or absent as 0). It is used only
// for https, or plain http to a loopback host, and only when no field name or
// value holds CR or LF and no name holds a double quote; otherwise there is
// no link.
namespace MeetLiveParser {

std::optional<MeetLiveOpenResult> open(const QByteArray& body, const QDateTime& now);
std::optional<MeetLiveNoticeResult> notice(const QByteArray& body, const QDateTime& now);
std::optional<MeetLiveLinkResult> link(const QByteArray& body, const QDateTime& now);
std::optional<MeetLiveFinishResult> finish(const QByteArray& body);
std::optional<MeetLiveReadResult> read(const QByteArray& body);
// The new summary try of a "started" answer.
std::optional<qint64> summaryAgain(const QByteArray& body);

}  // namespace MeetLiveParser

/*
 * Turns the item enums into their stored strings and back, and answers questions about a MeetItem.
 * Both directions of a conversion scan the same constant table, so they cannot disagree. The item
 * checks read the row's fields first and go to the disk only where those do not settle the answer.
 */
#include "meetings/store/meet_item.h"

#include "meetings/store/meet_paths.h"

#include <QFileInfo>

#include <array>
#include <utility>

namespace {

// N must equal the number of rows: too small does not compile, too large leaves a zero-filled pair
// whose null text would match an empty string.
template <typename T, std::size_t N>
using RawTable = std::array<std::pair<T, const char*>, N>;

constexpr RawTable<MeetJobKind, 2> kJobKinds{{
    {MeetJobKind::meeting, "meeting"},
    {MeetJobKind::transcriber, "transcriber"},
}};

constexpr RawTable<MeetItemStatus, 9> kStatuses{{
    {MeetItemStatus::recording, "recording"},
    {MeetItemStatus::mixing, "mixing"},
    {MeetItemStatus::queued, "queued"},
    {MeetItemStatus::uploading, "uploading"},
    {MeetItemStatus::processing, "processing"},
    {MeetItemStatus::waitingForNetwork, "waitingForNetwork"},
    {MeetItemStatus::ready, "ready"},
    {MeetItemStatus::failed, "failed"},
    {MeetItemStatus::cancelled, "cancelled"},
}};

// These strings differ from the enumerator names: capReached is stored as "meet_cap_reached".
// Renaming an enumerator is harmless, but changing a string makes rows already stored with it
// unreadable as a reason.
constexpr RawTable<MeetStopReason, 8> kStopReasons{{
    {MeetStopReason::capReached, "meet_cap_reached"},
    {MeetStopReason::diskFull, "meet_disk_full"},
    {MeetStopReason::writeFailed, "meet_write_failed"},
    {MeetStopReason::callEnded, "meet_call_ended"},
    {MeetStopReason::silence, "meet_silence"},
    {MeetStopReason::sleep, "meet_sleep"},
    {MeetStopReason::shutdown, "meet_shutdown"},
    {MeetStopReason::appQuit, "meet_app_quit"},
}};

constexpr RawTable<MeetReadyRow::Field, 4> kReadyFields{{
    {MeetReadyRow::Field::title, "title"},
    {MeetReadyRow::Field::summary, "summary"},
    {MeetReadyRow::Field::transcript, "transcript"},
    {MeetReadyRow::Field::speaker, "speaker"},
}};

// A value without a table row yields a null string, not an error, so a new enumerator needs its
// row here too.
template <typename T, std::size_t N>
QString rawOf(const RawTable<T, N>& table, T value) {
  for (const auto& [item, raw] : table) {
    if (item == value) return QString::fromLatin1(raw);
  }
  return {};
}

template <typename T, std::size_t N>
std::optional<T> valueOf(const RawTable<T, N>& table, const QString& raw) {
  for (const auto& [item, text] : table) {
    if (raw == QLatin1String(text)) return item;
  }
  return std::nullopt;
}

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

// A reason not named here, such as diskFull or a newly added one, offers no Resume.
bool offersResume(MeetStopReason reason) {
  return reason == MeetStopReason::callEnded || reason == MeetStopReason::silence || reason == MeetStopReason::sleep;
}

QString rawValue(MeetJobKind kind) { return rawOf(kJobKinds, kind); }
QString rawValue(MeetItemStatus status) { return rawOf(kStatuses, status); }
QString rawValue(MeetStopReason reason) { return rawOf(kStopReasons, reason); }
QString rawValue(MeetReadyRow::Field field) { return rawOf(kReadyFields, field); }

template <>
std::optional<MeetJobKind> fromRawValue<MeetJobKind>(const QString& raw) {
  return valueOf(kJobKinds, raw);
}

template <>
std::optional<MeetItemStatus> fromRawValue<MeetItemStatus>(const QString& raw) {
  return valueOf(kStatuses, raw);
}

template <>
std::optional<MeetStopReason> fromRawValue<MeetStopReason>(const QString& raw) {
  return valueOf(kStopReasons, raw);
}

template <>
std::optional<MeetReadyRow::Field> fromRawValue<MeetReadyRow::Field>(const QString& raw) {
  return valueOf(kReadyFields, raw);
}

// Decodes again on each call and keeps no copy, so repeated use is better served by holding the
// result.
std::optional<MeetTranscript> MeetItem::decodedTranscript() const {
  if (!transcriptJSON) return std::nullopt;
  return MeetTranscript::decode(*transcriptJSON);
}

bool MeetItem::waitsForSpace() const {
  // Both parts are needed: mixing alone is also the status of a mix without this wait, and an
  // absent reason compares unequal.
  return status == MeetItemStatus::mixing && failureReason == waitingForSpaceReason;
}

bool MeetItem::canRetry() const {
  if (status != MeetItemStatus::failed) return false;
  // The audio is already with the service: the job can be asked again.
  if (remoteJobID && !remoteJobID->isEmpty() && audioUploaded) return true;
  // A recorded path whose file is gone does not end the check; the source tracks may still allow a
  // retry.
  if (audioPath && fileExists(*audioPath)) return true;
  return hasSourceTracks();
}

bool MeetItem::hasSourceTracks() const {
  const auto [mic, system] = MeetPaths::trackURLs(id);
  // Either track is enough: an item with only its microphone file still counts.
  return fileExists(mic) || fileExists(system);
}

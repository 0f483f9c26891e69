#pragma once

#include "meetings/service/meet_result_parser.h"
#include "meetings/store/meet_item.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Copies a finished result into an item, the same way for both upload
// roads. Only the value changes: storing it, logging and notifying stay
// with the caller.
namespace MeetResultWriter {

// Sets the result fields, marks the item ready and clears its earlier
// failure. True when the result is empty (no transcript text and no summary).
bool apply(const MeetJobResult& result, MeetItem& item, const QDateTime& now);

// The stored transcript JSON; none without a transcript or when it cannot be
// written.
std::optional<QString> encodeTranscript(const std::optional<MeetTranscript>& transcript);

}  // namespace MeetResultWriter

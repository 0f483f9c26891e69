#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Why a recognition call ended as it did. Raw values 0-10 are the native
// module's outcome codes; 100 and 101 come only from the object layer.
enum class TranscribeReason : std::int32_t {
  unknown = 0,
  success = 1,
  noSpeech = 2,
  promptEchoDiscarded = 3,
  whisperFullNonzero = 4,
  exception = 5,
  invalidAudio = 6,
  zeroSamples = 7,
  mallocFailed = 8,
  invalidContext = 9,
  degenerateDiscarded = 10,
  audioTooShort = 100,
  audioBufferEmpty = 101,
};

namespace TranscribeReasons {
// Every case, in declaration order.
const std::vector<TranscribeReason>& allCases();
// None for a number that is not a case.
std::optional<TranscribeReason> fromRawValue(std::int32_t raw);
// The snake_case code that telemetry and session records carry.
QString code(TranscribeReason reason);
// Failures, as opposed to expected endings without text.
bool isFailure(TranscribeReason reason);
const QSet<QString>& failureCodes();
}  // namespace TranscribeReasons

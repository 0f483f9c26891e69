/*
 * Maps recognition reasons to and from their raw numbers, to text codes and to a failure verdict.
 * The list in allCases drives both the lookup of raw numbers and the set of failure codes, so a
 * reason left out of it would be unknown to both. The list and the set are built on first use and
 * handed out by reference.
 */
#include "recognition/transcribe_reason.h"

namespace TranscribeReasons {

const std::vector<TranscribeReason>& allCases() {
  static const std::vector<TranscribeReason> cases = {
      TranscribeReason::unknown,          TranscribeReason::success,           TranscribeReason::noSpeech,
      TranscribeReason::promptEchoDiscarded, TranscribeReason::whisperFullNonzero, TranscribeReason::exception,
      TranscribeReason::invalidAudio,     TranscribeReason::zeroSamples,       TranscribeReason::mallocFailed,
      TranscribeReason::invalidContext,   TranscribeReason::degenerateDiscarded, TranscribeReason::audioTooShort,
      TranscribeReason::audioBufferEmpty,
  };
  return cases;
}

// Compares with each listed case instead of casting, so 101 gives audioBufferEmpty while 11 gives
// none and does not become an invalid enum value.
std::optional<TranscribeReason> fromRawValue(std::int32_t raw) {
  for (TranscribeReason r : allCases()) {
    if (static_cast<std::int32_t>(r) == raw) return r;
  }
  return std::nullopt;
}

QString code(TranscribeReason reason) {
  switch (reason) {
    case TranscribeReason::unknown: return QStringLiteral("unknown");
    case TranscribeReason::success: return QStringLiteral("success");
    case TranscribeReason::noSpeech: return QStringLiteral("no_speech");
    case TranscribeReason::promptEchoDiscarded: return QStringLiteral("prompt_echo_discarded");
    case TranscribeReason::whisperFullNonzero: return QStringLiteral("whisper_full_nonzero");
    case TranscribeReason::exception: return QStringLiteral("exception");
    case TranscribeReason::invalidAudio: return QStringLiteral("invalid_audio");
    case TranscribeReason::zeroSamples: return QStringLiteral("zero_samples");
    case TranscribeReason::mallocFailed: return QStringLiteral("malloc_failed");
    case TranscribeReason::invalidContext: return QStringLiteral("invalid_context");
    case TranscribeReason::degenerateDiscarded: return QStringLiteral("degenerate_discarded");
    case TranscribeReason::audioTooShort: return QStringLiteral("audio_too_short");
    case TranscribeReason::audioBufferEmpty: return QStringLiteral("audio_buffer_empty");
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return QStringLiteral("unknown");
}

// A reason not listed here counts as no failure, so a new failing case must be added by hand.
bool isFailure(TranscribeReason reason) {
  switch (reason) {
    case TranscribeReason::unknown:
    case TranscribeReason::whisperFullNonzero:
    case TranscribeReason::exception:
    case TranscribeReason::invalidAudio:
    case TranscribeReason::zeroSamples:
    case TranscribeReason::mallocFailed:
    case TranscribeReason::invalidContext:
      return true;
    default:
      return false;
  }
}

// Derived from isFailure and code, so the set follows them: mallocFailed adds malloc_failed,
// noSpeech adds nothing.
const QSet<QString>& failureCodes() {
  static const QSet<QString> codes = [] {
    QSet<QString> s;
    for (TranscribeReason r : allCases()) {
      if (isFailure(r)) s.insert(code(r));
    }
    return s;
  }();
  return codes;
}

}  // namespace TranscribeReasons

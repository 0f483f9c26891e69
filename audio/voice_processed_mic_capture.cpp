#include "audio/voice_processed_mic_capture.h"

#include "platform/base/log.h"
#include "platform/pulse/audio_devices.h"
#include "platform/pulse/mic_capture.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

const Log& vpLog() {
  static const Log log(QStringLiteral("meet.mic.vp"));
  return log;
}

constexpr int kVpRate = MicCapture::targetSampleRate;
// The engine takes 10 ms frames.
constexpr size_t kVpFrame = kVpRate / 100;
// Reference audio kept while the microphone does not consume it (before
// its first block, or with no callback): half a second, the oldest dropped.
constexpr size_t kVpMaxPendingFrames = 50;
// Both recordings are read in 20 ms fragments; the engine estimates the
// actual delay itself and only starts from this.
constexpr int kVpEchoDelayMs = 40;

std::atomic<int> vpForcedFailure{0};

using VpFrame = std::array<float, kVpFrame>;

// Adds `count` samples to `frame`, which holds `fill` already, calling
// `onFull` each time it fills up; the remainder waits for the next call.
template <typename OnFull>
void vpCollect(VpFrame& frame, size_t& fill, const float* data, size_t count, OnFull onFull) {
  while (count > 0) {
    const size_t take = std::min(kVpFrame - fill, count);
    std::copy_n(data, take, frame.begin() + ptrdiff_t(fill));
    fill += take;
    data += take;
    count -= take;
    if (fill < kVpFrame) return;
    fill = 0;
    onFull();
  }
}

// The recording's failure as the step of this unit's set-up it belongs to.
int vpInputStep(const MicCaptureError& error) {
  switch (error.code) {
    case MicCapture::unsupportedFormat: return VoiceProcessedMicCapture::noUsableFormat;
    case MicCapture::converterFailed: return VoiceProcessedMicCapture::converterFailed;
    default: return VoiceProcessedMicCapture::bindInputFailed;
  }
}

}  // namespace

// What the two recordings' threads share with the unit.
struct VoiceProcessedMicCapture::Processing {
  std::unique_ptr<webrtc::AudioProcessing> engine;
  webrtc::StreamConfig stream{kVpRate, 1};
  // Set before either recording starts.
  std::atomic<bool> echoCancelling{false};

  // Microphone thread only.
  VpFrame input{};
  size_t inputFill = 0;
  std::vector<float> output;
  std::vector<float> reverse;

  // Reference thread only.
  VpFrame reference{};
  size_t referenceFill = 0;

  // Whole reference frames not yet given to the engine. Held only to copy.
  std::mutex pendingMutex;
  std::vector<float> pending;

  Processing() {
    pending.reserve((kVpMaxPendingFrames + 1) * kVpFrame);
    reverse.reserve((kVpMaxPendingFrames + 1) * kVpFrame);
  }

  void addReference(const float* data, size_t count) {
    vpCollect(reference, referenceFill, data, count, [this] {
      std::lock_guard lock(pendingMutex);
      if (pending.size() >= kVpMaxPendingFrames * kVpFrame) {
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(kVpFrame));
      }
      pending.insert(pending.end(), reference.begin(), reference.end());
    });
  }

  // One 10 ms frame of `input`, in place; false when the engine refused it.
  bool processFrame() {
    if (echoCancelling) {
      reverse.clear();
      {
        std::lock_guard lock(pendingMutex);
        reverse.swap(pending);
      }
      for (size_t at = 0; at + kVpFrame <= reverse.size(); at += kVpFrame) {
        float* frame = reverse.data() + at;
        engine->ProcessReverseStream(&frame, stream, stream, &frame);
      }
      engine->set_stream_delay_ms(kVpEchoDelayMs);
    }
    float* frame = input.data();
    const int status = engine->ProcessStream(&frame, stream, stream, &frame);
    return status == webrtc::AudioProcessing::kNoError ||
           status == webrtc::AudioProcessing::kBadStreamParameterWarning;
  }

  void addInput(const float* data, size_t count, std::chrono::steady_clock::time_point capturedAt,
                const AudioDataCallback& deliver) {
    output.clear();
    // The first frame that fills began with the samples waiting from before.
    const auto outputAt = capturedAt - std::chrono::microseconds(int64_t(inputFill) * 1000000 / kVpRate);
    vpCollect(input, inputFill, data, count, [this] {
      // A refused frame is dropped; the next one is tried afresh.
      if (processFrame()) output.insert(output.end(), input.begin(), input.end());
    });
    if (!output.empty()) deliver(std::span<const float>(output), outputAt);
  }
};

MicCaptureUnitError VoiceProcessedMicCapture::error(int code, const QString& device, const QString& output) {
  QString description;
  switch (code) {
    case noProcessingEngine:
      description = QStringLiteral("No underlying processing engine on the voice-processing input");
      break;
    case bindInputFailed:
      description = QStringLiteral("Failed to bind voice processing to input device ") + device;
      break;
    case pairOutputFailed:
      description = QStringLiteral("Failed to pair voice processing with output device ") + output;
      break;
    case noUsableFormat: description = QStringLiteral("Voice-processing input reported no usable format"); break;
    case converterFailed: description = QStringLiteral("Failed to build the 16 kHz mono converter"); break;
    case notConfigured: description = QStringLiteral("start() called before configure()"); break;
    default: description = QStringLiteral("Voice-processed capture failed"); break;
  }
  return {errorDomain, code, description};
}

void VoiceProcessedMicCapture::setForcedFailureForTesting(std::optional<int> code) {
  vpForcedFailure = code.value_or(0);
}

VoiceProcessedMicCapture::VoiceProcessedMicCapture() = default;

VoiceProcessedMicCapture::~VoiceProcessedMicCapture() { disposeUnit(); }

void VoiceProcessedMicCapture::setOnAudioData(AudioDataCallback callback) {
  onAudioData_ = std::move(callback);
  installCallbacks();
}

// The recording swaps callbacks under its loop lock, so a block in progress
// ends with the callback it began with and the next one sees the new one.
void VoiceProcessedMicCapture::installCallbacks() {
  if (!input_ || !processing_) return;
  if (!onAudioData_) {
    input_->setOnAudioData({});
    return;
  }
  input_->setOnAudioData([processing = processing_, deliver = onAudioData_](
                             const float* data, size_t count, std::chrono::steady_clock::time_point capturedAt) {
    processing->addInput(data, count, capturedAt, deliver);
  });
}

std::expected<void, MicCaptureUnitError> VoiceProcessedMicCapture::configure(QString deviceID) {
  vpLog().info(QStringLiteral("meet vp-mic configure(device=%1)").arg(Log::field(deviceID)));
  disposeUnit();
  deviceID_ = deviceID;
  if (const int forced = vpForcedFailure; forced != 0) return std::unexpected(error(forced, deviceID));

  auto processing = std::make_shared<Processing>();
  webrtc::Config config;
  // The reported delay is only a guess here: let the engine find it.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  processing->engine.reset(webrtc::AudioProcessing::Create(config));
  if (!processing->engine ||
      processing->engine->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) != 0 ||
      processing->engine->noise_suppression()->Enable(true) != 0) {
    return std::unexpected(error(noProcessingEngine, deviceID));
  }
  webrtc::ProcessingConfig streams;
  for (auto& stream : streams.streams) stream = webrtc::StreamConfig(kVpRate, 1);
  if (processing->engine->Initialize(streams) != webrtc::AudioProcessing::kNoError) {
    return std::unexpected(error(converterFailed, deviceID));
  }

  const std::optional<AudioServerDefaults> defaults = AudioDevices::queryServerDefaults();
  processing_ = processing;
  input_ = std::make_unique<MicCapture>();
  installCallbacks();
  if (auto bound = input_->configure(deviceID); !bound) {
    const int step = vpInputStep(bound.error());
    disposeUnit();
    return std::unexpected(error(step, deviceID));
  }

  // The sink's monitor carries everything the default output plays, this
  // application's own sounds included: all of it is echo to the microphone.
  const std::optional<QString> sink = defaults ? defaults->sink : std::nullopt;
  if (sink) {
    const QString monitor = *sink + QStringLiteral(".monitor");
    reference_ = std::make_unique<MicCapture>();
    reference_->setOnAudioData(
        [processing](const float* data, size_t count, std::chrono::steady_clock::time_point) {
          processing->addReference(data, count);
        });
    auto& echo = *processing->engine->echo_cancellation();
    const bool paired = reference_->configure(monitor) && echo.enable_drift_compensation(false) == 0 &&
                        echo.Enable(true) == 0;
    if (paired) {
      echoReference_ = monitor;
    } else {
      reference_.reset();
      // Capturing the default source, pairing is a bonus, as the system's
      // own voice processing would follow the defaults without binding.
      if (!defaults->source || *defaults->source != deviceID) {
        disposeUnit();
        return std::unexpected(error(pairOutputFailed, deviceID, *sink));
      }
      vpLog().notice(QStringLiteral("meet vp-mic no echo reference from %1 — default input goes on without").arg(*sink));
    }
  } else {
    vpLog().info(QStringLiteral("meet vp-mic no default output — input only"));
  }

  configured_ = true;
  vpLog().info(QString::fromUtf8("meet vp-mic configured — device %1, node format %2 Hz / %3 ch")
                   .arg(deviceID)
                   .arg(kVpRate)
                   .arg(1));
  return {};
}

std::expected<void, MicCaptureUnitError> VoiceProcessedMicCapture::start() {
  if (const int forced = vpForcedFailure; forced != 0) return std::unexpected(error(forced, deviceID_));
  if (!configured_) return std::unexpected(error(notConfigured));
  // The reference first, so that the microphone never runs ahead of it.
  if (reference_) {
    if (auto started = reference_->start(); started) {
      processing_->echoCancelling = true;
    } else {
      vpLog().notice(QStringLiteral("meet vp-mic echo reference did not start (%1) — input only")
                         .arg(started.error().description));
      // An enabled canceller without a reference refuses every frame.
      processing_->engine->echo_cancellation()->Enable(false);
      reference_.reset();
      echoReference_.reset();
    }
  }
  if (auto started = input_->start(); !started) {
    return std::unexpected(MicCaptureUnitError{errorDomain, started.error().code, started.error().description});
  }
  vpLog().debug(QStringLiteral("meet vp-mic started (device %1)").arg(deviceID_));
  return {};
}

void VoiceProcessedMicCapture::stop() {
  if (input_) input_->stop();
  if (reference_) reference_->stop();
}

void VoiceProcessedMicCapture::disposeUnit() {
  // Joins both recordings' threads before the engine goes.
  input_.reset();
  reference_.reset();
  processing_.reset();
  echoReference_.reset();
  configured_ = false;
}

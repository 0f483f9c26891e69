/*
 * Wraps the platform capture as a capture unit and translates its errors into this unit's own
 * codes. configure() must succeed before start() does anything, stop() leaves the unit configured,
 * and disposeUnit() returns it to the unconfigured state. One flag, configured_, carries that
 * state between the calls.
 */
#include "audio/hal_mic_capture.h"

#include "platform/base/log.h"

#include <QRegularExpression>

namespace {

const Log& halLog() {
  static const Log log(QStringLiteral("audio.hal"));
  return log;
}

std::unexpected<MicCaptureUnitError> failure(int code, QString description) {
  return std::unexpected(MicCaptureUnitError{HALMicCapture::errorDomain, code, std::move(description)});
}

// The platform's configure failures, as the unit's set-up steps.
MicCaptureUnitError configureError(const MicCaptureError& error) {
  switch (error.code) {
    case MicCapture::connectionFailed:
      return {HALMicCapture::errorDomain, HALMicCapture::componentNotFound, QStringLiteral("HAL component not found")};
    case MicCapture::sourceNotFound:
      return {HALMicCapture::errorDomain, HALMicCapture::setCurrentDeviceFailed,
              QStringLiteral("Set current device failed")};
    case MicCapture::unsupportedFormat: {
      // The platform names the channels and the rate; the rate reads as a decimal
      // number.
      static const QRegularExpression numbers(QStringLiteral("channels=(\\d+), sampleRate=(\\d+)"));
      // A description with "channels=2, sampleRate=44100" gives "channels=2, sampleRate=44100.0"
      // in the message; one that does not match gives 0 for both.
      const auto match = numbers.match(error.description);
      const QString channels = match.hasMatch() ? match.captured(1) : QStringLiteral("0");
      const QString rate = match.hasMatch() ? match.captured(2) : QStringLiteral("0");
      return {HALMicCapture::errorDomain, HALMicCapture::formatFailed,
              QStringLiteral("AVAudioFormat from ASBD failed (channels=%1, sampleRate=%2.0)").arg(channels, rate)};
    }
    case MicCapture::converterFailed:
      return {HALMicCapture::errorDomain, HALMicCapture::setStreamFormatFailed,
              QStringLiteral("Set stream format failed")};
    // Any other platform code is reported as a failure to initialize.
    default:
      return {HALMicCapture::errorDomain, HALMicCapture::initializeFailed,
              QStringLiteral("AudioUnitInitialize failed")};
  }
}

}  // namespace

HALMicCapture::HALMicCapture(std::chrono::milliseconds fragment) : capture_(fragment) {}

HALMicCapture::~HALMicCapture() {
  if (configured_) disposeUnit();
}

void HALMicCapture::setOnAudioData(AudioDataCallback callback) {
  onAudioData_ = callback;
  // An empty callback is passed on as empty. Wrapped in the lambda below it would look callable,
  // and the first block would throw std::bad_function_call.
  if (!callback) {
    capture_.setOnAudioData({});
    return;
  }
  // The wrapper owns its own callback, moved from the parameter after onAudioData_ took its copy,
  // and joins pointer and count into a span.
  capture_.setOnAudioData(
      [callback = std::move(callback)](const float* data, size_t count, std::chrono::steady_clock::time_point at) {
        callback(std::span(data, count), at);
      });
}

std::expected<void, MicCaptureUnitError> HALMicCapture::configure(QString deviceID) {
  halLog().info(QString::fromUtf8("🎤 [hal] configure(deviceID=%1)").arg(deviceID));
  deviceID_ = deviceID;
  halLog().info(QString::fromUtf8("🎤 [hal] buildAudioUnitIfNeeded — creating HAL output unit"));
  // Any earlier set-up is torn down first, which also clears configured_. If the new configure
  // fails, the unit therefore stays unconfigured and start() answers with noAudioUnit.
  disposeUnit();
  if (auto configured = capture_.configure(deviceID); !configured)
    return std::unexpected(configureError(configured.error()));
  configured_ = true;
  halLog().debug(QString::fromUtf8("✅ HAL unit ready — device %1").arg(deviceID_));
  return {};
}

std::expected<void, MicCaptureUnitError> HALMicCapture::start() {
  if (!configured_) return failure(noAudioUnit, QStringLiteral("No audio unit"));
  if (auto started = capture_.start(); !started) {
    // The code here comes from the platform, not from ErrorCode, so callers cannot match it
    // against that enum.
    return failure(started.error().code, QStringLiteral("AudioOutputUnitStart failed"));
  }
  halLog().debug(QString::fromUtf8("▶️ HAL capture started (device %1)").arg(deviceID_));
  return {};
}

void HALMicCapture::stop() {
  if (!configured_) return;
  capture_.stop();
  halLog().debug(QString::fromUtf8("⏹ HAL capture stopped"));
}

void HALMicCapture::disposeUnit() {
  halLog().debug(QString::fromUtf8("🎤 [hal] disposeUnit() — tearing down AudioUnit for device %1").arg(deviceID_));
  if (!configured_) return;
  // stop() returns early on an unconfigured unit, so it has to run before the flag is cleared.
  stop();
  capture_.dispose();
  configured_ = false;
}

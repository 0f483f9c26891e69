/*
 * Opens a mono 16 kHz record stream on the server's default source in the constructor, keeps it
 * for the object's lifetime and releases it in the destructor, both under the client's lock. The
 * constructor reports failure only through isReady(), which stays false after an early return.
 */
#pragma once

#include "platform/pulse/pulse_context.h"

#include <QString>

#include <pulse/pulseaudio.h>

// A recording stream of this very process on the test server, named as a
// watched call application: the detector must never count it.
class OwnRecordingStream {
 public:
  explicit OwnRecordingStream(const QString& applicationID) : client_("Zoved own recording") {
    PulseContext::Locker lock(client_);
    pa_context* context = client_.readyContextLocked();
    if (!context) return;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, applicationID.toUtf8().constData());
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
    stream_ = pa_stream_new_with_proplist(context, "own", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream_ || pa_stream_connect_record(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS) < 0) return;
    ready_ = client_.waitLocked([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
  }
  ~OwnRecordingStream() {
    PulseContext::Locker lock(client_);
    // stream_ is still null here if the constructor returned before creating it.
    PulseContext::releaseStreamLocked(stream_);
  }
  OwnRecordingStream(const OwnRecordingStream&) = delete;
  OwnRecordingStream& operator=(const OwnRecordingStream&) = delete;

  bool isReady() const { return ready_; }

 private:
  // Destroyed after the destructor's body has run, so the stream is released while its client
  // still exists.
  PulseContext client_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

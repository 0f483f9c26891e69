#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <QString>

#include <mutex>

// FFmpeg's words for one of its error codes, for log lines and errors.
inline QString ffmpegErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return QString::fromUtf8(text);
}

// FFmpeg writes its own remarks to standard error: encoder statistics and,
// for every read of a growing track, its torn last fragment. Our callers
// log the failures that matter from the return codes.
inline void quietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

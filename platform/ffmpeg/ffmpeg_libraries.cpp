/*
 * Defines FFmpeg functions under their own names as forwarders to libraries opened at run time.
 * The first call of a function goes through symbol() to handleOf(), which opens the library, and
 * the address found is kept in a static of that forwarder; later calls jump straight to it. A
 * failed lookup is kept in the same way, so that function keeps answering with unavailable() for
 * the rest of the process. The two Library objects are the shared state, and their once flags make
 * the opening work from several threads.
 */
#include "platform/ffmpeg/ffmpeg_libraries.h"

#include "platform/base/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavformat/avformat.h>
#include <libavformat/version_major.h>
#include <libavutil/error.h>
#include <libavutil/macros.h>
}

#include <QString>

#include <cerrno>
#include <mutex>
#include <type_traits>

#include <dlfcn.h>

namespace {

// One library to open on demand. The once flag can be neither copied nor moved, so a Library is
// passed by reference. The handle is written inside the call_once and read after it.
struct Library {
  const char* soname;
  std::once_flag once;
  void* handle = nullptr;
};

// The major version comes from the headers compiled against: with major version 61 the name is
// "libavformat.so.61". A library of another major version is therefore not picked up, as its
// structures could be laid out differently from what our code expects.
Library avformat{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
Library avcodec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)};

// Built on first use, so a forwarder called during static initialisation elsewhere still finds a
// finished log.
const Log& mediaLog() {
  static const Log log(QStringLiteral("Media"));
  return log;
}

// The library's handle, opened on first use by whichever thread comes
// first and kept for the process (its codecs cannot be unloaded); null when
// it cannot be opened, which is logged once.
void* handleOf(Library& library) {
  // The lambda returns normally even when the opening failed, which uses up the flag: a missing
  // library is neither tried nor logged a second time. Threads that arrive meanwhile wait until
  // the handle is settled.
  std::call_once(library.once, [&library] {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of in the
    // middle of a later call. RTLD_LOCAL keeps the library's names out of the global scope, where
    // they would meet the forwarders of the same names. RTLD_NODELETE keeps the code mapped, so
    // the stored function addresses stay valid.
    library.handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library.handle) {
      mediaLog().error(QStringLiteral("FFmpeg's %1 not loaded: %2")
                           .arg(QString::fromLatin1(library.soname), QString::fromLocal8Bit(::dlerror())));
    }
  });
  return library.handle;
}

// Null either because the library did not open, which handleOf() has logged already, or because it
// lacks the function, which is logged here with the name.
void* symbol(Library& library, const char* name) {
  void* handle = handleOf(library);
  if (!handle) return nullptr;
  // Searching through the handle looks in that library and its dependencies. A search of the
  // global scope could find our own forwarder and make it call itself.
  void* found = ::dlsym(handle, name);
  if (!found) {
    mediaLog().error(
        QStringLiteral("FFmpeg's %1 has no %2").arg(QString::fromLatin1(library.soname), QString::fromLatin1(name)));
  }
  return found;
}

// What a function answers when its library is missing: FFmpeg's own kinds
// of failure, which every caller already handles.
template <class R>
R unavailable() {
  // Chosen at compile time from the result type: avformat_close_input does nothing,
  // av_packet_alloc gives null, avcodec_open2 gives an error code.
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    // A forwarder with some other result, such as int64_t, stops the build here until a failure
    // value is chosen for it.
    static_assert(std::is_same_v<R, int>);
    // AVERROR negates the errno value, so the usual test for a result below zero catches it.
    return AVERROR(ENOSYS);
  }
}

}  // namespace

// Each function, under FFmpeg's own name and with the header's signature
// (a mismatch does not compile), calls the library's function found once.
#define ZOVED_FFMPEG(library, result, name, parameters, arguments)                              \
  extern "C" result name parameters {                                                           \
    static const auto real = reinterpret_cast<decltype(&::name)>(symbol(library, #name));       \
    if (!real) return unavailable<result>();                                                    \
    return real arguments;                                                                      \
  }

// libavformat
ZOVED_FFMPEG(avformat, int, avformat_open_input,
             (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
             (ps, url, fmt, options))
ZOVED_FFMPEG(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
ZOVED_FFMPEG(avformat, void, avformat_close_input, (AVFormatContext * *s), (s))
ZOVED_FFMPEG(avformat, int, avformat_alloc_output_context2,
             (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* formatName, const char* filename),
             (ctx, oformat, formatName, filename))
ZOVED_FFMPEG(avformat, void, avformat_free_context, (AVFormatContext * s), (s))
ZOVED_FFMPEG(avformat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
ZOVED_FFMPEG(avformat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
ZOVED_FFMPEG(avformat, AVFormatContext*, avformat_alloc_context, (void), ())
ZOVED_FFMPEG(avformat, int, avformat_index_get_entries_count, (const AVStream* st), (st))
ZOVED_FFMPEG(avformat, const AVIndexEntry*, avformat_index_get_entry, (AVStream * st, int idx), (st, idx))
ZOVED_FFMPEG(avformat, int, av_find_best_stream,
             (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
              int flags),
             (ic, type, wanted, related, decoder, flags))
ZOVED_FFMPEG(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
ZOVED_FFMPEG(avformat, int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
             (s, stream, timestamp, flags))
ZOVED_FFMPEG(avformat, int, av_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
ZOVED_FFMPEG(avformat, int, av_write_trailer, (AVFormatContext * s), (s))
ZOVED_FFMPEG(avformat, int, avio_closep, (AVIOContext * *s), (s))
ZOVED_FFMPEG(avformat, void, avio_flush, (AVIOContext * s), (s))
ZOVED_FFMPEG(avformat, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))
ZOVED_FFMPEG(avformat, AVIOContext*, avio_alloc_context,
             (unsigned char* buffer, int size, int writeFlag, void* opaque,
              int (*readPacket)(void*, uint8_t*, int), int (*writePacket)(void*, uint8_t*, int),
              int64_t (*seek)(void*, int64_t, int)),
             (buffer, size, writeFlag, opaque, readPacket, writePacket, seek))
ZOVED_FFMPEG(avformat, void, avio_context_free, (AVIOContext * *s), (s))

// libavcodec
ZOVED_FFMPEG(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ZOVED_FFMPEG(avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
ZOVED_FFMPEG(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
             (context, codec, options))
ZOVED_FFMPEG(avcodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
             (codec, par))
ZOVED_FFMPEG(avcodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),
             (par, codec))
ZOVED_FFMPEG(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
ZOVED_FFMPEG(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
             (context, packet))
ZOVED_FFMPEG(avcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
ZOVED_FFMPEG(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
ZOVED_FFMPEG(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ZOVED_FFMPEG(avcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
ZOVED_FFMPEG(avcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
ZOVED_FFMPEG(avcodec, AVPacket*, av_packet_alloc, (void), ())
ZOVED_FFMPEG(avcodec, void, av_packet_free, (AVPacket * *packet), (packet))
ZOVED_FFMPEG(avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
ZOVED_FFMPEG(avcodec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to),
             (packet, from, to))

#undef ZOVED_FFMPEG

bool FfmpegLibraries::loaded() {
  // Asks the dynamic linker rather than the Library handles: this opens nothing, does not touch
  // the once flags, and also notices a library that something else in the process loaded. One
  // missing library is enough for false.
  for (const Library* library : {&avformat, &avcodec}) {
    // RTLD_NOLOAD gives a handle only when the library is already present. That handle adds a
    // reference, which the dlclose below gives back.
    void* handle = ::dlopen(library->soname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
  }
  return true;
}

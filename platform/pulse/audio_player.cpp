#include "platform/pulse/audio_player.h"

#include "platform/base/log.h"
#include "platform/pulse/pulse_context.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace {

const Log& audioPlayerLog() {
  static const Log logger(QStringLiteral("audio-player"));
  return logger;
}

QString audioPlayerErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return QString::fromUtf8(text);
}

// One file's demuxer, decoder and converter, handing out interleaved float
// samples at the file's own rate (mono or stereo) on the file's timeline:
// what lies before 0 (an AAC encoder's priming) and after the length is
// dropped. Used with the player's loop lock held.
class AudioFileDecoder {
 public:
  static std::unique_ptr<AudioFileDecoder> open(const QString& path) {
    {
      // FFmpeg's own remarks (a torn last fragment, decoder notes) would
      // only clutter standard error; failures are logged from return codes.
      static std::once_flag quiet;
      std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    }
    std::unique_ptr<AudioFileDecoder> decoder(new AudioFileDecoder);
    decoder->path_ = QFile::encodeName(path);
    if (const QString failure = decoder->openInput(); !failure.isEmpty()) {
      audioPlayerLog().error(QStringLiteral("Cannot play %1: %2").arg(path, failure));
      return nullptr;
    }
    if (!decoder->measure()) {
      audioPlayerLog().error(QStringLiteral("Cannot play %1: no audio packets").arg(path));
      return nullptr;
    }
    return decoder;
  }

  ~AudioFileDecoder() { closeInput(); }

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  double duration() const { return double(endSample_) / rate_; }

  // The next samples handed out start at `seconds`.
  void seek(double seconds) {
    dropBefore_ = std::llround(std::clamp(seconds, 0.0, duration()) * rate_);
    const int64_t target = av_rescale_q(dropBefore_, AVRational{1, rate_}, timeBase_);
    if (av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0) {
      // Without an index to seek by: start over and decode up to the target.
      closeInput();
      if (!openInput().isEmpty()) {
        atEnd_ = true;
        return;
      }
    } else {
      avcodec_flush_buffers(codec_);
    }
    flushing_ = false;
    atEnd_ = false;
    nextSample_ = 0;
  }

  // Appends the next decoded samples to `out`; false at the end.
  bool decodeMore(std::vector<float>& out) {
    while (!atEnd_) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) {
        const bool placed = place(out);
        av_frame_unref(frame_);
        if (placed) return true;
        continue;
      }
      if (received != AVERROR(EAGAIN)) {
        atEnd_ = true;
        break;
      }
      if (flushing_) {
        atEnd_ = true;
        break;
      }
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        // The end, or a torn tail that ends the file all the same.
        flushing_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
    }
    return false;
  }

 private:
  AudioFileDecoder() = default;

  QString openInput() {
    int ret = avformat_open_input(&format_, path_.constData(), nullptr, nullptr);
    if (ret < 0) return audioPlayerErrorText(ret);
    ret = avformat_find_stream_info(format_, nullptr);
    if (ret < 0) return audioPlayerErrorText(ret);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return QStringLiteral("no audio stream");
    const AVStream* stream = format_->streams[stream_];
    timeBase_ = stream->time_base;
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_) return QStringLiteral("out of memory");
    ret = avcodec_parameters_to_context(codec_, stream->codecpar);
    if (ret < 0) return audioPlayerErrorText(ret);
    codec_->pkt_timebase = timeBase_;
    ret = avcodec_open2(codec_, codec, nullptr);
    if (ret < 0) return audioPlayerErrorText(ret);
    if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0) return QStringLiteral("no audio format");
    rate_ = codec_->sample_rate;
    channels_ = std::min(codec_->ch_layout.nb_channels, 2);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return QStringLiteral("out of memory");
    return {};
  }

  void closeInput() {
    swr_free(&converter_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // The length from the packets' own times (a fragmented file declares no
  // total), then back to the start; reading every fragment also gives the
  // demuxer the index that later seeks use.
  bool measure() {
    int64_t end = std::numeric_limits<int64_t>::min();
    while (av_read_frame(format_, packet_) >= 0) {
      if (packet_->stream_index == stream_ && packet_->pts != AV_NOPTS_VALUE) {
        end = std::max(end, packet_->pts + std::max<int64_t>(packet_->duration, 0));
      }
      av_packet_unref(packet_);
    }
    if (end == std::numeric_limits<int64_t>::min()) return false;
    endSample_ = std::max<int64_t>(0, av_rescale_q(end, timeBase_, AVRational{1, rate_}));
    seek(0);
    return true;
  }

  bool prepareConverter() {
    if (converter_) return true;
    AVChannelLayout out;
    av_channel_layout_default(&out, channels_);
    const int ret = swr_alloc_set_opts2(&converter_, &out, AV_SAMPLE_FMT_FLT, rate_, &frame_->ch_layout,
                                        AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    return ret >= 0 && swr_init(converter_) >= 0;
  }

  // Converts the frame and appends the part of it inside the wanted range.
  bool place(std::vector<float>& out) {
    if (!prepareConverter()) {
      atEnd_ = true;
      return false;
    }
    const int64_t start =
        frame_->pts != AV_NOPTS_VALUE ? av_rescale_q(frame_->pts, timeBase_, AVRational{1, rate_}) : nextSample_;
    const int capacity = swr_get_out_samples(converter_, frame_->nb_samples);
    if (capacity <= 0) return false;
    converted_.resize(size_t(capacity) * size_t(channels_));
    auto* target = reinterpret_cast<uint8_t*>(converted_.data());
    const int made = swr_convert(converter_, &target, capacity, const_cast<const uint8_t**>(frame_->extended_data),
                                 frame_->nb_samples);
    if (made <= 0) return false;
    nextSample_ = start + made;
    const int64_t first = std::clamp<int64_t>(dropBefore_ - start, 0, made);
    const int64_t last = std::clamp<int64_t>(endSample_ - start, 0, made);
    if (last <= first) return false;
    out.insert(out.end(), converted_.begin() + first * channels_, converted_.begin() + last * channels_);
    return true;
  }

  QByteArray path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* converter_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  int rate_ = 0;
  int channels_ = 0;
  int64_t endSample_ = 0;
  int64_t dropBefore_ = 0;
  int64_t nextSample_ = 0;
  bool flushing_ = false;
  bool atEnd_ = false;
  std::vector<float> converted_;
};

// Decoded samples go to a libpulse playback stream as it asks for them, on
// the connection's loop thread. A stream lives from play to pause (or the
// end); a seek while playing starts a new one, so the stream's own clock
// counts the samples played from where it started.
class PulseAudioFilePlayer final : public AudioPlayer {
 public:
  explicit PulseAudioFilePlayer(std::unique_ptr<AudioFileDecoder> decoder)
      : client_("Zoved"), decoder_(std::move(decoder)), duration_(decoder_->duration()) {}

  ~PulseAudioFilePlayer() override {
    PulseContext::Locker lock(client_);
    stopLocked();
  }

  double duration() const override { return duration_; }

  bool play() override {
    PulseContext::Locker lock(client_);
    return stream_ || startLocked();
  }

  void pause() override {
    PulseContext::Locker lock(client_);
    stopLocked();
  }

  bool isPlaying() const override {
    PulseContext::Locker lock(client_);
    return stream_ != nullptr;
  }

  double currentTime() const override {
    PulseContext::Locker lock(client_);
    return positionLocked();
  }

  void setCurrentTime(double seconds) override {
    const double target = seconds > 0 ? std::min(seconds, duration_) : 0.0;
    PulseContext::Locker lock(client_);
    const bool wasPlaying = stream_ != nullptr;
    stopLocked();
    position_ = target;
    if (wasPlaying) startLocked();
  }

  // libpulse callbacks: on the loop thread, lock held.
  static void onWritable(pa_stream* stream, size_t requested, void* userdata) {
    auto* self = static_cast<PulseAudioFilePlayer*>(userdata);
    const size_t channels = size_t(self->decoder_->channels());
    size_t wanted = requested / (channels * sizeof(float));
    while (wanted > 0) {
      if (self->pendingAt_ >= self->pending_.size()) {
        self->pending_.clear();
        self->pendingAt_ = 0;
        if (self->decoderDone_ || !self->decoder_->decodeMore(self->pending_)) {
          self->decoderDone_ = true;
          break;
        }
      }
      const size_t frames = std::min(wanted, (self->pending_.size() - self->pendingAt_) / channels);
      if (frames == 0) {
        self->pendingAt_ = self->pending_.size();
        continue;
      }
      pa_stream_write(stream, self->pending_.data() + self->pendingAt_, frames * channels * sizeof(float), nullptr, 0,
                      PA_SEEK_RELATIVE);
      self->pendingAt_ += frames * channels;
      self->framesWritten_ += int64_t(frames);
      wanted -= frames;
    }
    if (self->decoderDone_ && self->pendingAt_ >= self->pending_.size()) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      if (!self->drain_) self->drain_ = pa_stream_drain(stream, onDrained, self);
    }
  }

  static void onDrained(pa_stream*, int, void* userdata) {
    auto* self = static_cast<PulseAudioFilePlayer*>(userdata);
    pa_operation_unref(std::exchange(self->drain_, nullptr));
    // Everything written has been played: the position is the written end.
    self->position_ = self->writtenEndLocked();
    PulseContext::releaseStreamLocked(self->stream_);
    PulseContext::signal(self->client_.loop());
  }

  static void onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioFilePlayer*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->ready_ = true;
    } else if (!PA_STREAM_IS_GOOD(state)) {
      audioPlayerLog().error(QStringLiteral("Playback stream failed"));
      self->stopLocked();
    }
    PulseContext::signal(self->client_.loop());
  }

 private:
  bool startLocked() {
    pa_context* context = client_.readyContextLocked();
    if (!context) return false;
    decoder_->seek(position_);
    pending_.clear();
    pendingAt_ = 0;
    decoderDone_ = false;
    framesWritten_ = 0;
    streamStart_ = position_;
    ready_ = false;

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(decoder_->rate()), uint8_t(decoder_->channels())};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    stream_ = pa_stream_new_with_proplist(context, "Zoved recording", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) return false;
    // A short buffer: a pause or seek throws away what is queued anyway.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(250'000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pa_stream_set_write_callback(stream_, onWritable, this);
    pa_stream_set_state_callback(stream_, onState, this);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      audioPlayerLog().error(QStringLiteral("Cannot start a playback stream"));
      PulseContext::releaseStreamLocked(stream_);
      return false;
    }
    // The first writes happen on the loop thread while this waits.
    if (!client_.waitLocked([this] { return ready_ || !stream_; }) || !stream_) {
      stopLocked();
      return false;
    }
    return true;
  }

  // Keeps the position the output reached.
  void stopLocked() {
    if (!stream_) return;
    position_ = positionLocked();
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(std::exchange(drain_, nullptr));
    }
    PulseContext::releaseStreamLocked(stream_);
    ready_ = false;
  }

  double writtenEndLocked() const {
    return std::min(duration_, streamStart_ + double(framesWritten_) / decoder_->rate());
  }

  double positionLocked() const {
    if (!stream_) return position_;
    pa_usec_t played = 0;
    if (pa_stream_get_time(stream_, &played) < 0) return streamStart_;
    return std::clamp(streamStart_ + double(played) / 1e6, streamStart_, std::max(streamStart_, writtenEndLocked()));
  }

  mutable PulseContext client_;
  std::unique_ptr<AudioFileDecoder> decoder_;
  const double duration_;
  // Loop lock held for all of these.
  pa_stream* stream_ = nullptr;
  pa_operation* drain_ = nullptr;
  bool ready_ = false;
  double position_ = 0;     // while no stream plays
  double streamStart_ = 0;  // the file time of the stream's first sample
  int64_t framesWritten_ = 0;
  std::vector<float> pending_;
  size_t pendingAt_ = 0;
  bool decoderDone_ = false;
};

}  // namespace

// A loaded file waiting for its player; taken once.
class AudioPlayerFile {
 public:
  std::unique_ptr<AudioFileDecoder> decoder;
};

std::unique_ptr<AudioPlayer> AudioPlayer::open(const QString& path) { return open(load(path)); }

std::shared_ptr<AudioPlayerFile> AudioPlayer::load(const QString& path) {
  if (!QFile::exists(path)) return nullptr;
  std::unique_ptr<AudioFileDecoder> decoder = AudioFileDecoder::open(path);
  if (!decoder) return nullptr;
  auto file = std::make_shared<AudioPlayerFile>();
  file->decoder = std::move(decoder);
  return file;
}

std::unique_ptr<AudioPlayer> AudioPlayer::open(std::shared_ptr<AudioPlayerFile> file) {
  if (!file || !file->decoder) return nullptr;
  return std::make_unique<PulseAudioFilePlayer>(std::move(file->decoder));
}

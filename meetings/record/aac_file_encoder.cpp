#include "meetings/record/aac_file_encoder.h"

#include "meetings/record/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Starved packets in a row (half a second at 16 kHz) before the quality
// scale is held: by then the rate control has raised it as far as it goes
// or as far as the sound needs.
constexpr int starvedPacketsBeforeHolding = 8;

// Packets (a second at 16 kHz) over which the bits spent are weighed.
constexpr int recentPackets = 16;

// While the last second's bits stay this near the bitrate (in percent of
// it), every packet holds the quality scale, over its share or under it.
constexpr int nearRateLowPercent = 90;
constexpr int nearRateHighPercent = 110;

}  // namespace

struct AacFileEncoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool fragmented = false;
  bool headerWritten = false;
  bool closed = false;
  int frameSize = 1024;
  std::vector<float> staged;  // fewer than frameSize samples, waiting for the rest
  int64_t stagedStart = 0;    // timeline position of staged[0]
  int refusals = 0;
  bool writeStopped = false;
  // Holding the quality scale (followRate): packets under this many bits
  // are starved; 0 when the scale is never held.
  int64_t starvedBits = 0;
  int64_t shareBits = 0;  // a packet's share of the bitrate
  int starvedRun = 0;
  std::array<int64_t, recentPackets> recentBits{};
  int64_t recentSum = 0;
  int recentCount = 0;
  std::function<void(const QString&)>* onFailure = nullptr;
  std::function<void(int)>* onWriteStopped = nullptr;

  ~Impl() {
    // Without finish() the file keeps what reached it: with fragments, all
    // but the open fragment; the mixer's plain output is left as it is.
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  void fail(const QString& reason) {
    if (onFailure && *onFailure) (*onFailure)(reason);
  }

  void writePackets() {
    while (avcodec_receive_packet(codec, packet) == 0) {
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      followRate(packet->size);
      const int ret = av_write_frame(format, packet);
      av_packet_unref(packet);
      if (ret < 0) fail(ffmpegErrorText(ret));
    }
    noteWriteError();
  }

  // On a plain tone or silence the quick search cannot spend the bitrate,
  // and the encoder's rate control then codes every frame six times over,
  // raising its quality scale each time until the scale sits at its
  // ceiling: five times the work for the same frame. After half a second
  // of such packets the scale is held where it is (constant quality), so
  // each frame is coded once; the first packet that fills its share again
  // hands the scale back to the rate control, which lowers it from there
  // as it would have anyway. Music swings between packets over their share
  // (a beat) and starved ones (the notes between): while the last second's
  // packets have spent the rate, a starved packet holds the scale too, as
  // raising it there would only be undone at the next beat; and while they
  // stay near the rate, a beat holds it as well: left to the rate control
  // each beat is coded up to six times to squeeze it into its share, only
  // for the notes after it to be raised again. Holding, the average stays
  // where it is, and once it drifts the scale goes back to the rate control
  // to bring it back. The encoder reads the flag at every frame; one that
  // read it only when opened would simply code as before.
  void followRate(int packetBytes) {
    if (starvedBits <= 0) return;
    const int64_t bits = int64_t(packetBytes) * 8;
    int64_t& oldest = recentBits[size_t(recentCount % recentPackets)];
    recentSum += bits - oldest;
    oldest = bits;
    ++recentCount;
    const bool weighed = recentCount >= recentPackets;
    const int64_t rateBits = shareBits * recentPackets;
    const bool rateSpent = weighed && recentSum >= rateBits;
    const bool nearRate = weighed && recentSum * 100 >= rateBits * nearRateLowPercent &&
                          recentSum * 100 <= rateBits * nearRateHighPercent;
    const bool starved = bits < starvedBits;
    starvedRun = starved ? starvedRun + 1 : 0;
    if (nearRate || (starved && (starvedRun >= starvedPacketsBeforeHolding || rateSpent))) {
      codec->flags |= AV_CODEC_FLAG_QSCALE;
    } else {
      codec->flags &= ~AV_CODEC_FLAG_QSCALE;
    }
  }

  void noteWriteError() {
    if (writeStopped || !format->pb || format->pb->error >= 0) return;
    writeStopped = true;
    fail(ffmpegErrorText(format->pb->error));
    if (onWriteStopped && *onWriteStopped) (*onWriteStopped)(format->pb->error);
  }

  // One encoder frame at `pts`; a refused frame becomes silence so later
  // frames keep their places.
  void encode(const float* samples, int count, int64_t pts) {
    if (av_frame_make_writable(frame) < 0) {
      fail(QStringLiteral("could not build a sample buffer"));
      return;
    }
    frame->nb_samples = count;
    frame->pts = pts;
    auto* out = reinterpret_cast<float*>(frame->data[0]);
    if (refusals > 0) {
      --refusals;
      fail(QStringLiteral("append refused"));
      std::fill(out, out + count, 0.0f);
    } else if (samples) {
      std::memcpy(out, samples, sizeof(float) * size_t(count));
    } else {
      std::fill(out, out + count, 0.0f);
    }
    const int ret = avcodec_send_frame(codec, frame);
    if (ret < 0) {
      fail(ffmpegErrorText(ret));
      return;
    }
    writePackets();
  }

  // Appends samples (nullptr: silence) and encodes every whole frame.
  void push(const float* samples, int64_t count) {
    while (count > 0) {
      if (staged.empty() && count >= frameSize) {
        encode(samples, frameSize, stagedStart);
        stagedStart += frameSize;
        if (samples) samples += frameSize;
        count -= frameSize;
        continue;
      }
      const int64_t take = std::min<int64_t>(count, frameSize - int64_t(staged.size()));
      if (samples) {
        staged.insert(staged.end(), samples, samples + take);
        samples += take;
      } else {
        staged.insert(staged.end(), size_t(take), 0.0f);
      }
      count -= take;
      if (int(staged.size()) == frameSize) {
        encode(staged.data(), frameSize, stagedStart);
        stagedStart += frameSize;
        staged.clear();
      }
    }
  }
};

AacFileEncoder::AacFileEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->onFailure = &onFailure;
  impl_->onWriteStopped = &onWriteStopped;
}

AacFileEncoder::~AacFileEncoder() = default;

std::expected<std::unique_ptr<AacFileEncoder>, AacFileEncoder::SetupError> AacFileEncoder::open(
    const Settings& settings) {
  quietFfmpeg();
  auto impl = std::make_unique<Impl>();
  impl->fragmented = settings.fragmentSeconds > 0;
  const QByteArray path = QFile::encodeName(settings.path);

  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) return std::unexpected(SetupError{SetupStep::encoder, 0, "no AAC encoder"});
  impl->codec = avcodec_alloc_context3(aac);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->codec || !impl->frame || !impl->packet) {
    return std::unexpected(SetupError{SetupStep::encoder, AVERROR(ENOMEM), "out of memory"});
  }
  impl->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  impl->codec->sample_rate = sampleRate;
  av_channel_layout_default(&impl->codec->ch_layout, 1);
  impl->codec->bit_rate = int64_t(std::max(settings.bitrateKbps, 1)) * 1000;
  impl->codec->time_base = AVRational{1, sampleRate};
  // ipod is FFmpeg's name for the M4A flavour of MPEG-4.
  int ret = avformat_alloc_output_context2(&impl->format, nullptr, "ipod", path.constData());
  if (ret < 0 || !impl->format) return std::unexpected(SetupError{SetupStep::encoder, ret, ffmpegErrorText(ret)});
  if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) impl->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* coderOptions = nullptr;
  if (settings.quickSearch) av_dict_set(&coderOptions, "aac_coder", "fast", 0);
  ret = avcodec_open2(impl->codec, aac, &coderOptions);
  av_dict_free(&coderOptions);
  if (ret < 0) return std::unexpected(SetupError{SetupStep::encoder, ret, ffmpegErrorText(ret)});
  impl->frameSize = impl->codec->frame_size > 0 ? impl->codec->frame_size : 1024;
  // The rate control codes a frame again while the square root of its share
  // over the frame's bits is 1.1 or more, unless the frame reaches the
  // band the encoder's bit reservoir sets (at least 0.656 of the share, more
  // once a tone has filled the reservoir): a packet under 0.82 may have been.
  impl->shareBits = impl->codec->bit_rate * impl->frameSize / sampleRate;
  if (settings.quickSearch) impl->starvedBits = impl->shareBits * 82 / 100;
  impl->frame->format = impl->codec->sample_fmt;
  impl->frame->sample_rate = sampleRate;
  impl->frame->nb_samples = impl->frameSize;
  ret = av_channel_layout_copy(&impl->frame->ch_layout, &impl->codec->ch_layout);
  if (ret >= 0) ret = av_frame_get_buffer(impl->frame, 0);
  if (ret < 0) return std::unexpected(SetupError{SetupStep::encoder, ret, ffmpegErrorText(ret)});

  impl->stream = avformat_new_stream(impl->format, nullptr);
  if (!impl->stream) return std::unexpected(SetupError{SetupStep::stream, AVERROR(ENOMEM), "no stream"});
  impl->stream->time_base = impl->codec->time_base;
  ret = avcodec_parameters_from_context(impl->stream->codecpar, impl->codec);
  if (ret < 0) return std::unexpected(SetupError{SetupStep::stream, ret, ffmpegErrorText(ret)});

  ret = avio_open(&impl->format->pb, path.constData(), AVIO_FLAG_WRITE);
  if (ret < 0) return std::unexpected(SetupError{SetupStep::file, ret, ffmpegErrorText(ret)});

  AVDictionary* options = nullptr;
  if (impl->fragmented) {
    // Fragments from the start; the header waits for the first fragment so
    // that it can carry the edit list that marks the encoder's priming.
    av_dict_set(&options, "movflags", "empty_moov+delay_moov", 0);
    av_dict_set_int(&options, "frag_duration", int64_t(settings.fragmentSeconds * 1e6), 0);
  }
  ret = avformat_write_header(impl->format, &options);
  const bool refusedOption = av_dict_count(options) > 0;
  av_dict_free(&options);
  if (ret < 0) return std::unexpected(SetupError{SetupStep::header, ret, ffmpegErrorText(ret)});
  impl->headerWritten = true;
  if (refusedOption) return std::unexpected(SetupError{SetupStep::stream, 0, "the muxer refused the fragment options"});
  return std::unique_ptr<AacFileEncoder>(new AacFileEncoder(std::move(impl)));
}

void AacFileEncoder::write(std::span<const float> samples) {
  if (impl_->closed || samples.empty()) return;
  impl_->push(samples.data(), int64_t(samples.size()));
}

void AacFileEncoder::writeSilence(int64_t count) {
  if (impl_->closed || count <= 0) return;
  impl_->push(nullptr, count);
}

bool AacFileEncoder::finish() {
  Impl& d = *impl_;
  if (d.closed) return false;
  d.closed = true;
  if (!d.staged.empty()) {
    // The encoder takes a short last frame.
    d.encode(d.staged.data(), int(d.staged.size()), d.stagedStart);
    d.stagedStart += int64_t(d.staged.size());
    d.staged.clear();
  }
  bool ok = true;
  if (avcodec_send_frame(d.codec, nullptr) >= 0) {
    d.writePackets();
  } else {
    ok = false;
  }
  const int trailer = av_write_trailer(d.format);
  if (trailer < 0) {
    d.fail(ffmpegErrorText(trailer));
    ok = false;
  }
  const int closed = avio_closep(&d.format->pb);
  return ok && closed >= 0;
}

void AacFileEncoder::flush() {
  Impl& d = *impl_;
  if (d.closed || !d.fragmented) return;
  avio_flush(d.format->pb);
  d.noteWriteError();
}

int64_t AacFileEncoder::position() const { return impl_->stagedStart + int64_t(impl_->staged.size()); }

void AacFileEncoder::refuseNextFrames(int count) { impl_->refusals += std::max(count, 0); }

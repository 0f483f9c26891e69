/*
 * Plays short WAV sounds by parsing each file into memory once and then feeding a fresh PulseAudio
 * stream per call. playFile gets the samples from load, then sets up a Playback and its stream
 * under the loop lock and returns while the sound is still to be heard. From there the loop thread
 * takes over: onWritable hands over samples as the server asks for them, and the drain after the
 * last one leads to onDrained. Every way a playback ends, be it drain, stream failure, failed
 * connect or the player's destruction, goes through finishLocked. The cache has its own mutex,
 * while the playing set belongs to the loop lock.
 */
#include "platform/pulse/sound_player.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <QFile>
#include <QtEndian>

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const Log& soundPlayerLog() {
  static const Log logger(QStringLiteral("sound"));
  return logger;
}

}  // namespace

// Shared as const between the cache and the running playbacks, so the samples need no lock once
// loaded.
struct SoundPlayer::Pcm {
  pa_sample_spec spec{};
  QByteArray samples;  // little-endian 16-bit, interleaved
};

// One sound in progress. It is owned through the raw pointer in playing_ and deleted by
// finishLocked; its share of the samples keeps them alive while the stream reads them.
struct SoundPlayer::Playback {
  SoundPlayer* owner = nullptr;
  std::shared_ptr<const Pcm> pcm;
  pa_stream* stream = nullptr;
  qsizetype written = 0;
  // The pending drain, whose callback points at this playback: cancelled
  // when the playback ends first, so the callback never sees it freed.
  pa_operation* drain = nullptr;
};

namespace {

// A 16-bit PCM RIFF/WAVE file: the "fmt " and "data" chunks, others skipped.
std::optional<SoundPlayer::Pcm> parseWav(const QByteArray& bytes) {
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
  const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
  const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
  std::optional<SoundPlayer::Pcm> pcm;
  bool haveFormat = false;
  qsizetype at = 12;
  while (at + 8 <= bytes.size()) {
    const QByteArray id = bytes.mid(at, 4);
    const qsizetype size = u32(at + 4);
    const qsizetype body = at + 8;
    // Comparing with what is left, not adding to the offset, avoids overflow. A chunk that claims
    // more bytes than remain rejects the whole file.
    if (size > bytes.size() - body) return std::nullopt;
    if (id == "fmt ") {
      if (size < 16) return std::nullopt;
      const quint16 format = u16(body);
      const quint16 channels = u16(body + 2);
      const quint32 rate = u32(body + 4);
      const quint16 bits = u16(body + 14);
      // 1: PCM; 0xFFFE: extensible, which sox writes for some layouts.
      if ((format != 1 && format != 0xFFFE) || bits != 16 || channels == 0 || channels > PA_CHANNELS_MAX) {
        return std::nullopt;
      }
      pcm.emplace();
      pcm->spec = {PA_SAMPLE_S16LE, rate, static_cast<uint8_t>(channels)};
      // Refuses rates libpulse cannot take, zero among them.
      if (!pa_sample_spec_valid(&pcm->spec)) return std::nullopt;
      haveFormat = true;
    } else if (id == "data") {
      // Samples cannot be cut into frames before the format is known, so "fmt " has to come first.
      if (!haveFormat) return std::nullopt;
      // Drops a trailing partial frame: in stereo a frame is 4 bytes, so a chunk of 1002 bytes
      // keeps 1000.
      const qsizetype frame = 2 * pcm->spec.channels;
      pcm->samples = bytes.mid(body, size - size % frame);
      return pcm;
    }
    // With a body at 20 and a size of 17, the next chunk starts at 38, not 37.
    at = body + size + (size % 2);  // chunks are padded to even sizes
  }
  return std::nullopt;
}

}  // namespace

// libpulse callbacks; all run on the loop thread with the loop lock held.
struct SoundPlayerCallbacks {
  static void onWritable(pa_stream* stream, size_t requested, void* userdata) {
    auto* playback = static_cast<SoundPlayer::Playback*>(userdata);
    const QByteArray& samples = playback->pcm->samples;
    // Near the end less is left than requested: with 10000 bytes in all, 8000 written and 4096
    // requested, 2000 go out.
    const qsizetype count = std::min<qsizetype>(static_cast<qsizetype>(requested), samples.size() - playback->written);
    if (count > 0) {
      // With no free callback given, libpulse copies the data.
      pa_stream_write(stream, samples.constData() + playback->written, static_cast<size_t>(count), nullptr, 0,
                      PA_SEEK_RELATIVE);
      playback->written += count;
    }
    if (playback->written >= samples.size()) {
      // Nothing remains to write, so further requests are not wanted; the drain reports when the
      // server has played what it holds.
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      if (!playback->drain) playback->drain = pa_stream_drain(stream, onDrained, playback);
    }
  }

  static void onDrained(pa_stream*, int, void* userdata) {
    auto* playback = static_cast<SoundPlayer::Playback*>(userdata);
    // The drain is over: nothing is left to cancel.
    pa_operation_unref(std::exchange(playback->drain, nullptr));
    playback->owner->finishLocked(playback);
  }

  static void onState(pa_stream* stream, void* userdata) {
    // Creating and ready count as good; a failed or terminated stream will never drain, so the
    // playback ends here.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    auto* playback = static_cast<SoundPlayer::Playback*>(userdata);
    playback->owner->finishLocked(playback);
  }
};

SoundPlayer::SoundPlayer() : client_("Zoved") {}

SoundPlayer::~SoundPlayer() {
  // Playbacks point back at this player, so they must be gone before its members are.
  PulseContext::Locker lock(client_);
  while (!playing_.empty()) finishLocked(*playing_.begin());
}

SoundPlayer& SoundPlayer::shared() { return SharedInstances::get<SoundPlayer>(); }

std::shared_ptr<const SoundPlayer::Pcm> SoundPlayer::load(const QString& path) {
  // Held while reading and parsing too, so simultaneous calls for one path load it once. Failures
  // are not cached and are tried again next time, whereas a loaded file is not read again.
  std::lock_guard guard(cacheMutex_);
  if (auto found = cache_.find(path); found != cache_.end()) return found.value();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  std::optional<Pcm> pcm = parseWav(file.readAll());
  if (!pcm) {
    soundPlayerLog().error(QStringLiteral("Unreadable sound file %1").arg(path));
    return nullptr;
  }
  auto loaded = std::make_shared<const Pcm>(std::move(*pcm));
  cache_.insert(path, loaded);
  return loaded;
}

bool SoundPlayer::playResource(const QString& name, float volume) {
  const std::optional<QString> path = Bundle::main().pathForResource(name, QStringLiteral("wav"));
  if (!path) {
    soundPlayerLog().error(QStringLiteral("No sound named %1").arg(name));
    return false;
  }
  return playFile(*path, volume);
}

bool SoundPlayer::playFile(const QString& path, float volume) {
  std::shared_ptr<const Pcm> pcm = load(path);
  if (!pcm) return false;
  // A file without samples counts as played and needs no stream.
  if (pcm->samples.isEmpty()) return true;

  PulseContext::Locker lock(client_);
  pa_context* context = client_.readyContextLocked();
  if (!context) return false;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
  pa_stream* stream = pa_stream_new_with_proplist(context, "Zoved sound", &pcm->spec, nullptr, props);
  pa_proplist_free(props);
  if (!stream) return false;

  // The loop lock is held until this method returns, so no callback sees the playback before it is
  // fully set up.
  auto* playback = new Playback{this, pcm, stream, 0};
  playing_.insert(playback);
  pa_stream_set_write_callback(stream, SoundPlayerCallbacks::onWritable, playback);
  pa_stream_set_state_callback(stream, SoundPlayerCallbacks::onState, playback);
  pa_cvolume level;
  // std::clamp would let NaN through, so that becomes silence; 1.7 becomes 1.0. PulseAudio's scale
  // is cubic, hence the conversion: 0.5 gives about 79% of the normal volume.
  const double linear = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0f, 1.0f);
  pa_cvolume_set(&level, pcm->spec.channels, pa_sw_volume_from_linear(linear));
  if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, &level, nullptr) < 0) {
    soundPlayerLog().error(QStringLiteral("Failed to play a sound"));
    finishLocked(playback);
    return false;
  }
  return true;
}

void SoundPlayer::finishLocked(Playback* playback) {
  // The pointer is only looked up here, so a playback already finished and deleted is not touched.
  if (!playing_.erase(playback)) return;
  if (playback->drain) {
    pa_operation_cancel(playback->drain);
    pa_operation_unref(std::exchange(playback->drain, nullptr));
  }
  PulseContext::releaseStreamLocked(playback->stream);
  delete playback;
}

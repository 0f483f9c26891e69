#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

// Reads an audio file as 16000 Hz mono float on the file's own timeline:
// sample n is the one at n/16000 s. What lies before 0 (an AAC encoder's
// priming) is dropped, a gap between packets reads as silence, and a file
// that is still growing or was never finished ends at its last complete
// fragment: a torn tail is the end of the file, not an error. One thread at
// a time.
class MeetTrackReader {
 public:
  static constexpr int sampleRate = 16000;
  // The longest timeline believed when the caller knows no better: a day,
  // far beyond any session's cap.
  static constexpr int64_t defaultLimitFrames = int64_t(24) * 3600 * sampleRate;

  // Fails when the file cannot be opened or holds no decodable audio.
  // `limitFrames` is the longest the recording can be: a packet placed at or
  // after it, or a timestamp whose sums overflow, is damage (a gap no real
  // recording has); reading logs it and ends there rather than hand out the
  // silence up to it.
  //
  // With a window, only what holds its frames [from, to) need be read: a
  // fragmented track the recorder writes is read from the fragment before
  // `from` to the one after `to`, whatever its length, by an index of its
  // fragments that is kept between openings and grows with the file. The
  // samples read are those of the whole file; reading on past `to` may end
  // early.
  struct Window {
    int64_t from = 0;
    int64_t to = 0;
  };
  static std::expected<std::unique_ptr<MeetTrackReader>, QString> open(const QString& path,
                                                                       int64_t limitFrames = defaultLimitFrames,
                                                                       std::optional<Window> window = std::nullopt);
  ~MeetTrackReader();
  MeetTrackReader(const MeetTrackReader&) = delete;
  MeetTrackReader& operator=(const MeetTrackReader&) = delete;

  // Makes `frame` the next sample read. Only before the first read: the
  // packets before it are passed over without decoding.
  std::expected<void, QString> seek(int64_t frame);

  // Fills the front of `out`; returns how many samples it wrote, 0 at the
  // end. Errors are reading failures (the file's, not a torn tail).
  std::expected<int64_t, QString> read(std::span<float> out);

  // The position of the next sample read.
  int64_t position() const;

  // The file's length in samples at 16000 Hz, from its packets' timestamps
  // and durations alone (a fragmented file declares no total); none when
  // the file cannot be read as audio. Damage ends the length as it ends
  // reading (see open), and the length is at most `limitFrames`.
  static std::optional<int64_t> measureFrames(const QString& path, int64_t limitFrames = defaultLimitFrames);
  // The samples the file's packets hold, at 16000 Hz: their durations
  // added up, wherever their timestamps put them, so a timestamp damage
  // moved adds nothing (a recorder's track pads its gaps with silence, so
  // this is its length). Through the same sample-count check as reading;
  // none when the file cannot be read as audio.
  static std::optional<int64_t> heldFrames(const QString& path);

 private:
  struct Impl;
  explicit MeetTrackReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

class PulseContext;

// Records what a PulseAudio sink plays, through the sink's monitor source,
// as interleaved 32-bit float in the monitor's own rate and channels. A sink
// monitor carries every stream the sink plays, this application's included:
// the server has no way to leave one client out.
//
// The steps come one at a time, in order, so a caller can tell which one
// failed: findDefaultMonitor, readFormat, open, setDelivery, start. All calls
// come from one thread at a time, never from the delivery; close() (and the
// destructor) wait for a running delivery to return, and none runs after.
//
// A monitor posts what its sink renders, at the lowest latency any of the
// sink's clients asked for. The connection's loop wakes once a `fragment`
// whatever the sink's pace (the blocks wait in the socket meanwhile), and
// what it reads at a tick is joined into one delivery, so the delivery
// runs once a fragment too. What is held when the capture closes, in the
// socket included, is dropped unless taken first. Audio the server drops
// (its queue full) is logged, and the times of what follows keep its
// length.
class SinkMonitorCapture {
 public:
  struct Format {
    int sampleRate = 0;
    int channels = 0;
    QString description() const;  // "48000 Hz, 2 ch float32"
  };
  // Interleaved frames, on PulseAudio's thread, with when the first of them
  // is played: a monitor hands over what the sink renders, a little before
  // it is heard (and, from a sink that renders far ahead, long before).
  // The first blocks wait for the server's first report of the stream's
  // timing, a tick or so (at most a second, then the library's estimate).
  using Delivery = std::function<void(const float* frames, std::size_t frameCount,
                                      std::chrono::steady_clock::time_point playedAt)>;

  explicit SinkMonitorCapture(std::chrono::milliseconds fragment);
  ~SinkMonitorCapture();
  SinkMonitorCapture(const SinkMonitorCapture&) = delete;
  SinkMonitorCapture& operator=(const SinkMonitorCapture&) = delete;

  // Connects and names the monitor source of the server's default sink.
  std::expected<QByteArray, QString> findDefaultMonitor();
  std::expected<Format, QString> readFormat(const QByteArray& source);
  // A paused record stream on `source`, in `format`, that never moves to
  // another source.
  std::expected<void, QString> open(const QByteArray& source, Format format);
  std::expected<void, QString> setDelivery(Delivery delivery);
  // The server's error code on failure.
  std::expected<void, int> start();
  // The frames joined but not yet delivered, and those the server has sent
  // that wait for the loop's next tick, which are then no longer held, with
  // when the first of them is played; for the end of a recording, or of a
  // capture that is replaced.
  struct Held {
    std::vector<float> frames;
    std::chrono::steady_clock::time_point playedAt;
  };
  Held takeHeld();
  // Ends the stream and the connection.
  void close();

 private:
  struct Stream;
  const std::chrono::milliseconds fragment_;
  std::unique_ptr<PulseContext> context_;
  std::shared_ptr<Stream> stream_;
};

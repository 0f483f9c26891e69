#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <memory>

class PulseContext;

// Reports a change of the server's default sink, over a connection of its
// own. Other server changes (the default source, the server's name) are not
// reported, nor is setting the default to the sink it already was.
//
// start() and stop() come from one thread at a time, never from the
// callback; no callback runs after stop() returns.
class DefaultOutputWatch {
 public:
  DefaultOutputWatch();
  // Stops.
  ~DefaultOutputWatch();
  DefaultOutputWatch(const DefaultOutputWatch&) = delete;
  DefaultOutputWatch& operator=(const DefaultOutputWatch&) = delete;

  // Learns the current default sink, then calls `onChanged` on PulseAudio's
  // thread with the new default sink's name (empty when none is left) at
  // each later change. Fails when the server cannot be reached.
  std::expected<void, QString> start(std::function<void(QByteArray)> onChanged);
  void stop();
  bool isWatching() const { return context_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<PulseContext> context_;
  std::shared_ptr<State> state_;
};

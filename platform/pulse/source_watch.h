#pragma once

#include <QString>

#include <functional>
#include <memory>

class PulseContext;

// Reports that one PulseAudio source changed (its format, ports, volume or
// state: the server says only that something changed), over a connection of
// its own. A source that goes away and comes back under the same name is a
// new source and is not followed.
class SourceChangeWatch {
 public:
  // `onChange` runs on PulseAudio's thread with its loop locked: it must only
  // hand the news on. None when the server does not answer or there is no
  // such source.
  static std::unique_ptr<SourceChangeWatch> watch(const QString& sourceName, std::function<void()> onChange);

  // No call of `onChange` starts after this returns; never destroy it from
  // within `onChange`.
  ~SourceChangeWatch();
  SourceChangeWatch(const SourceChangeWatch&) = delete;
  SourceChangeWatch& operator=(const SourceChangeWatch&) = delete;

  const QString& sourceName() const { return sourceName_; }

 private:
  struct State;
  SourceChangeWatch(QString sourceName, std::unique_ptr<PulseContext> context, std::unique_ptr<State> state);

  QString sourceName_;
  std::unique_ptr<PulseContext> context_;
  std::unique_ptr<State> state_;
};

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Devices plugged into the test session's PulseAudio server by loading
// modules with pactl; whatever is still loaded goes when this does.
class PulseModules {
 public:
  PulseModules() = default;
  ~PulseModules();
  PulseModules(const PulseModules&) = delete;
  PulseModules& operator=(const PulseModules&) = delete;

  // True when scripts/test runs a private server (PULSE_SERVER).
  static bool serverAvailable();
  // Runs pactl; its standard output goes to `output`.
  static bool pactl(const QStringList& arguments, QString* output = nullptr);

  // The module's index, or none when pactl refused it.
  std::optional<unsigned> load(const QString& module, const QStringList& arguments);
  bool unload(unsigned index);

  // A name no other test process uses at the same time.
  static QString uniqueName(const QString& stem);

 private:
  std::vector<unsigned> loaded_;
};

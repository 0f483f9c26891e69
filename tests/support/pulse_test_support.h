#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Helpers for tests against the private PulseAudio server of scripts/test.
namespace PulseTest {

// True when PULSE_SERVER names a server (scripts/test sets it).
bool serverAvailable();
// The null sink of the test session (ZOVED_TEST_PULSE_SINK).
QByteArray sinkName();
// Runs pactl with `arguments`; its standard output, or none when it failed.
std::optional<QString> pactl(const QStringList& arguments);

// Writes a mono 16-bit WAV file of a sine tone (`amplitude` 0 gives silence).
bool writeToneWav(const QString& path, double seconds, double frequency, double amplitude, int rate = 44100);

}  // namespace PulseTest

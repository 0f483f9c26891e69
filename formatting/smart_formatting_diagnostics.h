#pragma once

#include "formatting/formatting_run.h"

#include <QString>

#include <optional>

// The record of what language-model formatting did: the process-wide "last"
// values that the inspector windows read, the opt-in debug trace file and a
// secret-free summary of a login token. The formatting manager derives from
// this, so these are reached as SmartFormattingManager::...
//
// The current run: C++ coroutines have no task-local values, and a
// thread_local would leak between calls that interleave on the main thread
// (continuous and push-to-talk formatting overlap). The caller therefore
// passes its job's run explicitly; a null run means "outside a formatting
// call" and reads and writes only the process-wide values. The caller keeps
// the run alive (the job holds it by shared_ptr).
struct SmartFormattingDiagnostics {
  using FormattingOutcome = FormattingRun::Outcome;
  using CurrentRun = FormattingRun*;

  // The run's description when it has one, else the process-wide value.
  static QString lastBackendDescription(const FormattingRun* currentRun = nullptr);
  // Stores the process-wide value, then the run's.
  static void setLastBackendDescription(const QString& description, FormattingRun* currentRun = nullptr);

  static FormattingOutcome lastOutcome(const FormattingRun* currentRun = nullptr);
  static void setLastOutcome(const FormattingOutcome& outcome, FormattingRun* currentRun = nullptr);

  // Inside a run that recorded a report (or its absence), the run's.
  static std::optional<SmartFormattingChunkDebugReport> lastChunkDebugReport(const FormattingRun* currentRun = nullptr);
  static void setLastChunkDebugReport(const std::optional<SmartFormattingChunkDebugReport>& report,
                                      FormattingRun* currentRun = nullptr);

  // ZOVED_FORMAT_DEBUG in the environment (any value), else the user's
  // debug-trace switch.
  static bool isDebugLogEnabled();
  // Appends "[ZOVED_FORMAT] <line>" to the trace file when the switch is on.
  // Callers pass summaries (lengths, codes, latencies), never dictated text.
  // The file is opened without following links and written only when it is
  // a regular file of ours; every error loses the line silently.
  static void debugLog(const QString& line);
  static QString debugLogPath();

  // One log line about a JSON Web Token's header and claims; never the
  // token, its signature or any other part of it.
  static QString tokenAuthDiagnostic(const QString& token);
};

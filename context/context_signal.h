#pragma once

#include <optional>

#include <QString>

// The file the editor extensions watch: its "resync" event asks them to
// send their workspaces again, since the store starts empty in every process.
namespace ContextSignal {

// <data folder>/context/signal.json, its folders created on the way; none
// on failure.
std::optional<QString> signalFilePath();
// Writes {"event":"resync","ts":<ms since 1970>} atomically.
void writeResyncSignal();

}  // namespace ContextSignal

#pragma once

#include <QString>

#include <functional>

// Raised while the move screen is up: dictation and meeting recording refuse
// to start. The flag is read from any thread; the screen's coordinator (in
// the windows' layer) sets it and the handler that brings the screen
// forward when something was refused.
namespace DMGScreenGate {

bool isBlockingActions();
void setBlockingActions(bool blocking);

// Main thread. An empty handler forgets the current one.
void setBlockedActionHandler(std::function<void(const QString& source)> handler);
// Main thread: hands "dictation" or "meeting" to the handler, if one is set.
void noteBlockedAction(const QString& source);

}  // namespace DMGScreenGate

#pragma once

#include <QString>

#include <optional>

// The number on the status capsule's queue chip and its accessibility text.
namespace QueueChipRule {

// While recording, every dictation still coming counts; otherwise the chip
// shows only when two or more are coming. None hides it.
std::optional<int> count(bool recording, int coming);

QString accessibilityLabel(int count);

}  // namespace QueueChipRule

#pragma once

// Whether a paste turn waits for the push-to-talk key to come up: only in a
// formed queue, only while the key is held for a new dictation, and only
// when a cap is set (the wait never lasts longer than the cap).
namespace KeyHeldWaitRule {

constexpr bool shouldWait(bool queueExists, bool pushToTalkHeld, int capMs) {
  return queueExists && capMs > 0 && pushToTalkHeld;
}

}  // namespace KeyHeldWaitRule

#pragma once

#include <optional>

// Whether the keyboard types through an input method now rather than a
// plain keyboard layout, as the running input-method framework says over
// D-Bus: Fcitx 5's current input method ("keyboard-us" and the like are
// layouts), else IBus's global engine ("xkb:…" engines are layouts). No
// framework answering means a plain layout. Synchronous, short time-outs;
// main thread.
namespace InputMethod {

bool isInputMethodSelected();

// What each framework answers; none when it does not run or answer.
std::optional<bool> fcitx5Answer();
std::optional<bool> ibusAnswer();

}  // namespace InputMethod

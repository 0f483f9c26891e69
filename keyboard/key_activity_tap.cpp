#include "keyboard/key_activity_tap.h"

#include "keyboard/key_activity_clock.h"
#include "keyboard/key_classifier.h"
#include "keyboard/key_event_ring.h"

#include <unistd.h>

KeyActivityTap::KeyActivityTap(std::shared_ptr<KeyEventRing> ring) : ring_(std::move(ring)), ownPID_(::getpid()) {}

KeyActivityTap::~KeyActivityTap() { stop(); }

bool KeyActivityTap::start() {
  std::lock_guard guard(tapLock_);
  if (tap_) return true;
  auto tap = EventTap::make(EventTap::Kind::listenOnly, QStringLiteral("zoved.keyactivity.tap"));
  // stop() ends the tap's thread before this object goes.
  const bool ok = tap->start([this](const KeyEvent& event) {
    handle(event);
    return true;
  });
  if (!ok) return false;
  tap_ = std::move(tap);
  return true;
}

void KeyActivityTap::stop() {
  std::unique_ptr<EventTap> tap;
  {
    std::lock_guard guard(tapLock_);
    tap = std::move(tap_);
  }
  if (tap) tap->stop();
}

void KeyActivityTap::handle(const KeyEvent& event) {
  if (event.type >= KeyEvent::tapDisabledByTimeout) {
    {
      std::lock_guard guard(tapLock_);
      if (tap_) tap_->reenable();
    }
    ring_->noteTapReenabled();
    return;
  }
  if (event.type != KeyEvent::keyDown) return;
  if (event.isSynthetic || (event.sourcePid != 0 && event.sourcePid == ownPID_)) return;
  KeyModifiers modifiers;
  modifiers.command = event.flags & KeyEventFlags::command;
  modifiers.control = event.flags & KeyEventFlags::control;
  modifiers.option = event.flags & KeyEventFlags::option;
  modifiers.shift = event.flags & KeyEventFlags::shift;
  const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
  const KeyKind kind = KeyClassifier::classify(keyCode, modifiers, event.character);
  if (kind == KeyKind::ignored) return;
  ring_->push(KeyEventRecord{kind, event.targetPid, KeyActivityClock::now()});
}

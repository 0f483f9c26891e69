/*
 * Turns Qt key events into KeyEvent values and hands them to onKeyPressed. event() takes presses
 * and releases before QWidget's own handling, and handleKey() sorts them: a modifier updates held_
 * and goes out as flagsChanged on press and on release, while another key goes out as keyDown on
 * press alone. The flags are worked out from held_, not from the Qt event.
 */
#include "ui/keyboard/key_capture_view.h"

#include "platform/x11/key_code_map.h"
#include "platform/x11/key_names.h"

#include <QKeyEvent>
#include <QTextStream>

KeyCaptureView::KeyCaptureView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

std::uint64_t KeyCaptureView::currentFlags() const { return KeyCodeMap::flagsForHeldModifiers(held_, false); }

void KeyCaptureView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  QTextStream(stdout) << QString::fromUtf8("✅ KeyCaptureView became first responder") << Qt::endl;
}

void KeyCaptureView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

bool KeyCaptureView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Every key is ours: no shortcut of the window may take it first.
      event->accept();
      return true;
    case QEvent::KeyPress:
      handleKey(static_cast<QKeyEvent*>(event), true);
      return true;
    case QEvent::KeyRelease:
      handleKey(static_cast<QKeyEvent*>(event), false);
      return true;
    default:
      return QWidget::event(event);
  }
}

void KeyCaptureView::handleKey(QKeyEvent* event, bool press) {
  event->accept();
  const auto code = KeyCodeMap::fromX11(event->nativeScanCode());
  if (!code) return;
  KeyEvent e;
  e.keyCode = *code;
  if (KeyCodeMap::modifierKey(*code)) {
    if (press) {
      if (!held_.insert(*code).second) return;  // a held modifier repeating
    } else if (!held_.erase(*code)) {
      // A release with no recorded press, such as a key already down when the view got the focus,
      // reports nothing.
      return;
    }
    e.type = KeyEvent::flagsChanged;
    // Read after held_ has changed, so a release is reported without the released key.
    e.flags = currentFlags();
    QTextStream(stdout) << QString::fromUtf8("🛑 Modifier key pressed: ") << e.flags << Qt::endl;
  } else {
    if (!press) return;
    e.type = KeyEvent::keyDown;
    e.flags = currentFlags();
    e.isAutoRepeat = event->isAutoRepeat();
    e.charactersIgnoringModifiers = KeyNames::shared().charactersIgnoringModifiers(*code);
    e.character = KeyNames::shared().character(*code, e.flags);
    QTextStream(stdout) << QString::fromUtf8("🔑 keyDown received: ") << e.keyCode << Qt::endl;
  }
  // The call runs on a copy, so the function object survives a callback that reassigns
  // onKeyPressed.
  if (auto callback = onKeyPressed) callback(e);
}

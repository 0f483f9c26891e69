#pragma once

#include "keyboard/hotkey_settings.h"
#include "keyboard/modifier_chord_peak.h"
#include "platform/x11/key_event.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>

class KeyCaptureView;
class QLabel;

// The capture window of one toggle (hands-free, continuous or meeting): a
// key or a modifier key tapped twice within 0.4 s, two or more modifiers
// pressed together and released, or modifiers plus a key.
class StickyKeySettingsViewController : public QWidget {
  Q_OBJECT

 public:
  // `role` must be handsFree, continuous or meeting.
  explicit StickyKeySettingsViewController(HotkeyRole role, QWidget* parent = nullptr);

  HotkeyRole role() const { return role_; }
  KeyCaptureView* keyCaptureView() const { return keyCaptureView_; }
  QLabel* instructionLabel() const { return instructionLabel_; }
  QLabel* infoLabel() const { return infoLabel_; }

  void handleKeyPress(const KeyEvent& event);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void handleStickyFlagsChanged(const KeyEvent& event);
  void reconcileModifierChord(std::uint64_t flags);
  void clearCaptureState();
  void refuse(const QString& message);
  void confirmAndSaveSticky(std::int64_t keyCode, std::uint64_t modifierFlags, const QString& description);
  double now() const;

  HotkeyRole role_;
  KeyCaptureView* keyCaptureView_;
  std::optional<std::int64_t> lastModifierKeyCode_;
  double lastModifierTapTime_ = 0;
  std::optional<std::int64_t> lastPlainKeyCode_;
  double lastPlainKeyTapTime_ = 0;
  std::map<std::int64_t, bool> modifierPhysicalWasDown_;
  ModifierChordPeak chordPeak_;
  QLabel* instructionLabel_;
  QLabel* infoLabel_;
};

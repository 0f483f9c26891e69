#pragma once

#include "keyboard/modifier_chord_peak.h"
#include "platform/x11/key_event.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class KeyCaptureView;
class QLabel;

// The push-to-talk capture window: a single key, a single modifier key
// pressed and released alone, two or more modifiers pressed together and
// released, or modifiers plus a key.
class KeyBindingSettingsViewController : public QWidget {
  Q_OBJECT

 public:
  explicit KeyBindingSettingsViewController(QWidget* parent = nullptr);

  KeyCaptureView* keyCaptureView() const { return keyCaptureView_; }
  QLabel* instructionLabel() const { return instructionLabel_; }
  QLabel* infoLabel() const { return infoLabel_; }

  void handleKeyEvent(const KeyEvent& event);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void clearCaptureState();
  void disarm() { armedModifierOnly_.reset(); }
  void reconcileModifierChord(std::uint64_t flags);
  void offer(std::int64_t keyCode, std::uint64_t modifierFlags, const QString& description);
  void confirmAndSave(std::int64_t keyCode, std::uint64_t modifierFlags, const QString& description);
  void refuse(const QString& message);

  KeyCaptureView* keyCaptureView_;
  QLabel* instructionLabel_;
  QLabel* infoLabel_;
  std::map<std::int64_t, bool> lastModifierPhysicalDown_;
  std::vector<std::int64_t> modifierPressOrder_;
  std::optional<std::pair<std::int64_t, QString>> armedModifierOnly_;
  ModifierChordPeak chordPeak_;
};

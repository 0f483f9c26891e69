#pragma once

#include "keyboard/key_display_name.h"
#include "platform/base/notification_center.h"

#include <QObject>
#include <QString>

// Which practice a screen runs.
enum class DictationTestMode { pushToTalk, handsFree };

// "ptt" or "handsfree", as the practice's events name the mode.
QString dictationTestModeName(DictationTestMode mode);

// What a practice screen shows of its dictation: whether the controller is
// recording, the practice field's text and whether it counts as a success,
// and the hotkey texts. It starts nothing: the user presses the real hotkey
// and the controller delivers into the focused practice field, whose every
// change comes here through onTextChanged(). Main thread only.
class DictationTestState : public QObject {
  Q_OBJECT

 public:
  explicit DictationTestState(DictationTestMode mode, QObject* parent = nullptr);
  // Sends "dictation_test_no_hotkey_trigger" when keys were pressed here
  // but the hotkey never reached the controller (no recording, no refused
  // start) and the practice never succeeded.
  ~DictationTestState() override;

  DictationTestMode mode() const { return mode_; }
  const QString& transcribedText() const { return transcribedText_; }
  bool isComplete() const { return isComplete_; }
  const QString& hotkeyName() const { return hotkeyName_; }
  // False where the name is the words for keys the compositor did not name.
  bool namesOneKey() const { return hotkeyName_ != KeyDisplayName::boundKeysWords; }
  bool isListening() const { return isListening_; }
  // Why the last press started no dictation, until a recording starts.
  const QString& refusalMessage() const { return refusalMessage_; }

  // Pieces between runs of whitespace.
  int wordCount() const;
  // The time typing the words at 40 words a minute would take.
  double estimatedTimeSavedSeconds() const;
  // "58s" below a minute (at least "1s"), else minutes: "2.5m".
  QString formattedTimeSaved() const;
  // The key chip of the steps: the hands-free text twice for a double-tap
  // binding.
  QString hotkeyChipDisplay() const;
  // Whether the hands-free texts say "double-tap" rather than "press"; an
  // unset binding keeps the double-tap words.
  bool handsFreePromptUsesDoubleTap() const;

  // Every time the screen is shown: reads the hotkey text again and, once,
  // starts following the controller's state, binding changes and the key
  // presses that reach this application.
  void startListening();
  // The practice field's whole text after an edit, typed or dictated.
  void onTextChanged(const QString& text);

 Q_SIGNALS:
  // Any of the values above changed.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshHotkey();
  void dictationStateChanged();
  void startRefused(const QString& message);
  void markComplete();

  DictationTestMode mode_;
  QString transcribedText_;
  bool isComplete_ = false;
  QString hotkeyName_;
  bool desktopKey_ = false;  // hotkeyName_ is the desktop portal's trigger
  bool isListening_ = false;
  ObserverToken observer_;
  ObserverToken stateObserver_;
  // The two observers and the key filter are in place.
  bool watching_ = false;
  bool sawKeyActivity_ = false;
  bool didEverRecord_ = false;
  bool sawRefusal_ = false;
  QString refusalMessage_;
};

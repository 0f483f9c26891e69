#pragma once

#include "dictation/app_state.h"
#include "dictation/dictation_state.h"
#include "dictation/text_pipeline.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ContextQuerying;
class ContinuousTranscriptionPanel;
class DictationIndicator;
class DictationApp;
class StatusItem;

// What the tray, the windows, the overlays and other subsystems use of
// dictation: its commands, what they may read, and its signals. One per
// controller, owned by it. Main thread only.
class Dictation : public QObject {
  Q_OBJECT

 public:
  explicit Dictation(DictationApp& controller);

  // The running controller's, none before the shell created it.
  static Dictation* shared();

  // Push-to-talk press and release, as the hotkey does them.
  void pressPushToTalk();
  void releasePushToTalk();
  void toggleHandsFree();
  void toggleContinuous();
  // Discards the running session, as Escape does.
  void cancel();
  // The paste-last action; `completion` may be empty.
  void pasteLatestTranscript(QString source, std::function<void(PasteLatestTranscriptOutcome)> completion = {});
  // After a model download.
  void reinitializeModel();
  void initializeAudioIfNeeded();
  void setContinuousPanel(std::shared_ptr<ContinuousTranscriptionPanel> panel);
  void registerPipelineStage(TextPipeline::Slot slot, std::shared_ptr<TextPipelineStage> stage);
  // The status indicator told of every job event.
  void setIndicator(std::shared_ptr<DictationIndicator> indicator);
  // The tray item whose icon and tooltip follow the state.
  void setStatusItem(StatusItem* item);
  // What the meeting hotkey does.
  void setMeetingToggle(std::function<void()> toggle);
  // The display name of the call application holding the microphone, for
  // the session record; called on a background queue.
  void setMeetingAppProvider(std::function<std::optional<QString>()> provider);

  AppState appState() const;
  DictationEngineState engineState() const;
  DictationActivity activity() const;
  bool isRecording() const;
  std::optional<QString> lastTranscript() const;

  // What the file-name correction stage reads: the workspace index, and
  // whether an editor extension reports a focused editor.
  std::shared_ptr<ContextQuerying> contextQuery() const;
  bool anyEditorHostFocused() const;

 Q_SIGNALS:
  void appStateChanged(AppState state);
  // The voice bars' level, for each captured buffer while recording.
  void audioLevelChanged(float rms);
  // "pasted", "empty", "failed", "dropped" or "cancelled".
  void jobSettled(const QString& sessionId, const QString& outcome);
  // The status capsule's message about a job ("-" for none), shown for
  // `seconds`.
  void errorShown(const QString& sessionId, const QString& message, double seconds);
  // No dictation is in speech-to-text any more.
  void speechToTextIdle();
  // A press or toggle started no dictation: the reason code and the text
  // the user was shown.
  void startRefused(const QString& reason, const QString& message);

 private:
  DictationApp& controller_;
};

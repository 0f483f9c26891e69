/*
 * Forwards commands and questions to the DictationApp controller and passes the controller's
 * signals on as its own; it holds no dictation state. Callers get the object through shared(),
 * which asks the running controller for it. The hotkeys come in here too: the controller points
 * its key listener at this facade, which calls straight back into the controller.
 */
#include "dictation/dictation.h"

#include "dictation/dictation_app.h"

// Runs inside the controller's own constructor, before that constructor's body. It may therefore
// keep the reference and connect signals, but must not call controller methods that count on a
// finished object.
Dictation::Dictation(DictationApp& controller) : controller_(controller) {
  // Signal to signal, with the same arguments passed on; Qt drops the connection when either
  // object is destroyed.
  connect(&controller, &DictationApp::appStateChanged, this, &Dictation::appStateChanged);
  connect(&controller, &DictationApp::audioLevelChanged, this, &Dictation::audioLevelChanged);
  connect(&controller, &DictationApp::jobSettled, this, &Dictation::jobSettled);
  connect(&controller, &DictationApp::errorShown, this, &Dictation::errorShown);
  connect(&controller, &DictationApp::speechToTextIdle, this, &Dictation::speechToTextIdle);
  connect(&controller, &DictationApp::startRefused, this, &Dictation::startRefused);
}

Dictation* Dictation::shared() {
  DictationApp* controller = DictationApp::shared();
  // Callers have to check for null, since the controller may not exist yet or may already be gone.
  return controller ? &controller->facade() : nullptr;
}

void Dictation::pressPushToTalk() { controller_.handlePushToTalkPressed(); }

void Dictation::releasePushToTalk() { controller_.handlePushToTalkReleased(); }

void Dictation::toggleHandsFree() { controller_.toggleHandsFreeDictation(); }

void Dictation::toggleContinuous() { controller_.toggleContinuousDictation(); }

// Takes the same path as the Escape key, so both end up in the session's pressEscape().
void Dictation::cancel() { controller_.handleEscapePressed(); }

void Dictation::pasteLatestTranscript(QString source, std::function<void(PasteLatestTranscriptOutcome)> completion) {
  controller_.pasteLatestTranscriptIntoFocusedApp(std::move(source), std::move(completion));
}

void Dictation::reinitializeModel() { controller_.reinitializeModel(); }
void Dictation::initializeAudioIfNeeded() { controller_.initializeAudioIfNeeded(); }

void Dictation::setContinuousPanel(std::shared_ptr<ContinuousTranscriptionPanel> panel) {
  controller_.setContinuousPanel(std::move(panel));
}

void Dictation::registerPipelineStage(TextPipeline::Slot slot, std::shared_ptr<TextPipelineStage> stage) {
  controller_.registerPipelineStage(slot, std::move(stage));
}


void Dictation::setIndicator(std::shared_ptr<DictationIndicator> indicator) {
  controller_.setIndicator(std::move(indicator));
}

void Dictation::setStatusItem(StatusItem* item) { controller_.setStatusItem(item); }

void Dictation::setMeetingToggle(std::function<void()> toggle) { controller_.setMeetingToggle(std::move(toggle)); }

void Dictation::setMeetingAppProvider(std::function<std::optional<QString>()> provider) {
  controller_.setMeetingAppProvider(std::move(provider));
}

AppState Dictation::appState() const { return controller_.currentAppState(); }

DictationEngineState Dictation::engineState() const { return controller_.engineState(); }

DictationActivity Dictation::activity() const { return controller_.dictationActivity(); }

bool Dictation::isRecording() const { return controller_.isRecording(); }

std::optional<QString> Dictation::lastTranscript() const { return controller_.lastTranscriptText(); }

std::shared_ptr<ContextQuerying> Dictation::contextQuery() const { return controller_.contextQuery(); }

bool Dictation::anyEditorHostFocused() const { return controller_.anyEditorHostFocused(); }

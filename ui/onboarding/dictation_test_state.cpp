/*
 * Keeps the figures and flags a practice screen shows, gathered from four directions: the field's
 * text, the controller's state notices, its refusals, and the sources of the hotkey's name. Each
 * handler updates its members first and then emits one general signal, on which the screen is
 * expected to read the values again. Flags that only ever turn on record what happened during the
 * practice, and the destructor weighs them to decide whether to report a missing hotkey.
 * Construction reads only the hotkey; following the rest begins with startListening().
 */
#include "ui/onboarding/dictation_test_state.h"

#include "core/character_count.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "dictation/dictation.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/wayland/compositor_bindings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRegularExpression>

namespace {

// More than this many characters in the field is a success.
constexpr int kSuccessCharacters = 10;
constexpr double kTypingWordsPerMinute = 40;

}  // namespace

QString dictationTestModeName(DictationTestMode mode) {
  return mode == DictationTestMode::pushToTalk ? QStringLiteral("ptt") : QStringLiteral("handsfree");
}

DictationTestState::DictationTestState(DictationTestMode mode, QObject* parent)
    : QObject(parent), mode_(mode), hotkeyName_(QStringLiteral("Right Ctrl")) {
  // Replaces the initial name straight away. The signal it emits reaches nobody, since nothing can
  // be connected during construction.
  refreshHotkey();
}

DictationTestState::~DictationTestState() {
  observer_.reset();
  stateObserver_.reset();
  // The application object may already be gone at shutdown.
  if (watching_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  // A refused start means the hotkey did arrive.
  if (sawKeyActivity_ && !didEverRecord_ && !sawRefusal_ && !isComplete_) {
    Telemetry::trackEvent(EventType::dictationTestNoHotkeyTrigger, {{QStringLiteral("mode"), dictationTestModeName(mode_)}});
  }
}

int DictationTestState::wordCount() const {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  // Skipping empty parts keeps outer whitespace from counting: " hello world " gives 2, and an
  // empty text gives 0.
  return int(transcribedText_.split(whitespace, Qt::SkipEmptyParts).size());
}

double DictationTestState::estimatedTimeSavedSeconds() const { return wordCount() / kTypingWordsPerMinute * 60; }

QString DictationTestState::formattedTimeSaved() const {
  const double seconds = estimatedTimeSavedSeconds();
  // Seconds are cut, not rounded: 25 words give 37.5 and show as "37s", and no words still show
  // "1s". From 40 words on it is minutes: 100 words give 150 s, "2.5m".
  if (seconds < 60) return QString::number(std::max(1, int(seconds))) + QStringLiteral("s");
  return QString::asprintf("%.1fm", seconds / 60);
}

QString DictationTestState::hotkeyChipDisplay() const {
  // A desktop trigger is pressed once, so it is not doubled even if the stored binding is a double
  // tap.
  if (mode_ == DictationTestMode::pushToTalk || desktopKey_) return hotkeyName_;
  if (HotkeySettings::isDoubleTapBinding(HotkeyRole::handsFree)) return hotkeyName_ + QStringLiteral(" + ") + hotkeyName_;
  return hotkeyName_;
}

bool DictationTestState::handsFreePromptUsesDoubleTap() const {
  if (mode_ == DictationTestMode::pushToTalk) return true;
  if (desktopKey_) return false;
  // Without a stored code the default chord applies, which is pressed once.
  const HotkeyBinding binding = HotkeySettings::binding(HotkeyRole::handsFree);
  return binding.isCleared() || binding.isDoubleTap();
}

void DictationTestState::startListening() {
  refreshHotkey();
  // The hotkey is read on each call, but what follows must happen once: a second pass would
  // connect the refusal lambda again and handle each refusal twice.
  if (watching_) return;
  watching_ = true;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The main queue may deliver a notice after this object is gone, so the callbacks hold a guarded
  // pointer instead of this.
  QPointer<DictationTestState> self(this);
  observer_ = ObserverToken(center, center.addObserver(NotificationName::keyBindingDidChange,
                                                      NotificationCenter::Delivery::MainQueue,
                                                      [self](const Notification&) {
                                                        if (self) self->refreshHotkey();
                                                      }));
  stateObserver_ = ObserverToken(center, center.addObserver(NotificationName::dictationAppStateChanged,
                                                           NotificationCenter::Delivery::MainQueue,
                                                           [self](const Notification&) {
                                                             if (self) self->dictationStateChanged();
                                                           }));
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this,
          &DictationTestState::refreshHotkey);
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, &DictationTestState::refreshHotkey,
          Qt::UniqueConnection);
  // Comes after the connection above, so a change this refresh reports is not missed.
  CompositorBindings::shared().refresh();
  if (Dictation* dictation = Dictation::shared()) {
    connect(dictation, &Dictation::startRefused, this,
            [this](const QString&, const QString& message) { startRefused(message); });
  }
  // Sees every key that reaches this application and lets it through.
  QCoreApplication::instance()->installEventFilter(this);
}

bool DictationTestState::eventFilter(QObject* watched, QEvent* event) {
  // One press can pass here several times as it travels from widget to parent, which does no harm
  // to a flag.
  if (event->type() == QEvent::KeyPress) sawKeyActivity_ = true;
  return QObject::eventFilter(watched, event);
}

void DictationTestState::refreshHotkey() {
  const HotkeyRole role = mode_ == DictationTestMode::pushToTalk ? HotkeyRole::pushToTalk : HotkeyRole::handsFree;
  // Without a stored text, the bound key in words for push-to-talk: PC
  // keyboards report no Fn.
  const QString fallback = mode_ == DictationTestMode::pushToTalk ? KeyDisplayName::pushToTalkKeyName()
                                                                  : KeyListener::defaultStickyKeyDescription;
  // The desktop's trigger where its portal bound the shortcut: pressed
  // once, as the desktop names it.
  const std::optional<QString> desktop = KeyDisplayName::desktopTrigger(role);
  desktopKey_ = desktop.has_value();
  // The order of preference is the desktop's trigger, then the stored description, then the
  // fallback.
  hotkeyName_ = desktop.value_or(HotkeySettings::binding(role).description.value_or(fallback));
  // Told every time: the double-tap wording may have changed with the same text.
  Q_EMIT changed();
}

void DictationTestState::dictationStateChanged() {
  // Read when the notice arrives, so the last of several quick changes wins.
  const Dictation* dictation = Dictation::shared();
  // Without a controller this counts as not recording.
  const bool recording = dictation && dictation->appState() == AppState::recording;
  if (recording) didEverRecord_ = true;
  // Only the message goes; sawRefusal_ stays set for the destructor's check.
  if (recording && !refusalMessage_.isEmpty()) {
    refusalMessage_.clear();
    Q_EMIT changed();
  }
  // Moves between two states that are both not recording end here without a signal.
  if (recording == isListening_) return;
  isListening_ = recording;
  Q_EMIT changed();
}

void DictationTestState::startRefused(const QString& message) {
  sawRefusal_ = true;
  refusalMessage_ = message;
  Q_EMIT changed();
}

void DictationTestState::onTextChanged(const QString& text) {
  // Stored before markComplete(), whose event takes its word count from this text. Ten characters
  // are not yet a success, eleven are, and deleting them afterwards does not undo it.
  transcribedText_ = text;
  if (characterCount(text) > kSuccessCharacters) markComplete();
  Q_EMIT changed();
}

void DictationTestState::markComplete() {
  // Once per practice: later edits update the figures but send nothing.
  if (isComplete_) return;
  isComplete_ = true;
  Telemetry::trackEvent(EventType::dictationTestCompleted,
                        {{QStringLiteral("mode"), dictationTestModeName(mode_)}, {QStringLiteral("word_count"), wordCount()}});
}

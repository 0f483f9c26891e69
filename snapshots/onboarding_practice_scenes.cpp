/*
 * Builds the push-to-talk and hands-free practice screens in an idle, listening or completed look,
 * and a sheet of practice cards on their own. One helper picks the view class by mode and then
 * poses it by phase through its card, editor and test state, so nothing has to be recorded. The
 * sway scene calls the same helper with session variables set around it.
 */
#include "snapshots/onboarding_practice_scenes.h"

#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_field.h"
#include "ui/onboarding/onboarding_practice_views.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// idle leaves the view as it was constructed; practice() poses the other two.
enum class Phase { idle, listening, complete };

// Speech at a moderate level, so the bars stand well above their rest.
constexpr float kVoiceLevel = 0.08F;

std::unique_ptr<QWidget> practice(bool handsFree, Phase phase) {
  auto model = std::make_shared<OnboardingViewModel>();
  // Held by the base type, so the sizing and posing below serve both subclasses.
  std::unique_ptr<OnboardingPracticeView> view;
  if (handsFree) {
    view = std::make_unique<OnboardingHandsfreeTestView>(model);
  } else {
    view = std::make_unique<OnboardingPTTTestView>(model);
  }
  view->setFixedSize(960, 640);
  if (phase == Phase::listening) {
    // No controller records here: the card is put in its listening look.
    view->actionCard()->setListening(true);
    view->actionCard()->setLevel(kVoiceLevel);
  } else if (phase == Phase::complete) {
    const QString text = handsFree
                             ? QStringLiteral("For years I typed everything by hand, one slow line at a time. Now I "
                                              "just talk, and my words show up wherever I'm working.")
                             : QStringLiteral("Talking is so much faster and easier than typing, and I just proved it.");
    // The same text goes to the editor, which shows it, and directly to the test state, which
    // therefore does not depend on the editor's change signal.
    view->field()->editor()->setPlainText(text);
    view->testState().onTextChanged(text);
  }
  return view;
}

// Stacks four cards: idle in each accent, then listening in each, the first with a voice level and
// the second left at its initial level. The cards are created without a parent; adding them to
// this widget's layout makes them its children, so they are deleted with the sheet.
class CardSheet : public QWidget {
 public:
  CardSheet() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    const DictationActionCard::Texts ptt{QStringLiteral("1. Hold Right Ctrl and start talking"),
                                         QStringLiteral("release when you're finished"), QString::fromUtf8("Listening…"),
                                         QStringLiteral("keep holding Right Ctrl and keep talking")};
    const DictationActionCard::Texts handsFree{
        QStringLiteral("1. Press Ctrl + Space to start talking"), QStringLiteral("press again when you're finished"),
        QString::fromUtf8("Listening…"), QStringLiteral("take your time, talk as long as you like")};
    // The first constructor argument is the listening look: false for these two cards, true for
    // the two that follow.
    stack->addWidget(new DictationActionCard(false, ColorToken::brand, SymbolName("mic.fill"), ptt));
    stack->addWidget(new DictationActionCard(false, ColorToken::statPurple, SymbolName("hand.tap.fill"), handsFree));
    auto* listening = new DictationActionCard(true, ColorToken::brand, SymbolName("mic.fill"), ptt);
    listening->setLevel(kVoiceLevel);
    stack->addWidget(listening);
    auto* silent = new DictationActionCard(true, ColorToken::statPurple, SymbolName("hand.tap.fill"), handsFree);
    stack->addWidget(silent);
    // Only the width is fixed: 560 less two margins of 24 leaves 512 for each card, and the height
    // follows from the content.
    setFixedWidth(560);
  }
};

}  // namespace

std::unique_ptr<QWidget> makeOnboardingPracticePttIdle() { return practice(false, Phase::idle); }

// On sway without a shortcut portal: the key of sway's binding. The
// session's variables last while the page does (it reads its key when shown).
std::unique_ptr<QWidget> makeOnboardingPracticePttSway() {
  qputenv("WAYLAND_DISPLAY", "wayland-1");
  qputenv("SWAYSOCK", "/run/user/1000/sway-ipc.sock");
  std::unique_ptr<QWidget> view = practice(false, Phase::idle);
  // The variables belong to the process, not to the page: the first such page destroyed unsets
  // them for all, so keep one alive at a time.
  QObject::connect(view.get(), &QObject::destroyed, [] {
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("SWAYSOCK");
  });
  return view;
}
std::unique_ptr<QWidget> makeOnboardingPracticePttListening() { return practice(false, Phase::listening); }
std::unique_ptr<QWidget> makeOnboardingPracticePttComplete() { return practice(false, Phase::complete); }
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeIdle() { return practice(true, Phase::idle); }
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeListening() { return practice(true, Phase::listening); }
std::unique_ptr<QWidget> makeOnboardingPracticeHandsfreeComplete() { return practice(true, Phase::complete); }
std::unique_ptr<QWidget> makeDictationActionCards() { return std::make_unique<CardSheet>(); }

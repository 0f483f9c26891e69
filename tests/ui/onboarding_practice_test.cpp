/*
 * Tests the onboarding dictation practice from the bottom up: first the state object that judges
 * the text, then the field that feeds it, the action card, and finally whole practice screens.
 * Text moves from the editor through the event loop into the state, which yields the success, the
 * figures and the telemetry that a screen displays or reports. Checks on the state's text after an
 * edit in the editor therefore need the events processed first. Hotkey wording comes from the
 * shared hotkey settings and follows a notification posted after a binding is stored. A telemetry
 * recorder has to exist before the action it observes and outlive any object that reports on
 * destruction.
 */
#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_field.h"
#include "ui/onboarding/dictation_test_state.h"
#include "ui/onboarding/onboarding_practice_views.h"

#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_steps_panel.h"
#include "tests/support/test_environment.h"
#include "tests/ui/settings_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace {

// Copies the properties of the matching events in recorded order. An event that was not sent gives
// an empty vector, so one comparison can check both how often it was sent and with what.
std::vector<QVariantMap> propertiesOf(const RecordingTelemetry& telemetry, const QString& name) {
  std::vector<QVariantMap> out;
  for (const auto& e : telemetry.events)
    if (e.name == name) out.push_back(e.properties);
  return out;
}

// Joins with single spaces and leaves none at the end: words(3) is "word word word", 14
// characters. A count of zero gives an empty string.
QString words(int count) {
  QStringList list;
  for (int i = 0; i < count; ++i) list << QStringLiteral("word");
  return list.join(u' ');
}

// Stores the binding, then posts the change by hand, and runs the event loop so that a queued
// delivery has arrived before the caller checks the texts.
void saveHandsFree(HotkeyBinding binding) {
  HotkeySettings::shared().setBinding(HotkeyRole::handsFree, binding);
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  TestEnvironment::processEvents();
}

// Sends the event directly, so the target needs neither focus nor a shown window, and
// application-wide event filters still see it. Shift adds no character, which keeps a key press
// apart from typed text.
void pressKey(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QApplication::sendEvent(target, &press);
}

}  // namespace

TEST(DictationTestState, SucceedsOnTheEleventhCharacterOnceAndStaysSucceeded) {
  struct Case {
    QString text;
    bool complete;
  };
  // Characters as the user sees them: a letter with a combining accent and
  // a family emoji are one each.
  const QString accented = QStringLiteral("e\u0301");
  const QString family = QString::fromUtf8("👨‍👩‍👧");
  // The rows sit on both sides of the limit, ten characters against eleven. Ten accented letters
  // are 20 UTF-16 units and ten families are 80, yet both fall short, so counting units would
  // complete them too early. Eleven spaces do succeed: the limit looks at characters, not words.
  const Case cases[] = {
      {QStringLiteral("0123456789"), false},
      {QStringLiteral("0123456789a"), true},
      {accented.repeated(10), false},
      {accented.repeated(11), true},
      {family.repeated(10), false},
      {family.repeated(11), true},
      {QStringLiteral(" ").repeated(11), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // A success sticks to its state, so each row needs a fresh state, and a fresh recorder to
    // count that row's events alone.
    RecordingTelemetry telemetry;
    DictationTestState state(DictationTestMode::handsFree);
    state.onTextChanged(c.text);
    EXPECT_EQ(state.isComplete(), c.complete);
    EXPECT_EQ(state.transcribedText(), c.text);
    EXPECT_EQ(propertiesOf(telemetry, "dictation_test_completed").size(), c.complete ? 1U : 0U);
  }

  // Every keystroke after the success, and clearing the field, keep the
  // success and report nothing more.
  RecordingTelemetry telemetry;
  DictationTestState state(DictationTestMode::pushToTalk);
  // This text already has 12 characters, so the success and its report belong to this call.
  state.onTextChanged(QStringLiteral("Ask not what"));
  state.onTextChanged(QStringLiteral("Ask not what your"));
  state.onTextChanged(QStringLiteral("Ask not what your country"));
  state.onTextChanged(QString());
  EXPECT_TRUE(state.isComplete());
  EXPECT_EQ(state.wordCount(), 0);
  // The word count is the one at the moment of success: 3 for "Ask not what", although the text
  // grew to 5 words and was then cleared.
  EXPECT_EQ(propertiesOf(telemetry, "dictation_test_completed"),
            (std::vector<QVariantMap>{{{"mode", "ptt"}, {"word_count", 3}}}));
}

TEST(DictationTestState, FiguresCountWordsAtEveryWhitespaceAndTypingAtFortyAMinute) {
  struct Case {
    QString text;
    int words;
    QString saved;
  };
  // At forty words a minute a word takes 1.5 seconds. Four words give 6s; 39 give 58.5 seconds,
  // shown as 58s with the half dropped; 40 reach 60 seconds and switch to minutes with one
  // decimal. No words at all still show 1s.
  const Case cases[] = {
      {QString(), 0, "1s"},
      {QStringLiteral("           "), 0, "1s"},
      {QStringLiteral("one\ttwo\n\nthree   four "), 4, "6s"},
      {words(39), 39, "58s"},
      {words(40), 40, "1.0m"},
      {words(100), 100, "2.5m"},
  };
  // One state serves all rows because the figures depend on the latest text alone, even after a
  // success.
  DictationTestState state(DictationTestMode::pushToTalk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    state.onTextChanged(c.text);
    EXPECT_EQ(state.wordCount(), c.words);
    EXPECT_EQ(state.formattedTimeSaved(), c.saved);
  }
}

TEST(DictationTestState, LeavingAfterKeyPressesWithoutRecordingOrSuccessIsReportedOnce) {
  QWidget target;
  struct Case {
    const char* name;
    bool pressKeys;
    bool succeed;
    bool reported;
  };
  const Case cases[] = {
      {"keys, nothing else", true, false, true},
      {"no keys", false, false, false},
      {"keys and a success", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTelemetry telemetry;
    {
      // The report is sent when the state is destroyed, so the inner scope ends its life while the
      // recorder outside is still there to catch it.
      DictationTestState state(DictationTestMode::handsFree);
      state.startListening();
      // Keys pressed before the screen watches do not count.
      if (c.pressKeys) pressKey(&target);
      // 13 characters, enough for the success that cancels the report in spite of the key press.
      if (c.succeed) state.onTextChanged(QStringLiteral("typed by hand"));
    }
    const auto sent = propertiesOf(telemetry, "dictation_test_no_hotkey_trigger");
    if (c.reported) {
      EXPECT_EQ(sent, (std::vector<QVariantMap>{{{"mode", "handsfree"}}}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }

  // A key pressed while the state does not watch yet is not seen.
  RecordingTelemetry telemetry;
  {
    // Without startListening() the state does not watch the keys, so its destruction has nothing
    // to report.
    DictationTestState state(DictationTestMode::pushToTalk);
    pressKey(&target);
  }
  EXPECT_TRUE(propertiesOf(telemetry, "dictation_test_no_hotkey_trigger").empty());
}

TEST(DictationTestState, HotkeyTextsFollowTheStoredBindings) {
  DictationTestState pushToTalk(DictationTestMode::pushToTalk);
  DictationTestState handsFree(DictationTestMode::handsFree);
  // Nothing stored: the PC keyboards' defaults, and the chord is pressed once.
  EXPECT_EQ(pushToTalk.hotkeyName(), "Right Ctrl");
  EXPECT_EQ(pushToTalk.hotkeyChipDisplay(), "Right Ctrl");
  EXPECT_EQ(handsFree.hotkeyName(), QString::fromUtf8("Ctrl + Space"));
  EXPECT_FALSE(handsFree.handsFreePromptUsesDoubleTap());
  // The push-to-talk state answers true as well, yet its chip above names the key once. The
  // doubled chip therefore does not follow from this answer alone.
  EXPECT_TRUE(pushToTalk.handsFreePromptUsesDoubleTap());

  handsFree.startListening();
  // Registered once, however often the screen appears.
  handsFree.startListening();
  handsFree.startListening();
  // The spy is attached after the three startListening() calls. If each call had registered again,
  // a single save below would arrive as three changes instead of one.
  QSignalSpy changes(&handsFree, &DictationTestState::changed);

  struct Case {
    std::int64_t keyCode;
    std::uint64_t flags;
    QString name;
    QString chip;
    bool doubleTap;
  };
  const Case cases[] = {
      // One key without modifiers is toggled by a double tap.
      {40, 0, "K", "K + K", true},
      {49, 0x100000, "Super + Space", "Super + Space", false},
      {HotkeyBinding::modifierChordKeyCode, 0x60000, "Shift + Ctrl", "Shift + Ctrl", false},
      // No binding: the instructions still say double-tap, the chip shows
      // the text once.
      {HotkeyBinding::clearedKeyCode, 0, "Off", "Off", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // Drops the signal of the previous row, so the count of 1 belongs to this save.
    changes.clear();
    saveHandsFree({c.keyCode, c.flags, c.name});
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(handsFree.hotkeyName(), c.name);
    EXPECT_EQ(handsFree.hotkeyChipDisplay(), c.chip);
    EXPECT_EQ(handsFree.handsFreePromptUsesDoubleTap(), c.doubleTap);
  }
}

TEST(DictationTestField, ReportsStartsAndEveryChangeButIsNeverWrittenByTheState) {
  RecordingTelemetry telemetry;
  DictationTestState state(DictationTestMode::pushToTalk);
  DictationTestField field(state, 80);
  QPlainTextEdit* editor = field.editor();
  // Evaluated anew at each call, so the count includes the starts recorded since the last check.
  auto started = [&] { return propertiesOf(telemetry, "dictation_test_started").size(); };

  // Several characters at once, as a dictation arrives: no start.
  editor->insertPlainText(QStringLiteral("Ask not"));
  EXPECT_EQ(started(), 0U);
  TestEnvironment::processEvents();
  // The text reaches the state only after the event loop has run, not inside the edit.
  EXPECT_EQ(state.transcribedText(), "Ask not");

  // Back down to one character, then typed from empty: a start each time.
  editor->setPlainText(QStringLiteral("A"));
  editor->clear();
  editor->insertPlainText(QString::fromUtf8("é"));
  // Seven characters down to one is the first start, clearing to zero is none, and zero up to one
  // is the second. No events were processed in between, so starts are reported during the edit
  // itself.
  EXPECT_EQ(started(), 2U);

  // The state hears of each change after the edit, and only from the field.
  editor->insertPlainText(QStringLiteral(" what your country"));
  // The editor now holds 19 characters, well past the limit, but the state has not been told yet.
  EXPECT_FALSE(state.isComplete());
  TestEnvironment::processEvents();
  EXPECT_TRUE(state.isComplete());
  state.onTextChanged(QStringLiteral("something else"));
  // The state holds a different text now and the editor keeps its own: data flows one way, from
  // field to state. Writing back could overwrite what the user is typing.
  EXPECT_EQ(editor->toPlainText(), QString::fromUtf8("é what your country"));
}

TEST(DictationActionCard, ShowsTheAccentWhileIdleAndTheErrorColourWithBarsWhileListening) {
  DictationActionCard card(false, ColorToken::statPurple, SymbolName("hand.tap.fill"),
                           {"idle title", "idle subtitle", "listening title", "listening subtitle"});
  card.resize(500, 80);
  card.show();
  EXPECT_EQ(card.tint(), ColorToken::statPurple);
  EXPECT_EQ(card.shownSymbol(), SymbolName("hand.tap.fill"));
  EXPECT_EQ(card.shownTitle(), "idle title");
  EXPECT_EQ(card.shownSubtitle(), "idle subtitle");
  EXPECT_FALSE(card.bars()->isVisible());
  // Levels while idle move nothing.
  card.setLevel(0.5F);

  card.setListening(true);
  EXPECT_EQ(card.tint(), ColorToken::semanticError);
  EXPECT_EQ(card.shownSymbol(), SymbolName("waveform"));
  EXPECT_EQ(card.shownTitle(), "listening title");
  EXPECT_EQ(card.shownSubtitle(), "listening subtitle");
  ASSERT_TRUE(card.bars()->isVisible());
  EXPECT_EQ(ListeningWaveBars::heights, (std::array<qreal, 5>{9, 18, 12, 22, 10}));

  // Silence rests the bars at 40 %; a voice raises them, each differently.
  for (qreal s : card.bars()->scales()) EXPECT_DOUBLE_EQ(s, 0.4);
  card.setLevel(0.1F);
  const auto loud = card.bars()->scales();
  for (qreal s : loud) {
    EXPECT_GT(s, 0.4);
    EXPECT_LE(s, 1.0);
  }
  EXPECT_NE(loud[0], loud[1]);

  // The next listening phase starts compressed again.
  card.setListening(false);
  EXPECT_FALSE(card.bars()->isVisible());
  // No new level is given here, so the 0.1 of the previous phase has to be dropped for the bars to
  // rest again.
  card.setListening(true);
  for (qreal s : card.bars()->scales()) EXPECT_DOUBLE_EQ(s, 0.4);
}

namespace {

// Holds a practice screen through its base type, so the same helpers serve the push-to-talk and
// the hands-free screen, and counts how often the screen is left by each way.
class PracticeScreen : public testing::Test {
 protected:
  // The template argument picks the screen. A test that wants its own action has to set it after
  // this call, which fills in the counting ones.
  template <typename View>
  void open() {
    model->completeAction = [this] { ++completions; };
    model->skipAction = [this] { ++skips; };
    view = std::make_unique<View>(model);
    view->resize(960, 640);
    view->show();
    TestEnvironment::processEvents();
  }

  // Inserts the whole text at the cursor in one edit, so successive calls append. The events are
  // processed because the state learns of the edit only then.
  void type(const QString& text) {
    view->field()->editor()->insertPlainText(text);
    TestEnvironment::processEvents();
  }

  // Declared before the view and so destroyed after it, which leaves the recorder in place while
  // the screen is torn down.
  RecordingTelemetry telemetry;
  std::shared_ptr<OnboardingViewModel> model = std::make_shared<OnboardingViewModel>();
  std::unique_ptr<OnboardingPracticeView> view;
  int completions = 0;
  int skips = 0;
};

}  // namespace

TEST_F(PracticeScreen, ContinueWaitsForElevenCharactersThenFiguresFollowTheField) {
  open<OnboardingPTTTestView>();
  EXPECT_EQ(view->actionCard()->shownTitle(), "1. Hold Right Ctrl and start talking");
  EXPECT_EQ(view->actionCard()->accent(), ColorToken::brand);
  EXPECT_EQ(view->stepsPanel()->steps()[0].keyChip, "Right Ctrl");
  EXPECT_EQ(view->stepsPanel()->steps()[2].body,
            "Let go of the Right Ctrl key, and your words appear on the screen.");

  // Ten characters, one short of the success.
  type(QStringLiteral("Ask not wh"));
  EXPECT_FALSE(view->continueButton()->isEnabledState());
  view->continueButton()->click();
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(view->actionCard()->isVisible());
  EXPECT_TRUE(view->hint()->isVisible());
  EXPECT_FALSE(view->statsBar()->isVisible());

  // Completes "Ask not wha": eleven characters and three words, whose 4.5 seconds show as 4s.
  type(QStringLiteral("a"));
  EXPECT_TRUE(view->continueButton()->isEnabledState());
  EXPECT_FALSE(view->actionCard()->isVisible());
  EXPECT_FALSE(view->promptCard()->isVisible());
  EXPECT_FALSE(view->hint()->isVisible());
  EXPECT_TRUE(view->field()->isComplete());
  EXPECT_TRUE(view->statsBar()->isVisible());
  EXPECT_TRUE(view->successBanner()->isVisible());
  EXPECT_EQ(view->statValue(0), "3");
  EXPECT_EQ(view->statValue(1), "4s");

  // The leading space keeps "wha" a word of its own: 3 + 37 = 40 words, exactly one minute.
  // Without it the first new word would merge with it and the count would be 39.
  type(" " + words(37));
  EXPECT_EQ(view->statValue(0), "40");
  EXPECT_EQ(view->statValue(1), "1.0m");
  EXPECT_EQ(view->statValue(2), QString::fromUtf8("5×"));
  EXPECT_EQ(propertiesOf(telemetry, "dictation_test_completed").size(), 1U);

  view->continueButton()->click();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(skips, 0);
}

TEST_F(PracticeScreen, SkipReportsItsModeBeforeLeaving) {
  open<OnboardingHandsfreeTestView>();
  // Replaces the counter set by open(). The check runs inside the action, so the event must
  // already be recorded when the screen is left; a check after the click could not tell the order.
  model->skipAction = [this] {
    ++skips;
    EXPECT_EQ(propertiesOf(telemetry, "dictation_test_skipped"), (std::vector<QVariantMap>{{{"mode", "handsfree"}}}));
  };
  view->skipButton()->click();
  EXPECT_EQ(skips, 1);
  EXPECT_EQ(completions, 0);
}

TEST_F(PracticeScreen, HandsFreeWordingFollowsTheBindingWhileShown) {
  open<OnboardingHandsfreeTestView>();
  EXPECT_EQ(view->actionCard()->accent(), ColorToken::statPurple);
  EXPECT_EQ(view->actionCard()->shownTitle(), QString::fromUtf8("1. Press Ctrl + Space to start talking"));
  EXPECT_EQ(view->stepsPanel()->steps()[0].title, "1. Press to start");

  // A single key turns the default chord's "Press" into "Double-tap", in the card and the steps
  // alike, while the screen stays open.
  saveHandsFree({40, 0, QStringLiteral("K")});
  EXPECT_EQ(view->actionCard()->shownTitle(), "1. Double-tap K to start talking");
  EXPECT_EQ(view->actionCard()->texts().idleSubtitle, "double-tap again when you're finished");
  EXPECT_EQ(view->stepsPanel()->steps()[0].title, "1. Double-tap to start");
  EXPECT_EQ(view->stepsPanel()->steps()[0].keyChip, "K + K");
  EXPECT_EQ(view->stepsPanel()->steps()[2].title, "3. Double-tap to finish");

  // Returning to a chord has to undo the double-tap wording, so the texts are tested in both
  // directions.
  saveHandsFree({49, 0x100000, QStringLiteral("Super + Space")});
  EXPECT_EQ(view->actionCard()->shownTitle(), "1. Press Super + Space to start talking");
  EXPECT_EQ(view->stepsPanel()->steps()[0].keyChip, "Super + Space");
}

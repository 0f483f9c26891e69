/*
 * Exercises the widgets of the setup screens through real key presses, mouse clicks and focus
 * changes: the language picker, the custom words dialog, the branding header, the support strip
 * and the test-dictation box. The fixtures send network traffic to a local TestService, and the
 * tests read telemetry and support messages back from the requests it received. Requests arrive
 * asynchronously, so tests wait for a count before they check names or bodies. The language picker
 * needs an active window and the catalogue cached before it is built, and the support strip needs
 * its manual clock installed first.
 */
#include "zoved_test_paths.h"
#include "core/core_settings.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/setup/language_selection_view.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_symbol.h"
#include "ui/setup/support_view.h"
#include "ui/setup/test_dictation_view.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using TestEnvironment::waitUntil;
using namespace std::chrono_literals;

namespace {

// --- language picker ----------------------------------------------------------

TEST(LanguageSelection, CompletionPassesInListOrder) {
  // The order is part of the test: when several entries match in the same pass, the one listed
  // first is offered.
  const std::vector<LanguageEntry> languages = {
      {"en", "English", "English"},   {"de", "German", "Deutsch"},      {"es", "Spanish", "Español"},
      {"nl", "Dutch", "Nederlands"},  {"ja", "Japanese", "日本語"},     {"el", "Greek", "Ελληνικά"},
  };
  struct Case {
    QString typed;
    // The full completed text with the native name in brackets, or nullopt when no entry matches.
    std::optional<QString> offered;
  };
  for (const Case& c : {
           Case{"ger", "German (Deutsch)"},      // display name
           Case{"GeR", "German (Deutsch)"},      // any case
           Case{"e", "English"},                 // the first hit wins, before "Español"
           Case{"deu", "German (Deutsch)"},      // native name, third pass
           Case{"ne", "Dutch (Nederlands)"},     //
           Case{"日本", "Japanese (日本語)"},     //
           Case{"ελλ", "Greek (Ελληνικά)"},      // lower-cased native name
           Case{"xyz", std::nullopt},            //
           Case{"", std::nullopt},               //
       }) {
    SCOPED_TRACE(c.typed.toStdString());
    EXPECT_EQ(LanguageSelectionView::completion(languages, c.typed), c.offered);
  }
}

// Holds the picker in a real window next to a second field, because ending an edit depends on the
// focus moving to another widget.
class LanguageSelectionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped catalogue, with its ten languages.
    QFile catalogue(QStringLiteral(ZOVED_SOURCE_DIR "/resources/ProcessorModelConfig.json"));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null `view`
    // or without the catalogue.
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    RecognitionSettings::setModelConfigCache(catalogue.readAll());
    auto* layout = new QVBoxLayout(&window);
    // Built after the catalogue is cached. The window is the parent of both widgets and deletes
    // them, so the raw pointers in the fixture own nothing.
    view = new LanguageSelectionView(&window);
    other = new QLineEdit(&window);
    layout->addWidget(view);
    layout->addWidget(other);
    view->onLanguageSelected = [this](const LanguageEntry& entry) { chosen.push_back(entry.id); };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Focus and key handling need an active window, so the fixture waits for that instead of
    // sending keys too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QLineEdit* field() const { return view->comboBox()->lineEdit(); }
  void type(const QString& text) {
    view->comboBox()->setFocus();
    // Selecting everything makes the first key replace the old text. The keys arrive one by one,
    // so completion runs as it does for a user, which setText below avoids.
    field()->selectAll();
    QTest::keyClicks(field(), text);
  }

  QWidget window;
  LanguageSelectionView* view = nullptr;
  QLineEdit* other = nullptr;
  std::vector<QString> chosen;
};

TEST_F(LanguageSelectionViewTest, TypingAloneNeverChoosesAndEndingEditingResolves) {
  EXPECT_EQ(view->selectedLanguageCode(), "en");
  EXPECT_EQ(view->fieldText(), "English");

  type("ger");
  EXPECT_EQ(view->fieldText(), "German (Deutsch)") << "the completion is offered";
  EXPECT_EQ(view->selectedLanguageCode(), "en");
  EXPECT_TRUE(chosen.empty());

  // Tab moves the focus to the other field, and this end of editing is what turns the offered
  // completion into a choice.
  QTest::keyClick(field(), Qt::Key_Tab);
  EXPECT_EQ(view->selectedLanguageCode(), "de");
  EXPECT_EQ(chosen, std::vector<QString>{"de"});

  // A text naming no language reverts to the selection's name.
  type("qqq");
  QTest::keyClick(field(), Qt::Key_Tab);
  // After a revert the field shows the plain name "German", not the longer "German (Deutsch)" that
  // the completion offers.
  EXPECT_EQ(view->fieldText(), "German");
  EXPECT_EQ(view->selectedLanguageCode(), "de");

  // An exact display name in another case commits; the selected one again does not tell.
  view->comboBox()->setFocus();
  field()->setText("spanish (español)");
  QTest::keyClick(field(), Qt::Key_Tab);
  EXPECT_EQ(view->selectedLanguageCode(), "es");
  // The Tab before moved the focus away, so it has to come back for another edit to begin and end.
  view->comboBox()->setFocus();
  field()->setText("Spanish (Español)");
  QTest::keyClick(field(), Qt::Key_Tab);
  // "es" appears once although it was committed twice: onLanguageSelected reports a changed
  // selection, not a repeated one.
  EXPECT_EQ(chosen, (std::vector<QString>{"de", "es"}));
}

TEST_F(LanguageSelectionViewTest, ReturnEscapeAndThePopup) {
  int confirms = 0;
  bool handled = true;
  // The owner's answer to Return. The check inside runs at the time of the call, which is how the
  // order of resolving and confirming is tested.
  view->onConfirmSelection = [&] {
    ++confirms;
    // The text is resolved before the owner hears of Return.
    EXPECT_EQ(view->selectedLanguageCode(), "fr");
    return handled;
  };
  view->comboBox()->setFocus();
  field()->setText("French (Français)");
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(chosen, std::vector<QString>{"fr"});

  type("Ja");
  // Escape drops the unfinished text and restores the name of the selection, so "Ja" leads to no
  // choice and `chosen` doesn't grow.
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_EQ(view->fieldText(), "French");
  EXPECT_EQ(view->selectedLanguageCode(), "fr");

  // A popup choice shows the catalogue name once the popup closes.
  const auto& languages = view->languages();
  const auto german = std::find_if(languages.begin(), languages.end(), [](const auto& l) { return l.id == "de"; });
  // Row numbers in the combo box match positions in languages(), so the iterator distance is the
  // row. Emitting activated stands for a pick by the user.
  Q_EMIT view->comboBox()->activated(static_cast<int>(german - languages.begin()));
  EXPECT_EQ(view->fieldText(), "German");
  EXPECT_EQ(chosen, (std::vector<QString>{"fr", "de"}));

  // Told nothing: a code outside the catalogue shows capitalised.
  view->setSelectedLanguage("xx");
  EXPECT_EQ(view->fieldText(), "Xx");
  // The code is kept as a selection but has no catalogue entry, hence the empty optional. Setting
  // it from code doesn't call onLanguageSelected, so `chosen` keeps its two entries.
  EXPECT_FALSE(view->selectedLanguage().has_value());
  EXPECT_EQ(chosen.size(), 2u);
}

// --- custom words ---------------------------------------------------------------

class CustomWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // Turns on the flag for sending events, so that the telemetry reaches the test service, where
    // eventNames can read it.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }
  std::vector<QString> eventNames() const {
    std::vector<QString> names;
    // The names come in order of arrival, which can differ from the order of sending.
    for (const auto& r : service.requests("/zoved/track-event")) {
      names.push_back(QJsonDocument::fromJson(r.body).object().value("event_type").toString());
    }
    return names;
  }
  TestService service;
};

// Save stores the text as typed and re-applies the hot words to the engine.
TEST_F(CustomWordsTest, SavingStoresTheTextAndReappliesTheHotWords) {
  struct Case {
    QString typed;
    QString expectedPrompt;
  };
  RecognitionSettings::setHotwords("Old");
  // The old words are applied to the engine first, so a save that only stored the text would leave
  // an outdated prompt and be noticed.
  WhisperBridge::applyPersistedHotwords();
  for (const Case& c : {Case{"  Priya,  PostgreSQL ", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.typed.toStdString());
    CustomWordsView card;
    CustomWordsDialog* dialog = card.openDialog();
    // The dialog opens with the stored text, so the second round finds what the first one saved,
    // with its spaces untouched.
    EXPECT_EQ(dialog->field()->text(), RecognitionSettings::hotwords().value_or(QString()));
    dialog->field()->setText(c.typed);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_EQ(RecognitionSettings::hotwords(), c.typed);
    const QString prompt =
        WhisperBridge::buildHotwordsPrompt(WhisperBridge::persistedHotwords()).value_or(QString()).trimmed();
    // The expected prompt is built from the stored words by the bridge itself. This ties the
    // applied prompt to the stored text without fixing its wording.
    EXPECT_EQ(WhisperBridge::appliedHotwordsPrompt(), prompt);
    EXPECT_EQ(prompt.contains("PostgreSQL"), !c.typed.isEmpty());
  }
}

TEST_F(CustomWordsTest, CancelStoresNothing) {
  RecognitionSettings::setHotwords("Kept");
  CustomWordsView card;
  CustomWordsDialog* dialog = card.openDialog();
  dialog->field()->setText("Dropped");
  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(RecognitionSettings::hotwords(), "Kept");
  // Opening and closing are reported as two requests, so both have to arrive before the names are
  // compared.
  ASSERT_TRUE(waitUntil([&] { return eventNames().size() == 2; }));
  // Each event is its own request: they may arrive in either order.
  auto names = eventNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<QString>{"custom_words_dialog_closed", "custom_words_dialog_opened"}));
}

TEST(SetupCards, BrandingFallsBackToTheSymbolAndTheName) {
  // The test bundle has no icon resource and no display name.
  BrandingHeaderView header;
  EXPECT_FALSE(header.showsBundleIcon());
  EXPECT_EQ(header.titleLabel()->text(), "Zoved");
  EXPECT_EQ(header.subtitleLabel()->text(), "Private & fast voice dictation for Linux");
}

// --- support strip ----------------------------------------------------------------

class SupportViewTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }
  TestService service;
};

// How long each result shows, on the test clock.
TEST_F(SupportViewTest, ResultShowsForItsTimeAndKeepsTextOnlyOnFailure) {
  // A 200 shows "Sent!" for 2000 ms, empties the field and calls the feedback handler once; a 500
  // shows "Failed to send" for 4000 ms, keeps the text for another try and calls nobody.
  struct Case {
    int serviceStatus;
    QString status;
    std::chrono::milliseconds shown;
    QString fieldAfter;
    int feedbackCalls;
  };
  for (const Case& c : {Case{200, "Sent!", 2000ms, "", 1}, Case{500, "Failed to send", 4000ms, "  How do I?\n", 0}}) {
    SCOPED_TRACE(c.status.toStdString());
    service.script("POST", "/zoved/support", ScriptedAnswer::json(c.serviceStatus, "{}"));
    // Installed before the view is built, so the hiding of the status follows this clock and the
    // test needn't wait for seconds to pass.
    ManualClock& clock = installManualClock();
    SupportView view;
    std::vector<QString> sent;
    view.onSendFeedback = [&](const QString& text) { sent.push_back(text); };
    view.feedbackTextField()->setText("  How do I?\n");
    QTest::mouseClick(view.sendButton(), Qt::LeftButton);
    // Button and field are locked while the request is under way, so one message can't be sent
    // twice or edited midway.
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_FALSE(view.feedbackTextField()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return view.sendButton()->isEnabled(); }));
    EXPECT_EQ(view.statusLabel()->text(), c.status);
    EXPECT_FALSE(view.statusLabel()->isHidden());
    EXPECT_EQ(view.feedbackTextField()->text(), c.fieldAfter);
    EXPECT_EQ(static_cast<int>(sent.size()), c.feedbackCalls);
    if (!sent.empty()) {
      // Both the handler and the request get the trimmed text, while the field keeps the original
      // spaces and line break after a failure.
      EXPECT_EQ(sent[0], "How do I?");
    }
    const auto requests = service.requests("/zoved/support");
    EXPECT_EQ(QJsonDocument::fromJson(requests.back().body).object().value("message").toString(), "How do I?");

    // Tests the exact limit: for "Sent!" the label is still there at 1999 ms and gone at 2000 ms.
    clock.advance(c.shown - 1ms);
    EXPECT_FALSE(view.statusLabel()->isHidden());
    clock.advance(1ms);
    EXPECT_TRUE(view.statusLabel()->isHidden());
  }
}

TEST_F(SupportViewTest, BlankTextSendsNothing) {
  SupportView view;
  view.feedbackTextField()->setText(" \n\t ");
  QTest::mouseClick(view.sendButton(), Qt::LeftButton);
  EXPECT_TRUE(view.sendButton()->isEnabled());
  EXPECT_TRUE(view.statusLabel()->isHidden());
  // The absence of a request can't be waited for, so the test gives a wrongly sent one 100 ms to
  // arrive before it counts.
  QTest::qWait(100);
  EXPECT_EQ(service.requestCount("/zoved/support"), 0u);
}

// --- test-dictation box -----------------------------------------------------------

class TestDictationViewTest : public CustomWordsTest {
 protected:
  int count(const QString& name) const {
    // Kept in a local variable because eventNames returns a new vector on each call, and begin and
    // end have to come from the same one.
    const auto names = eventNames();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

// Success is announced once per passage into a passing text, not on every
// keystroke after it; clearing and typing one character starts again.
TEST_F(TestDictationViewTest, OneCompletionPerTransitionIntoSuccess) {
  struct Step {
    QString text;
    bool passes;
  };
  TestDictationView view;
  QPlainTextEdit* box = view.outputTextView();
  int transitions = 0;
  int starts = 0;
  bool passing = false;
  // The steps hold two starts, "D" and "a", and two passages into success, "DONE" and "abcdefghij
  // k". "DONE!" and "typing" follow a passing text and add nothing. Length alone doesn't decide:
  // "typing" passes with six characters, "abcdefghi" fails with nine.
  for (const Step& s : {Step{"D", false}, Step{"Do", false}, Step{"Don", false}, Step{"DONE", true},
                        Step{"DONE!", true}, Step{"", false}, Step{"a", false}, Step{"abcdefghi", false},
                        Step{"abcdefghij k", true}, Step{"typing", true}}) {
    SCOPED_TRACE(s.text.toStdString());
    box->setPlainText(s.text);
    EXPECT_EQ(TestDictationView::isSuccessText(s.text), s.passes);
    if (s.text.size() == 1) ++starts;
    // Mirrors the rule under test: a completion counts when the text before it didn't pass.
    if (s.passes && !passing) ++transitions;
    passing = s.passes;
  }
  EXPECT_TRUE(view.isComplete());
  EXPECT_FALSE(view.statusIcon()->isHidden());
  ASSERT_TRUE(waitUntil([&] {
    return count("dictation_test_completed") == transitions && count("dictation_test_started") == starts;
  }));
  // The wait above ends as soon as the counts match; this pause gives a surplus event time to show
  // up before the final counts.
  QTest::qWait(200);
  EXPECT_EQ(count("dictation_test_completed"), 2);
  EXPECT_EQ(count("dictation_test_started"), 2);
}

TEST_F(TestDictationViewTest, LooksKeepTheCheckMarkAndReadyKeepsSuccessColours) {
  TestDictationView view;
  EXPECT_TRUE(view.statusIcon()->isHidden());
  // A passing text brings up the check mark, which then has to survive the loading and error
  // looks.
  view.outputTextView()->setPlainText("All done here");
  view.showLoadingState("Loading the model…");
  EXPECT_FALSE(view.statusIcon()->isHidden());
  EXPECT_EQ(view.instructionLabel()->text(), "Loading the model…");
  EXPECT_EQ(view.iconView()->symbol(), SymbolName("arrow.clockwise"));
  // Typing is blocked while the model loads, but the text that is already there stays.
  EXPECT_TRUE(view.outputTextView()->isReadOnly());
  EXPECT_EQ(view.outputTextView()->toPlainText(), "All done here");
  view.showErrorState("The model could not load");
  EXPECT_EQ(view.iconView()->symbol(), SymbolName("exclamationmark.triangle.fill"));
  EXPECT_EQ(view.iconView()->color(), ColorSpec::ofSystem(SystemColor::Red));
  view.showReadyState();
  EXPECT_FALSE(view.outputTextView()->isReadOnly());
  EXPECT_EQ(view.iconView()->symbol(), SymbolName("mic.badge.plus"));
  EXPECT_TRUE(view.instructionLabel()->text().contains("Finally, I can just talk to my computer."));
  EXPECT_TRUE(view.isComplete());
  ASSERT_TRUE(waitUntil([&] { return count("dictation_test_state_changed") == 2; }));
}

}  // namespace

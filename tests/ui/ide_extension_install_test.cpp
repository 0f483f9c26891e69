/*
 * Drives the flow that installs the editor extension, using fake command-line tools in place of
 * real editors. The fixture builds a coordinator over those tools, records the text of each
 * message box it opens, and lets a test press buttons by their label. Detection and installation
 * both finish after the call that starts them, so the helpers wait on the coordinator's signals.
 * Results are then checked three ways: the boxes shown, the commands the fake tools received and
 * the telemetry events sent.
 */
#include "ui/ide/ide_extension_install_coordinator.h"
#include "ui/ide/ide_extension_view.h"
#include "ui/kit/labels.h"

#include "tests/support/fake_editor_cli.h"
#include "tests/ui/settings_test_support.h"
#include "zoved_test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The macro is a string literal that the compiler joins to the file name, so the path is fixed at
// build time.
const QString packedExtension = QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/ZovedContext.vsix");

// The texts are copied when a box opens, so they can still be checked after the box has been
// closed or deleted.
struct Alert {
  QString message;
  QString informative;
  QStringList buttons;
};

// Each test gets fresh tools and telemetry. Since members are destroyed in reverse order, the
// coordinator goes before the tools and the telemetry recorder declared above it.
class IDEExtensionInstallTest : public ::testing::Test {
 protected:
  // The flow over the fake tools, with every box it opens recorded.
  void start(std::optional<QString> vsix = packedExtension) {
    // The search path and home point into the fake tools and systemPlaces is off, so the editors
    // found depend on what the test added and not on the machine.
    IDEIntegrationManager::Locations locations;
    locations.searchPath = tools.binDir();
    locations.home = tools.home();
    locations.systemPlaces = false;
    locations.vsixPath = std::move(vsix);
    // Calling start() again replaces the previous coordinator, but the recorded alerts, boxes and
    // telemetry stay. A test that starts more than once clears what it wants to index from zero.
    coordinator = std::make_unique<IDEExtensionInstallCoordinator>(std::make_shared<IDEIntegrationManager>(locations));
    QObject::connect(coordinator.get(), &IDEExtensionInstallCoordinator::alertOpened, [this](QMessageBox* box) {
      // This runs while the signal is being emitted, so the checks below also require that a box
      // is already visible and window modal when it is announced.
      QStringList buttons;
      for (QAbstractButton* button : box->buttons()) buttons.append(button->text());
      alerts.append({box->text(), box->informativeText(), buttons});
      boxes.append(box);
      EXPECT_TRUE(box->isVisible());
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    });
    // Detection runs off the main thread; the first box follows it.
    QSignalSpy opened(coordinator.get(), &IDEExtensionInstallCoordinator::alertOpened);
    coordinator->run();
    // The count is tested first because wait() looks only for a further signal and would time out
    // if the box had already opened. An ASSERT here leaves only this helper, and the test body
    // goes on.
    ASSERT_TRUE(opened.count() > 0 || opened.wait(20000));
  }

  // Acts on the box opened last, which is the one a user would be facing. The label must match
  // exactly.
  void press(const QString& text) {
    ASSERT_FALSE(boxes.isEmpty());
    QMessageBox* box = boxes.last();
    ASSERT_TRUE(box);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == text) {
        // Returning at once matters, as the click may close the box and the loop would otherwise
        // go on over its buttons.
        button->click();
        return;
      }
    }
    FAIL() << "no button " << text.toStdString();
  }

  // The spy is in place before the press so that a quick report is not missed. The report comes
  // for failed installs as well as successful ones.
  void installAndWait() {
    QSignalSpy reported(coordinator.get(), &IDEExtensionInstallCoordinator::installReported);
    press(QStringLiteral("Install"));
    ASSERT_TRUE(reported.count() > 0 || reported.wait(20000));
  }

  void TearDown() override {
    // Tests often end with a box still open, and this removes it. A box that is already gone has
    // left a null pointer, which delete ignores.
    for (const QPointer<QMessageBox>& box : boxes) delete box.data();
  }

  RecordingTelemetry telemetry;
  FakeEditorTools tools;
  std::unique_ptr<IDEExtensionInstallCoordinator> coordinator;
  QList<Alert> alerts;
  // QPointer turns null when its box is destroyed elsewhere, so neither press() nor the teardown
  // touches a deleted box.
  QList<QPointer<QMessageBox>> boxes;
};

// Uses packedExtension, which is defined earlier in the same source file and is therefore
// initialised first.
const QStringList installArguments{"--install-extension", packedExtension, "--force"};

}  // namespace

TEST_F(IDEExtensionInstallTest, PromptNamesBothEditorsAndInstallsThroughEach) {
  tools.add(QStringLiteral("code"));
  tools.add(QStringLiteral("codium"));
  start();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, QStringLiteral("Install Zoved IDE Extension"));
  EXPECT_TRUE(alerts[0].informative.endsWith(QStringLiteral("\n\nReady to install for: Visual Studio Code, VSCodium")))
      << alerts[0].informative.toStdString();
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Install", "Cancel"}));
  EXPECT_EQ(boxes[0]->defaultButton()->text(), QStringLiteral("Install"));
  // The prompt alone must not install anything; the calls appear only after Install is pressed.
  EXPECT_TRUE(tools.installCalls(QStringLiteral("code")).isEmpty());

  installAndWait();
  EXPECT_EQ(tools.installCalls(QStringLiteral("code")), QList<QStringList>{installArguments});
  EXPECT_EQ(tools.installCalls(QStringLiteral("codium")), QList<QStringList>{installArguments});
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_EQ(alerts[1].message, QStringLiteral("All set!"));
  EXPECT_EQ(alerts[1].informative,
            QString::fromUtf8("Zoved IDE Extension is now installed for Visual Studio Code, VSCodium.\n"
                              "Start dictating — Zoved will understand your code."));
  // One event belongs to the prompt and one to the outcome. The second names the editors in the
  // same order as the boxes do.
  ASSERT_EQ(telemetry.events.size(), 2U);
  EXPECT_EQ(telemetry.events[0].name, QStringLiteral("ide_extension_prompt_shown"));
  EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"trigger", "manual"}}));
  EXPECT_EQ(telemetry.events[1].name, QStringLiteral("ide_extension_install_success"));
  EXPECT_EQ(telemetry.events[1].properties, (QVariantMap{{"editors", "Visual Studio Code, VSCodium"}}));
}

TEST_F(IDEExtensionInstallTest, ANewerInstalledVersionIsNotDowngraded) {
  // Version 0.0.1 is older than the packaged extension, so that editor is offered an update.
  // Version 99.0.0 is newer, so its editor is left out of the prompt, the install calls and the
  // event.
  tools.add(QStringLiteral("code"), QStringLiteral("zoved.zoved-context@0.0.1"));
  tools.add(QStringLiteral("codium"), QStringLiteral("zoved.zoved-context@99.0.0"));
  start();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].informative.endsWith(QStringLiteral("Ready to install for: Visual Studio Code")));
  installAndWait();
  EXPECT_EQ(tools.installCalls(QStringLiteral("code")), QList<QStringList>{installArguments});
  EXPECT_TRUE(tools.installCalls(QStringLiteral("codium")).isEmpty());
  EXPECT_EQ(telemetry.events.back().properties, (QVariantMap{{"editors", "Visual Studio Code"}}));
}

TEST_F(IDEExtensionInstallTest, FailedInstallsAreReportedByName) {
  struct Case {
    bool codeFails;
    const char* message;
    const char* informative;
    const char* failedEditors;
  };
  const Case cases[] = {
      {false, "Extension installed for some editors",
       "Installed: Visual Studio Code\nSkipped/Failed: VSCodium\nYou can retry anytime from 'Install IDE Extension…'.",
       "VSCodium"},
      {true, "No editors were updated",
       "You can retry from the menu or install manually from your editor's Extensions panel.",
       "Visual Studio Code, VSCodium"},
  };
  tools.add(QStringLiteral("code"));
  tools.add(QStringLiteral("codium"));
  // This editor fails in both cases. Only the exit code of the other one changes, which moves the
  // result from a partial success to a complete failure.
  tools.setInstallExitCode(QStringLiteral("codium"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    tools.setInstallExitCode(QStringLiteral("code"), c.codeFails ? 1 : 0);
    // Cleared so that index 0 is again the prompt and index 1 the result for this case.
    alerts.clear();
    telemetry.events.clear();
    start();
    installAndWait();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, QString::fromUtf8(c.message));
    EXPECT_EQ(alerts[1].informative, QString::fromUtf8(c.informative));
    ASSERT_EQ(telemetry.events.size(), 2U);
    EXPECT_EQ(telemetry.events[1].name, QStringLiteral("ide_extension_install_failed"));
    // The event lists the editors that failed: only VSCodium in the first case, both in the
    // second.
    EXPECT_EQ(telemetry.events[1].properties,
              (QVariantMap{{"editors", QString::fromUtf8(c.failedEditors)}, {"error", "installation_failed"}}));
  }
}

TEST_F(IDEExtensionInstallTest, NothingToDoShowsOneBoxAndSendsNothing) {
  struct Case {
    const char* listing;  // none: no editor at all
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "No supported code editors detected"},
      {"zoved.zoved-context@99.0.0", "Already installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Tools stay in place from one case to the next, so the case without any editor has to come
    // first.
    if (c.listing) tools.add(QStringLiteral("code"), QString::fromUtf8(c.listing));
    alerts.clear();
    start();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QString::fromUtf8(c.message));
    EXPECT_EQ(alerts[0].buttons.size(), 1);
    // The label is taken from the recorded box, because it is the number of buttons that is
    // checked and not their wording.
    press(alerts[0].buttons.value(0));
    // A short wait gives a second box or a late event the chance to turn up before their absence
    // is checked.
    QTest::qWait(50);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(telemetry.events.empty());
  }
  // After the loop the list still holds the box of the last case, the one about an extension
  // already installed.
  EXPECT_EQ(alerts[0].informative, QStringLiteral("Zoved IDE Extension is already installed in your supported "
                                                  "editors. You're all set!"));
}

TEST_F(IDEExtensionInstallTest, TheNoEditorTextNamesTheFourEditorsAndTheMenuItem) {
  start();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].informative,
            QString::fromUtf8("Zoved's IDE extension works with the following editors: \n\n• Cursor, Visual Studio "
                              "Code, VS Code Insiders, VSCodium\n\nIf you don't use one right now, that's okay — when "
                              "you install an editor later, open Zoved and choose 'Install IDE Extension…' from the "
                              "menu."));
}

TEST_F(IDEExtensionInstallTest, CancelInstallsNothing) {
  tools.add(QStringLiteral("code"));
  start();
  press(QStringLiteral("Cancel"));
  // An install would run off this thread, so its absence can be judged only after some time has
  // passed.
  QTest::qWait(200);
  EXPECT_EQ(alerts.size(), 1);
  EXPECT_TRUE(tools.installCalls(QStringLiteral("code")).isEmpty());
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"ide_extension_prompt_shown"});
}

TEST_F(IDEExtensionInstallTest, AMissingPackageEndsWithNoEditorsUpdatedAndNoResultEvent) {
  tools.add(QStringLiteral("code"));
  // The prompt appears even though the package does not exist. The problem shows only after
  // Install is pressed, when the flow reports that no editor was updated without having called the
  // editor's tool.
  start(tools.path(QStringLiteral("missing.vsix")));
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, QStringLiteral("Install Zoved IDE Extension"));
  installAndWait();
  EXPECT_EQ(alerts.last().message, QStringLiteral("No editors were updated"));
  EXPECT_TRUE(tools.installCalls(QStringLiteral("code")).isEmpty());
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"ide_extension_prompt_shown"});
}

TEST_F(IDEExtensionInstallTest, ResultsAfterTheCoordinatorIsGoneAreDropped) {
  tools.add(QStringLiteral("code"));
  start();
  press(QStringLiteral("Install"));
  // Destroyed while the install is under way. The tool is still called, as the next wait confirms,
  // but nobody is left to receive the result.
  coordinator.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.installCalls(QStringLiteral("code")).isEmpty(); }, 20000));
  QTest::qWait(500);
  // The fixture's recording went away with the coordinator, so a stray success box would not
  // appear in alerts and has to be looked for among the application's windows.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    EXPECT_FALSE(box && box->isVisible() && box->text() == QStringLiteral("All set!"));
  }
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"ide_extension_prompt_shown"});
}

TEST_F(IDEExtensionInstallTest, TheCardsButtonReportsTheDashboardThenRunsTheFlow) {
  tools.add(QStringLiteral("code"));
  IDEExtensionView card;
  EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("IDE Extension"));
  EXPECT_EQ(card.subtitleLabel()->text(), QStringLiteral("Boost accuracy by connecting Zoved to your code editor."));
  // Without the application's flow the card only reports the press.
  card.actionButton()->click();
  EXPECT_EQ(telemetry.events.size(), 1U);

  telemetry.events.clear();
  start();
  alerts.clear();
  // From here the card's button reaches this coordinator. The pointer is shared and the object
  // belongs to the test, so it is reset right after the click; the run has started by then and
  // carries on without it.
  IDEExtensionInstallCoordinator::setCurrent(coordinator.get());
  card.actionButton()->click();
  IDEExtensionInstallCoordinator::setCurrent(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
  // The card reports the press first, with trigger "dashboard". The flow it starts then sends its
  // usual prompt event, with trigger "manual".
  ASSERT_EQ(telemetry.events.size(), 3U);  // the start() above, then the card's two
  EXPECT_EQ(telemetry.events[1].properties, (QVariantMap{{"trigger", "dashboard"}}));
  EXPECT_EQ(telemetry.events[2].properties, (QVariantMap{{"trigger", "manual"}}));
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0].message, QStringLiteral("Install Zoved IDE Extension"));
}

// The editors' tools run off the main thread, once per run: run() returns
// before any of them answered, a second run() meanwhile joins the first,
// and the extension check reuses the detected tools.
TEST_F(IDEExtensionInstallTest, DetectsOnceOffTheMainThreadForRunsThatOverlap) {
  tools.add(QStringLiteral("code"));
  start();
  ASSERT_EQ(alerts.size(), 1);
  // One detection asks the tool for its version and then lists its extensions. Any repeated probe
  // would add a line here.
  const QList<QStringList> oneRun{{"--version"}, {"--list-extensions", "--show-versions"}};
  EXPECT_EQ(tools.calls(QStringLiteral("code")), oneRun);

  QSignalSpy opened(coordinator.get(), &IDEExtensionInstallCoordinator::alertOpened);
  coordinator->run();
  coordinator->run();
  EXPECT_TRUE(coordinator->isDetecting());
  // No event has been processed since the two calls, so a box at this point would mean that run()
  // had waited for the tools.
  EXPECT_EQ(opened.count(), 0);
  ASSERT_TRUE(opened.wait(20000));
  EXPECT_FALSE(coordinator->isDetecting());
  // Three runs in all give two detections: one from start() and one shared by the overlapping
  // pair.
  EXPECT_EQ(tools.calls(QStringLiteral("code")), oneRun + oneRun);
  // Leaves time for a second box, which would open if the joined run were answered separately.
  QTest::qWait(50);
  EXPECT_EQ(opened.count(), 1);
}

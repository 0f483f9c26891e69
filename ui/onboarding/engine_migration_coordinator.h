#pragma once

#include <QString>

class KeyboardShortcutWindow;
class ModelDownloadSheet;

// Asks, once, a signed-in user who finished onboarding before the choice
// between cloud and on-device recognition existed, and records the answer.
// The prompt cannot be dismissed without a choice. Main thread only; the
// open window and sheet live with the other services, so tests start
// without them.
class EngineMigrationCoordinator {
 public:
  EngineMigrationCoordinator() = delete;

  // Shows the prompt when the user has completed onboarding, is signed in
  // and has no engine choice on record; brings an open prompt to the front.
  static void runIfNeeded();

  // The open prompt and the sheet of its running download, if any.
  static KeyboardShortcutWindow* window();
  static ModelDownloadSheet* downloadSheet();

  // The text under the prompt's title for the performance tier stored
  // before the prompt.
  static QString subheader(const QString& performanceTier);

  // The prompt window as runIfNeeded shows it for a user whose stored
  // performance tier was `priorTier`, not yet shown; its engine view
  // reports to handleEngineChosen. The caller owns it.
  static KeyboardShortcutWindow* makeWindow(const QString& priorTier);

  // What the engine view's continue button does.
  static void handleEngineChosen(bool isCloud, bool formattingOn);

 private:
  static void downloadThenCommitLocal(const QString& modelId, bool enableFormatting);
  static void commitLocal(const QString& modelId, bool enableFormatting, bool wasDownloaded);
  static void applyFormatting(bool enabled);
  static void recordAndFinish(bool engineIsCloud, const QString& outcome);
};

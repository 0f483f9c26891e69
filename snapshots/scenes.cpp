/*
 * Holds the table that pairs each snapshot name with the function that builds its widget. The
 * entries name the functions without calling them, so filling the table creates no widget and
 * changes no shared state. This matters because some builders replace shared instances or the
 * model catalogue for a while, which should happen only when their own scene is built. Callers
 * read the table through a const reference.
 */
#include "snapshots/account_scenes.h"
#include "snapshots/component_scenes.h"
#include "snapshots/help_center_scenes.h"
#include "snapshots/kit_scenes.h"
#include "snapshots/onboarding_scenes.h"
#include "snapshots/onboarding_engine_scenes.h"
#include "snapshots/onboarding_coordinator_scenes.h"
#include "snapshots/onboarding_customize_scenes.h"
#include "snapshots/settings_scenes.h"
#include "snapshots/setup_scenes.h"
#include "snapshots/shell_scenes.h"
#include "snapshots/snapshot_scene.h"

// A screen joins the snapshots with one line here.
const std::vector<SnapshotScene>& snapshotScenes() {
  // Initialised once, on the first call, and the language guards that against several threads
  // arriving together. Each builder takes no arguments and returns an owning QWidget pointer; a
  // scene whose header is not included above needs that include as well as its line here. The name
  // is separate from the function, so renaming a builder leaves the name as it is. Nothing here
  // checks for duplicates: a repeated name would compile, so keep each one different.
  static const std::vector<SnapshotScene> scenes = {
      {"kit-tokens", makeTokenSheet},
      {"kit-paste-safe-fields", makePasteSafeFields},
      {"kit-components", makeKitComponents},
      {"kit-rows", makeKitRows},
      {"kit-banners", makeKitBanners},
      {"dashboard-shell", makeDashboardShell},
      {"sidebar", makeSidebarStates},
      {"tab-icons", makeTabIcons},
      {"help-center", makeHelpCenter},
      {"help-center-opening", makeHelpCenterOpening},
      {"help-center-failed", makeHelpCenterFailed},
      {"settings-tab", makeSettingsTab},
      {"settings-tab-admin-no-microphone", makeSettingsTabAdminWithoutMicrophone},
      {"account-tab", makeAccountTab},
      {"account-tab-editing", makeAccountTabEditing},
      {"account-tab-save-failed", makeAccountTabSaveFailed},
      {"account-options-sheet", makeAccountOptionsSheet},
      {"account-options-sheet-confirming", makeAccountOptionsSheetConfirming},
      {"account-options-sheet-failed", makeAccountOptionsSheetFailed},
      {"download-sheet-starting", makeDownloadSheetStarting},
      {"download-sheet-progress", makeDownloadSheetProgress},
      {"download-sheet-completed", makeDownloadSheetCompleted},
      {"download-sheet-failed", makeDownloadSheetFailed},
      {"download-sheet-network-failed", makeDownloadSheetNetworkFailed},
      {"setup-language-picker", makeLanguagePicker},
      {"setup-cards", makeSetupCards},
      {"setup-support-strip", makeSupportStrip},
      {"setup-test-dictation", makeTestDictationBoxes},
      {"onboarding-welcome", makeOnboardingWelcome},
      {"onboarding-signin-email", makeOnboardingSignInEmail},
      {"onboarding-signin-code-error", makeOnboardingSignInCodeError},
      {"onboarding-two-panel-branding", makeOnboardingTwoPanelBranding},
      {"onboarding-primary-buttons", makeOnboardingPrimaryButtons},
      {"onboarding-progress-bars", makeOnboardingProgressBars},
      {"onboarding-steps-panel", makeOnboardingStepsPanel},
      {"onboarding-engine-local", makeEngineScreenLocal},
      {"onboarding-engine-cloud", makeEngineScreenCloud},
      {"onboarding-engine-cloud-only", makeEngineScreenCloudOnly},
      {"onboarding-setup-progress", makeSetupScreenProgress},
      {"onboarding-setup-completed", makeSetupScreenCompleted},
      {"onboarding-setup-failed-network", makeSetupScreenNetworkFailed},
      {"onboarding-setup-failed", makeSetupScreenFailed},
      {"onboarding-placeholder-screen", makeOnboardingPlaceholderScreen},
      {"onboarding-customize-missing", makeOnboardingCustomizeMissing},
      {"onboarding-customize-granted", makeOnboardingCustomizeGranted},
  };
  // The static vector outlives the call, so the reference stays valid while the program runs.
  return scenes;
}

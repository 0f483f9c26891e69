/*
 * Runs the engine choice screen through simulated mouse clicks and checks the selection, badges,
 * texts, links and what Continue reports. A helper first rewrites the model catalogue with a
 * chosen recommendation and replaces the shared config store. Only then is a Fixture built, so the
 * view is constructed with that catalogue already in place. The Fixture records each reported
 * choice and counts completions, and the tests compare those records with what the view shows.
 * Because the store is shared, each test installs its own catalogue before it creates a view.
 */
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/test_service.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTest>

#include <QAccessible>
#include <QAccessibleInterface>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The catalogue gives every processor class, including this machine's, the
// same recommendation (none: the key is left out).
void useCatalogueRecommending(const std::optional<QString>& recommend) {
  // The test service's full configuration is the starting point, so only the processor entries and
  // the default key are replaced here.
  QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  QJsonObject processors = doc["processors"].toObject();
  // The detected key depends on the computer running the tests. Overriding that entry too gives
  // the same result on any hardware.
  const QString thisMachine = ModelManager::detectHardwareProcessorKey();
  QJsonObject entry = processors["unknown"].toObject();
  // Removing the key first means that nullopt really leaves it out, instead of keeping a
  // recommendation from the test service's data.
  entry.remove("recommend");
  if (recommend) entry["recommend"] = *recommend;
  // If the detected key is itself "unknown" or "intel", the same entry is simply written twice.
  for (const QString& key : {QStringLiteral("unknown"), QStringLiteral("intel"), thisMachine}) processors[key] = entry;
  // toObject() returned a copy, so the changed processors must be put back into the document.
  doc["processors"] = processors;
  doc["defaultProcessor"] = "unknown";
  // The cache is written before the new store is constructed and installed. The assertion below
  // confirms that the store sees the payload.
  RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<ModelConfigStore>());
  ASSERT_TRUE(ModelConfigStore::shared().hasCachedPayload());
}

// The callbacks capture this, so a Fixture has to stay where it was constructed. The view is
// declared last and so is destroyed first, while the counters and choices its callbacks write to
// still exist.
struct Fixture {
  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  std::vector<std::pair<bool, bool>> choices;
  std::unique_ptr<OnboardingEngineView> view;

  explicit Fixture(bool localFormattingDefault = true, std::optional<QString> subheader = std::nullopt,
                   bool showsProgressBar = true) {
    viewModel->completeAction = [this] { ++completions; };
    view = std::make_unique<OnboardingEngineView>(viewModel, showsProgressBar, localFormattingDefault,
                                                  std::move(subheader));
    // The expectation inside compares with zero completions, so one Fixture supports a single
    // Continue click. A second click would report its choice with completions already at 1 and
    // fail.
    view->onEngineChosen = [this](bool isCloud, bool formattingOn) {
      // The choice is reported before the step completes.
      EXPECT_EQ(completions, 0);
      choices.emplace_back(isCloud, formattingOn);
    };
    // Gives the view the size of the real window before any clicks, which land at the centre of
    // their target unless a position is passed.
    view->resize(960, 640);
  }

  void clickOnDevice() { QTest::mouseClick(view->onDeviceCard(), Qt::LeftButton); }
  void clickCloud() { QTest::mouseClick(view->cloudCard(), Qt::LeftButton); }
  void clickSwitch() { QTest::mouseClick(view->formattingSwitch(), Qt::LeftButton); }
  void clickContinue() { QTest::mouseClick(view->continueButton(), Qt::LeftButton); }
  // The slot is a stack with two layers: index 0 is the on-device one, index 1 the cloud one.
  bool showsCloudLayer() const { return view->formattingSlot()->currentIndex() == 1; }
};

// Expected when the Fixture passes no subheader of its own.
const QString kStandardSubtitle =
    QStringLiteral("Both engines follow the same privacy rules. You can change this anytime in Settings.");

// How each catalogue recommendation sets up the screen, and what "Continue"
// then reports.
TEST(OnboardingEngineView, RecommendationDecidesSelectionBadgesAndTexts) {
  // A badge of nullopt means the card must have no badge at all, which is different from an empty
  // text.
  struct Case {
    const char* name;
    std::optional<QString> recommend;
    bool localAvailable;
    bool selectedCloud;
    std::optional<QString> onDeviceBadge;
    std::optional<QString> cloudBadge;
  };
  const QString recommended = QStringLiteral("Recommended for this computer");
  // Only "local" preselects the on-device card. A missing or unrecognised value behaves like
  // "cloud": "quantum" still selects the cloud card and gives it the recommended badge.
  // "cloudOnly" is the one value that makes on-device unavailable, and then the cloud card has no
  // badge, as there is nothing to choose between.
  const Case cases[] = {
      {"local", QStringLiteral("local"), true, false, recommended, std::nullopt},
      {"cloud", QStringLiteral("cloud"), true, true, std::nullopt, recommended},
      {"missing", std::nullopt, true, true, std::nullopt, recommended},
      {"unrecognised", QStringLiteral("quantum"), true, true, std::nullopt, recommended},
      {"cloud only", QStringLiteral("cloudOnly"), false, true, QStringLiteral("Not available"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useCatalogueRecommending(c.recommend);
    // A subheader is passed in every case to show both outcomes: it replaces the standard subtitle
    // when there is a choice, and gives way to the fixed explanation when on-device is
    // unavailable.
    Fixture f(true, QStringLiteral("Pick the engine for this window."));
    OnboardingEngineView& view = *f.view;

    EXPECT_EQ(view.localAvailable(), c.localAvailable);
    // Comparing with an engaged optional also fails when nothing is selected, so a preselection is
    // required in every case.
    EXPECT_EQ(view.selectedIsCloud(), std::optional<bool>(c.selectedCloud));
    EXPECT_TRUE(view.formattingOn());
    EXPECT_EQ(view.onDeviceCard()->isSelected(), !c.selectedCloud);
    EXPECT_EQ(view.cloudCard()->isSelected(), c.selectedCloud);
    // Screen readers hear the cards as a choice, the selected one checked.
    QAccessibleInterface* cloud = QAccessible::queryAccessibleInterface(view.cloudCard());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->role(), QAccessible::RadioButton);
    // The accessibility state is made of bit-fields, so the cast yields a plain bool to compare.
    EXPECT_EQ(bool(cloud->state().checked), c.selectedCloud);
    if (c.localAvailable) {
      QAccessibleInterface* onDevice = QAccessible::queryAccessibleInterface(view.onDeviceCard());
      ASSERT_NE(onDevice, nullptr);
      EXPECT_EQ(bool(onDevice->state().checked), !c.selectedCloud);
    }
    EXPECT_EQ(view.onDeviceCard()->badgeText(), c.onDeviceBadge);
    EXPECT_EQ(view.cloudCard()->badgeText(), c.cloudBadge);
    EXPECT_EQ(view.onDeviceCard()->isDisabled(), !c.localAvailable);
    // The selection mark must be absent exactly when on-device is unavailable. A disabled card has
    // no mark at all, not an unchecked one.
    EXPECT_EQ(view.onDeviceCard()->selectionMark() == nullptr, !c.localAvailable);
    EXPECT_EQ(f.showsCloudLayer(), c.selectedCloud);
    // Only an enabled card shows the pointing hand.
    EXPECT_EQ(view.onDeviceCard()->cursor().shape() == Qt::PointingHandCursor, c.localAvailable);
    EXPECT_EQ(view.cloudCard()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(view.continueButton()->isEnabledState());

    if (c.localAvailable) {
      EXPECT_EQ(view.titleLabel()->text(), "Choose your dictation engine");
      EXPECT_EQ(view.subtitleLabel()->text(), "Pick the engine for this window.");
      EXPECT_EQ(view.onDeviceCard()->subtitleLabel()->plainText(),
                "Your voice is processed on your computer and never leaves it. Works offline.");
    } else {
      EXPECT_EQ(view.titleLabel()->text(), "Your dictation engine");
      EXPECT_EQ(view.subtitleLabel()->text(),
                "This computer can't run on-device models, so Zoved uses Cloud dictation. Same privacy rules.");
      EXPECT_EQ(view.onDeviceCard()->subtitleLabel()->plainText(), "This computer doesn't support on-device dictation.");
      // Not selectable, not even by clicking.
      f.clickOnDevice();
      view.selectEngine(false);
      EXPECT_EQ(view.selectedIsCloud(), std::optional<bool>(true));
      EXPECT_FALSE(view.onDeviceCard()->isSelected());
    }

    // Nothing has touched the switch and its default is on, so formatting is reported as true for
    // either engine. For "local" the recorded pair is (false, true), for "cloud" (true, true).
    f.clickContinue();
    ASSERT_EQ(f.choices.size(), 1u);
    EXPECT_EQ(f.choices[0], std::make_pair(c.selectedCloud, true));
    EXPECT_EQ(f.completions, 1);
  }
}

TEST(OnboardingEngineView, CardsAndFormattingSlotShowTheirTextsAndLinks) {
  useCatalogueRecommending(QStringLiteral("local"));
  Fixture f(true, std::nullopt);
  OnboardingEngineView& view = *f.view;
  EXPECT_EQ(view.subtitleLabel()->text(), kStandardSubtitle);

  EXPECT_EQ(view.onDeviceCard()->pillTexts(), (QStringList{"Local", "Open source", "Works offline"}));
  EXPECT_EQ(view.cloudCard()->pillTexts(), (QStringList{"Cloud", "Open source", "Higher accuracy"}));
  EXPECT_EQ(view.cloudCard()->subtitleLabel()->plainText(),
            "Your voice is processed in the cloud for higher accuracy. It's deleted immediately, never stored, and "
            "never used to train AI.");
  EXPECT_EQ(view.onDeviceFormattingText()->plainText(),
            "Cleans up your text in the cloud to fix punctuation and formatting. Deleted immediately, never stored, "
            "never used to train AI.");
  EXPECT_EQ(view.cloudFormattingText()->plainText(),
            "Included with Cloud dictation. Your text is cleaned up in the cloud, then deleted immediately. Never "
            "stored, never used to train AI.");

  // Without a remote address the built-in page is linked; the on-device card
  // has no link.
  const QUrl link = RemoteConfig::shared().webLink(RemoteConfig::WebLink::cloudFormatting);
  // Without this guard, the comparisons below could pass with an empty address on both sides.
  ASSERT_TRUE(link.isValid() && !link.isEmpty());
  EXPECT_EQ(view.cloudCard()->subtitleLabel()->url(), link);
  EXPECT_EQ(view.onDeviceFormattingText()->url(), link);
  EXPECT_EQ(view.cloudFormattingText()->url(), link);
  // The link words are part of text() but not of plainText(), which is why the full description
  // compared above ends without them.
  EXPECT_TRUE(view.cloudCard()->subtitleLabel()->text().contains("Learn more"));
  EXPECT_FALSE(view.onDeviceCard()->subtitleLabel()->url());

  // The on-device layer holds the switch and "Recommended"; the cloud layer
  // has neither.
  QWidget* localLayer = view.formattingSlot()->widget(0);
  QWidget* cloudLayer = view.formattingSlot()->widget(1);
  EXPECT_EQ(view.formattingSwitch()->parentWidget(), localLayer);
  EXPECT_TRUE(cloudLayer->findChildren<ZovedSwitch*>().isEmpty());
  EXPECT_EQ(localLayer->findChildren<OnboardingCapsuleBadge*>().size(), 1);
  EXPECT_EQ(localLayer->findChildren<OnboardingCapsuleBadge*>()[0]->text(), "Recommended");
  EXPECT_TRUE(cloudLayer->findChildren<OnboardingCapsuleBadge*>().isEmpty());
}

// Changing engine resets the switch to that engine's default; tapping the
// selected card again keeps what the user set.
TEST(OnboardingEngineView, SwitchFollowsTheEngineChangesOnly) {
  // With "local" recommended, the on-device card starts selected, so the first card click below is
  // a repeated tap and not a change of engine.
  useCatalogueRecommending(QStringLiteral("local"));
  Fixture f;
  EXPECT_TRUE(f.view->formattingSwitch()->isChecked());
  f.clickSwitch();
  EXPECT_FALSE(f.view->formattingOn());

  f.clickOnDevice();
  EXPECT_FALSE(f.view->formattingOn()) << "the selected card tapped again";
  EXPECT_FALSE(f.view->formattingSwitch()->isChecked());

  // The switch was turned off above. Going to Cloud reports formatting as on, and coming back
  // gives the default true again, so the earlier off is not remembered.
  f.clickCloud();
  EXPECT_TRUE(f.showsCloudLayer());
  EXPECT_TRUE(f.view->formattingOn()) << "Cloud always formats";
  f.clickOnDevice();
  EXPECT_FALSE(f.showsCloudLayer());
  EXPECT_TRUE(f.view->formattingOn()) << "back at the owner's default, not off";
  EXPECT_TRUE(f.view->formattingSwitch()->isChecked());

  // The return to on-device left the switch on, so this click turns it off and Continue reports
  // (false, false): not cloud, no formatting.
  f.clickSwitch();
  f.clickContinue();
  EXPECT_EQ(f.choices, (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(f.completions, 1);
}

// The migration window's default: formatting as the user had it (off).
TEST(OnboardingEngineView, OwnersDefaultAppliesToOnDeviceOnly) {
  useCatalogueRecommending(QStringLiteral("local"));
  // The first argument makes formatting default to off for on-device. The last one leaves out the
  // progress bar, so progressBar() returns null below.
  Fixture f(false, std::nullopt, false);
  EXPECT_FALSE(f.view->formattingOn());
  // Cloud reports formatting as on even with a default of off, and the default applies again after
  // the return to on-device.
  f.clickCloud();
  EXPECT_TRUE(f.view->formattingOn());
  f.clickOnDevice();
  EXPECT_FALSE(f.view->formattingOn());
  EXPECT_EQ(f.view->progressBar(), nullptr);

  // A click on a piece of a card, not only its frame, selects it: the
  // title, and the description with a link, away from the link.
  QTest::mouseClick(f.view->cloudCard()->findChildren<TokenLabel*>().first(), Qt::LeftButton);
  EXPECT_EQ(f.view->selectedIsCloud(), std::optional<bool>(true));
  f.clickOnDevice();
  EXPECT_EQ(f.view->selectedIsCloud(), std::optional<bool>(false));
  QTest::mouseClick(f.view->cloudCard()->subtitleLabel(), Qt::LeftButton, {}, QPoint(2, 4));
  EXPECT_EQ(f.view->selectedIsCloud(), std::optional<bool>(true));

  // No callback and no completion action installed: "Continue" is harmless.
  f.view->onEngineChosen = nullptr;
  // The Fixture installs both callbacks, so both have to be cleared. The counter staying at 0
  // shows that the earlier completion action did not run.
  f.viewModel->completeAction = nullptr;
  f.clickContinue();
  EXPECT_EQ(f.completions, 0);
}

TEST(OnboardingEngineView, ProgressBarShowsStepThreeOfTen) {
  useCatalogueRecommending(QStringLiteral("cloud"));
  Fixture f;
  // The Fixture asks for a progress bar by default. The assertion stops the test before a null bar
  // is dereferenced.
  ASSERT_NE(f.view->progressBar(), nullptr);
  EXPECT_EQ(f.view->progressBar()->currentStep(), 3);
  EXPECT_EQ(f.view->progressBar()->totalSteps(), 10);
  EXPECT_EQ(f.view->progressBar()->width(), 200);
  EXPECT_EQ(f.view->findChildren<OnboardingBrandingPanel*>().size(), 1);
}

}  // namespace

/*
 * Checks the two smart formatting views, a card and a row, that edit the same stored settings: the
 * switch, the backend, the cloud provider and the API key. Most tests put settings in place, build
 * a view, operate its controls and read the result back from the settings, so a view must both
 * start from the store and write to it. Sizes and hidden parts are checked along the way, as they
 * follow the switch and the backend. The key tests use a keyring and are skipped without the
 * private one.
 */
#include "ui/classic/smart_formatting_card.h"

#include "account/keychain_manager.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/app_paths.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/setup/setup_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

UserDefaults& classicCardDefaults() { return UserDefaults::standard(); }

const QString classicCardProviderKey = QStringLiteral("zoved.smartFormatting.cloudProvider");
const QString classicCardBaseURLKey = QStringLiteral("zoved.smartFormatting.cloudBaseURL");
const QString classicCardModelKey = QStringLiteral("zoved.smartFormatting.cloudModel");

// The id must have an entry with a default URL, as both are dereferenced unchecked.
QString classicCardURLOf(const QString& id) { return *SmartFormattingProviders::entry(id)->defaultBaseURL; }

QStringList classicCardItems(const QComboBox* popup) {
  QStringList out;
  for (int i = 0; i < popup->count(); ++i) out << popup->itemText(i);
  return out;
}

// What the provider settings hold, to see that nothing was written.
QVariantList classicCardStoredProviderSettings() {
  // Provider, URL and model in a fixed order, so that two snapshots can be compared as a whole.
  return {classicCardDefaults().object(classicCardProviderKey), classicCardDefaults().object(classicCardBaseURLKey), classicCardDefaults().object(classicCardModelKey)};
}

// Stands in for a user's choice. Setting the index from code does not emit activated, which Qt
// keeps for user interaction, so it is emitted by hand. A missing title fails before the popup is
// touched.
void classicCardChoose(QComboBox* popup, const QString& title) {
  const int index = popup->findText(title);
  ASSERT_GE(index, 0) << title.toStdString();
  popup->setCurrentIndex(index);
  Q_EMIT popup->activated(index);
}

}  // namespace

TEST(ClassicSmartFormatting, BothViewsListTheSelectableProvidersAndStartAtTheStoredOne) {
  // The order counts as well: Groq comes first and is also what the views fall back to when the
  // stored values match no entry.
  const QStringList expected{"Groq", "Cerebras", "OpenAI", "Mistral", "OpenRouter", "Google Gemini"};
  struct Case {
    const char* label;
    std::optional<QString> provider;
    std::optional<QString> baseURL;
    QString shown;
  };
  for (const Case& c : {
           // The URL decides first, after trimming: "  <url>\n" still finds OpenRouter, and a
           // blank one counts as none. Without a URL the provider decides, where the compatible
           // one, or nothing stored, means OpenAI. Anthropic is not in the list and an unknown URL
           // matches nothing, so both show the first entry, Groq.
           Case{"nothing stored", std::nullopt, std::nullopt, "OpenAI"},
           Case{"compatible, no URL", "openAICompatible", std::nullopt, "OpenAI"},
           Case{"Anthropic, no URL", "anthropicClaude", std::nullopt, "Groq"},
           Case{"Gemini", "googleGemini", std::nullopt, "Google Gemini"},
           Case{"Mistral's URL", "openAICompatible", classicCardURLOf("mistral"), "Mistral"},
           Case{"spaced URL", "openAICompatible", "  " + classicCardURLOf("openrouter") + "\n", "OpenRouter"},
           Case{"unknown URL", "openAICompatible", "https://llm.example.com/v1/chat", "Groq"},
           // A URL wins over the Gemini provider: the compatible entries come first.
           Case{"Gemini with Cerebras' URL", "googleGemini", classicCardURLOf("cerebras"), "Cerebras"},
           Case{"blank URL", "googleGemini", "   ", "Google Gemini"},
       }) {
    SCOPED_TRACE(c.label);
    // Removed first, so that a case without a value does not inherit that of the case before.
    classicCardDefaults().remove(classicCardProviderKey);
    classicCardDefaults().remove(classicCardBaseURLKey);
    if (c.provider) classicCardDefaults().setString(classicCardProviderKey, *c.provider);
    if (c.baseURL) classicCardDefaults().setString(classicCardBaseURLKey, *c.baseURL);
    // Taken before the views are built, since building them is what must not write, not even when
    // they show a fallback such as Groq.
    const QVariantList before = classicCardStoredProviderSettings();
    SmartFormattingCardView card;
    SmartFormattingRowView row;
    EXPECT_EQ(classicCardItems(card.providerPopup()), expected);
    EXPECT_EQ(classicCardItems(row.providerPopup()), expected);
    EXPECT_EQ(card.providerPopup()->currentText(), c.shown);
    EXPECT_EQ(row.providerPopup()->currentText(), c.shown);
    EXPECT_EQ(classicCardStoredProviderSettings(), before) << "showing writes nothing";
  }
}

TEST(ClassicSmartFormatting, ChoosingAProviderStoresItsEndpointAndDropsTheModel) {
  struct Case {
    QString title;
    SmartFormattingCloudProvider provider;
    std::optional<QString> baseURL;
  };
  const auto compatible = SmartFormattingCloudProvider::openAICompatible;
  for (const Case& c : {
           // OpenAI and Gemini are stored without a URL, the others with their own. This mirrors
           // the reading above, where a compatible provider without a URL is shown as OpenAI.
           Case{"OpenAI", compatible, std::nullopt},
           Case{"Groq", compatible, classicCardURLOf("groq")},
           Case{"Cerebras", compatible, classicCardURLOf("cerebras")},
           Case{"Mistral", compatible, classicCardURLOf("mistral")},
           Case{"OpenRouter", compatible, classicCardURLOf("openrouter")},
           Case{"Google Gemini", SmartFormattingCloudProvider::googleGemini, std::nullopt},
       }) {
    SCOPED_TRACE(c.title.toStdString());
    // Starts from values that no choice should leave behind. An empty URL after picking OpenAI
    // thus proves that the old one was removed, and the empty model proves the same for
    // "my-model".
    SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::anthropicClaude);
    SmartFormattingSettings::setCloudBaseURL("https://stale.example.com/v1");
    SmartFormattingSettings::setCloudModel("my-model");
    SmartFormattingCardView card;
    classicCardChoose(card.providerPopup(), c.title);
    EXPECT_EQ(SmartFormattingSettings::cloudProvider(), c.provider);
    EXPECT_EQ(SmartFormattingSettings::cloudBaseURL(), c.baseURL);
    EXPECT_EQ(SmartFormattingSettings::cloudModel(), std::nullopt);
  }
  // The row writes the same way.
  SmartFormattingSettings::setCloudModel("my-model");
  SmartFormattingRowView row;
  classicCardChoose(row.providerPopup(), "Google Gemini");
  EXPECT_EQ(SmartFormattingSettings::cloudProvider(), SmartFormattingCloudProvider::googleGemini);
  EXPECT_EQ(SmartFormattingSettings::cloudModel(), std::nullopt);
}

TEST(ClassicSmartFormatting, CardShowsTheCloudLineOnlyWhenOnWithCloudAndGrowsForIt) {
  RecordedTelemetry telemetry;
  SmartFormattingCardView card;
  card.resize(600, card.height());
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  // Asks whether the widget itself was hidden, which isVisible would mix up with the state of its
  // parents.
  const auto shows = [](QWidget* w) { return !w->isHidden(); };

  // Off: the top line only, without the backend choice.
  EXPECT_FALSE(card.checkbox()->isChecked());
  // Segment ids are 0 for local and 1 for cloud.
  EXPECT_EQ(card.backendSegments()->checkedId(), 0) << "no stored backend shows Local";
  EXPECT_EQ(card.backendSegments()->button(0)->text(), "Local");
  EXPECT_FALSE(shows(card.backendSegmented()));
  EXPECT_FALSE(shows(card.cloudRowStack()));
  EXPECT_EQ(card.height(), 96);
  EXPECT_EQ(SetupStyle::textColor(card.titleLabel()), SetupStyle::system(SystemColor::SecondaryLabel));

  // On with local: the backend choice, same height.
  card.checkbox()->click();
  // The click writes the setting at once; there is no separate save.
  EXPECT_TRUE(SmartFormattingSettings::isEnabled());
  EXPECT_TRUE(shows(card.backendSegmented()));
  EXPECT_FALSE(shows(card.cloudRowStack()));
  EXPECT_EQ(card.height(), 96);
  EXPECT_EQ(SetupStyle::textColor(card.titleLabel()), SetupStyle::system(SystemColor::Label));

  // Cloud: provider and key appear, the card grows.
  card.backendSegments()->button(1)->click();
  EXPECT_EQ(SmartFormattingSettings::backend(), SmartFormattingBackend::cloud);
  EXPECT_TRUE(shows(card.cloudRowStack()));
  EXPECT_EQ(card.height(), 120);
  EXPECT_EQ(card.heightConstant(), 120);
  // Lets the layout place the new line before its geometry is read.
  QApplication::processEvents();
  // With a height of 120, the line's last pixel row may be at most 108, measured in its parent.
  EXPECT_LE(card.cloudRowStack()->geometry().bottom(), 120 - 12) << "the provider line fits in the card";

  // Off again keeps the stored backend but hides both.
  card.checkbox()->click();
  EXPECT_FALSE(SmartFormattingSettings::isEnabled());
  EXPECT_EQ(SmartFormattingSettings::backend(), SmartFormattingBackend::cloud);
  EXPECT_FALSE(shows(card.backendSegmented()));
  EXPECT_EQ(card.height(), 96);

  // A card made now starts on the cloud segment, with the line hidden while off.
  SmartFormattingCardView second;
  // The segment comes from the stored backend even though the feature is off, so turning it on
  // again brings back the cloud choice.
  EXPECT_EQ(second.backendSegments()->checkedId(), 1);
  EXPECT_EQ(second.height(), 96);
}

TEST(ClassicSmartFormatting, CardSwitchSendsOneToggleEventWithItsSourceAndTheRowSendsNone) {
  RecordedTelemetry telemetry;
  // Set before the card is built, so both events carry "cloud" as their backend.
  SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  SmartFormattingCardView card;
  // The source is read at the click, not when the card is made: changing it between two clicks
  // gives two events with different sources.
  card.analyticsSource = "onboarding";
  card.checkbox()->click();
  card.analyticsSource = "main_window";
  card.checkbox()->click();
  const auto toggles = telemetry.named("smart_formatting_toggle");
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(toggles[0], (QVariantMap{{"enabled", true}, {"source", "onboarding"}, {"backend", "cloud"}}));
  EXPECT_EQ(toggles[1], (QVariantMap{{"enabled", false}, {"source", "main_window"}, {"backend", "cloud"}}));

  SmartFormattingRowView row;
  row.checkbox()->click();
  EXPECT_TRUE(SmartFormattingSettings::isEnabled());
  EXPECT_TRUE(row.isEnabled());
  // Still the two events of the card, although the row's click did change the setting.
  EXPECT_EQ(telemetry.named("smart_formatting_toggle").size(), 2u);
}

TEST(ClassicSmartFormatting, RowHeightFollowsTheSwitchAndTheBackend) {
  SmartFormattingRowView row;
  EXPECT_EQ(row.apiLabel()->text(), "Cloud API key (stored only on this computer):");
  EXPECT_EQ(row.backendSegments()->button(0)->text(), "Local (on-device)");
  EXPECT_EQ(row.backendSegments()->button(1)->text(), "Cloud LLM");
  struct Step {
    const char* label;
    std::function<void()> act;
    int height;
    bool segmentsShown;
    bool cloudShown;
  };
  for (const Step& s : {
           // The steps run on one row and build on each other, so their order matters. Height goes
           // 80, 120, 160 as the backend choice and then the cloud controls join in. The last step
           // returns to 80 with cloud still stored, which shows that the switch outranks the
           // backend.
           Step{"off", [] {}, 80, false, false},
           Step{"on, local", [&] { row.checkbox()->click(); }, 120, true, false},
           Step{"on, cloud", [&] { row.backendSegments()->button(1)->click(); }, 160, true, true},
           Step{"off, cloud stored", [&] { row.checkbox()->click(); }, 80, false, false},
       }) {
    SCOPED_TRACE(s.label);
    s.act();
    EXPECT_EQ(row.height(), s.height);
    EXPECT_EQ(row.rowHeightConstant(), s.height);
    EXPECT_EQ(!row.backendSegmented()->isHidden(), s.segmentsShown);
    EXPECT_EQ(!row.providerPopup()->isHidden(), s.cloudShown);
    EXPECT_EQ(!row.apiLabel()->isHidden(), s.cloudShown);
    EXPECT_EQ(!row.apiField()->isHidden(), s.cloudShown);
  }
  // The row's flag is the setting itself.
  row.setEnabled(true);
  // The row was off after the last step, so this can only be true if the call wrote the setting;
  // on this class it is not Qt's usual enabled flag for widgets.
  EXPECT_TRUE(SmartFormattingSettings::isEnabled());
}

// The key goes to the real Secret Service of the test session.
class ClassicSmartFormattingKeyTest : public ::testing::Test {
 protected:
  // An old key is removed so that each test starts with none. The feature is on with cloud because
  // the key field is hidden otherwise, and a hidden field could not take the focus.
  void SetUp() override {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    KeychainManager::shared().remove(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
    SmartFormattingSettings::setEnabled(true);
    SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  }
  // Runs after a failed test too, so no key is left for the next one.
  void TearDown() override {
    KeychainManager::shared().remove(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
  }

  // Reads the keyring directly and not through the settings, so the tests see what was really
  // stored.
  static std::optional<QString> storedKey() {
    auto item = KeychainManager::shared().get(AppPaths::bundleIdentifier(), QStringLiteral("smart_formatting_api_key"));
    return item ? std::optional<QString>(*item) : std::nullopt;
  }

  // A template because the card and the row are separate types that both offer an API key field.
  // The view must be shown and active before its field can hold the focus.
  template <typename View>
  static void showFocused(View& view) {
    view.resize(600, view.height());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::setActiveWindow(&view);
    view.apiField()->setFocus();
  }
};

TEST_F(ClassicSmartFormattingKeyTest, EachEditStoresTheTrimmedKeyAndOnlyItsLengthIsLogged) {
  // Starts before the card is built, so messages from its creation are captured as well.
  LogCapture logs;
  SmartFormattingCardView card;
  showFocused(card);
  EXPECT_EQ(card.apiField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(card.apiField()->placeholderText(), "Cloud API key");

  QTest::keyClicks(card.apiField(), "  sk-card-1");
  EXPECT_EQ(storedKey(), "sk-card-1") << "stored while typing, without the spaces";
  // Typed after the text already there, so the field holds "  sk-card-123  " and the stored key is
  // again the trimmed whole.
  QTest::keyClicks(card.apiField(), "23  ");
  EXPECT_EQ(storedKey(), "sk-card-123");
  // The shared beginning is searched for, so a logged key is found whether it was the finished one
  // or one stored midway.
  EXPECT_FALSE(logs.contains("sk-card"));

  // Only spaces left: the key is removed.
  card.apiField()->selectAll();
  // The first space replaces the selected text. What remains trims to nothing, and that removes
  // the item instead of storing an empty key.
  QTest::keyClicks(card.apiField(), "   ");
  EXPECT_EQ(storedKey(), std::nullopt);
  EXPECT_EQ(SmartFormattingSettings::cloudAPIKey(), std::nullopt);
}

TEST_F(ClassicSmartFormattingKeyTest, APasteAndAFlushStoreTheKeyAndAStoredKeyIsShown) {
  SmartFormattingRowView row;
  showFocused(row);
  QApplication::clipboard()->setText(QStringLiteral(" sk-pasted-9 "));
  // Goes through the field's own handling of Ctrl+V; the paste must be stored without any further
  // typing.
  QTest::keyClick(row.apiField(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(storedKey(), "sk-pasted-9");

  // Text that did not come from an edit waits for the owner's flush.
  SmartFormattingCardView card;
  // Setting text from code does not emit textEdited in Qt, so the store keeps the pasted key until
  // the flush, which trims like an edit does.
  card.apiField()->setText("sk-flushed\n");
  EXPECT_EQ(storedKey(), "sk-pasted-9");
  card.flushCloudAPIKey();
  EXPECT_EQ(storedKey(), "sk-flushed");

  // A new view shows what is stored.
  SmartFormattingCardView later;
  EXPECT_EQ(later.apiField()->text(), "sk-flushed");
}

/*
 * Exercises the classic stat card, language sheet, main view and main window through real widgets,
 * and checks labels, stored settings, telemetry and requests. The fixture's SetUp installs a model
 * catalogue and points model downloads at the local test service; a test then scripts answers or
 * places model files, calls open(), and acts through clicks, keys or emitted signals. Catalogue,
 * settings and notifications live in shared objects, so what the window should find at start must
 * be in place before open(). Results that arrive through the event loop are awaited with
 * waitUntil, while direct checks also pin that an effect has already happened when the call
 * returns.
 */
#include "account/user_session_manager.h"
#include "audio/sound_manager.h"
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "keyboard/key_display_name.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/ui/account_fixture.h"
#include "tests/ui/recorded_telemetry.h"
#include "keyboard/key_display_name.h"
#include "ui/classic/classic_rows.h"
#include "ui/classic/language_change_sheet.h"
#include "ui/classic/main_view.h"
#include "ui/classic/main_window.h"
#include "ui/classic/stat_card.h"
#include "ui/kit/controls.h"
#include "ui/setup/language_selection_view.h"
#include "ui/setup/model_download_sheet.h"
#include "ui/setup/setup_symbol.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <tuple>

using TestEnvironment::waitUntil;
using namespace std::chrono_literals;

namespace {

// Parses the label text as HTML and reads it back without markup, so checks compare the words a
// user sees and do not depend on the tags around them.
QString plainText(const QLabel* label) {
  QTextDocument doc;
  doc.setHtml(label->text());
  return doc.toPlainText();
}

// The test catalogue (English and German, a tiny model) for this machine's
// processor; with `twoTiers` the advanced tier takes a small model, so the
// performance mode offers a real choice.
void installCatalogue(bool twoTiers) {
  // Starts from the test service's own document, so only the parts that matter for the tier choice
  // are changed here.
  QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  QJsonObject sizes = doc["modelSizes"].toObject();
  sizes["small"] = QJsonObject{{"displayName", "Small"},
                               {"downloadSizeMB", 1},
                               {"filenameEn", "ggml-small.en.bin"},
                               {"filenameMulti", "ggml-small.bin"}};
  // toObject() hands out a copy, so the extended sizes must be written back or the small model
  // would be missing from the document.
  doc["modelSizes"] = sizes;
  QJsonObject entry = doc["processors"].toObject()["unknown"].toObject();
  // The advanced tier decides whether there is a choice: with "tiny" it names the same size as the
  // fast tier, with "small" a different one.
  entry["advanced"] = twoTiers ? "small" : "tiny";
  // The same entry sits under the detected key and under "unknown", so the lookup gives one result
  // on whichever machine the tests run. If the detected key is itself "unknown", the two pairs
  // coincide.
  doc["processors"] = QJsonObject{{ModelManager::detectHardwareProcessorKey(), entry}, {"unknown", entry}};
  // The cache is filled first, so the new store is created when this document is already there.
  // Installing a new store also replaces the one from an earlier call, which lets a test switch
  // catalogues midway.
  RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<ModelConfigStore>());
}

QString modelPath(const QString& file) { return QDir(ModelManager::modelsDirectory()).filePath(file); }

// Makes a model count as present by putting a file of that name in the models directory; the
// content is only a placeholder. The ASSERT leaves this helper alone, so a failed open is reported
// but the calling test runs on. The file is flushed and closed when f goes out of scope.
void placeModelFile(const QString& file) {
  QDir().mkpath(ModelManager::modelsDirectory());
  QFile f(modelPath(file));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("model");
}

// Finds a button by its exact text. The result is null when no text matches or when the match is
// not a QPushButton.
QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) return qobject_cast<QPushButton*>(b);
  }
  return nullptr;
}

// The classic main window over the real account session, model manager and
// test service, with scripted permissions.
class ClassicMainWindowTest : public SignedInAccountTest {
 protected:
  // The base SetUp runs first because the settings payload below needs the address of the running
  // test service. With models.base_url set to its /models/ path, model requests land on the
  // answers that scriptModel registers. Two tiers are the default here; a test that wants one
  // calls installCatalogue again before open().
  void SetUp() override {
    SignedInAccountTest::SetUp();
    installCatalogue(true);
    CoreSettings::shared().setRemoteConfigPayload(
        QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", testService.baseUrl() + "/models/"}}}})
            .toJson());
  }

  // Builds a new window and waits until it is on screen, since focus and key events need an
  // exposed window. A second call replaces the earlier window. The wait uses EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  MainWindowController& open() {
    window = std::make_unique<MainWindowController>();
    window->showWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }
  // Valid only after open(), as it dereferences the window.
  MainViewController& view() { return *window->mainViewController(); }

  // The model store answering for one file with its checksum.
  void scriptModel(const QString& file, std::chrono::milliseconds delay = 0ms) {
    // The body is 12 + 4096 = 4108 bytes. The checksum list below is computed from these same
    // bytes, so the downloaded file agrees with its published SHA-256.
    const QByteArray bytes = QByteArray("model bytes ") + QByteArray(4096, 'm');
    testService.script("GET", "/models/checksums.json",
                       ScriptedAnswer::json(200, "{\"" + file.toUtf8() + "\":\"" +
                                                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() +
                                                     "\"}"));
    // The json() helper only serves to build a 200 answer with this body; the content type is then
    // changed to plain binary.
    ScriptedAnswer answer = ScriptedAnswer::json(200, bytes);
    answer.contentType = "application/octet-stream";
    // A long delay keeps the download unfinished, which gives a test time to press Cancel while it
    // is still running.
    answer.delay = delay;
    testService.script("GET", "/models/" + file, answer);
  }

  // Picks a tier in the pop-up as the keyboard does.
  void chooseTier(int index) {
    // Steps one entry per key press until the index is reached. The index must exist in the
    // pop-up, because a key press at either end no longer moves the selection and the loop would
    // not finish. If the index is already current, no key is sent.
    QComboBox* popUp = view().performancePopUp();
    popUp->setFocus();
    while (popUp->currentIndex() < index) QTest::keyClick(popUp, Qt::Key_Down);
    while (popUp->currentIndex() > index) QTest::keyClick(popUp, Qt::Key_Up);
  }

  RecordedTelemetry telemetry;
  // The first value grants the microphone and the second withholds the other permission, which is
  // what the two permission rows are expected to show.
  ScriptedPermissions permissions{true, false};
  // Declared last so that it is destroyed first, while the telemetry recorder and scripted
  // permissions still exist.
  std::unique_ptr<MainWindowController> window;
};

}  // namespace

// --- stat card -------------------------------------------------------------

TEST(ClassicStatCard, ConfigureFillsLabelsAndAnUnknownSymbolLeavesTheIconEmpty) {
  struct Case {
    const char* icon;
    bool hasIcon;
  };
  for (const Case& c : {Case{"clock.fill", true}, Case{"no.such.symbol", false}}) {
    SCOPED_TRACE(c.icon);
    StatCard card;
    card.configure("Saved Minutes", "12", c.icon, ColorSpec::ofSystem(SystemColor::Green));
    EXPECT_EQ(card.titleLabel()->text(), "Saved Minutes");
    EXPECT_EQ(card.valueLabel()->text(), "12");
    EXPECT_EQ(card.hasIcon(), c.hasIcon);
    // The accessible name repeats the title only when there is an icon to describe; an empty icon
    // view stays unnamed.
    EXPECT_EQ(card.iconView()->accessibleName(), c.hasIcon ? "Saved Minutes" : "");

    // A new value leaves the title, icon and tint alone.
    card.updateValue("13");
    EXPECT_EQ(card.valueLabel()->text(), "13");
    EXPECT_EQ(card.titleLabel()->text(), "Saved Minutes");
    EXPECT_EQ(card.hasIcon(), c.hasIcon);
    // The tint is kept even in the case without a symbol, so it does not depend on an icon having
    // been found.
    EXPECT_EQ(card.iconView()->color(), ColorSpec::ofSystem(SystemColor::Green));
  }
}

TEST(ClassicStatCard, SizesAndALongTextStaysInsideTheContainer) {
  StatCard card;
  // 80 and 40 wide characters need far more than the 200 pixels given below, so the labels have to
  // give way instead of the card growing.
  card.configure(QString(80, 'T'), QString(40, '9'), "speedometer", ColorSpec::ofSystem(SystemColor::Blue));
  // The fallbacks of the named faces keep the sizes and weights.
  EXPECT_EQ(card.titleLabel()->font().pixelSize(), 12);
  EXPECT_EQ(card.titleLabel()->font().weight(), QFont::Medium);
  EXPECT_EQ(card.valueLabel()->font().pixelSize(), 24);
  EXPECT_EQ(card.valueLabel()->font().weight(), QFont::Bold);

  QWidget container;
  auto* layout = new QVBoxLayout(&container);
  // Without margins the card takes the container's full width, which makes the pixel positions
  // below exact.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&card);
  container.setFixedWidth(200);
  container.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
  EXPECT_EQ(card.width(), 200);
  EXPECT_EQ(card.iconView()->geometry(), QRect(16, 16, 24, 24));
  EXPECT_EQ(card.titleLabel()->geometry().left(), 16);
  // Top padding 16, icon height 24 and a gap of 12 put the title at y = 52.
  EXPECT_EQ(card.titleLabel()->geometry().top(), 16 + 24 + 12);
  // QRect::right() is left + width - 1, so 1 is added to get the true edge, which may reach 200 -
  // 16 = 184 at most. The same correction applies to bottom() in the next check, where 4 is the
  // gap between the labels.
  EXPECT_LE(card.valueLabel()->geometry().right() + 1, 200 - 16);
  EXPECT_EQ(card.valueLabel()->geometry().top(), card.titleLabel()->geometry().bottom() + 1 + 4);
  // The layout made the container the parent of the card, which lives on the stack. The container
  // is destroyed first and would delete its children, so the card must be detached before the
  // scope ends.
  layout->removeWidget(&card);
  card.setParent(nullptr);
}

// --- language sheet --------------------------------------------------------

class LanguageChangeSheetTest : public ClassicMainWindowTest {
 protected:
  // Opens a sheet over the shown parent and records each callback in calls. QDialog::open()
  // returns at once, so the test can operate the sheet afterwards. The caller owns the sheet and
  // drops it before the fixture's parent goes, so it is not deleted twice.
  std::unique_ptr<LanguageChangeSheet> openSheet() {
    parent.resize(600, 500);
    parent.show();
    auto sheet = std::make_unique<LanguageChangeSheet>(&parent);
    sheet->onLanguageSelected = [this](const QString& code, const QString& model, bool needsDownload) {
      calls.emplace_back(code, model, needsDownload);
    };
    sheet->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    return sheet;
  }
  QWidget parent;
  std::vector<std::tuple<QString, QString, bool>> calls;
};

// Confirm closes the sheet with result 1 even when English is kept, but the callback fires only
// for a different language. German maps to "multi-tiny", whose file is ggml-tiny.bin; the last
// value is true when that file is missing and false when it is present.
TEST_F(LanguageChangeSheetTest, ConfirmReportsOnlyAnotherLanguageWithItsModelAndDownloadNeed) {
  struct Case {
    const char* name;
    QString pick;          // a language chosen in the box, none to keep English
    QString typed;         // text typed and not committed
    bool modelPresent;
    std::optional<std::tuple<QString, QString, bool>> call;
  };
  const Case cases[] = {
      {"same language", "", "", false, std::nullopt},
      {"German, model missing", "de", "", false, std::tuple<QString, QString, bool>{"de", "multi-tiny", true}},
      {"German, model present", "de", "", true, std::tuple<QString, QString, bool>{"de", "multi-tiny", false}},
      {"German typed", "", "German", false, std::tuple<QString, QString, bool>{"de", "multi-tiny", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // Clears what an earlier case placed, so modelPresent alone decides whether the file exists.
    QFile::remove(modelPath("ggml-tiny.bin"));
    if (c.modelPresent) placeModelFile("ggml-tiny.bin");
    auto sheet = openSheet();
    EXPECT_EQ(sheet->windowTitle(), "Change Language");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->languageSelection()->selectedLanguageCode(), "en");
    if (!c.pick.isEmpty()) {
      const int index = sheet->languageSelection()->comboBox()->findText("German", Qt::MatchStartsWith);
      ASSERT_GE(index, 0);
      // QComboBox emits activated for a choice made by the user, not for setCurrentIndex(), so the
      // signal is emitted by hand to imitate the pick.
      Q_EMIT sheet->languageSelection()->comboBox()->activated(index);
      EXPECT_EQ(sheet->selectedLanguageCode(), c.pick);
    }
    if (!c.typed.isEmpty()) {
      QLineEdit* edit = sheet->languageSelection()->comboBox()->lineEdit();
      edit->setFocus();
      // With the old text selected, the typed keys replace it. No Return follows, so the click on
      // Confirm has to take up the typed text by itself.
      edit->selectAll();
      QTest::keyClicks(edit, c.typed);
    }
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), 1);
    if (c.call) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], *c.call);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // The sheet changes no setting.
    EXPECT_EQ(ModelManager::selectedLanguage(), "en");
  }
}

TEST_F(LanguageChangeSheetTest, CancelAndEscapeEndWithZeroAndNoCallback) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    auto sheet = openSheet();
    // German is chosen first so that there is a pending change for the dismissal to discard.
    Q_EMIT sheet->languageSelection()->comboBox()->activated(
        sheet->languageSelection()->comboBox()->findText("German", Qt::MatchStartsWith));
    if (escape) {
      // QDialog answers the Escape key by calling reject(), so this follows the same path.
      sheet->reject();
    } else {
      QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    }
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint) << "no close button of its own";
  }
}

// --- main view -------------------------------------------------------------

TEST_F(ClassicMainWindowTest, StatisticsFollowTheSessionAndSavedMinutesRoundHalfUp) {
  signInAsAda();
  open();
  EXPECT_EQ(view().dictatedWordsCard()->valueLabel()->text(), "0");
  EXPECT_EQ(view().savedMinutesCard()->valueLabel()->text(), "0");
  EXPECT_EQ(view().wpmCard()->valueLabel()->text(), "0");

  // 50 s of dictation save 2.5 minutes; the posted update refreshes the cards.
  session().recordDictation(120, 50.0);
  // 120 words in 50 s are 120 * 60 / 50 = 144 words per minute. The cards change only after the
  // posted update is handled, hence the wait; the other two cards are then read directly.
  ASSERT_TRUE(waitUntil([&] { return view().dictatedWordsCard()->valueLabel()->text() == "120"; }));
  EXPECT_DOUBLE_EQ(session().savedMinutes(), 2.5);
  // 2.5 must show as 3. Rounding halves to the even neighbour would give 2.
  EXPECT_EQ(view().savedMinutesCard()->valueLabel()->text(), "3");
  EXPECT_EQ(view().wpmCard()->valueLabel()->text(), "144");
  EXPECT_EQ(plainText(view().userInfoLabel()), "Logged in as ada@example.com");
}

TEST_F(ClassicMainWindowTest, SavedMinutesBelowAHalfRoundDown) {
  open();
  struct Case {
    double seconds;  // added to the lifetime total
    const char* shown;
  };
  // 0.5 minutes, then 2.4 in all.
  for (const Case& c : {Case{10.0, "1"}, Case{38.0, "2"}}) {
    SCOPED_TRACE(c.seconds);
    // Totals add up across the cases: 10 s give 0.5 minutes, shown as 1, and 10 + 38 = 48 s give
    // 2.4 minutes, shown as 2. Zero words are enough, as the saving here comes from the time.
    session().recordDictation(0, c.seconds);
    ASSERT_TRUE(waitUntil([&] { return view().savedMinutesCard()->valueLabel()->text() == c.shown; }));
  }
}

TEST_F(ClassicMainWindowTest, HeaderLanguageAndPermissions) {
  open();
  EXPECT_EQ(window->windowTitle(), "");
  EXPECT_EQ(view().titleLabel()->text(), "Zoved");
  EXPECT_EQ(view().subtitleLabel()->text(), "Private & fast voice dictation for Linux");
  EXPECT_EQ(plainText(view().languageInfoLabel()), "Primary language: English");
  EXPECT_TRUE(view().micPermissionRow()->isGranted);
  EXPECT_FALSE(view().axPermissionRow()->isGranted);
  EXPECT_EQ(telemetry.names().count("main_view_loaded"), 1);

  // The mute switch writes the sounds' setting at once.
  const bool muted = SoundManager::shared().isMuted();
  view().muteToggle()->click();
  // Compared with the value read beforehand, so the check holds whether the sounds start muted or
  // not.
  EXPECT_EQ(SoundManager::shared().isMuted(), !muted);
}

TEST_F(ClassicMainWindowTest, PerformanceSelectorHiddenForASingleOptionButKeptInStep) {
  struct Case {
    bool twoTiers;
    bool shown;
  };
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.twoTiers);
    // Catalogue and stored tier are set before open(), because a new window is built for each case
    // and must start from them.
    installCatalogue(c.twoTiers);
    RecognitionSettings::setPerformanceTier("advanced");
    open();
    EXPECT_EQ(view().showPerformanceSelector(), c.shown);
    EXPECT_EQ(view().performancePopUp()->isVisible(), c.shown);
    EXPECT_EQ(view().performanceLabel()->isVisible(), c.shown);
    // Both entries exist even when the selector is hidden, and the stored advanced tier is
    // selected in either case. The ASSERT guards the item lookups that follow.
    ASSERT_EQ(view().performancePopUp()->count(), 2);
    EXPECT_EQ(view().performancePopUp()->itemText(0), "Recommended - Fast & Accurate");
    EXPECT_EQ(view().performancePopUp()->currentText(), "Advanced - Most Accurate");
  }
}

TEST_F(ClassicMainWindowTest, TierWithAMissingModelOpensTheDownloadAndCancelRestoresThePopUp) {
  // The 3 s delay holds the download open until Cancel is clicked.
  scriptModel("ggml-small.en.bin", 3000ms);
  open();
  // Remembered so that the check after Cancel compares with the real starting value.
  const QString modelBefore = ModelManager::readSelectedModelId();
  chooseTier(1);
  ModelDownloadSheet* sheet = view().downloadSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->modelId(), "en-small");
  EXPECT_EQ(telemetry.named("model_download_started").size(), 1u);

  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  // Read straight after the click: the pop-up is back on its first entry and the stored tier and
  // model are as before, without waiting for events. Only the view's pointer to the sheet is
  // cleared later, so that alone is awaited.
  EXPECT_EQ(view().performancePopUp()->currentText(), "Recommended - Fast & Accurate");
  EXPECT_EQ(ModelManager::readSelectedPerformanceTier(), "fast");
  EXPECT_EQ(ModelManager::readSelectedModelId(), modelBefore);
  EXPECT_TRUE(telemetry.named("performance_changed").empty());
  ASSERT_TRUE(waitUntil([&] { return view().downloadSheet() == nullptr; }));
}

TEST_F(ClassicMainWindowTest, TierWithItsModelPresentAppliesAtOnceAndTheSameTierDoesNothing) {
  signInAsAda();
  // With the file already there, choosing the tier needs no download, so no model answer is
  // scripted.
  placeModelFile("ggml-small.en.bin");
  open();
  chooseTier(0);
  EXPECT_TRUE(telemetry.named("performance_changed").empty()) << "the stored tier again";

  chooseTier(1);
  EXPECT_EQ(view().downloadSheet(), nullptr);
  EXPECT_EQ(ModelManager::readSelectedPerformanceTier(), "advanced");
  EXPECT_EQ(ModelManager::readSelectedModelId(), "en-small");
  // Exactly one event is expected, so a single choice must not be reported twice.
  ASSERT_EQ(telemetry.named("performance_changed").size(), 1u);
  EXPECT_EQ(telemetry.named("performance_changed")[0],
            (QVariantMap{{"tier", "advanced"}, {"model_id", "en-small"}, {"source", "dashboard"}}));
  // The service hears of the new model.
  ASSERT_TRUE(waitUntil([&] { return !testService.requests("/zoved/update-profile").empty(); }));
  // English with the small size gives "en-small"; the request reaches the service after the choice
  // returns, hence the wait before its body is read.
  EXPECT_EQ(jsonOf(testService.requests("/zoved/update-profile")[0]).value("selected_model").toString(), "en-small");
}

TEST_F(ClassicMainWindowTest, LanguageChangeDownloadsTheModelThenApplies) {
  signInAsAda();
  scriptModel("ggml-tiny.bin");
  // Installed before the window is created, so that timed steps can be moved forward by the test.
  ManualClock& clock = installManualClock();
  open();
  QTest::mouseClick(view().changeLanguageButton(), Qt::LeftButton);
  LanguageChangeSheet* sheet = view().languageSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  Q_EMIT sheet->languageSelection()->comboBox()->activated(
      sheet->languageSelection()->comboBox()->findText("German", Qt::MatchStartsWith));
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);

  ModelDownloadSheet* download = view().downloadSheet();
  ASSERT_NE(download, nullptr);
  // German needs the multilingual file, and the tier is still the fast one, hence "multi-tiny".
  EXPECT_EQ(download->modelId(), "multi-tiny");
  EXPECT_EQ(ModelManager::selectedLanguage(), "en") << "nothing changes before the model is there";
  // The transfer itself runs in real time against the test service. Only when it has ended is the
  // manual clock moved on by 800 ms, after which the language change is awaited.
  ASSERT_TRUE(waitUntil([&] { return !download->isDownloading(); }));
  clock.advance(800ms);
  ASSERT_TRUE(waitUntil([&] { return !telemetry.named("language_changed").empty(); }));

  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
  EXPECT_EQ(ModelManager::readSelectedModelId(), "multi-tiny");
  EXPECT_EQ(telemetry.named("language_changed")[0],
            (QVariantMap{{"language_code", "de"}, {"model_id", "multi-tiny"}, {"source", "dashboard"}}));
  EXPECT_EQ(plainText(view().languageInfoLabel()), "Primary language: German");
  // The sequence matters as well as the presence: click, then download, then the applied change.
  EXPECT_EQ(telemetry.order({"language_change_clicked", "model_download_started", "language_changed"}),
            (QStringList{"language_change_clicked", "model_download_started", "language_changed"}));
  ASSERT_TRUE(waitUntil([&] { return !testService.requests("/zoved/update-profile").empty(); }));
  const QJsonObject profile = jsonOf(testService.requests("/zoved/update-profile")[0]);
  EXPECT_EQ(profile.value("selected_language").toString(), "de");
  EXPECT_EQ(profile.value("selected_model").toString(), "multi-tiny");
  // Both sheets are let go only after the change has been applied, through the event loop.
  ASSERT_TRUE(waitUntil([&] { return view().languageSheet() == nullptr && view().downloadSheet() == nullptr; }));
}

TEST_F(ClassicMainWindowTest, LanguageChangeWhoseDownloadIsCancelledChangesNothing) {
  scriptModel("ggml-tiny.bin", 3000ms);
  open();
  // Calls the handler directly; the button click is covered by the preceding test.
  view().changeLanguageClicked();
  LanguageChangeSheet* sheet = view().languageSheet();
  ASSERT_NE(sheet, nullptr);
  Q_EMIT sheet->languageSelection()->comboBox()->activated(
      sheet->languageSelection()->comboBox()->findText("German", Qt::MatchStartsWith));
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  ASSERT_NE(view().downloadSheet(), nullptr);
  QTest::mouseClick(view().downloadSheet()->cancelButton(), Qt::LeftButton);
  // Confirming the sheet alone must not store the language. With the download cancelled, the
  // setting, the telemetry and the label all stay at English.
  EXPECT_EQ(ModelManager::selectedLanguage(), "en");
  EXPECT_TRUE(telemetry.named("language_changed").empty());
  EXPECT_EQ(plainText(view().languageInfoLabel()), "Primary language: English");
}

// --- main window -----------------------------------------------------------

TEST_F(ClassicMainWindowTest, SignOutCancelSendsOnlyTheAttempt) {
  signInAsAda();
  open();
  QTest::mouseClick(view().logoutButton(), Qt::LeftButton);
  QMessageBox* alert = view().logoutAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Sign Out");
  EXPECT_EQ(alert->informativeText(),
            "Are you sure you want to sign out? You'll need to sign in again to use the app.");
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  ASSERT_EQ(alert->buttons().size(), 2);
  // Starts counting before the click, so a logout post made during the click would be included.
  PostCounter logouts(NotificationName::userDidLogout);
  buttonNamed(alert, "Cancel")->click();
  // Runs queued events first; otherwise the zero count below could merely mean that a post was
  // still waiting.
  TestEnvironment::processEvents();

  // Both names are asked for, so the single entry shows that the confirmation was not recorded.
  EXPECT_EQ(telemetry.order({"logout_attempt", "logout_confirm"}), QStringList{"logout_attempt"});
  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(logouts.count, 0);
}

TEST_F(ClassicMainWindowTest, ConfirmedSignOutSignsOutHidesThenAnnounces) {
  signInAsAda();
  open();
  // The sign-in happened before the observers are registered, so this counts only changes caused
  // by signing out.
  int authChanges = 0;
  std::optional<std::pair<int, bool>> atLogout;  // (sign-in changes so far, window visible)
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Delivery on the posting thread lets the observers see the state at the moment of the post. The
  // tokens are declared after the captured variables and so are released before them.
  ObserverToken auth(center, center.addObserver(NotificationName::authenticationStateChanged,
                                                NotificationCenter::Delivery::PostingThread,
                                                [&](const Notification&) { ++authChanges; }));
  ObserverToken logout(center, center.addObserver(NotificationName::userDidLogout,
                                                  NotificationCenter::Delivery::PostingThread,
                                                  [&](const Notification&) {
                                                    atLogout = {authChanges, window->isVisible()};
                                                  }));
  view().logout();
  ASSERT_NE(view().logoutAlert(), nullptr);
  buttonNamed(view().logoutAlert(), "Sign Out")->click();
  TestEnvironment::processEvents();

  // An empty value means that the logout was never announced; it must be ruled out before the
  // snapshot is read.
  ASSERT_TRUE(atLogout.has_value());
  EXPECT_EQ(atLogout->first, 1) << "the session announced the sign-out first";
  EXPECT_FALSE(atLogout->second) << "the window was hidden before";
  EXPECT_FALSE(session().isAuthenticated());
  EXPECT_EQ(telemetry.order({"logout_attempt", "logout_confirm"}), (QStringList{"logout_attempt", "logout_confirm"}));
  // Signing out hides the window but keeps its page.
  EXPECT_NE(window->mainViewController(), nullptr);
}

TEST_F(ClassicMainWindowTest, ClosingHidesAndShowWindowBringsItBack) {
  open();
  // A QPointer turns null when its object is deleted, so the later check shows whether the page
  // outlived the close.
  QPointer<MainViewController> page = window->mainViewController();
  // close() returns false when the close event is ignored; the window is hidden instead, and
  // showWindow() brings back the same page object.
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(page.isNull());
  window->showWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->mainViewController(), page.data());
}

TEST_F(ClassicMainWindowTest, KeyRowsOpenANewKeyWindowEachTime) {
  struct Case {
    const char* title;
    std::function<void()> request;
    // Asked again after each request, since the controller's stored pointer moves on to the newest
    // window.
    std::function<QDialog*()> stored;
  };
  open();
  const Case cases[] = {
      {"Key Binding Settings", [&] { view().hotkeyRow()->actionButton()->click(); },
       [&] { return window->settingsWindow(); }},
      {"Hands-free Mode", [&] { view().stickyKeyRow()->actionButton()->click(); },
       [&] { return window->stickyKeyWindow(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.request();
    QPointer<QDialog> first = c.stored();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->windowTitle(), c.title);
    EXPECT_TRUE(first->isVisible());
    c.request();
    QPointer<QDialog> second = c.stored();
    ASSERT_FALSE(second.isNull());
    // Both windows are still alive here, so different addresses really mean different objects and
    // not a reused address.
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first->isVisible()) << "the earlier window stays until the user closes it";
    // Closed by hand so that no key window from this case is left open during the next one.
    first->close();
    second->close();
  }
}

// Without stored key texts the rows show the defaults; a changed binding is
// shown once it is announced.
TEST_F(ClassicMainWindowTest, KeyRowsShowTheStoredKeysAndFollowChanges) {
  open();
  // The name is looked up, not written out, so the check follows whatever name the key display
  // code gives.
  const QString boundKey = KeyDisplayName::pushToTalkKeyName();
  EXPECT_EQ(view().hotkeyRow()->actionButton()->text(), "Change (" + boundKey + ")");
  EXPECT_TRUE(plainText(view().hotkeyRow()->subtitleLabel()).endsWith("Current hotkey: " + boundKey));
  EXPECT_EQ(view().stickyKeyRow()->actionButton()->text(), "Change (Ctrl + Space)");

  UserDefaults::standard().setString("zoved.customKeyDescription", "Right Alt");
  UserDefaults::standard().setString("zoved.stickyKeyDescription", "Ctrl + Alt + H");
  // Writing the stored texts alone must not change the row; it still shows the earlier key until
  // the notification is posted.
  EXPECT_EQ(view().hotkeyRow()->actionButton()->text(), "Change (" + boundKey + ")") << "nothing announced yet";
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  // The post may be handled later, so the first row is awaited. The second is then read without a
  // wait, which expects both rows to be refreshed together.
  ASSERT_TRUE(waitUntil([&] { return view().hotkeyRow()->actionButton()->text() == "Change (Right Alt)"; }));
  EXPECT_EQ(view().stickyKeyRow()->actionButton()->text(), "Change (Ctrl + Alt + H)");
}

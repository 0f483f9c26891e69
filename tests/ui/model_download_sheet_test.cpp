/*
 * Tests the progress view alone by feeding it fractions and failures, then the sheet around it by
 * running downloads against a scripted test service. The fixture points the model address at that
 * service, which answers with a checksum list and a model file. ModelManager fetches both, and the
 * sheet reports the end through callbacks that the fixture counts. Answers have to be scripted
 * before a download or a retry starts. The completion tests move a manual clock past the closing
 * delay; the cancel test waits in real time.
 */
#include "core/core_settings.h"
#include "recognition/model_manager.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/download_progress_states.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/model_download_sheet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using TestEnvironment::waitUntil;
using namespace std::chrono_literals;

namespace {

// The percentage, the state and the ring as progress arrives.
TEST(DownloadProgressView, ProgressShowsTruncatedPercentUntilComplete) {
  // The fractions show that the percentage is cut, not rounded: 0.425 gives 42 and 0.999 gives 99,
  // so "Ready!" is left for exactly 1.0.
  struct Case {
    double fraction;
    QString status;
    bool completed;
  };
  for (const Case& c : {Case{0, "0%", false}, Case{0.425, "42%", false}, Case{0.999, "99%", false},
                        Case{1.0, "Ready!", true}}) {
    SCOPED_TRACE(c.fraction);
    DownloadProgressView view;
    view.reset();
    view.updateProgress(c.fraction);
    EXPECT_EQ(view.statusLabel()->text(), c.status);
    EXPECT_EQ(isCompleted(view), c.completed);
    // The dot turns only before anything arrived; the timer stops when full.
    EXPECT_EQ(view.ring()->drawsDot(), c.fraction < 0.01);
    EXPECT_EQ(view.ring()->isTicking(), !c.completed);
    // isHidden() is used because the view is never shown here: isVisible() would be false for
    // every child, whether the view had hidden it or not.
    EXPECT_TRUE(view.buttonRow()->isHidden());
  }
}

// Which buttons a failure shows: Try Again always, the fallback as
// configured, Contact Support only when configured and offered.
TEST(DownloadProgressView, FailureButtons) {
  // The first three fields are input and the last two the expected buttons. In the first row
  // support is offered but not configured, so it stays hidden; in the third it is configured but
  // not offered, so Try Again stands alone.
  struct Case {
    bool configuredFallback, configuredContact, offered;
    bool fallbackShown, contactShown;
  };
  for (const Case& c : {Case{true, false, true, true, false}, Case{false, true, true, false, true},
                        Case{false, true, false, false, false}, Case{true, true, false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.configuredFallback << c.configuredContact << c.offered);
    DownloadProgressView view;
    DownloadProgressView::Configuration config;
    config.showFallbackButton = c.configuredFallback;
    config.showContactSupportButton = c.configuredContact;
    view.configure(config);
    // The failure arrives in a running download, so the "30%" has to disappear from the status.
    view.updateProgress(0.3);
    view.showFailed("No connection", c.offered);
    EXPECT_EQ(view.titleLabel()->text(), "Setup interrupted");
    EXPECT_EQ(view.subtitleLabel()->text(), "No connection");
    EXPECT_EQ(view.statusLabel()->text(), "");
    EXPECT_FALSE(view.retryButton()->isHidden());
    EXPECT_EQ(!view.fallbackButton()->isHidden(), c.fallbackShown);
    EXPECT_EQ(!view.contactSupportButton()->isHidden(), c.contactShown);
    EXPECT_TRUE(view.ring()->showError());
    EXPECT_FALSE(view.ring()->isTicking());
    // A late progress update keeps the cross and the failure.
    view.updateProgress(0.5);
    EXPECT_TRUE(view.ring()->showError());
    EXPECT_TRUE(isFailed(view));
  }
}

TEST(DownloadProgressView, ReturnPressesTryAgain) {
  DownloadProgressView view;
  int retries = 0;
  // The callback only counts, so nothing starts a new download and the failure has to remain after
  // the key press.
  view.onRetry = [&] { ++retries; };
  view.showFailed("Oops", true);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.activateWindow();
  QTest::keyClick(view.retryButton(), Qt::Key_Return);
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(isFailed(view)) << "the owner changes the state, not the button";
}

// The model store of the test service: one model and its checksums.
class ModelDownloadSheetTest : public ::testing::Test {
 protected:
  // The path requested from the service. Its last part must equal the key in the checksum list and
  // the name in destination(), or the tests would look at the wrong file.
  static constexpr const char* kFile = "/models/ggml-small.en-q8_0.bin";

  void SetUp() override {
    TestEnvironment::useTestService(service);
    // "models.base_url" is a single key containing a dot, not a nested object. The value ends in a
    // slash, so adding the file name gives the path in kFile.
    CoreSettings::shared().setRemoteConfigPayload(
        QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}}})
            .toJson());
    // 12 bytes of text and 65536 of filler, 65548 in all. The digest has to be taken after this
    // line, since it covers exactly these bytes.
    model = QByteArray("model bytes ") + QByteArray(64 * 1024, 'm');
    digest = QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex();
  }

  // The digest is passed in apart from the file so that a test can announce a wrong checksum for a
  // file that arrives whole.
  void scriptStore(const QByteArray& manifestDigest, ScriptedAnswer file) {
    service.script("GET", "/models/checksums.json",
                   ScriptedAnswer::json(200, R"({"ggml-small.en-q8_0.bin":")" + manifestDigest + R"("})"));
    // goodFile() starts from the JSON helper, so the content type is replaced here for the binary
    // file.
    file.contentType = "application/octet-stream";
    service.script("GET", kFile, std::move(file));
  }
  // The delay holds back the file's answer, which gives a test time to act during the transfer.
  ScriptedAnswer goodFile(std::chrono::milliseconds delay = 0ms) const {
    ScriptedAnswer a = ScriptedAnswer::json(200, model);
    a.delay = delay;
    return a;
  }
  static QString destination() { return QDir(ModelManager::modelsDirectory()).filePath("ggml-small.en-q8_0.bin"); }

  // A sheet over a visible parent, its callbacks counted.
  std::unique_ptr<ModelDownloadSheet> makeSheet() {
    parent.resize(600, 500);
    parent.show();
    // The sheet is both a child of the parent and held by the caller's pointer. That works as long
    // as the pointer goes first: a deleted child leaves its parent's list. The callbacks capture
    // the fixture, so the sheet must not outlive it.
    auto sheet = std::make_unique<ModelDownloadSheet>("en-small", &parent);
    sheet->onCompleted = [this] { ++completed; };
    sheet->onFailed = [this] { ++failed; };
    sheet->onCancelled = [this] { ++cancelled; };
    return sheet;
  }

  TestService service;
  QWidget parent;
  QByteArray model;
  QByteArray digest;
  // Shared by all sheets of one test and not reset by makeSheet(), so a second sheet counts on
  // from the first.
  int completed = 0, failed = 0, cancelled = 0;
};

TEST_F(ModelDownloadSheetTest, DownloadsAndReportsCompletionAfterEightTenths) {
  scriptStore(digest, goodFile());
  // Installed before the sheet is made, so that its closing delay runs on this clock and not on
  // real time.
  ManualClock& clock = installManualClock();
  auto sheet = makeSheet();
  EXPECT_FALSE(sheet->isVisible());
  sheet->startDownload();
  EXPECT_TRUE(sheet->isVisible()) << "starting shows the sheet";
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->windowTitle(), "Downloading Model");
  EXPECT_EQ(sheet->progressView()->statusLabel()->text(), "0%");

  // The view reads complete at 100 %; the sheet's own completion (which
  // starts the close timer) follows once the download has been checked.
  ASSERT_TRUE(waitUntil([&] { return !sheet->isDownloading(); }));
  EXPECT_TRUE(isCompleted(*sheet->progressView()));
  EXPECT_EQ(sheet->progressView()->titleLabel()->text(), "All set!");
  EXPECT_EQ(sheet->progressView()->statusLabel()->text(), "Ready!");
  EXPECT_TRUE(QFileInfo::exists(destination()));

  // 799 ms and then 1 ms pin the delay to 800 ms: nothing may happen before, and no more time is
  // needed after.
  clock.advance(799ms);
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(sheet->isVisible());
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_EQ(failed + cancelled, 0);
}

// An owner may let go of the sheet as soon as it hears of the completion.
TEST_F(ModelDownloadSheetTest, OwnerMayDeleteTheSheetOnCompletion) {
  scriptStore(digest, goodFile());
  ManualClock& clock = installManualClock();
  // release() hands the sheet to the callback that deletes it; the QPointer turns null at that
  // moment, which is how the test sees it.
  QPointer<ModelDownloadSheet> sheet = makeSheet().release();
  // This replaces the counting callback from makeSheet(), so it has to count for itself. It
  // touches nothing captured after the delete, because the callback belongs to the sheet being
  // deleted.
  sheet->onCompleted = [&] {
    ++completed;
    delete sheet.data();
  };
  sheet->startDownload();
  ASSERT_TRUE(waitUntil([&] { return !sheet->isDownloading(); }));
  clock.advance(800ms);
  ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
  EXPECT_TRUE(sheet.isNull());
  // Lets events still queued for the deleted sheet run now, so that a late access to it would show
  // up in this test.
  QTest::qWait(50);
}

// A bad checksum fails with Contact Support; a dropped connection
// ("network") offers Try Again alone, which then downloads.
TEST_F(ModelDownloadSheetTest, FailuresOfferTryAgainAndSupportUnlessTheNetworkFailed) {
  struct Case {
    const char* name;
    bool badDigest;
    bool dropped;
    bool contactShown;
  };
  for (const Case& c : {Case{"checksum", true, false, true}, Case{"network", false, true, false}}) {
    SCOPED_TRACE(c.name);
    failed = 0;
    // The retry of the first case leaves a finished file behind, which would break the second
    // case's check that a failure stores nothing.
    QFile::remove(destination());
    // 64 zeros have the length of a SHA-256 digest in hex but not this model's value, so the file
    // arrives whole and only the comparison fails.
    scriptStore(c.badDigest ? QByteArray(64, '0') : digest, c.dropped ? ScriptedAnswer::dropped() : goodFile());
    auto sheet = makeSheet();
    sheet->startDownload();
    ASSERT_TRUE(waitUntil([&] { return isFailed(*sheet->progressView()); }));
    DownloadProgressView& view = *sheet->progressView();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(sheet->isVisible()) << "a failure never closes the sheet";
    EXPECT_EQ(view.titleLabel()->text(), "Download failed");
    ASSERT_TRUE(sheet->lastError().has_value());
    EXPECT_EQ(ModelManager::failureReason(*sheet->lastError()), c.badDigest ? "checksum_mismatch" : "network");
    EXPECT_EQ(view.subtitleLabel()->text(), sheet->lastError()->localizedDescription());
    EXPECT_FALSE(view.retryButton()->isHidden());
    EXPECT_TRUE(view.fallbackButton()->isHidden());
    EXPECT_EQ(!view.contactSupportButton()->isHidden(), c.contactShown);
    EXPECT_FALSE(QFileInfo::exists(destination()));

    // The good answers have to be in place before the click, since the retry asks the service
    // again, for the checksums too.
    scriptStore(digest, goodFile());
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_FALSE(isFailed(view));
    ASSERT_TRUE(waitUntil([&] { return isCompleted(view); }));
    EXPECT_TRUE(QFileInfo::exists(destination()));
  }
}

TEST_F(ModelDownloadSheetTest, ContactSupportSendsTheFailureAndShowsTheOutcome) {
  auto sheet = makeSheet();
  DownloadProgressView& view = *sheet->progressView();
  // The failure is put into the view by hand, so the sheet has no error of its own. The "Broken"
  // shown here does not reach the request, which carries the generic text instead.
  view.showFailed("Broken", true);
  // Before any download failed: the generic reason and text.
  view.onContactSupport();
  EXPECT_EQ(view.subtitleLabel()->text(), QString::fromUtf8("Sending support request\u2026"));
  EXPECT_FALSE(view.contactSupportButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return view.subtitleLabel()->text().startsWith("Support request sent"); }));
  // After a success the button stays disabled, so one failure cannot send two requests.
  EXPECT_FALSE(view.contactSupportButton()->isEnabled());
  const auto requests = service.requests("/zoved/support");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().value("message").toString(),
            "Model download failed and the user requested help.\nModel: en-small\nError: Model download failed\n"
            "Reason: unknown");

  // A refused request lets the user send again.
  service.script("POST", "/zoved/support", ScriptedAnswer::json(500, "{}"));
  // Showing the failure again enables the button, which the sent request had left disabled; a
  // click on a disabled button would do nothing.
  view.showFailed("Broken", true);
  QTest::mouseClick(view.contactSupportButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view.subtitleLabel()->text().startsWith("Couldn't send"); }));
  EXPECT_TRUE(view.contactSupportButton()->isEnabled());
}

// Cancel closes the sheet at once and cancels a download nobody else
// waits for; a download someone else joined goes on for them.
TEST_F(ModelDownloadSheetTest, CancelCancelsOnlyAnUnsharedDownload) {
  scriptStore(digest, goodFile(1500ms));
  {
    auto sheet = makeSheet();
    sheet->startDownload();
    // Waits until the file itself has been requested, so that Cancel meets the transfer and not
    // the checksum request before it.
    ASSERT_TRUE(waitUntil([&] { return service.requestCount(kFile) == 1; }));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // The limit of 1000 ms lies below the answer's delay of 1500 ms, so the download can end in
    // time only by being cancelled.
    ASSERT_TRUE(waitUntil([] { return !ModelManager::shared().isDownloading(); }, 1000ms))
        << "the transfer stops before the file's answer comes";
    // 1700 ms goes past the moment when the file would have come, so a transfer still alive would
    // have stored it by now.
    QTest::qWait(1700);
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_EQ(completed + failed, 0) << "the ended download no longer reaches the owner";
  }

  scriptStore(digest, goodFile(300ms));
  auto sheet = makeSheet();
  sheet->startDownload();
  // The second caller has to join before the reject; otherwise the sheet would be the only one
  // waiting and the download would be cancelled.
  auto other = ModelManager::shared().downloadModel("en-small");
  sheet->reject();  // Escape
  // One from the first sheet and one from this one.
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(runTask(std::move(other)));
  EXPECT_TRUE(QFileInfo::exists(destination()));
  // The shared download succeeds, but the closed sheet does not report it.
  EXPECT_EQ(completed, 0);
}

}  // namespace

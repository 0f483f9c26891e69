/*
 * Exports meeting summaries through the real file dialog and checks the resulting file, callbacks,
 * log line and telemetry event. A test builds an item with `pdfSummarised`, starts the export,
 * takes the dialog from `dialog()` and ends it with `choose` or `reject`; writing then goes on
 * while the event loop runs, so results are awaited with `waitUntil`. Two paths differ: a target
 * path given up front skips the dialog, and a null window makes the call return only when the file
 * is there. Text and margins are read back from the PDF with Poppler's command-line tools.
 */
#include "ui/meetings/meet_summary_pdf_exporter.h"

#include "core/date_texts.h"

#include "tests/support/qt_printers.h"
#include "tests/ui/meet_pdf_support.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using TestEnvironment::waitUntil;

// The creation time is fixed because file names and the meta line are derived from it, and it is
// local time, as no time zone is given. The id is new on each call, so log checks have to build
// their text from `item.id`. `style` can be absent or an empty string, which are different inputs.
MeetItem pdfSummarised(QString title, QString summary, std::optional<QString> style = QStringLiteral("Action items")) {
  MeetItem item;
  item.id = QUuid::createUuid();
  item.title = std::move(title);
  item.createdAt = QDateTime(QDate(2026, 3, 4), QTime(9, 30));
  item.summary = std::move(summary);
  item.promptName = std::move(style);
  return item;
}

// Enough paragraphs to pdfRun well past one A4 page and well short of two.
QString pdfTwoPagesOfSummary() {
  QString text = QStringLiteral("## Decisions\n");
  // The numbers let a test look for paragraph 44 and so know that the text was printed to its end.
  for (int i = 1; i <= 44; ++i) text += QStringLiteral("Paragraph %1 with **a decision** and `code`.\n").arg(i);
  return text;
}

QString pdfRun(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // `waitForFinished` needs no event loop and also returns false if the program could not start. A
  // failure is recorded without ending the test, because GoogleTest's fatal assertions cannot be
  // used in a function that returns a value; the caller gets an empty string and its own checks
  // must cope with that.
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Both tools have to be on the search path. The tests assert this, so a machine without them fails
// and does not skip.
bool pdfHavePoppler() {
  return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// GoogleTest builds a new fixture for each test, so files do not carry over. Members are destroyed
// in reverse order: the window, with the dialogs and boxes it owns, goes before the temporary
// folder is removed.
class MeetSummaryPDFExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_ = std::make_unique<QWidget>();
    window_->resize(600, 400);
    window_->show();
  }

  // The dialog the export opened on the window, made Qt's own so that the
  // test can fill it in.
  QFileDialog* dialog() {
    // The search is repeated on each poll, as the dialog may appear only after the export call has
    // returned. The result is null if none turned up in time, so callers assert on it; the window
    // owns the dialog.
    QFileDialog* found = nullptr;
    waitUntil([&] { return (found = window_->findChild<QFileDialog*>()) != nullptr && found->isVisible(); });
    if (found) found->setOption(QFileDialog::DontUseNativeDialog);
    return found;
  }

  // Accepts the dialog and waits until the file is written (on a worker)
  // and the export is logged.
  void choose(QFileDialog* panel, const QString& path) {
    // `accept` is protected in QFileDialog, so it is called by name through the meta-object. The
    // log line is a usable end signal for failures too, since a failed export logs `bytes=0`. The
    // wait looks for the tag alone, so an earlier export in the same test would already satisfy
    // it.
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
    EXPECT_TRUE(waitUntil([&] { return logs_.contains(QStringLiteral("MEET_EXPORT_PDF")); }));
  }

  QString path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  std::unique_ptr<QWidget> window_;
  RecordedTelemetry telemetry_;
  LogCapture logs_;
};

TEST_F(MeetSummaryPDFExportTest, ATwoPageSummaryIsWrittenWithItsTitleMetaLineAndMargins) {
  ASSERT_TRUE(pdfHavePoppler()) << "poppler-utils (pdftotext, pdftoppm) comes from scripts/setup";
  const MeetItem item = pdfSummarised(QStringLiteral("Weekly sync"), pdfTwoPagesOfSummary());
  // The callbacks hold this by reference, so it has to outlive the export.
  std::vector<std::string> progress;
  MeetSummaryPDFExporter::exportSummary(
      item, window_.get(),
      {.started = [&] { progress.push_back("started"); },
       .written = [&](bool ok) { progress.push_back(ok ? "written" : "failed"); }});
  QFileDialog* panel = dialog();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), QStringLiteral("Weekly sync \u2013 2026-03-04.pdf"));

  const QString file = path(QStringLiteral("sync.pdf"));
  choose(panel, file);
  ASSERT_TRUE(QFileInfo::exists(file));
  // Compared with no further wait, so `written` has to have run by the time the log line is seen.
  EXPECT_EQ(progress, (std::vector<std::string>{"started", "written"}));

  // The final `-` sends the text to standard output. Empty lines are dropped below, so the indexes
  // count printed lines and not the gaps between them.
  const QString text = pdfRun(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file,
                                                         QStringLiteral("-")});
  const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Weekly sync"));
  EXPECT_EQ(lines[1], pdfMetaLine(item));
  // The short time has hours and minutes only, whatever the locale.
  EXPECT_FALSE(lines[1].contains(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d")))) << lines[1].toStdString();
  EXPECT_EQ(lines[2], QStringLiteral("Decisions"));
  // pdftotext ends each page with a form feed, so two of them mean two pages.
  EXPECT_EQ(text.count(u'\f'), 2) << "two pages";
  EXPECT_TRUE(text.contains(QStringLiteral("Paragraph 44 with a decision and code.")));
  EXPECT_FALSE(text.contains(u'*') || text.contains(u'`')) << "markup is styled, not printed";

  // The log has the id in upper case without braces and the size of the file as it is on disk.
  const QString expectedLine = QStringLiteral("MEET_EXPORT_PDF id=%1 bytes=%2 pages=2")
                                   .arg(item.id.toString(QUuid::WithoutBraces).toUpper())
                                   .arg(QFileInfo(file).size());
  EXPECT_TRUE(logs_.contains(expectedLine)) << logs_.allText().toStdString();
  const auto events = telemetry_.named(QStringLiteral("meeting_summary_exported"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().value(QStringLiteral("pages")), QVariant(2));

  // Page one at 72 dots per inch: nothing is drawn in the 54-point margins,
  // and the text starts right inside them.
  const QString prefix = path(QStringLiteral("page"));
  // At 72 dots per inch one pixel is one point, so the 54-point margin is 54 pixels. pdftoppm adds
  // a page number and an extension to the prefix, hence the `page*` pattern, which does not match
  // `sync.pdf`.
  pdfRun(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                   QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                   QStringLiteral("-gray"), file, prefix});
  const QStringList pages = QDir(dir_.path()).entryList({QStringLiteral("page*")});
  ASSERT_EQ(pages.size(), 1);
  const QImage page(dir_.filePath(pages.front()));
  ASSERT_FALSE(page.isNull());
  // The starting values are outside the page, so a blank page leaves `left` at the full width and
  // fails the upper limit below.
  int left = page.width();
  int top = page.height();
  int right = -1;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      // Only pixels darker than 200 count as ink, which ignores the palest edges of smoothed
      // letters. The lower limits of 53 leave one pixel for such edges.
      if (qGray(page.pixel(x, y)) < 200) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
      }
    }
  }
  EXPECT_GE(left, 53);
  EXPECT_LE(left, 60);
  EXPECT_GE(top, 53);
  EXPECT_LE(top, 64);
  EXPECT_LE(right, page.width() - 54);
}

TEST_F(MeetSummaryPDFExportTest, TheProposedNameCleansTheTitleAndUsesTheCreationDate) {
  struct Case {
    const char* title;
    const char* name;
  };
  // Slashes and colons become hyphens, and other characters stay: "09:30 Standup / Team" gives
  // "09-30 Standup - Team". An empty title adds nothing, so the name begins with the space before
  // the dash. The date is the item's creation day, not today.
  const Case cases[] = {
      {"a/b:c", "a-b-c \u2013 2026-03-04.pdf"},
      {"09:30 Standup / Team", "09-30 Standup - Team \u2013 2026-03-04.pdf"},
      {"Q&A *draft* \u00e9t\u00e9", "Q&A *draft* \u00e9t\u00e9 \u2013 2026-03-04.pdf"},
      {"", " \u2013 2026-03-04.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetSummaryPDFExporter::proposedFileName(pdfSummarised(QString::fromUtf8(c.title), QStringLiteral("x"))),
              QString::fromUtf8(c.name));
  }
  // The dialog has to propose the same name as the function above; rejecting it ends the test
  // without a file.
  MeetSummaryPDFExporter::exportSummary(pdfSummarised(QStringLiteral("a/b:c"), QStringLiteral("Done.")), window_.get());
  QFileDialog* panel = dialog();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), QStringLiteral("a-b-c \u2013 2026-03-04.pdf"));
  panel->reject();
}

TEST_F(MeetSummaryPDFExportTest, CancellingOrHavingNoSummaryWritesLogsAndSendsNothing) {
  // An empty summary and an absent one are separate cases, and neither may open a dialog. They run
  // before the cancelled export, while the window has no dialog that the search could find.
  MeetSummaryPDFExporter::exportSummary(pdfSummarised(QStringLiteral("Empty"), QString()), window_.get());
  MeetItem none = pdfSummarised(QStringLiteral("None"), QString());
  none.summary.reset();
  MeetSummaryPDFExporter::exportSummary(none, window_.get());
  // Gives a dialog opened with a delay the chance to appear before the search.
  TestEnvironment::processEvents();
  EXPECT_EQ(window_->findChild<QFileDialog*>(), nullptr);

  MeetSummaryPDFExporter::exportSummary(pdfSummarised(QStringLiteral("Sync"), QStringLiteral("# Notes")), window_.get());
  QFileDialog* panel = dialog();
  ASSERT_NE(panel, nullptr);
  panel->selectFile(path(QStringLiteral("never.pdf")));
  panel->reject();
  TestEnvironment::processEvents();
  EXPECT_TRUE(QDir(dir_.path()).isEmpty());
  EXPECT_FALSE(logs_.contains(QStringLiteral("MEET_EXPORT_PDF")));
  EXPECT_TRUE(telemetry_.named(QStringLiteral("meeting_summary_exported")).empty());
}

// A chosen path is written as given, with no dialog (and so no replace box
// over an existing file), again and again; no summary, no file.
TEST_F(MeetSummaryPDFExportTest, AChosenPathIsWrittenWithoutAskingEachTime) {
  const MeetItem item = pdfSummarised(QStringLiteral("Sync"), QStringLiteral("# Notes\n- one"));
  const QString file = path(QStringLiteral("chosen.pdf"));
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> progress;
    MeetSummaryPDFExporter::exportSummaryTo(item, file, window_.get(),
                                            {.started = [&] { progress.push_back("started"); },
                                             .written = [&](bool ok) { progress.push_back(ok ? "written" : "failed"); }});
    EXPECT_EQ(window_->findChild<QFileDialog*>(), nullptr);
    // Waiting here keeps the rounds apart: the second export starts after the first has called
    // back, and `progress` belongs to one round.
    ASSERT_TRUE(waitUntil([&] { return progress.size() == 2; })) << round;
    EXPECT_EQ(progress, (std::vector<std::string>{"started", "written"}));
  }
  EXPECT_GT(QFileInfo(file).size(), 0);
  // The exact list also shows that no temporary file is left beside the target.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("chosen.pdf")});
  EXPECT_EQ(telemetry_.named(QStringLiteral("meeting_summary_exported")).size(), 2u);

  MeetItem none = item;
  none.summary.reset();
  MeetSummaryPDFExporter::exportSummaryTo(none, path(QStringLiteral("none.pdf")), nullptr);
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("none.pdf"))));
}

TEST_F(MeetSummaryPDFExportTest, AnUnwritableTargetShowsAnErrorAndStillLogsTheAttempt) {
  // A path under a plain file cannot be created, whoever runs the test.
  QFile blocker(path(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const MeetItem item = pdfSummarised(QStringLiteral("Retro"), QStringLiteral("- went well"));
  MeetSummaryPDFExporter::exportSummary(item, window_.get());
  QFileDialog* panel = dialog();
  ASSERT_NE(panel, nullptr);
  const QString target = path(QStringLiteral("not-a-folder/retro.pdf"));
  // `choose` succeeds although nothing is written, because the attempt is logged as well.
  choose(panel, target);

  QMessageBox* box = nullptr;
  // The box may open after the log line, so it needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return (box = window_->findChild<QMessageBox*>()) != nullptr && box->isVisible(); }));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral("retro.pdf")));
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(logs_.contains(QStringLiteral("MEET_EXPORT_PDF id=%1 bytes=0 pages=1")
                                 .arg(item.id.toString(QUuid::WithoutBraces).toUpper())));
  // A failed export still sends its one event.
  EXPECT_EQ(telemetry_.named(QStringLiteral("meeting_summary_exported")).size(), 1u);
  box->accept();
}

TEST_F(MeetSummaryPDFExportTest, WithoutAWindowTheDialogIsModalAndTheFileIsThereOnReturn) {
  ASSERT_TRUE(pdfHavePoppler()) << "poppler-utils (pdftotext, pdftoppm) comes from scripts/setup";
  const QString file = path(QStringLiteral("modal.pdf"));
  // Set from inside the timer, because the dialog is gone once the export call returns.
  Qt::WindowModality modality = Qt::NonModal;
  // The dialog runs its own loop: fill it in from there.
  QTimer driver;
  // With no parent window the dialog is found among the top-level widgets. A tick that finds no
  // visible dialog, or one whose choice did not hold, leaves the timer running, so the next tick
  // tries again 20 ms later.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* panel = qobject_cast<QFileDialog*>(top);
      if (!panel || !panel->isVisible()) continue;
      modality = panel->windowModality();
      panel->setOption(QFileDialog::DontUseNativeDialog);
      panel->selectFile(file);
      // After an earlier dialog the name field may keep its proposal over a
      // selected file that does not exist yet: type the name as a user would.
      if (panel->selectedFiles() != QStringList{file}) {
        if (auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(file);
      }
      // The dialog may still be reading its folder, which can put its own
      // proposal back: accept only once the choice holds.
      if (panel->selectedFiles() != QStringList{file}) return;
      // Stopped before accepting, so that a later tick cannot fill in and accept the dialog a
      // second time.
      driver.stop();
      QMetaObject::invokeMethod(panel, "accept");
      return;
    }
  });
  // The timer has to run before the export starts, since that call blocks until the dialog is
  // closed.
  driver.start(20);
  const MeetItem item = pdfSummarised(QStringLiteral("Plain"), QStringLiteral("Just text."), QString());
  MeetSummaryPDFExporter::exportSummary(item, nullptr);
  EXPECT_EQ(modality, Qt::ApplicationModal);
  // No `waitUntil` here: the file has to exist as soon as the call returns.
  ASSERT_TRUE(QFileInfo::exists(file));
  const QString text = pdfRun(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file,
                                                         QStringLiteral("-")});
  const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  // `mid` and `value` accept a text with too few lines, so a short result fails this comparison
  // and does not index past the end.
  EXPECT_EQ(lines.mid(0, 3), QStringList({QStringLiteral("Plain"), pdfMetaLine(item), QStringLiteral("Just text.")}));
  EXPECT_FALSE(lines.value(1).contains(u'\u00B7')) << "an empty style name adds nothing";
  EXPECT_TRUE(logs_.contains(QStringLiteral("pages=1")));
}

}  // namespace

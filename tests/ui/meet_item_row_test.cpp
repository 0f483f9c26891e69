/*
 * Checks that a list row for a meeting or transcription shows and offers what its item's status,
 * live record, reasons and remaining files call for. One table, expectedFor, holds the status
 * rules; the presenter, a standalone row and the rows inside the transcriber tab are all compared
 * with it. Other tests build rows for special items, rebind one row to several items, and drive
 * hovering, clicking and renaming through synthetic events. A row looks at the disk when it is
 * built, so files must be written before the row is made. Results that arrive through the event
 * loop, such as a closed popover or a stored title, are waited for.
 */
#include "core/date_texts.h"
#include "core/error_message_catalog.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meet_rename_form.h"
#include "ui/transcriber/transcriber_tab_view.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

using S = MeetItemStatus;

// Written out by hand, so a new status is not tested until it is added here and given its own case
// in expectedFor.
const S kAllStatuses[] = {S::recording,         S::mixing, S::queued, S::uploading, S::processing,
                          S::waitingForNetwork, S::ready,  S::failed, S::cancelled};

MeetLiveRecord liveRecord(MeetLiveRecord::Phase phase) {
  MeetLiveRecord record;
  record.phase = phase;
  record.meetingID = QStringLiteral("live-1");
  return record;
}

// Without liveOwned the live record stays as storedItem left it. The later phase checks pass false
// and then set a record of their own.
MeetItem rowItem(MeetJobKind kind, S status, bool liveOwned) {
  MeetItem item = storedItem(kind, 60, status, QStringLiteral("Weekly sync"));
  if (liveOwned) item.live = liveRecord(MeetLiveRecord::Phase::open);
  return item;
}

// Makes the parent folders first, since opening a file for writing does not create them. Four
// bytes are enough: the tests that use it depend on the file being there, not on playable audio.
// Leaving the function closes the file, so the bytes are on disk before a row looks for it.
QString writeFile(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("RIFF");
  return path;
}

// sendEvent delivers the event before it returns, so callers can check the row's hover state on
// the next line. The real pointer does not move.
void hover(QWidget* widget, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
  }
}

// One row of the status table. The colour is kept as a token, so the presenter is compared with it
// directly and the badge through colorSpec.
struct Expected {
  bool canOpen;
  bool rename;
  bool remove;
  const char* word;
  ColorToken color;
};

// The live owner changes a single answer: a processing item opens while the live road owns it and
// stays shut otherwise. Renaming needs a ready item, and deleting is withheld while the item is
// still being recorded or mixed.
Expected expectedFor(S status, bool liveOwned) {
  switch (status) {
    case S::recording:
      return {false, false, false, "Recording", ColorToken::brand};
    case S::mixing:
      return {false, false, false, "Finishing", ColorToken::brand};
    case S::queued:
      return {false, false, true, "Waiting to upload", ColorToken::textTertiary};
    case S::uploading:
      return {false, false, true, "Uploading", ColorToken::brand};
    case S::processing:
      return {liveOwned, false, true, "Processing", ColorToken::brand};
    case S::waitingForNetwork:
      return {false, false, true, "Waiting for internet", ColorToken::semanticWarning};
    case S::ready:
      return {true, true, true, "Ready", ColorToken::semanticSuccess};
    case S::failed:
      return {false, false, true, "Failed", ColorToken::semanticError};
    case S::cancelled:
      return {false, false, true, "Cancelled", ColorToken::textTertiary};
  }
  // There is no default case, so a compiler that checks enum switches can point out a status left
  // out above. A value that does get here yields a null word, which fromLatin1 turns into empty
  // text.
  return {};
}

// The row as its widgets show the table's answers.
void expectRowMatches(const MeetItemRow& row, const Expected& want, const QString& label) {
  // The noun in the description comes from the row's own item, so one expected entry serves both
  // kinds.
  const MeetItem& item = row.item();
  EXPECT_EQ(row.openButton()->isEnabled(), want.canOpen) << label.toStdString();
  // An action that is not offered is reported as a null button, so presence is checked through the
  // pointer and not through visibility.
  EXPECT_EQ(row.renameButton() != nullptr, want.rename) << label.toStdString();
  EXPECT_EQ(row.deleteButton() != nullptr, want.remove) << label.toStdString();
  EXPECT_EQ(row.statusBadge()->text(), QString::fromLatin1(want.word)) << label.toStdString();
  EXPECT_EQ(row.statusBadge()->color(), colorSpec(want.color)) << label.toStdString();
  const QString noun = item.kind == MeetJobKind::meeting ? QStringLiteral("meeting") : QStringLiteral("transcription");
  // A row that cannot open carries neither description nor tooltip, so it does not promise an
  // action that its disabled button would not perform.
  EXPECT_EQ(row.openButton()->accessibleDescription(), want.canOpen ? QStringLiteral("Opens this ") + noun : QString())
      << label.toStdString();
  EXPECT_EQ(row.openButton()->toolTip(), want.canOpen ? QStringLiteral("Open") : QString()) << label.toStdString();
}

}  // namespace

// Every status, owned by the live road or not, in both kinds.
TEST(MeetItemRowPresenterTest, StatusDecidesOpenRenameDeleteWordsAndColours) {
  // Two kinds, nine statuses and two live states make 36 combinations, each checked on the
  // presenter and again on a built row.
  for (const MeetJobKind kind : {MeetJobKind::meeting, MeetJobKind::transcriber}) {
    for (const S status : kAllStatuses) {
      for (const bool liveOwned : {false, true}) {
        const QString label = QStringLiteral("%1 %2 live=%3").arg(rawValue(kind), rawValue(status)).arg(liveOwned);
        const Expected want = expectedFor(status, liveOwned);
        const MeetItemRowPresenter presenter(rowItem(kind, status, liveOwned));
        EXPECT_EQ(presenter.canOpen(), want.canOpen) << label.toStdString();
        EXPECT_EQ(presenter.showsRename(), want.rename) << label.toStdString();
        EXPECT_EQ(presenter.showsDelete(), want.remove) << label.toStdString();
        EXPECT_EQ(presenter.statusWord(), QString::fromLatin1(want.word)) << label.toStdString();
        EXPECT_EQ(presenter.statusColor(), want.color) << label.toStdString();

        // The row is never shown and gets empty callbacks, because its buttons, badge and texts
        // can be read right after construction.
        MeetItemRow row(rowItem(kind, status, liveOwned), {}, {}, {});
        expectRowMatches(row, want, label);
      }
    }
  }
  // Only an open live road owns the item: a finished or fallen-back one does not.
  for (const auto phase : {MeetLiveRecord::Phase::opening, MeetLiveRecord::Phase::done, MeetLiveRecord::Phase::fellBack}) {
    // Built without a live record so that the phase under test is the one thing that could let
    // this processing item open.
    MeetItem item = rowItem(MeetJobKind::meeting, S::processing, false);
    item.live = liveRecord(phase);
    EXPECT_FALSE(MeetItemRowPresenter(item).canOpen()) << int(phase);
  }
  // A live road that is ending or closing still counts as the owner, so a processing item in these
  // phases opens just as in the open phase.
  for (const auto phase : {MeetLiveRecord::Phase::ending, MeetLiveRecord::Phase::closing}) {
    MeetItem item = rowItem(MeetJobKind::meeting, S::processing, false);
    item.live = liveRecord(phase);
    EXPECT_TRUE(MeetItemRowPresenter(item).canOpen()) << int(phase);
  }
}

// The Transcriber tab builds the same rows: its rows answer the same table.
TEST(MeetItemRowPresenterTest, TheTranscriberTabsRowsFollowTheSameTable) {
  TranscriberTabView::Fixture fixture;
  QList<Expected> wanted;
  for (const S status : kAllStatuses) {
    // The same condition goes into the item and into the expected entry, so they cannot disagree.
    // It gives the processing row its live owner and with it the one case where an unfinished item
    // opens.
    fixture.rows << rowItem(MeetJobKind::transcriber, status, status == S::processing);
    wanted << expectedFor(status, status == S::processing);
  }
  TranscriberTabView tab(fixture);
  // Rows exist for the part of the list in view.
  tab.resize(760, 2000);
  tab.show();
  processEvents();
  // The loop below indexes three lists by position. Stopping here on a different count keeps it
  // from reading past the end of the shorter ones.
  ASSERT_EQ(tab.rows().size(), fixture.rows.size());
  for (qsizetype i = 0; i < tab.rows().size(); ++i) {
    expectRowMatches(*tab.rows()[i], wanted[i], rawValue(fixture.rows[i].status));
  }
}

TEST(MeetItemRowPresenterTest, MetaLineAndDescriptionNameTheTemplateOnlyForAReadyItem) {
  // A fixed locale keeps the expected text independent of the language settings of the machine
  // running the test.
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  MeetItem item = storedItem(MeetJobKind::meeting, 0, S::ready, QStringLiteral("Design review"));
  // The expected date comes from the shared date helper, so this test pins the order and
  // separators of the line and leaves the date format itself to that helper.
  const QString date = DateTexts::mediumDateShortTime(item.createdAt, locale);
  const QString dot = QStringLiteral(" \u00B7 ");

  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date);
  // 1865 seconds are 31 times 60 plus 5, hence 31m 5s.
  item.durationSeconds = 1865;
  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date + dot + QStringLiteral("31m 5s"));
  // An empty template name must give the same line as no name at all, without a separator left
  // dangling at the end.
  item.promptName = QString();
  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date + dot + QStringLiteral("31m 5s"));
  item.promptName = QStringLiteral("Meeting notes");
  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date + dot + QStringLiteral("31m 5s") + dot + "Meeting notes");
  // The spoken description puts the title first and the status word before the template, joined by
  // commas where the visible line uses dots.
  EXPECT_EQ(MeetItemRowPresenter(item).accessibilityDescription(locale),
            QStringLiteral("Design review, %1, 31m 5s, Ready, Meeting notes").arg(date));
  // No duration, template name still there.
  item.durationSeconds.reset();
  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date + dot + "Meeting notes");

  // Not ready: no template, even when one is stored.
  item.status = S::processing;
  // Below one minute the minutes part is dropped: 45 gives 45s and not 0m 45s.
  item.durationSeconds = 45;
  EXPECT_EQ(MeetItemRowPresenter(item).metaLine(locale), date + dot + QStringLiteral("45s"));

  // A failed item that stopped by itself: both catalogue texts, stop reason first.
  item.status = S::failed;
  item.stopReason = QStringLiteral("meet_call_ended");
  item.failureReason = QStringLiteral("meet_upload_failed");
  const ErrorMessageCatalog& catalog = ErrorMessageCatalog::shared();
  // Passing all texts to one arg call fills the places in a single pass, so a percent sign inside
  // a catalogue message could not be taken for a placeholder.
  EXPECT_EQ(MeetItemRowPresenter(item).accessibilityDescription(locale),
            QStringLiteral("Design review, %1, 45s, Failed, %2, %3")
                .arg(date, catalog.message(QStringLiteral("meet_call_ended")),
                     catalog.message(QStringLiteral("meet_upload_failed"))));
  // Without a failure reason: no failure text.
  item.failureReason.reset();
  // The duration, status and stop reason stay in the description, so this looks for the missing
  // failure text alone and does not compare the whole string.
  EXPECT_FALSE(MeetItemRowPresenter(item).accessibilityDescription(locale).contains(
      catalog.message(QStringLiteral("meet_upload_failed"))));
}

// Covers both reason lines of a row: the stop reason is independent of the failure strip, while
// the strip needs a failed status and a failure reason together.
TEST(MeetItemRowTest, StopReasonAndFailureStripShowTheCatalogueText) {
  const ErrorMessageCatalog& catalog = ErrorMessageCatalog::shared();
  MeetItem item = storedItem(MeetJobKind::meeting, 0, S::failed, QStringLiteral("Standup"));
  item.stopReason = QStringLiteral("meet_call_ended");
  item.failureReason = QStringLiteral("no_such_reason_code");
  {
    MeetItemRow row(item, {}, {}, {});
    ASSERT_NE(row.stopReasonText(), nullptr);
    // Spelled out instead of being read from the catalogue, so a changed or missing entry for this
    // code fails here.
    EXPECT_EQ(row.stopReasonText()->text(), QStringLiteral("Recording stopped because the call ended."));
    ASSERT_NE(row.failureStrip(), nullptr);
    // An unknown code still reads as the catalogue's general sentence.
    EXPECT_EQ(row.failureText()->text(), catalog.message(QStringLiteral("default")));
    // The item has neither a recording on disk nor an uploaded job, so the strip explains the
    // failure without offering a retry.
    EXPECT_EQ(row.retryButton(), nullptr);
  }
  // Failed without a reason: the badge, no strip.
  item.failureReason.reset();
  item.stopReason.reset();
  MeetItemRow bare(item, {}, {}, {});
  // With both reasons cleared, the badge alone tells that the item failed.
  EXPECT_EQ(bare.statusBadge()->text(), QStringLiteral("Failed"));
  EXPECT_EQ(bare.failureStrip(), nullptr);
  EXPECT_EQ(bare.stopReasonText(), nullptr);
  // A reason on an item that is not failed draws no strip.
  item.status = S::cancelled;
  item.failureReason = QStringLiteral("meet_upload_failed");
  EXPECT_EQ(MeetItemRow(item, {}, {}, {}).failureStrip(), nullptr);
}

// A recording stopped by a full disk whose mix waits for room: its badge
// and line say so, in the catalogue's words, with nothing failed to retry.
TEST(MeetItemRowTest, ARecordingWaitingForSpaceSaysSoAndOffersNoRetry) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0, S::mixing, QStringLiteral("Standup"));
  item.stopReason = QStringLiteral("meet_disk_full");
  item.failureReason = MeetItem::waitingForSpaceReason;
  // A microphone track on disk would be enough for a retry on a failed item. Writing it here shows
  // that Retry is held back by the waiting state and not by a lack of files.
  writeFile(MeetPaths::trackURLs(item.id).first);
  const QString waiting = ErrorMessageCatalog::shared().message(MeetItem::waitingForSpaceReason);
  // An unknown code falls back to the default sentence. Without this check, a missing catalogue
  // entry would let the comparisons below pass on that general text.
  ASSERT_NE(waiting, ErrorMessageCatalog::shared().message(QStringLiteral("default")));

  const MeetItemRowPresenter presenter(item);
  EXPECT_EQ(presenter.statusWord(), QStringLiteral("Waiting for space"));
  EXPECT_EQ(presenter.statusColor(), ColorToken::semanticWarning);
  // The waiting reason is stored as the failure reason but shown in the place of the stop reason,
  // where it displaces the full disk text. That is why failureText is empty and no strip is drawn.
  EXPECT_EQ(presenter.stopReasonText(), waiting);
  EXPECT_FALSE(presenter.failureText());
  EXPECT_FALSE(presenter.showsRetry());
  EXPECT_FALSE(presenter.showsDelete());
  EXPECT_TRUE(presenter.accessibilityDescription().contains(QStringLiteral("Waiting for space, ") + waiting));

  MeetItemRow row(item, {}, {}, {});
  EXPECT_EQ(row.statusBadge()->text(), QStringLiteral("Waiting for space"));
  ASSERT_NE(row.stopReasonText(), nullptr);
  EXPECT_EQ(row.stopReasonText()->text(), waiting);
  EXPECT_EQ(row.failureStrip(), nullptr);

  // Finished at last: the plain words again.
  item.status = S::queued;
  item.failureReason.reset();
  // Rebinds the same row instead of building a new one, so the waiting word and text must be
  // replaced in place.
  row.bind(item);
  EXPECT_EQ(row.statusBadge()->text(), QStringLiteral("Waiting to upload"));
  // The stop reason was never cleared, so its own text comes back once the waiting reason no
  // longer covers it.
  EXPECT_EQ(row.stopReasonText()->text(), ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")));
}

// Retry follows the files on disk, looked at once when the row is built.
TEST(MeetItemRowTest, RetryShowsOnlyWhileAFileToRetryFromExists) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0, S::failed, QStringLiteral("Client call"));
  item.failureReason = QStringLiteral("meet_upload_failed");
  const QString audio = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("kept/meeting.m4a"));
  item.audioPath = audio;
  // The track paths are derived from the item's id, so the copies made in the loop below look for
  // the same two files.
  const auto [mic, system] = MeetPaths::trackURLs(item.id);

  struct Case {
    const char* name;
    QStringList files;
    bool uploadedJob;
    bool retry;
  };
  // Any one source is enough: the mixed audio, either track, or audio already on the service. The
  // last case has no local file, so its retry rests on the uploaded job alone.
  const Case cases[] = {
      {"nothing left", {}, false, false},
      {"the audio file", {audio}, false, true},
      {"the microphone track", {mic}, false, true},
      {"the system track", {system}, false, true},
      {"the audio on the service", {}, true, true},
  };
  for (const Case& c : cases) {
    MeetItem shown = item;
    if (c.uploadedJob) {
      shown.remoteJobID = QStringLiteral("job-7");
      shown.audioUploaded = true;
    }
    // The files must exist before the row is built, because a row does not look at the disk again
    // afterwards.
    for (const QString& file : c.files) writeFile(file);
    int retries = 0;
    MeetItemRow row(shown, {}, {}, [&](const MeetItem&) { ++retries; });
    EXPECT_EQ(row.retryButton() != nullptr, c.retry) << c.name;
    if (row.retryButton()) {
      EXPECT_EQ(row.retryButton()->accessibleName(), QStringLiteral("Retry Client call")) << c.name;
      EXPECT_EQ(row.retryButton()->toolTip(), QStringLiteral("Upload this recording again")) << c.name;
      QTest::mouseClick(row.retryButton(), Qt::LeftButton);
      EXPECT_EQ(retries, 1) << c.name;
    }
    // The files go: a built row keeps what it found, the next build finds nothing.
    const MeetItemRowPresenter built(shown);
    // Removing the files also clears the way for the next case, which would otherwise find a
    // leftover and offer a retry for the wrong reason.
    for (const QString& file : c.files) ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(built.showsRetry(), c.retry) << c.name;
    // With no file left, a fresh look finds something to retry from only when the audio is on the
    // service, so the expected value is uploadedJob and not retry.
    EXPECT_EQ(MeetItemRowPresenter(shown).showsRetry(), c.uploadedJob) << c.name;
  }
}

// The hover controls are hidden by not painting them, not by hiding the widgets. They keep their
// place in the layout, so the row does not shift under the pointer, and they can still take
// keyboard focus.
TEST(MeetItemRowTest, HoverControlsKeepTheirPlaceAndOnlyOpenableRowsOpen) {
  int opens = 0;
  int deletes = 0;
  MeetItem item = storedItem(MeetJobKind::meeting, 0, S::ready, QStringLiteral("Planning"));
  MeetItemRow row(item, [&](const MeetItem&) { ++opens; }, [&](const MeetItem&) { ++deletes; }, {});
  row.resize(600, row.sizeHint().height());
  row.show();
  processEvents();
  // Wherever the pointer was when the window came up, it is not over the row.
  hover(&row, false);
  ASSERT_NE(row.renameButton(), nullptr);
  ASSERT_NE(row.deleteButton(), nullptr);
  EXPECT_EQ(row.renameButton()->accessibleName(), QStringLiteral("Rename Planning"));
  EXPECT_EQ(row.deleteButton()->accessibleName(), QStringLiteral("Delete Planning"));
  EXPECT_EQ(row.renameButton()->toolTip(), QStringLiteral("Rename"));
  EXPECT_EQ(row.deleteButton()->toolTip(), QStringLiteral("Delete"));
  EXPECT_EQ(row.renameButton()->size(), QSize(26, 26));
  // The open button speaks for the whole row, so its accessible name is the full description and
  // not just the title.
  EXPECT_EQ(row.openButton()->accessibleName(), row.presenter().accessibilityDescription());
  EXPECT_EQ(row.statusBadge()->accessibleName(), QStringLiteral("Ready"));

  // Taken before the pointer enters, as the reference for the comparisons made while the row is
  // hovered.
  const QRect renameAt = row.renameButton()->geometry();
  const QRect deleteAt = row.deleteButton()->geometry();
  const QRect openAt = row.openButton()->geometry();
  EXPECT_FALSE(row.renameButton()->isDrawn());
  EXPECT_FALSE(row.deleteButton()->isDrawn());
  // Visible to Qt although isDrawn is false: this is the difference that keeps the space reserved.
  EXPECT_TRUE(row.renameButton()->isVisible());

  hover(&row, true);
  EXPECT_TRUE(row.isHovered());
  EXPECT_TRUE(row.renameButton()->isDrawn());
  EXPECT_TRUE(row.deleteButton()->isDrawn());
  // Lets any layout work triggered by the hover run first, since a shift would otherwise show up
  // only after the comparison.
  processEvents();
  EXPECT_EQ(row.renameButton()->geometry(), renameAt);
  EXPECT_EQ(row.deleteButton()->geometry(), deleteAt);
  EXPECT_EQ(row.openButton()->geometry(), openAt);

  // Clicks two pixels from the right edge, to show that the button responds at its far end and not
  // just over the title.
  QTest::mouseClick(row.openButton(), Qt::LeftButton, {}, QPoint(row.openButton()->width() - 2, 2));
  EXPECT_EQ(opens, 1);
  QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
  EXPECT_EQ(deletes, 1);
  hover(&row, false);
  // The click above did not give the button focus, since its policy accepts Tab alone. With the
  // pointer gone, nothing keeps it drawn.
  EXPECT_FALSE(row.deleteButton()->isDrawn());
  // A hidden control stays reachable by keyboard and shows while focused.
  EXPECT_EQ(row.deleteButton()->focusPolicy(), Qt::TabFocus);
  row.deleteButton()->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(row.deleteButton()->isDrawn());

  // A queued item neither opens nor renames.
  int queuedOpens = 0;
  MeetItemRow queued(storedItem(MeetJobKind::meeting, 0, S::queued), [&](const MeetItem&) { ++queuedOpens; }, {}, {});
  queued.show();
  processEvents();
  // The open button is disabled for a queued item, so the click must not reach the callback.
  QTest::mouseClick(queued.openButton(), Qt::LeftButton);
  EXPECT_EQ(queuedOpens, 0);
}

// A list shows item after item in one row: each time the row looks and
// acts as one made for the item, parts coming and going both ways.
TEST(MeetItemRowTest, ARowBoundToAnotherItemMatchesARowMadeForIt) {
  // The uploaded job makes this item retryable without any file on disk, so the test needs no
  // cleanup.
  MeetItem retryable = storedItem(MeetJobKind::meeting, 0, S::failed, QStringLiteral("Client call"));
  retryable.stopReason = QStringLiteral("meet_call_ended");
  retryable.failureReason = QStringLiteral("meet_upload_failed");
  retryable.remoteJobID = QStringLiteral("job-7");
  retryable.audioUploaded = true;
  MeetItem stopped = storedItem(MeetJobKind::meeting, 1, S::cancelled, QStringLiteral("Stopped early"));
  stopped.stopReason = QStringLiteral("meet_call_ended");
  // Has a failure reason but nothing to retry from, so its row draws the strip without a Retry
  // button.
  MeetItem failedBare = storedItem(MeetJobKind::meeting, 2, S::failed, QStringLiteral("No reason"));
  failedBare.failureReason = QStringLiteral("meet_upload_failed");
  // Neighbours differ on purpose: the stop text, the strip, Retry and the pencil each appear and
  // vanish again along the way. The move from retryable to queued, for example, has to remove the
  // stop text, the strip and Retry at once.
  const QList<MeetItem> sequence = {
      storedItem(MeetJobKind::meeting, 3, S::ready, QStringLiteral("Planning")),
      retryable,
      storedItem(MeetJobKind::meeting, 4, S::queued, QStringLiteral("Queued")),
      stopped,
      failedBare,
      storedItem(MeetJobKind::transcriber, 5, S::ready, QStringLiteral("Lecture")),
  };
  QList<QUuid> opened;
  QList<QUuid> deleted;
  QList<QUuid> retried;
  // Declared after the three id lists, so it and the rows whose callbacks write to those lists are
  // destroyed first.
  QWidget window;
  // Starts on the last item of the sequence, so that the first bind already has to change the row.
  auto* row = new MeetItemRow(
      sequence.last(), [&](const MeetItem& item) { opened << item.id; },
      [&](const MeetItem& item) { deleted << item.id; }, [&](const MeetItem& item) { retried << item.id; }, &window);
  row->setGeometry(0, 0, 600, 200);
  auto* fresh = new MeetItemRow(sequence.first(), {}, {}, {}, &window);
  fresh->setGeometry(0, 200, 600, 200);
  window.resize(600, 400);
  window.show();
  processEvents();
  // Turns a missing label into nullopt, so two absent texts compare as equal while an absent and
  // an empty text do not.
  const auto text = [](const TokenLabel* label) { return label ? std::optional<QString>(label->text()) : std::nullopt; };
  // A control that exists but is hidden counts as absent. This allows a reused row to keep a
  // button that a newly built row never made.
  const auto name = [](const QWidget* control) {
    return control && control->isVisibleTo(control->parentWidget()) ? std::optional<QString>(control->accessibleName())
                                                                      : std::nullopt;
  };
  for (const MeetItem& item : sequence) {
    const std::string label = item.title.toStdString();
    row->bind(item);
    delete fresh;
    // The reference is rebuilt for each item, so it carries nothing over from the item before.
    fresh = new MeetItemRow(item, {}, {}, {}, &window);
    fresh->setGeometry(0, 200, 600, 200);
    // A child added to a window that is already showing stays hidden until it is shown explicitly.
    fresh->show();
    processEvents();
    EXPECT_EQ(row->item(), item) << label;
    EXPECT_EQ(row->openButton()->isEnabled(), fresh->openButton()->isEnabled()) << label;
    EXPECT_EQ(row->openButton()->accessibleName(), fresh->openButton()->accessibleName()) << label;
    EXPECT_EQ(row->openButton()->accessibleDescription(), fresh->openButton()->accessibleDescription()) << label;
    EXPECT_EQ(row->openButton()->toolTip(), fresh->openButton()->toolTip()) << label;
    EXPECT_EQ(row->titleText()->text(), item.title) << label;
    EXPECT_EQ(row->metaText()->text(), fresh->metaText()->text()) << label;
    EXPECT_EQ(row->statusBadge()->text(), fresh->statusBadge()->text()) << label;
    EXPECT_EQ(row->statusBadge()->color(), fresh->statusBadge()->color()) << label;
    EXPECT_EQ(text(row->stopReasonText()), text(fresh->stopReasonText())) << label;
    EXPECT_EQ(text(row->failureText()), text(fresh->failureText())) << label;
    EXPECT_EQ(name(row->renameButton()), name(fresh->renameButton())) << label;
    EXPECT_EQ(name(row->deleteButton()), name(fresh->deleteButton())) << label;
    EXPECT_EQ(name(row->retryButton()), name(fresh->retryButton())) << label;
    // Parts an item does not have take no room and no Tab stop.
    EXPECT_EQ(row->heightAt(600), fresh->heightAt(600)) << label;
    // A second, narrow width is compared as well, because equal heights at 600 do not prove equal
    // heights where there is less room for text.
    EXPECT_EQ(row->heightAt(240), fresh->heightAt(240)) << label;
    // The accessors return null for a control the item does not offer. Whatever remains in the tab
    // list without matching one of them must be hidden, which also takes it out of the Tab order.
    for (QWidget* control : row->tabControls()) {
      const bool offered = control == row->openButton() || control == row->renameButton() ||
                           control == row->deleteButton() || control == row->retryButton();
      EXPECT_EQ(control->isVisibleTo(row), offered) << label;
    }
    // The actions name the item shown now.
    if (row->openButton()->isEnabled()) {
      // The callbacks were handed over once, before the loop, so the id they receive shows whether
      // the row passes on its current item or an earlier one.
      row->openButton()->click();
      EXPECT_EQ(opened.last(), item.id) << label;
    }
    if (row->deleteButton()) {
      row->deleteButton()->click();
      EXPECT_EQ(deleted.last(), item.id) << label;
    }
    if (row->retryButton()) {
      row->retryButton()->click();
      EXPECT_EQ(retried.last(), item.id) << label;
    }
  }
  // Of the six items, retryable alone has something to retry from, so exactly one retry may have
  // been reported.
  EXPECT_EQ(retried.size(), 1);
}

// Runs renames against the stored item as well as the widget, since a form that closes does not by
// itself prove that a title was written.
class MeetItemRowRenameTest : public ::testing::Test {
 protected:
  // Both the fetch result and the item inside it can be empty. Either case gives an empty string,
  // which matches none of the expected titles.
  QString storedTitle(const QUuid& id) {
    const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
    return fetched && *fetched ? (*fetched)->title : QString();
  }

  // A shown row for a stored ready meeting, pointer over it.
  std::unique_ptr<QWidget> shownRow(const MeetItem& item, MeetItemRow** row) {
    // The window owns the row, so the pointer handed back through the second argument is valid
    // only while the caller keeps the returned window.
    auto window = std::make_unique<QWidget>();
    *row = new MeetItemRow(item, {}, {}, {}, window.get());
    (*row)->setGeometry(0, 0, 600, (*row)->sizeHint().height());
    window->resize(600, 300);
    window->show();
    processEvents();
    // Sent after the events from showing the window have run, so that a real enter or leave among
    // them cannot undo the hover.
    hover(*row, true);
    return window;
  }
};

TEST_F(MeetItemRowRenameTest, ThePencilOpensTheTitleFormAndSaveStoresTheNewTitle) {
  // The item goes into the database first, so that saving has a stored title to replace and
  // storedTitle has one to read.
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0, S::ready, QStringLiteral("Old title")));
  MeetItemRow* row = nullptr;
  auto window = shownRow(item, &row);

  QTest::mouseClick(row->renameButton(), Qt::LeftButton);
  ASSERT_NE(row->renamePopover(), nullptr);
  EXPECT_TRUE(row->isRenaming());
  MeetRenameForm* form = row->renameForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->headingText()->text(), QStringLiteral("Name this meeting"));
  EXPECT_EQ(form->field()->text(), QStringLiteral("Old title"));
  EXPECT_EQ(form->clearButton(), nullptr);
  EXPECT_EQ(row->renamePopover()->anchor(), row->renameButton());
  // Focus can arrive a few events after the popover opens, so it is waited for instead of being
  // checked at once.
  ASSERT_TRUE(waitUntil([&] { return form->field()->hasFocus(); }));

  // The pointer leaves while the form is open: delete hides, the pencil stays.
  hover(row, false);
  // The popover is anchored to the pencil, so the open form keeps the pencil drawn even without
  // hover. Delete has no such reason to stay.
  EXPECT_TRUE(row->renameButton()->isDrawn());
  EXPECT_FALSE(row->deleteButton()->isDrawn());

  // Selecting the old title makes the typed text replace it. The two spaces before and the one
  // after are trimmed, so New title is what gets stored.
  form->field()->selectAll();
  QTest::keyClicks(form->field(), QStringLiteral("  New title "));
  QTest::keyClick(form->field(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return row->renamePopover() == nullptr; }));
  EXPECT_FALSE(row->isRenaming());
  // Closed, the pencil follows the pointer alone again.
  hover(row, false);
  EXPECT_FALSE(row->renameButton()->isDrawn());
  // The write is waited for separately, as the form may close before the new title can be read
  // back.
  EXPECT_TRUE(waitUntil([&] { return storedTitle(item.id) == QStringLiteral("New title"); }));
}

// One row goes through all three cases, so each form must be fully closed before the next one
// opens. Between them the cases leave by Escape, by the save button and by Return.
TEST_F(MeetItemRowRenameTest, EscapeEmptyOrUnchangedInputCloseTheFormAndStoreNothing) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0, S::ready, QStringLiteral("Kept")));
  MeetItemRow* row = nullptr;
  auto window = shownRow(item, &row);
  struct Case {
    const char* name;
    void (*act)(MeetRenameForm*);
  };
  const Case cases[] = {
      {"Escape", [](MeetRenameForm* f) { QTest::keyClick(f->field(), Qt::Key_Escape); }},
      {"empty",
       [](MeetRenameForm* f) {
         f->field()->clear();
         // Three spaces trim to nothing, which counts as no new title, not as a request to clear
         // the old one.
         QTest::keyClicks(f->field(), QStringLiteral("   "));
         f->saveButton()->click();
       }},
      {"unchanged",
       [](MeetRenameForm* f) {
         f->field()->clear();
         // Trimmed, this equals the current title, so the form closes without a write.
         QTest::keyClicks(f->field(), QStringLiteral(" Kept "));
         QTest::keyClick(f->field(), Qt::Key_Return);
       }},
  };
  for (const Case& c : cases) {
    row->beginRename();
    ASSERT_NE(row->renameForm(), nullptr) << c.name;
    c.act(row->renameForm());
    EXPECT_TRUE(waitUntil([&] { return row->renamePopover() == nullptr; })) << c.name;
    EXPECT_FALSE(row->isRenaming()) << c.name;
  }
  // Lets work queued by the closing forms run before the title is read, so a wrongly started write
  // has a chance to show.
  processEvents();
  EXPECT_EQ(storedTitle(item.id), QStringLiteral("Kept"));

  // A title with a line break is refused: the form stays, nothing is stored.
  row->beginRename();
  MeetRenameForm* form = row->renameForm();
  ASSERT_NE(form, nullptr);
  // Handed straight to commit, so the line break reaches the title check without passing through
  // the text field.
  form->commit(QStringLiteral("Two\nlines"));
  processEvents();
  EXPECT_NE(row->renamePopover(), nullptr);
  EXPECT_TRUE(row->isRenaming());
  EXPECT_FALSE(form->hasCommitted());
  EXPECT_EQ(storedTitle(item.id), QStringLiteral("Kept"));
  // The refusal left hasCommitted false, so the same form can still commit a title that is
  // allowed.
  form->commit(QStringLiteral("One line"));
  EXPECT_TRUE(waitUntil([&] { return storedTitle(item.id) == QStringLiteral("One line"); }));
}

TEST_F(MeetItemRowRenameTest, ARowDeletedWithItsFormOpenClosesTheForm) {
  const MeetItem item = insert(storedItem(MeetJobKind::transcriber, 0, S::ready, QStringLiteral("Lecture")));
  MeetItemRow* row = nullptr;
  auto window = shownRow(item, &row);
  row->beginRename();
  // A QPointer becomes null when its object is destroyed, so the popover can be checked after the
  // row is gone without touching freed memory.
  QPointer<AnchoredPopover> popover = row->renamePopover();
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(row->renameForm()->headingText()->text(), QStringLiteral("Name this transcription"));
  // Deleting a child also removes it from its parent, so the window will not delete the row a
  // second time.
  delete row;
  EXPECT_TRUE(waitUntil([&] { return popover.isNull(); }));
}

// Text is judged after trimming. Empty or unchanged text is dropped, a tab or line break left
// inside is refused, and the rest is stored. "  Sync \n" loses its trailing break along with the
// spaces and equals the current title, so it is dropped, while "Line\nbreak" keeps its break and
// is refused. The last case shows that symbols and emoji are no reason to refuse.
TEST(MeetItemRowPresenterTest, TitleEditsAreDroppedRefusedOrStored) {
  const MeetItemRowPresenter presenter(storedItem(MeetJobKind::meeting, 0, S::ready, QStringLiteral("Sync")));
  using E = MeetItemRowPresenter::TitleEdit;
  const std::pair<QString, E> cases[] = {
      {QString(), E::drop},
      {QStringLiteral("   "), E::drop},
      {QStringLiteral("Sync"), E::drop},
      {QStringLiteral("  Sync \n"), E::drop},
      {QStringLiteral("Sync\tnotes"), E::refuse},
      {QStringLiteral("Line\nbreak"), E::refuse},
      {QStringLiteral("Line\u2028break"), E::refuse},
      {QStringLiteral("Sync notes"), E::store},
      {QStringLiteral(" Sync · Q3 🚀 "), E::store},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(presenter.titleEdit(text), want) << text.toStdString();
}

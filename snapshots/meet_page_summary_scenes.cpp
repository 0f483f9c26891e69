/*
 * Opens the real meeting detail view on made-up items, one for each state of the summary and two
 * more for the other panes. The items share a base with a fixed date, title and duration, and each
 * scene then adds the summary, live record or transcript that its state needs. Most of them are
 * complete once the view is built. The writing scene also fills the shared live summary store, and
 * the pane scenes write to the meeting database and run the event loop until the transcript is
 * there.
 */
#include "snapshots/meet_page_summary_scenes.h"

#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "snapshots/snapshot_scene.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/detail/meet_item_summary_pane.h"
#include "ui/meetings/meet_live_summary_card.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <QTimeZone>

#include <QUuid>

namespace {

const char* const kMeetPageSummaryText = R"(## Decisions
- Beta goes out on **Friday** with the new importer
- Pricing page stays as it is until the April numbers
## Owners
- Ada: release notes
- Ben: support macros
)";

// Each scene passes an id of its own, so what one leaves in the shared store or database is not
// taken for another's. The duration of 2537 seconds is 42:17.
MeetItem meetPageSummarySceneItem(const char* uuid, MeetItemStatus status) {
  MeetItem item;
  item.id = QUuid(QString::fromLatin1(uuid));
  item.kind = MeetJobKind::meeting;
  item.createdAt = QDateTime(QDate(2026, 3, 4), QTime(9, 30), QTimeZone::utc());
  item.status = status;
  item.title = QStringLiteral("Weekly product sync");
  item.durationSeconds = 2537;
  return item;
}

// The result is always a MeetItemDetailView behind a QWidget pointer, which is what the
// static_casts in this file rely on. Returning another type here would break them.
std::unique_ptr<QWidget> meetPageSummaryScene(const MeetItem& item) {
  auto page = std::make_unique<MeetItemDetailView>(item, [] {});
  page->resize(kDashboardPageSize.width(), 720);
  page->setFixedSize(kDashboardPageSize.width(), 720);
  return page;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetPageSummaryWriting() {
  MeetItem item = meetPageSummarySceneItem("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a01}", MeetItemStatus::processing);
  // Handed over by the live session already, so the page opens on Summary.
  MeetLiveRecord live;
  live.phase = MeetLiveRecord::Phase::done;
  live.meetingID = QStringLiteral("scene");
  item.live = live;
  MeetLiveSummaryStore& store = MeetLiveSummaryStore::shared();
  // Left as it is when another copy of the scene set it: starting it over
  // would restart the reveal on every page showing it.
  const QString text = QString::fromUtf8(kMeetPageSummaryText);
  // The store is shared by the whole process, and main builds a scene once for light and once for
  // dark. The second build finds the same text under the same id and leaves the entry alone.
  if (auto entry = store.entry(item.id); !entry || entry->text != text) {
    store.begin(item.id, Clock::shared().now(), false);
    store.update(item.id, text, 0);
  }
  auto page = meetPageSummaryScene(item);
  // The text as it stands once the reveal has caught up, right after the
  // page has come on screen (which starts the reveal).
  auto* view = static_cast<MeetItemDetailView*>(page.get());
  // A zero timer fires on the next pass of the event loop. The page is still hidden at this point;
  // main shows it and then processes events, so this runs after the show and before the render.
  // With `view` as context, the call is dropped if the page is destroyed first.
  QTimer::singleShot(0, view, [view] {
    MeetItemSummaryPane* pane = view->summaryPane();
    MeetLiveSummaryCard* card = pane ? pane->liveCard() : nullptr;
    // Without a card or a streaming text there is no reveal to finish, and the page is pictured as
    // it is.
    if (!card || !card->streamingText()) return;
    card->streamingText()->showAll();
    // Laid out before the picture is taken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  });
  return page;
}

std::unique_ptr<QWidget> makeMeetPageSummaryReady() {
  MeetItem item = meetPageSummarySceneItem("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a02}", MeetItemStatus::ready);
  item.summary = QString::fromUtf8(kMeetPageSummaryText);
  item.promptID = QStringLiteral("meeting-notes");
  item.promptName = QStringLiteral("Meeting notes");
  return meetPageSummaryScene(item);
}

// A title of 35 characters wraps onto a second line at the page's width.
std::unique_ptr<QWidget> makeMeetPageLongTitle() {
  MeetItem item = meetPageSummarySceneItem("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a07}", MeetItemStatus::ready);
  item.title = QStringLiteral("Quarterly roadmap review with sales");
  item.summary = QString::fromUtf8(kMeetPageSummaryText);
  item.promptName = QStringLiteral("Meeting notes");
  return meetPageSummaryScene(item);
}

std::unique_ptr<QWidget> makeMeetPageSummaryMissing() {
  MeetItem item = meetPageSummarySceneItem("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a03}", MeetItemStatus::ready);
  MeetLiveRecord live;
  live.phase = MeetLiveRecord::Phase::done;
  // The live session is done and item.summary stays empty; this flag is what tells the page that
  // no summary is coming.
  live.summaryMissing = true;
  item.live = live;
  return meetPageSummaryScene(item);
}

std::unique_ptr<QWidget> makeMeetPageSummaryPartial() {
  MeetItem item = meetPageSummarySceneItem("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a04}", MeetItemStatus::ready);
  item.summary = QString::fromUtf8(kMeetPageSummaryText);
  item.promptName = QStringLiteral("Action items");
  MeetLiveRecord live;
  live.phase = MeetLiveRecord::Phase::done;
  live.complete = false;
  // One gap from 754 to 812, a span of 58, goes together with `complete` being false. The summary
  // itself is present, so the page has both to show.
  live.missing = {MeetLiveGap{754, 812, QStringLiteral("upload")}};
  item.live = live;
  return meetPageSummaryScene(item);
}

namespace {

// A stored, summarised meeting with a two-speaker transcript, its page
// switched to `pane` once the transcript is prepared.
std::unique_ptr<QWidget> meetPageOtherPaneScene(const char* uuid, MeetItemPageModel::Pane pane) {
  MeetItem item = meetPageSummarySceneItem(uuid, MeetItemStatus::ready);
  item.summary = QString::fromUtf8(kMeetPageSummaryText);
  item.promptName = QStringLiteral("Meeting notes");
  MeetTranscript transcript;
  const std::vector<std::tuple<const char*, const char*, double>> lines = {
      {"SPEAKER_00", "Morning. Is the importer ready for the beta?", 3},
      {"SPEAKER_01", "Yes, it went through the last review yesterday.", 9},
      {"SPEAKER_01", "We can ship it on Friday.", 15},
      {"SPEAKER_00", "Good. Ada writes the release notes.", 21},
  };
  qint64 id = 1;
  // Ids run from 1 to 4 in the order spoken. Each utterance lasts 5 seconds and the starts are 6
  // apart, so none overlap: 3 to 8, 9 to 14, 15 to 20, 21 to 26.
  for (const auto& [speaker, text, start] : lines) {
    transcript.utterances.append(
        MeetUtterance{id++, QString::fromUtf8(speaker), QString::fromUtf8(text), start, start + 5});
  }
  // If encoding fails the item gets an empty transcript string, and the scene is still built.
  item.transcriptJSON = QString::fromUtf8(transcript.encode().value_or(QByteArray()));
  // The write is waited for, so the meeting is in the database before the page for it is created.
  MeetingDatabase::shared().upsert(item).waitForFinished();
  auto page = meetPageSummaryScene(item);
  auto* view = static_cast<MeetItemDetailView*>(page.get());
  view->model().selectPane(pane);
  page->show();
  const QDeadlineTimer deadline(5000);
  // The document arrives while events are being processed, so the loop has to keep running them. A
  // pass handles what is pending for at most 50 ms and does not sleep when there is nothing. After
  // 5 seconds the page is returned even without a transcript, so a failure shows in the picture
  // instead of hanging the run.
  while (!view->model().transcriptDocument() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return page;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetPageOnTranscript() {
  return meetPageOtherPaneScene("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a05}", MeetItemPageModel::Pane::transcript);
}

std::unique_ptr<QWidget> makeMeetPageOnChat() {
  return meetPageOtherPaneScene("{5b0d51a8-34c1-4d11-9d52-6a5f0e4c1a06}", MeetItemPageModel::Pane::chat);
}

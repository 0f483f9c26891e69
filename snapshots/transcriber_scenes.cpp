/*
 * Shows the Transcriber tab from fixture data alone. A scene fills a Fixture with templates, a
 * default template name and whatever rows, import progress or message its state needs, then hands
 * it to one helper that builds the view at the dashboard page size. Dates, ids and durations are
 * constants, so the data is the same on each run.
 */
#include "snapshots/transcriber_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/transcriber/transcriber_tab_view.h"

#include <QUuid>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

QDateTime at(int day, int hour, int minute) {
  // Built in local time, so 9:15 stays 9:15 in whatever time zone the machine runs; a UTC time
  // would shift when shown locally.
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

// Fills the fields common to the rows; what it does not set, such as the failure reason, keeps the
// default of MeetItem. Seconds are optional because an item still in processing has no known
// length. The file name is derived from the title, so "Interview" comes from "Interview.m4a".
MeetItem item(const char* id, QDateTime createdAt, MeetItemStatus status, const QString& title,
              std::optional<double> seconds) {
  MeetItem made;
  made.id = QUuid(QString::fromLatin1(id));
  made.kind = MeetJobKind::transcriber;
  made.createdAt = std::move(createdAt);
  made.status = status;
  made.title = title;
  made.durationSeconds = seconds;
  made.sourceFilename = title + QStringLiteral(".m4a");
  return made;
}

// The default template names in the scenes repeat these display names by hand, so renaming one
// here means changing it there too.
QList<MeetPromptTemplate> templates() {
  return {{QStringLiteral("transcript-summary"), QStringLiteral("Transcript summary"), QStringLiteral("Summarise."), true},
          {QStringLiteral("meeting-notes"), QStringLiteral("Meeting notes"), QStringLiteral("Write notes."), true}};
}

std::unique_ptr<QWidget> transcriberPage(TranscriberTabView::Fixture fixture) {
  auto view = std::make_unique<TranscriberTabView>(std::move(fixture));
  view->setFixedSize(kDashboardPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeTranscriberEmpty() {
  TranscriberTabView::Fixture fixture;
  fixture.templates = templates();
  fixture.defaultTemplateName = QStringLiteral("Transcript summary");
  return transcriberPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeTranscriberFilled() {
  TranscriberTabView::Fixture fixture;
  fixture.templates = templates();
  fixture.defaultTemplateName = QStringLiteral("Meeting notes");
  fixture.identifySpeakers = true;
  // Built apart from the list because it needs three more fields than the helper sets. The length
  // of 2710 seconds is 45 min 10 s.
  MeetItem failed = item("{6D1E2F3A-4B5C-4D6E-8F70-819A2B3C4D5E}", at(8, 9, 15), MeetItemStatus::failed,
                         QStringLiteral("Podcast episode 12"), 2710);
  // Its audio is already on the service, so it may be retried.
  failed.remoteJobID = QStringLiteral("job-12");
  failed.audioUploaded = true;
  failed.failureReason = QStringLiteral("meet_upload_failed");
  // Listed newest first, from 9 March 16:42 down to 7 March 18:20; the failed item of 8 March sits
  // in its place by date.
  fixture.rows = {
      item("{1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D}", at(9, 16, 42), MeetItemStatus::processing,
           QStringLiteral("Interview"), std::nullopt),
      item("{2B3C4D5E-6F70-4B8C-9DAE-1F2A3B4C5D6E}", at(9, 11, 5), MeetItemStatus::ready,
           QStringLiteral("Customer call with Northwind"), 1865),
      failed,
      item("{3C4D5E6F-7081-4C9D-AEBF-2A3B4C5D6E7F}", at(7, 18, 20), MeetItemStatus::ready,
           QStringLiteral("Lecture notes, week 3"), 4322),
  };
  return transcriberPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeTranscriberDropRefused() {
  TranscriberTabView::Fixture fixture;
  fixture.templates = templates();
  fixture.defaultTemplateName = QStringLiteral("Transcript summary");
  fixture.dropTargeted = true;
  fixture.importMessage = QStringLiteral("File is too large. The limit is 500 MB.");
  return transcriberPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeTranscriberImporting() {
  TranscriberTabView::Fixture fixture;
  fixture.templates = templates();
  fixture.defaultTemplateName = QStringLiteral("Transcript summary");
  // File name, bytes copied and bytes in total: 172 of 400 million is 43 %, a bar clearly between
  // empty and full.
  fixture.importing = std::make_tuple(QStringLiteral("Board meeting.m4a"), qint64(172'000'000), qint64(400'000'000));
  fixture.rows = {item("{2B3C4D5E-6F70-4B8C-9DAE-1F2A3B4C5D6E}", at(9, 11, 5), MeetItemStatus::ready,
                       QStringLiteral("Customer call with Northwind"), 1865)};
  return transcriberPage(std::move(fixture));
}

/*
 * Builds the Meetings tab in its various states by taking one base fixture and changing only what
 * a scene is about. Most builders then move the fixture into meetingsPage, which makes the view at
 * the dashboard page size. makeMeetingsTabPageOpen creates the view itself, because it needs the
 * concrete type to open a meeting through the model. Rows are stored in the order given here, so
 * builders that add a newer meeting prepend it.
 */
#include "snapshots/meetings_tab_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "platform/base/clock.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/meetings_tab_view.h"

#include <QUuid>

namespace {

// Local time, so that 14:30 written here is still 14:30 when shown in the machine's own zone,
// whichever that is.
QDateTime meetingsAt(int day, int hour, int minute) {
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

MeetItem meeting(const char* id, QDateTime createdAt, MeetItemStatus status, const QString& title,
                 std::optional<double> seconds) {
  MeetItem made;
  made.id = QUuid(QString::fromLatin1(id));
  made.kind = MeetJobKind::meeting;
  made.createdAt = std::move(createdAt);
  made.status = status;
  made.title = title;
  made.durationSeconds = seconds;
  return made;
}

QList<MeetPromptTemplate> meetingTemplates() {
  return {{QStringLiteral("meeting-notes"), QStringLiteral("Meeting notes"), QStringLiteral("Write notes."), true},
          {QStringLiteral("one-on-one"), QStringLiteral("One-on-one"), QStringLiteral("Summarise."), true}};
}

// Newest first, over two days. The durations are in seconds: 2710 is 45 min 10 s, 1865 is 31 min 5
// s and 95 is 1 min 35 s. Rows prepended by the scenes are all later than 9 March 14:30, which
// keeps the order.
QList<MeetItem> pastMeetings() {
  return {
      meeting("{4A5B6C7D-8E9F-4A0B-9C1D-2E3F4A5B6C7D}", meetingsAt(9, 14, 30), MeetItemStatus::ready,
              QStringLiteral("Weekly planning"), 2710),
      meeting("{5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E}", meetingsAt(9, 10, 0), MeetItemStatus::ready,
              QStringLiteral("Design review with Northwind"), 1865),
      meeting("{6C7D8E9F-A0B1-4C2D-9E3F-4A5B6C7D8E9F}", meetingsAt(6, 16, 15), MeetItemStatus::cancelled,
              QStringLiteral("Call with Priya"), 95),
  };
}

MeetingsTabView::Fixture baseFixture() {
  MeetingsTabView::Fixture fixture;
  fixture.templates = meetingTemplates();
  // Repeats the name of the first entry in meetingTemplates; nothing here links the two, so rename
  // them together.
  fixture.defaultTemplateName = QStringLiteral("Meeting notes");
  fixture.mcpAvailable = true;
  fixture.rows = pastMeetings();
  return fixture;
}

std::unique_ptr<QWidget> meetingsPage(MeetingsTabView::Fixture fixture) {
  auto view = std::make_unique<MeetingsTabView>(std::move(fixture));
  view->setFixedSize(kDashboardPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetingsTabEmpty() {
  MeetingsTabView::Fixture fixture = baseFixture();
  fixture.rows.clear();
  fixture.mcpAvailable = false;
  return meetingsPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetingsTabList() { return meetingsPage(baseFixture()); }

// A meeting with a long title opened from the list: its page in the tab's
// place, as the dashboard shows it.
std::unique_ptr<QWidget> makeMeetingsTabPageOpen() {
  // Runs before the view is built and the meeting opened, so the detail page is in place by the
  // time open is called.
  installMeetItemDetailPage();
  MeetingsTabView::Fixture fixture = baseFixture();
  MeetItem opened = meeting("{9FA0B1C2-D3E4-4F50-8162-7D8E9FA0B1C2}", meetingsAt(9, 15, 0), MeetItemStatus::ready,
                            QStringLiteral("Quarterly roadmap review with sales"), 3120);
  opened.summary = QStringLiteral("## Decisions\n- The roadmap goes out on **Friday**\n");
  opened.promptName = QStringLiteral("Meeting notes");
  // Stores a copy, so the summary and prompt name have to be set before this line. The item opened
  // below then carries the same id and content as its row.
  fixture.rows.prepend(opened);
  auto view = std::make_unique<MeetingsTabView>(std::move(fixture));
  view->setFixedSize(kDashboardPageSize);
  view->model().open(opened);
  return view;
}

std::unique_ptr<QWidget> makeMeetingsTabInFlight() {
  MeetingsTabView::Fixture fixture = baseFixture();
  fixture.rows.prepend(meeting("{7D8E9FA0-B1C2-4D3E-8F40-5B6C7D8E9FA0}", meetingsAt(9, 16, 40),
                               MeetItemStatus::processing, QStringLiteral("Standup"), 610));
  // Prepended second, so it ends up on top: queued at 17:05, processing at 16:40, then the three
  // past meetings.
  fixture.rows.prepend(meeting("{8E9FA0B1-C2D3-4E4F-9051-6C7D8E9FA0B1}", meetingsAt(9, 17, 5), MeetItemStatus::queued,
                               QStringLiteral("Sales sync"), 1230));
  fixture.liveVoiceNotice = QStringLiteral("Voices are sent to the service while you record.");
  return meetingsPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetingsTabDiskLow() {
  MeetingsTabView::Fixture fixture = baseFixture();
  fixture.startCheck = MeetingStartCheck::diskLow(512);
  return meetingsPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetingsTabRecording() {
  MeetingsTabView::Fixture fixture = baseFixture();
  // 1 h 23 min 27 s ago, read on the process clock: the hour form.
  fixture.sessionState = MeetingSessionState::recording(Clock::shared().now().addSecs(-5007));
  // Set by hand beside the session state: the fixture holds the two separately, so a scene with a
  // running session has to fill in both.
  fixture.startCheck = MeetingStartCheck::alreadyActive();
  return meetingsPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetingsTabMixing() {
  MeetingsTabView::Fixture fixture = baseFixture();
  fixture.sessionState = MeetingSessionState::mixing();
  fixture.startCheck = MeetingStartCheck::alreadyActive();
  // The row matches the mixing session: it is the newest, at 17:30, and lasts 1802 seconds, or 30
  // min 2 s.
  fixture.rows.prepend(meeting("{9FA0B1C2-D3E4-4F50-8162-7D8E9FA0B1C2}", meetingsAt(9, 17, 30), MeetItemStatus::mixing,
                               QStringLiteral("Meeting"), 1802));
  return meetingsPage(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetingsTabSystemAudio() {
  MeetingsTabView::Fixture fixture = baseFixture();
  // The session state keeps its default; the start check alone sets this scene apart from the
  // plain list.
  fixture.startCheck = MeetingStartCheck::needsSystemAudioPermission();
  return meetingsPage(std::move(fixture));
}

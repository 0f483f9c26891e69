/*
 * Pictures the transcript pane and the corrections list on a page model, without the rest of the
 * meeting page. For the scenes with speaker bubbles, a meeting and one word correction are written
 * to the shared database, the model is given a ready document, and its corrections are read back
 * before any widget is made. The plain and empty scenes skip the database and differ only in
 * whether the item has transcript text. In each scene the model is a child of the scene widget,
 * which is also the parent given to the pane or list.
 */
#include "snapshots/meet_page_transcript_scenes.h"

#include "meetings/store/meet_transcript_document.h"
#include "meetings/store/meeting_database.h"
#include "snapshots/snapshot_scene.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_corrections_list.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_transcript_pane.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// The misspelt "teh" stands in the first, third and fifth lines, so a single correction shows up
// in three places. Each utterance ends 6 seconds after its start, the first running from 4 to 10.
MeetTranscript transcriptScenesTranscript() {
  const std::vector<std::tuple<const char*, const char*, double>> lines = {
      {"SPEAKER_00", "Morning everyone. Let's start with teh launch plan for the beta.", 4},
      {"SPEAKER_00", "Marketing wants the announcement on Friday.", 11},
      {"SPEAKER_01", "Engineering can make Friday if we freeze teh branch tomorrow and keep the old importer for one more "
                     "release.",
       19},
      {"SPEAKER_02", "Support needs the help articles a day earlier.", 34},
      {"SPEAKER_00", "Then teh articles go out Thursday.", 41},
      {nullptr, "[crosstalk]", 47},
  };
  MeetTranscript transcript;
  qint64 id = 1;
  for (const auto& [speaker, text, start] : lines) {
    MeetUtterance utterance;
    utterance.id = id++;
    // A null speaker leaves the field unset, so the crosstalk line belongs to nobody.
    if (speaker) utterance.speaker = QString::fromUtf8(speaker);
    utterance.text = QString::fromUtf8(text);
    utterance.start = start;
    utterance.end = start + 6;
    transcript.utterances.append(utterance);
  }
  return transcript;
}

// A stored meeting with one correction, its page owned by `scene`, the
// corrections read back.
MeetItemPageModel* transcriptScenesPage(QWidget* scene, bool withCorrection) {
  MeetItem item;
  // A new id on each call keeps corrections stored for one scene from turning up in another, as
  // they all use the same database.
  item.id = QUuid::createUuid();
  item.kind = MeetJobKind::meeting;
  item.createdAt = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());
  item.status = MeetItemStatus::ready;
  item.title = QStringLiteral("Launch sync");
  // The meeting is stored first and the correction, which refers to its id, second; each write is
  // finished before the next step starts.
  MeetingDatabase::shared().upsert(item).waitForFinished();
  if (withCorrection) {
    MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("teh"), QStringLiteral("the")).waitForFinished();
  }
  auto* page = new MeetItemPageModel(item, [] {}, scene);
  // The document is set directly, so there is no wait for the model to prepare one from the stored
  // item.
  page->setTranscriptDocumentForTesting(MeetTranscriptDocument(transcriptScenesTranscript(), true));
  bool reloaded = false;
  // Connected before the reload is requested, so the signal is caught even if it comes at once.
  QObject::connect(page, &MeetItemPageModel::correctionsReloaded, page, [&reloaded] { reloaded = true; });
  page->reloadCorrections();
  const QDeadlineTimer deadline(5000);
  while (!reloaded && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The lambda holds a reference to the local `reloaded`, while the model lives on after this
  // function. Without the disconnect, a later reload would write to a variable that is gone.
  QObject::disconnect(page, &MeetItemPageModel::correctionsReloaded, page, nullptr);
  return page;
}

std::unique_ptr<QWidget> transcriptScenesPane(const std::function<void(MeetItemPageModel&)>& prepare,
                                              bool withCorrection = true) {
  std::unique_ptr<QWidget> scene(newContentBackground());
  MeetItemPageModel* page = transcriptScenesPage(scene.get(), withCorrection);
  // Runs once the document and corrections are in place and before the pane exists, so the pane is
  // built from the prepared state.
  if (prepare) prepare(*page);
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetTranscriptPane(*page, scene.get()));
  scene->setFixedSize(kDashboardPageSize);
  return scene;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetPageTranscriptBubbles() {
  return transcriptScenesPane([](MeetItemPageModel& page) {
    // The 2 is the id of the second utterance, "Marketing wants the announcement on Friday.",
    // which contains the word being corrected.
    page.beginCorrection(2, QStringLiteral("Marketing"), std::nullopt);
  });
}

std::unique_ptr<QWidget> makeMeetPageTranscriptOriginal() {
  // The correction is stored here as well, so the original wording, with "teh", differs from the
  // corrected one.
  return transcriptScenesPane([](MeetItemPageModel& page) { page.setShowsOriginal(true); });
}

std::unique_ptr<QWidget> makeMeetPageTranscriptCorrectionsList() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  MeetItemPageModel* page = transcriptScenesPage(scene.get(), true);
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetCorrectionsList(*page, scene.get()));
  column->addStretch(1);
  scene->setFixedSize(400, 200);
  return scene;
}

std::unique_ptr<QWidget> makeMeetPageTranscriptPlain() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  MeetItem item;
  item.id = QUuid::createUuid();
  item.status = MeetItemStatus::ready;
  // Only the plain text is set: no utterances and no document, so there are no speakers or times
  // to show.
  item.transcript = QStringLiteral(
      "Morning everyone. Let's start with the launch plan for the beta. Marketing wants the announcement on Friday. "
      "Engineering can make Friday if we freeze the branch tomorrow.");
  auto* page = new MeetItemPageModel(item, [] {}, scene.get());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetTranscriptPane(*page, scene.get()));
  scene->setFixedSize(kDashboardPageSize.width(), 360);
  return scene;
}

std::unique_ptr<QWidget> makeMeetPageTranscriptEmpty() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  MeetItem item;
  item.id = QUuid::createUuid();
  item.status = MeetItemStatus::ready;
  auto* page = new MeetItemPageModel(item, [] {}, scene.get());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetTranscriptPane(*page, scene.get()));
  column->addStretch(1);
  scene->setFixedSize(kDashboardPageSize.width(), 200);
  return scene;
}

/*
 * Pictures the meeting list's rows and the rename form. The first scene stacks one row for each of
 * seven made-up items on a card, with dividers between them, and sends one row an enter event to
 * bring out its hover look. The second puts three forms, each in a painted frame, one under the
 * other: a meeting, an untitled transcription and a speaker. Both scenes take their height from
 * the layout once the contents are in, so adding a row or form needs no new number.
 */
#include "snapshots/meet_row_scenes.h"

#include "ui/kit/card.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meet_rename_form.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kRowSceneWidth = 640;

MeetItem rowItem(const char* id, int day, int hour, MeetItemStatus status, const QString& title,
                 std::optional<double> seconds) {
  MeetItem made;
  made.id = QUuid(QString::fromLatin1(id));
  made.kind = MeetJobKind::meeting;
  // Local time, so a row's day and hour are the same in whatever time zone the pictures are made.
  // All the items fall at five past the hour in March 2026.
  made.createdAt = QDateTime(QDate(2026, 3, day), QTime(hour, 5), Qt::LocalTime);
  made.status = status;
  made.title = title;
  made.durationSeconds = seconds;
  return made;
}

// The popup's look around the form: the card colour inside a hairline.
class PopupFrame : public QWidget {
 public:
  // The colours are read from the theme at each paint, so a change of appearance needs only a
  // repaint. QWidget::update has several overloads, and qOverload<> picks the one without
  // arguments.
  PopupFrame() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Theme& theme = Theme::shared();
    painter.fillRect(rect(), theme.color(ColorToken::cardBackground));
    Painting::strokeInside(painter, QRectF(rect()), 0, theme.color(ColorToken::border), 1);
  }
};

}  // namespace

std::unique_ptr<QWidget> makeMeetRowStates() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  auto* card = new ZovedCard;
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  MeetItem ready = rowItem("{0B1C2D3E-4F50-4A6B-8C7D-8E9FA0B1C2D3}", 9, 11, MeetItemStatus::ready,
                           QStringLiteral("Customer call with Northwind"), 1865);
  ready.promptName = QStringLiteral("Meeting notes");
  MeetItem live = rowItem("{1C2D3E4F-5061-4B7C-9D8E-9FA0B1C2D3E4}", 9, 16, MeetItemStatus::processing,
                          QStringLiteral("Design review"), 2710);
  MeetLiveRecord record;
  // The item's status is processing, and the live record adds that its session is still closing,
  // which the status alone does not say.
  record.phase = MeetLiveRecord::Phase::closing;
  record.meetingID = QStringLiteral("live-1");
  live.live = record;
  MeetItem stopped = rowItem("{2D3E4F50-6172-4C8D-AE9F-A0B1C2D3E4F5}", 8, 9, MeetItemStatus::failed,
                             QStringLiteral("All hands, March"), 5400);
  // Of the two failed items, this one has a stop reason, a remote job and uploaded audio, while
  // `gone` has only a failure reason. The two rows therefore start from different data.
  stopped.stopReason = QStringLiteral("meet_call_ended");
  stopped.failureReason = QStringLiteral("meet_upload_failed");
  stopped.remoteJobID = QStringLiteral("job-12");
  stopped.audioUploaded = true;
  MeetItem gone = rowItem("{3E4F5061-7283-4D9E-BFA0-B1C2D3E4F5A6}", 7, 14, MeetItemStatus::failed,
                          QStringLiteral("Interview with a very long title that runs past the width of the row"), 95);
  gone.failureReason = QStringLiteral("meet_missing_audio");
  // Newest first, from the 9th at 17:05 down to the 7th at 14:05. The one still recording has no
  // duration yet.
  const QList<MeetItem> items = {
      rowItem("{4F506172-8394-4EAF-80B1-C2D3E4F5A6B7}", 9, 17, MeetItemStatus::recording, QStringLiteral("Standup"),
              std::nullopt),
      live,
      ready,
      rowItem("{50617283-94A5-4FB0-91C2-D3E4F5A6B7C8}", 8, 15, MeetItemStatus::waitingForNetwork,
              QStringLiteral("Roadmap planning"), 3120),
      rowItem("{61728394-A5B6-40C1-A2D3-E4F5A6B7C8D9}", 8, 12, MeetItemStatus::queued, QStringLiteral("1:1 with Sam"),
              1500),
      stopped,
      gone,
  };
  for (qsizetype i = 0; i < items.size(); ++i) {
    // A divider goes before each row but the first, so seven rows get six dividers and none at the
    // card's edges.
    if (i > 0) rows->addWidget(new ZovedSettingsRowDivider);
    auto* row = new MeetItemRow(items[i], {}, {}, {});
    rows->addWidget(row);
    // The ready row is under the pointer: its fill and hover controls show.
    if (items[i].status == MeetItemStatus::ready) {
      QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
      // sendEvent delivers the event before it returns, so the row has handled it while `enter`
      // still exists. There is no real pointer in an offscreen run to cause the hover.
      QCoreApplication::sendEvent(row, &enter);
    }
  }
  column->addWidget(card);
  scene->setFixedWidth(kRowSceneWidth);
  // Taken after the width is fixed and all rows are in, as the height is worked out for that
  // width.
  scene->setFixedHeight(column->totalHeightForWidth(kRowSceneWidth));
  return scene;
}

std::unique_ptr<QWidget> makeMeetRenameForm() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->setSpacing(Spacing::lg);
  MeetItem meeting = rowItem("{728394A5-B6C7-41D2-B3E4-F5A6B7C8D9EA}", 9, 11, MeetItemStatus::ready,
                             QStringLiteral("Customer call with Northwind"), 1865);
  MeetItem transcription = meeting;
  transcription.kind = MeetJobKind::transcriber;
  // With a null title the form has no name to start from, unlike the meeting's form above it. The
  // rest of the item, apart from its kind, is a copy.
  transcription.title = QString();
  for (const MeetItem& item : {meeting, transcription}) {
    auto* frame = new PopupFrame;
    auto* inside = new QVBoxLayout(frame);
    // One pixel on each side keeps the form from covering the hairline that the frame paints along
    // its edge.
    inside->setContentsMargins(1, 1, 1, 1);
    inside->addWidget(new MeetRenameForm(item, {}));
    // The alignment lets the frame keep its own preferred width; without it the layout would
    // stretch it across the column.
    column->addWidget(frame, 0, Qt::AlignLeft);
  }
  // A speaker form with Clear, at the default width.
  auto* frame = new PopupFrame;
  auto* inside = new QVBoxLayout(frame);
  inside->setContentsMargins(1, 1, 1, 1);
  inside->addWidget(new MeetRenameForm(
      MeetRenameForm::Values{QStringLiteral("Name this speaker"), QStringLiteral("Their name"), QStringLiteral("Ada"),
                             true, true, 200},
      {}));
  column->addWidget(frame, 0, Qt::AlignLeft);
  column->addStretch();
  // Only the width is a fixed number; the height is the layout's preferred one, with margins and
  // spacing included.
  scene->setFixedSize(420, column->totalSizeHint().height());
  return scene;
}

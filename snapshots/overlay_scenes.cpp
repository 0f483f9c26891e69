/*
 * Poses the status capsule, its toasts and the meeting pill on a painted page. Two helpers create
 * the page and the overlay and hand the overlay to a callback that sets its state. The pill's
 * callback also returns the size its content asks for, and the helper places the pill by it.
 * Overlays are children of the page, so the returned pointer owns them too.
 */
#include "snapshots/overlay_scenes.h"

#include "ui/kit/theme.h"
#include "core/error_message_catalog.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/meeting_indicator.h"
#include "ui/overlays/overlay_palette.h"

#include <QPainter>

namespace {

// What lies under the overlays: a page in the current appearance.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QSize size) {
    setFixedSize(size);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }
};

// The capsule with its motion held still.
IndicatorContentView* capsule(QWidget* parent, QPoint at) {
  auto* view = new IndicatorContentView(true, parent);
  view->move(at);
  return view;
}

// The callback chooses only the look: page size and capsule position are the same for every scene
// built here, so their pictures line up.
std::unique_ptr<QWidget> capsuleScene(const std::function<void(IndicatorContentView&)>& setUp) {
  auto backdrop = std::make_unique<Backdrop>(QSize(320, 100));
  IndicatorContentView* view = capsule(backdrop.get(), QPoint(36, 20));
  setUp(*view);
  return backdrop;
}

}  // namespace

std::unique_ptr<QWidget> makeCapsuleListening() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::listening, OverlayPalette::zovedBrand());
    // The bars take their shape from fixed numbers, so no sound input is needed.
    view.voiceBars()->pose(0.35, 0.8);
    view.setProgress(0.4);
  });
}

std::unique_ptr<QWidget> makeCapsuleTranscribing() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::transcribing, Qt::white);
  });
}

std::unique_ptr<QWidget> makeCapsuleChip() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::formatting, Qt::white);
    view.setChip(3);
  });
}

std::unique_ptr<QWidget> makeCapsuleToasts() {
  // Built without capsuleScene(), whose page is only 100 high: here three overlays are stacked,
  // with tops at 16, 68 and 112.
  auto backdrop = std::make_unique<Backdrop>(QSize(320, 180));
  auto* error = new ToastContentView(backdrop.get());
  // The flag selects the error style; the note below passes false.
  error->setMessage(QStringLiteral("Transcription failed. Please try again."), true);
  error->move(20, 16);
  auto* note = new ToastContentView(backdrop.get());
  note->setMessage(QStringLiteral("One dictation could not be turned into text"), false);
  note->move(20, 68);
  IndicatorContentView* view = capsule(backdrop.get(), QPoint(36, 112));
  view->setMode(IndicatorContentView::Mode::transcribing, Qt::white);
  return backdrop;
}

namespace {

// A still pill (no pulse) on a page, centred horizontally, 46 above its bottom.
std::unique_ptr<QWidget> meetingPillScene(const std::function<QSize(MeetingPillView&)>& setUp, int height = 110) {
  auto backdrop = std::make_unique<Backdrop>(QSize(520, height));
  auto* pill = new MeetingPillView(true, backdrop.get());
  // The size is known only once the content is set, so this has to come before resize() and
  // move().
  const QSize size = setUp(*pill);
  pill->resize(size);
  // For example, a pill of 200 × 40 on a page 110 high goes to x = (520 - 200) / 2 = 160 and y =
  // 110 - 46 - 40 = 24.
  pill->move((520 - size.width()) / 2, height - 46 - size.height());
  return backdrop;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetingPillOffer() {
  return meetingPillScene([](MeetingPillView& pill) { return pill.showOffer(QStringLiteral("Zoom")); });
}

std::unique_ptr<QWidget> makeMeetingPillRecording() {
  // The pill is placed from the bottom, so a page of 140, not the default 110, adds 30 of room
  // above it for the heads-up.
  auto scene = meetingPillScene(
      [](MeetingPillView& pill) {
        // The size is taken before the elapsed text is set, so that text plays no part in it.
        const QSize size = pill.showRecording(false);
        pill.setElapsedText(QStringLiteral("12:34"));
        return size;
      },
      140);
  auto* headsUp = new MeetingHeadsUpView(scene.get());
  // The helper returns only the page, so the pill is found by type among its children.
  const QWidget* pill = scene->findChild<MeetingPillView*>();
  // Centres the heads-up over the pill with a gap of 6. A pill at x 160 and 200 wide, under a
  // heads-up 300 wide, gives 160 + 100 - 150 = 110. It reads the pill's final geometry, so it must
  // follow the placing.
  headsUp->move(pill->x() + pill->width() / 2 - headsUp->width() / 2, pill->y() - 6 - headsUp->height());
  return scene;
}

std::unique_ptr<QWidget> makeMeetingPillFinishing() {
  return meetingPillScene([](MeetingPillView& pill) { return pill.showRecording(true); });
}

std::unique_ptr<QWidget> makeMeetingPillNotice() {
  return meetingPillScene([](MeetingPillView& pill) {
    // The wording comes from the catalogue by key, so the picture follows changes to the message.
    return pill.showNotice(ErrorMessageCatalog::shared().message(QStringLiteral("meet_call_ended")));
  });
}

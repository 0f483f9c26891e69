/*
 * Shows four playback rows and three speaker labels without opening any audio. Each row gets a
 * MeetAudioPlayer around a backend that only remembers its duration, position and playing flag, so
 * the picture comes out the same on each run. The scene widget holds these players and the page
 * model, while the rows and labels refer to them by reference. Layouts place the widgets on a
 * content background that fills the scene.
 */
#include "snapshots/meet_page_player_scenes.h"

#include "platform/pulse/audio_player.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_audio_player.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_playback_row.h"
#include "ui/meetings/detail/meet_speaker_label.h"

#include <QHBoxLayout>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// A recording that stands still at a fixed place, for the picture.
class PlayerSceneBackend : public AudioPlayer {
 public:
  PlayerSceneBackend(double duration, double time) : duration_(duration), time_(time) {}
  double duration() const override { return duration_; }
  bool play() override {
    playing_ = true;
    return true;
  }
  void pause() override { playing_ = false; }
  bool isPlaying() const override { return playing_; }
  double currentTime() const override { return time_; }
  // Stores the position as given, with no clamping to the duration.
  void setCurrentTime(double seconds) override { time_ = seconds; }

 private:
  double duration_;
  double time_;
  bool playing_ = false;
};

// The scene owns the players its rows show.
class PlayerScene : public QWidget {
 public:
  PlayerScene() {
    MeetItem item;
    item.id = QUuid(QStringLiteral("{3B6A1C2D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"));
    item.kind = MeetJobKind::meeting;
    item.status = MeetItemStatus::ready;
    item.title = QStringLiteral("Design review");
    model = std::make_unique<MeetItemPageModel>(item, [] {});
  }

  // The backend stands at `time` from the start, and the seek then takes the player there too.
  // Only a row asked to be playing calls play(), so the others stay paused at their position.
  MeetPlaybackRow* addRow(double duration, double time, bool playing) {
    players.push_back(MeetAudioPlayer::make(std::make_unique<PlayerSceneBackend>(duration, time)));
    MeetAudioPlayer& player = *players.back();
    // Playing without a ticker: the snapshot clock never runs.
    if (playing) player.play();
    player.seek(time);
    return new MeetPlaybackRow(player, this);
  }

  std::unique_ptr<MeetItemPageModel> model;
  // Held by pointer, so the reference a row keeps to its player stays valid when a later addRow
  // makes the vector grow.
  std::vector<std::unique_ptr<MeetAudioPlayer>> players;
};

}  // namespace

std::unique_ptr<QWidget> makeMeetPagePlayer() {
  auto scene = std::make_unique<PlayerScene>();
  auto* outer = new QVBoxLayout(scene.get());
  outer->setContentsMargins(0, 0, 0, 0);
  QWidget* background = newContentBackground();
  outer->addWidget(background);
  auto* column = new QVBoxLayout(background);
  column->setContentsMargins(int(Spacing::contentH), int(Spacing::contentTop), int(Spacing::contentH),
                             int(Spacing::xl));
  column->setSpacing(int(Spacing::lg));
  column->addWidget(scene->addRow(2530, 0, false));
  column->addWidget(scene->addRow(2530, 65, true));
  // 14525 seconds, or 4:02:05, standing at 3725, or 1:02:05: both times need an hours part, unlike
  // the rows above with 42:10 in all and 1:05 played.
  column->addWidget(scene->addRow(4 * 3600 + 2 * 60 + 5, 3725, false));
  column->addWidget(scene->addRow(0.05, 0, false));

  auto* labels = new QHBoxLayout;
  labels->setSpacing(int(Spacing::lg));
  labels->addWidget(new MeetSpeakerRenameLabel(*scene->model, QStringLiteral("Speaker 1"), QStringLiteral("speaker_0"),
                                               1, QColor(0x2F, 0x6F, 0xDB), scene.get()));
  labels->addWidget(new MeetSpeakerRenameLabel(*scene->model, QStringLiteral("Dana Whitfield"),
                                               QStringLiteral("speaker_1"), 2, QColor(), scene.get()));
  labels->addWidget(makeMeetSpeakerLabel(*scene->model, QStringLiteral("Speaker 3"), QStringLiteral("speaker_2"), 3,
                                         QColor(0xB2, 0x4A, 0x2E), scene.get()));
  labels->addStretch();
  // Adding this layout to the column also makes the labels children of the background, though they
  // were created with the scene as parent.
  column->addLayout(labels);
  column->addStretch();
  scene->setFixedSize(640, 360);
  return scene;
}

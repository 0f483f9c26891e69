#include "ui/meetings/detail/meet_playback_row.h"

#include "core/telemetry.h"
#include "meetings/policy/meet_policy.h"
#include "platform/base/clock.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/symbols.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_audio_player.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The play/pause symbol of the row, in the brand colour.
class PlaybackRowPlayButton : public QAbstractButton {
 public:
  explicit PlaybackRowPlayButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  void setPlaying(bool playing) {
    playing_ = playing;
    const QString words = playing ? QStringLiteral("Pause") : QStringLiteral("Play the recording");
    setToolTip(words);
    setAccessibleName(words);
    update();
  }

  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = theme.color(ColorToken::brand);
    if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
    const QRectF symbolRect = QRectF(rect()).adjusted(3, 3, -3, -3);
    Symbols::paint(painter, symbolRect,
                   playing_ ? SymbolName("pause.circle.fill") : SymbolName("play.circle.fill"), color);
    FocusRing::paint(painter, this, rect(), Radius::md);
  }

 private:
  bool playing_ = false;
};

constexpr double kPlaybackRowSliderUnit = 1000;  // slider steps per second

// Seconds as slider steps, within what the slider's int holds.
int playbackRowSliderSteps(double seconds) {
  const double steps = std::isfinite(seconds) && seconds > 0 ? std::round(seconds * kPlaybackRowSliderUnit) : 0;
  return int(std::min(steps, double(std::numeric_limits<int>::max())));
}

QString playbackRowColorText(const QColor& color) { return color.name(QColor::HexArgb); }

// A small slider in the theme's colours: a thin track, the played part in
// the brand colour and a round knob (ringed in the brand colour with focus).
void stylePlaybackRowSlider(QSlider* slider) {
  const Theme& theme = Theme::shared();
  slider->setStyleSheet(
      QStringLiteral("QSlider { min-height: 16px; }"
                     "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                     "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                     "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -5px 0; border-radius: 7px;"
                     " background: %3; border: 1px solid %4; }"
                     "QSlider::handle:horizontal:focus { border: 2px solid %2; }")
          .arg(playbackRowColorText(theme.color(ColorToken::border)),
               playbackRowColorText(theme.color(ColorToken::brand)),
               playbackRowColorText(theme.color(ColorToken::cardBackground)),
               playbackRowColorText(theme.color(ColorToken::textTertiary))));
}

// The slider as a screen reader sees it: its value in seconds of the
// recording, and as text the position and length ("01:05 of 42:10"), where
// Qt's own would give the slider's internal steps.
class PlaybackSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit PlaybackSliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      return MeetPlaybackRow::spokenPosition(seconds(slider()->value()), seconds(slider()->maximum()));
    }
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return seconds(slider()->value()); }
  void setCurrentValue(const QVariant& value) override {
    slider()->setValue(playbackRowSliderSteps(value.toDouble()));
  }
  QVariant maximumValue() const override { return seconds(slider()->maximum()); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return seconds(slider()->singleStep()); }

 private:
  static double seconds(int steps) { return double(steps) / kPlaybackRowSliderUnit; }
  QSlider* slider() const { return static_cast<QSlider*>(widget()); }
};

constexpr auto kPlaybackSliderProperty = "zovedPlaybackSlider";

QAccessibleInterface* playbackSliderAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("QSlider") && object && object->property(kPlaybackSliderProperty).toBool()) {
    return new PlaybackSliderAccessible(static_cast<QSlider*>(object));
  }
  return nullptr;
}

}  // namespace

MeetPlaybackRow::MeetPlaybackRow(MeetAudioPlayer& player, QWidget* parent) : ZovedCard(parent), player_(player) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(int(Spacing::cardH), int(Spacing::sm), int(Spacing::cardH), int(Spacing::sm));
  row->setSpacing(int(Spacing::sm));

  auto* play = new PlaybackRowPlayButton(this);
  play_ = play;
  play->setAccessibleDescription(QStringLiteral("Plays or pauses the meeting's recording"));
  connect(play_, &QAbstractButton::clicked, this, [this] { pressPlay(); });
  row->addWidget(play_, 0, Qt::AlignVCenter);

  static const bool factoryInstalled = [] {
    QAccessible::installFactory(playbackSliderAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setProperty(kPlaybackSliderProperty, true);
  slider_->setAccessibleName(QStringLiteral("Position in the recording"));
  slider_->setFocusPolicy(Qt::StrongFocus);
  slider_->setMinimum(0);
  slider_->setMaximum(playbackRowSliderSteps(sliderUpperBound(player_.duration())));
  slider_->setSingleStep(int(5 * kPlaybackRowSliderUnit));
  slider_->setPageStep(int(30 * kPlaybackRowSliderUnit));
  makeClickable(slider_);
  stylePlaybackRowSlider(slider_);
  connect(&Theme::shared(), &Theme::appearanceChanged, slider_, [slider = slider_] { stylePlaybackRowSlider(slider); });
  // Every seek restarts the sound stream, so the slider seeks at most once
  // an interval, whatever moves it (a drag, held arrow keys, the wheel, a
  // screen reader): a move after a quiet interval seeks at once, the moves
  // within an interval fold into one seek at its end, and letting go of the
  // knob seeks where it stops. The player's own updates are applied with
  // the signals blocked.
  connect(slider_, &QSlider::valueChanged, this, [this](int) {
    if (slider_->isSliderDown() || seekLimit_->isActive()) {
      seekPending_ = true;
      if (!seekLimit_->isActive()) seekLimit_->start(seekInterval, false);
      return;
    }
    seekToSlider();
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    if (!seekPending_) return;
    seekToSlider();
  });
  seekLimit_ = Clock::shared().makeTimer();
  seekLimit_->onTimeout = [this] {
    if (seekPending_) seekToSlider();
  };
  row->addWidget(slider_, 1, Qt::AlignVCenter);

  time_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, this);
  time_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // Room for the widest digits, so the text never wraps and the slider
  // does not twitch as the seconds change.
  {
    QString side = MeetDuration::clock(player_.duration());
    side.replace(QRegularExpression(QStringLiteral("\\d")), QStringLiteral("8"));
    const QString widest = side + QStringLiteral(" / ") + side;
    time_->setMinimumWidth(int(std::ceil(QFontMetricsF(time_->font()).horizontalAdvance(widest))) + 2);
  }
  row->addWidget(time_, 0, Qt::AlignVCenter);

  connect(&player_, &MeetAudioPlayer::changed, this, [this] { follow(); });
  follow();
}

MeetPlaybackRow::~MeetPlaybackRow() = default;

double MeetPlaybackRow::sliderUpperBound(double duration) {
  const double length = std::isfinite(duration) && duration > 0 ? duration : 0;
  return std::max(0.1, length);
}

QString MeetPlaybackRow::timeText(double currentTime, double duration) {
  return MeetDuration::clock(currentTime) + QStringLiteral(" / ") + MeetDuration::clock(duration);
}

QString MeetPlaybackRow::spokenPosition(double currentTime, double duration) {
  return MeetDuration::clock(currentTime) + QStringLiteral(" of ") + MeetDuration::clock(duration);
}

void MeetPlaybackRow::seekToSlider() {
  seekPending_ = false;
  player_.seek(double(slider_->value()) / kPlaybackRowSliderUnit);
  // Keys and the wheel step on from here: the next interval gathers them.
  // A drag's next move starts its own interval.
  if (!slider_->isSliderDown()) seekLimit_->start(seekInterval, false);
}

void MeetPlaybackRow::pressPlay() {
  if (onPlayPressed) {
    onPlayPressed();
    return;
  }
  if (!player_.isPlaying()) Telemetry::trackEvent(EventType::meetingAudioPlayed);
  player_.toggle();
}

void MeetPlaybackRow::follow() {
  static_cast<PlaybackRowPlayButton*>(play_)->setPlaying(player_.isPlaying());
  // A move that has not reached the player yet stays where it is.
  if (!slider_->isSliderDown() && !seekPending_) {
    const QSignalBlocker blocker(slider_);
    slider_->setValue(playbackRowSliderSteps(player_.currentTime()));
  }
  time_->setText(timeText(player_.currentTime(), player_.duration()));
  const QString spoken = QStringLiteral("Played ") + spokenPosition(player_.currentTime(), player_.duration());
  if (time_->accessibleName() != spoken) time_->setAccessibleName(spoken);
}

#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPainterPath>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class Timer;

// The fixed colours of the on-screen overlays. They do not follow the light
// or dark appearance: the overlays are always dark. The solid colours are
// made once and the same object is returned on every read; the surface and
// border are made anew on each read.
namespace OverlayPalette {

const QColor& zovedBrand();
const QColor& zovedOnBrand();
const QColor& zovedGreen();
const QColor& zovedBlue();
const QColor& zovedGray();
const QColor& zovedCoral();
const QColor& zovedWarning();
QColor zovedOverlaySurface();
QColor zovedOverlayBorder();

// Paints the dark surface an overlay's content sits on, filling `shape`.
// There is no desktop blur behind the overlays, so this surface alone has
// to carry the contrast.
void addOverlaySurfaceFill(QPainter& painter, const QPainterPath& shape);

}  // namespace OverlayPalette

// A row of rounded bars that moves with the speaker's voice: a wave travels
// across them once per cycle, its height following the microphone level
// (the dictation facade's audioLevelChanged). Nothing moves until start();
// the frame timer runs only while started, shown and motion is not reduced.
// Main thread only.
class VoiceReactiveBars : public QWidget {
  Q_OBJECT

 public:
  struct Config {
    int count = 1;
    qreal width = 4;
    qreal spacing = 3;
    qreal minHeight = 4;
    qreal maxHeight = 14;
    QColor color;
    float rmsSensitivity = 22;
    double cycleSeconds = 1.1;
    double phaseStep = 0.5711415444226243;  // 0.1818 π
    double attackTau = 0.05;
    double releaseTau = 0.18;
    double idleAfterSeconds = 0.3;
  };

  static constexpr std::chrono::milliseconds frameInterval{1000 / 60};

  // `reduceMotion` none: the desktop's setting (Qt's general UI effects).
  explicit VoiceReactiveBars(Config config, std::optional<bool> reduceMotion = std::nullopt,
                             QWidget* parent = nullptr);
  ~VoiceReactiveBars() override;

  // Listens to the level and animates; nothing while already running.
  void start();
  // Stops listening and animating; every bar back to its minimum height.
  void stop();
  void setColor(const QColor& color);

  // Width of the bars and their gaps, height of a full bar.
  QSizeF intrinsicSize() const;
  QSize sizeHint() const override;

  const Config& config() const { return config_; }
  // Replacing the configuration does not rebuild the bars.
  void setConfig(Config config) { config_ = std::move(config); }

  bool isRunning() const { return isRunning_; }
  bool hasFrameTimer() const { return ticker_ != nullptr; }
  bool reducesMotion() const { return reduceMotion_; }
  double smoothedAmplitude() const { return smoothedAmplitude_; }
  // Current height of each bar.
  const std::vector<qreal>& barHeights() const { return barHeights_; }

  // One block's level, as the facade reports it; ignored unless running.
  void receiveLevel(float rms);
  // One animation frame at the clock's current time.
  void tick();
  // Shows the wave `elapsedSeconds` into its run at `amplitude` (0…1), for
  // still pictures.
  void pose(double elapsedSeconds, double amplitude);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static double nowSeconds();
  void buildBars();
  void resetBars();
  void updateTicker();
  void shapeBars();

  Config config_;
  bool reduceMotion_;
  std::unique_ptr<Timer> ticker_;
  QMetaObject::Connection observer_;
  bool isRunning_ = false;
  double smoothedAmplitude_ = 0;
  double targetAmplitude_ = 0;
  double lastRMSTime_ = 0;
  double lastTickTime_ = 0;
  double elapsed_ = 0;
  std::vector<qreal> barHeights_;
};

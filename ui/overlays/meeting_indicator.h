#pragma once

#include "meetings/policy/meet_detection_policy.h"
#include "meetings/store/meet_item.h"
#include "platform/base/notification_center.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Timer;

// What the meeting indicator reads and what its buttons call. The session
// controller fills in the first half, the suggestion coordinator the rest;
// an unset reader counts as idle / nothing, an unset action does nothing.
struct MeetingIndicatorInputs {
  std::function<MeetingSessionState()> state;
  std::function<std::optional<MeetAutoStopNotice>()> autoStopNotice;
  std::function<void()> stopMeeting;  // a stop by the user
  std::function<void()> resumeFromNotice;
  std::function<void()> dismissNotice;

  std::function<std::optional<DetectionApp>()> suggesting;
  std::function<void()> acceptSuggestion;
  std::function<void()> dismissSuggestion;
};

// A text on the pill, cut with "…" at its end when it does not fit.
class MeetingPillLabel : public QWidget {
  Q_OBJECT

 public:
  MeetingPillLabel(QFont font, QColor color, QWidget* parent);

  void setText(const QString& text);
  void setLabelFont(const QFont& font);
  QString text() const { return text_; }
  QFont labelFont() const { return font_; }
  // The text as painted at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
  QColor color_;
  QString text_;
};

// A painted button of the pill: an inline text button (Stop, Resume, ✕) or
// the brand-coloured Take notes button with the logo mark.
class MeetingPillButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Style { inline_, filled };

  MeetingPillButton(Style style, const QString& title, const QString& accessibleName, QColor tint,
                    QWidget* parent);

  // The filled style's mark, drawn in the on-brand colour; a null image
  // leaves it out.
  void setMark(const QImage& mark);
  bool hasMark() const { return !mark_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Style style_;
  QColor tint_;
  QImage mark_;
};

// The floating pill: the offer to take notes, the running recording, the
// finishing phase or a notice after an automatic stop. Painted, so it works
// as a top-level window (the indicator's) and as a child (the snapshots).
// As a window it takes the keyboard only once clicked; Return then acts
// on Take notes or Resume, Escape on ✕; a press on its background drags it.
class MeetingPillView : public QWidget {
  Q_OBJECT

 public:
  enum class Display { offer, recording, finishing, notice };

  static constexpr int compactHeight = 34;
  static constexpr int offerHeight = 48;
  static constexpr int recordingWidth = 180;
  static constexpr int suggestionWidth = 260;
  static constexpr int maxContentWidth = 460;
  static constexpr int takeNotesWidth = 116;
  static constexpr int takeNotesHeight = 32;
  static constexpr int takeNotesInset = 8;
  static constexpr int dismissDisc = 24;
  static constexpr int dismissGap = 6;
  static constexpr std::chrono::milliseconds pulseHalfPeriod{900};

  // `reduceMotion` none: the desktop's setting (Qt's general UI effects),
  // read once here.
  explicit MeetingPillView(std::optional<bool> reduceMotion = std::nullopt, QWidget* parent = nullptr);
  ~MeetingPillView() override;

  // Each returns the size the view needs for the display; the caller sizes it.
  QSize showOffer(const QString& appName);
  QSize showNotice(const QString& text);
  QSize showRecording(bool finishing);
  void setElapsedText(const QString& text);

  Display display() const { return display_; }
  // The rounded body (the offer's ✕ disc lies outside it).
  QRect bodyRect() const { return body_; }
  QRect dismissDiscRect() const;
  bool pulses() const { return pulseTimer_ != nullptr; }
  bool reducesMotion() const { return reduceMotion_; }
  // The dot's opacity now (1 when it does not pulse).
  double dotOpacity() const;

  MeetingPillLabel* statusLabel() const { return statusLabel_; }
  MeetingPillLabel* appLabel() const { return appLabel_; }
  MeetingPillLabel* elapsedLabel() const { return elapsedLabel_; }
  MeetingPillButton* stopButton() const { return stopButton_; }
  MeetingPillButton* resumeButton() const { return resumeButton_; }
  MeetingPillButton* takeNotesButton() const { return takeNotesButton_; }
  MeetingPillButton* dismissButton() const { return dismissButton_; }

  // Without a compositor the transparent corners would show as a dark box:
  // the window is then cut to the pill (and disc).
  void setCutToShape(bool cut);

  static QFont offerTitleFont();  // 12 semibold
  static QFont appNameFont();     // 11 regular
  static QFont textFont();        // 11 medium

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void layoutContents(QSize size);
  void updatePulse();
  void updateMask();

  bool reduceMotion_;
  bool cutToShape_ = false;
  Display display_ = Display::recording;
  QRect body_;
  MeetingPillLabel* statusLabel_;
  MeetingPillLabel* appLabel_;
  MeetingPillLabel* elapsedLabel_;
  MeetingPillButton* stopButton_;
  MeetingPillButton* resumeButton_;
  MeetingPillButton* takeNotesButton_;
  MeetingPillButton* dismissButton_;
  std::unique_ptr<Timer> pulseTimer_;
  std::chrono::milliseconds pulseStart_{0};
  std::optional<QPoint> dragOffset_;
};

// The reminder above the pill at the start of a recording. Clicks pass
// through it.
class MeetingHeadsUpView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int viewHeight = 26;

  explicit MeetingHeadsUpView(QWidget* parent = nullptr);

  QString text() const;
  void setCutToShape(bool cut);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Shows the meeting side of the application on screen: it re-renders from
// the inputs whenever "meetingSessionStateChanged" or
// "meetingSuggestionDidChange" is posted and keeps no state of its own
// beyond its windows, the elapsed-time tick, the heads-up and where the
// user dropped the pill. One per process, made by the shell. Main thread
// only.
class MeetingIndicatorController : public QObject {
  Q_OBJECT

 public:
  enum class Display { hidden, offer, recording, finishing, notice };

  static constexpr int bottomOffset = 46;
  static constexpr int headsUpGap = 6;
  static constexpr std::chrono::milliseconds elapsedInterval{1000};
  static constexpr std::chrono::milliseconds elapsedTolerance{250};
  static constexpr std::chrono::milliseconds headsUpDuration{6000};
  static constexpr std::chrono::milliseconds headsUpFade{300};
  static inline const QString headsUpText = QStringLiteral("Let others on the call know you're taking notes.");

  // A screen's whole frame and the part windows may use.
  struct ScreenArea {
    QRect frame;
    QRect available;
  };
  // The screens, the main one first; the default reads QGuiApplication's.
  using ScreenAreas = std::function<std::vector<ScreenArea>()>;

  explicit MeetingIndicatorController(MeetingIndicatorInputs inputs, ScreenAreas screens = {},
                                      std::optional<bool> reduceMotion = std::nullopt);
  ~MeetingIndicatorController() override;

  // Chooses and shows one display from the inputs.
  void render();

  Display display() const { return display_; }
  // None until a display first needs it; then kept for the process.
  MeetingPillView* window() const { return window_.get(); }
  MeetingHeadsUpView* headsUpWindow() const { return headsUp_.get(); }
  bool isHeadsUpShown() const;
  std::optional<QPoint> droppedAnchor() const { return droppedAnchor_; }
  std::optional<QDateTime> startedAt() const { return startedAt_; }
  bool hasElapsedTimer() const { return elapsedTimer_ != nullptr; }

  // Where a pill of `size` goes: centred on the dropped anchor (its
  // bottom-centre point) inside the visible area of the screen holding it,
  // else of the main screen; without an anchor centred 46 above the main
  // screen's visible bottom. None without screens.
  static std::optional<QPoint> pillOrigin(QSize size, std::optional<QPoint> droppedAnchor,
                                          const std::vector<ScreenArea>& screens);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showOffer(const DetectionApp& app);
  void showNotice(const MeetAutoStopNotice& notice);
  void showRecording(const QDateTime& started, bool finishing);
  void showHeadsUp();
  void hideHeadsUp(bool animated);
  void hide();
  void ensureWindow();
  void resize(QSize size);
  void position();
  void orderFront();
  void startElapsedTimer();
  void updateElapsed();
  void placeHeadsUp();
  void pillMoved();

  MeetingIndicatorInputs inputs_;
  ScreenAreas screens_;
  std::optional<bool> reduceMotion_;
  Display display_ = Display::hidden;
  std::unique_ptr<MeetingPillView> window_;
  std::unique_ptr<MeetingHeadsUpView> headsUp_;
  std::unique_ptr<Timer> elapsedTimer_;
  std::unique_ptr<Timer> headsUpTimer_;
  std::unique_ptr<Timer> fadeTimer_;
  std::chrono::milliseconds fadeStart_{0};
  std::optional<QDateTime> startedAt_;
  std::optional<QPoint> droppedAnchor_;
  std::optional<QPoint> placedOrigin_;
  std::optional<QDateTime> headsUpShownFor_;
  ObserverToken sessionObserver_;
  ObserverToken suggestionObserver_;
};

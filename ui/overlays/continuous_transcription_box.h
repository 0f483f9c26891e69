#pragma once

#include "dictation/continuous_transcription_panel.h"
#include "ui/overlays/continuous_panel_views.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>

class QScreen;
class Timer;

// The editable draft panel of continuous dictation: a dark floating window
// near the bottom of the screen the user works on. Each recognised chunk
// goes in at the caret; the user may edit, drag the panel by its top strip,
// double-click the strip to make it follow the pointer (move mode), and
// resize it by its corner. The dictation controller is its only caller.
// It takes the keyboard focus when shown and hands it back to the window
// that had it when hidden. Built on the first show(); main thread only.
class ContinuousTranscriptionBox : public QObject, public ContinuousTranscriptionPanel {
  Q_OBJECT

 public:
  // Where the user left the panel: its left edge and the edge that stays
  // put as the draft grows (Qt coordinates, y downward).
  struct PanelAnchor {
    int x = 0;
    int fixedEdgeY = 0;
    bool growsDown = false;  // true: the top edge is fixed
    bool operator==(const PanelAnchor&) const = default;
  };

  static constexpr int maxPanelWidth = 1400;
  static constexpr int minHeight = 76;
  static constexpr int bottomOffset = 42;

  explicit ContinuousTranscriptionBox(QObject* parent = nullptr);
  ~ContinuousTranscriptionBox() override;

  void show() override;
  void hide() override;
  void insertPiece(const QString& piece) override;
  QString currentText() const override;
  void clear() override;
  void lockEditing(bool locked) override;
  void startFormattingAnimation() override;
  void stopFormattingAnimation() override;
  void animateTextDrain(std::function<void()> completion) override;

  // The chunk as it goes in at `insertionPoint` (UTF-16 units) of
  // `fullText`: with one space in front where the text before it needs one.
  static QString spacedChunkText(const QString& fullText, qsizetype insertionPoint, const QString& incoming);

  // What tests and the shell look at; none before the first show().
  ContinuousEditorWindow* window() const { return window_.get(); }
  ContinuousPanelContent* content() const { return content_; }
  std::optional<PanelAnchor> anchor() const { return anchor_; }
  bool isInMoveMode() const { return isInMoveMode_; }
  bool isDraining() const { return isDraining_; }
  bool userOverridesSize() const { return userOverridesSize_; }

 private:
  void ensureWindow();
  void updateFrameForCurrentText();
  void textDidChange();
  void enterMoveMode();
  void exitMoveMode();
  void handleDragEnd();
  void handleLiveResizeEnded();
  void handleScreenParametersChanged();
  void refitAndCenter(QScreen* screen, int height);
  QScreen* currentlyActiveScreen() const;
  QScreen* bestScreen(const QRect& rect) const;
  void setFrame(const QRect& frame);
  void watchScreens();

  std::unique_ptr<ContinuousEditorWindow> window_;
  QPointer<ContinuousPanelContent> content_;
  QPointer<MoveOverlayView> moveOverlay_;
  int width_ = 0;
  int maxHeight_ = 0;
  std::optional<PanelAnchor> anchor_;
  bool isDragging_ = false;
  bool isUpdatingFrame_ = false;
  bool isInMoveMode_ = false;
  bool isDraining_ = false;
  bool userOverridesSize_ = false;
  bool isProgrammaticEdit_ = false;
  bool screenChangeRepositionScheduled_ = false;
  std::optional<QRect> lastFittedScreenFrame_;
  // The frame the panel last gave itself: the window system's echo of it
  // is not a move by the user.
  QRect ownFrame_;
  // The window that had the keyboard focus before the panel took it.
  quint64 focusBefore_ = 0;
  std::unique_ptr<Timer> drainTimer_;
  std::unique_ptr<Timer> drainFinish_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#pragma once

#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <optional>

class QVariantAnimation;
class TokenLabel;

// Five thin bars that swing with the voice while a practice dictation
// records: each bar's height follows the controller's signal level, a tenth
// of a second behind its left neighbour, and rests at 40 % in silence.
class ListeningWaveBars : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::array<qreal, 5> heights{9, 18, 12, 22, 10};

  explicit ListeningWaveBars(ColorToken color, QWidget* parent = nullptr);

  // The RMS of the latest captured buffer.
  void setLevel(float rms);
  // Each bar's vertical scale now, between 0.4 and 1.
  std::array<qreal, 5> scales() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The level now: the last peak, fading so the wave does not flicker.
  qreal envelope(std::chrono::milliseconds now) const;

  ColorToken color_;
  qreal peak_ = 0;
  std::chrono::milliseconds peakAt_{0};
  // The wave's time comes from the application clock, so a frozen clock
  // freezes the picture.
  std::chrono::milliseconds start_{0};
  QTimer frames_;
};

// The instruction card of the practice screens: an icon on a tinted circle,
// a title and a subtitle, in the screen's accent while idle; while the
// dictation records, the error colour, a waveform with a pulsing ring, the
// listening texts and the level bars. It has no actions.
class DictationActionCard : public QWidget {
  Q_OBJECT

 public:
  struct Texts {
    QString idleTitle;
    QString idleSubtitle;
    QString listeningTitle;
    QString listeningSubtitle;
  };

  DictationActionCard(bool isListening, ColorToken accent, SymbolName icon, Texts texts, QWidget* parent = nullptr);

  bool isListening() const { return isListening_; }
  void setListening(bool listening);
  const Texts& texts() const { return texts_; }
  void setTexts(Texts texts);
  ColorToken accent() const { return accent_; }
  // The tint now: the accent while idle, the error colour while listening.
  ColorToken tint() const { return isListening_ ? ColorToken::semanticError : accent_; }
  SymbolName shownSymbol() const { return isListening_ ? SymbolName("waveform") : icon_; }
  QString shownTitle() const;
  QString shownSubtitle() const;
  ListeningWaveBars* bars() const { return bars_; }

  // Forwarded to the bars.
  void setLevel(float rms);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyState();

  bool isListening_;
  ColorToken accent_;
  SymbolName icon_;
  Texts texts_;
  TokenLabel* title_;
  TokenLabel* subtitle_;
  ListeningWaveBars* bars_;
  // The ring's phase, 0 to 1, repeating every 1.1 s from when the card
  // first came on screen.
  qreal pulsePhase() const;

  // 0 idle to 1 listening, eased over a quarter second.
  qreal mix_;
  QVariantAnimation* fade_;
  std::optional<std::chrono::milliseconds> pulseStart_;
  QTimer pulseFrames_;
};

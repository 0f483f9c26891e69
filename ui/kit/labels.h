#pragma once

#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <array>
#include <limits>
#include <optional>
#include <utility>

// Building blocks of the kit's components: a text in a type style and a
// colour token, and a symbol, optionally on a rounded tile. Colours are
// resolved from the theme, so both follow an appearance change.

// A label in a type style with letter tracking (points), coloured by a
// colour definition. Texts are shown verbatim: plain text unless
// setTextFormat says otherwise.
class TokenLabel : public QLabel {
  Q_OBJECT

 public:
  TokenLabel(const QString& text, TypeToken type, ColorSpec color, qreal tracking = 0, QWidget* parent = nullptr);

  void setColor(ColorSpec color);
  ColorSpec color() const { return color_; }

 protected:
  // Re-applies the resolved colour; subclasses that embed colours in rich
  // text rebuild it here.
  virtual void applyTheme();

 private:
  ColorSpec color_;
};

// A word-wrapped label that keeps its height at the last few widths: a
// long column of them (a chat) is measured again whenever a row comes or
// goes, and a label lays its whole text out for each question. Whoever
// changes the text (or margins) calls forgetHeights(); font and style
// changes forget them by themselves.
template <class Label>
class HeightKeepingLabel : public Label {
 public:
  using Label::Label;

  int heightForWidth(int width) const override {
    for (const auto& [known, height] : heights_) {
      if (known == width) return height;
    }
    const int height = Label::heightForWidth(width);
    heights_[next_] = {width, height};
    next_ = (next_ + 1) % heights_.size();
    return height;
  }
  void forgetHeights() { heights_.fill({kNoWidth, 0}); }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) forgetHeights();
    Label::changeEvent(event);
  }

 private:
  // No layout asks at this width: it marks the places not yet used.
  static constexpr int kNoWidth = std::numeric_limits<int>::min();
  mutable std::array<std::pair<int, int>, 4> heights_{{{kNoWidth, 0}, {kNoWidth, 0}, {kNoWidth, 0}, {kNoWidth, 0}}};
  mutable size_t next_ = 0;
};

// A symbol drawn in a `side` × `side` square, centred on an optional
// rounded tile of the widget's fixed size.
class SymbolView : public QWidget {
 public:
  struct Tile {
    QSizeF size;
    qreal radius = 0;
    ColorSpec fill;
  };

  SymbolView(SymbolName symbol, qreal side, ColorSpec color, QWidget* parent = nullptr);
  SymbolView(SymbolName symbol, qreal side, ColorSpec color, Tile tile, QWidget* parent = nullptr);

  SymbolName symbol() const { return symbol_; }
  void setSymbol(SymbolName symbol);
  ColorSpec color() const { return color_; }
  const std::optional<Tile>& tile() const { return tile_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  qreal side_;
  ColorSpec color_;
  std::optional<Tile> tile_;
};

// A button without a bezel that shows only its title, in a type style and
// colour; the section header's action and similar text buttons.
class PlainTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  PlainTextButton(const QString& title, TypeToken type, ColorSpec color, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  ColorSpec color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorSpec color_;
};

// A text button filled and outlined with a hairline (radius md), padded by
// `insets` (horizontal, vertical): by default on the card colour (the
// banner's buttons and the help centre's). Disabled, its text fades.
class OutlinedTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  struct Colors {
    ColorToken background = ColorToken::cardBackground;
    ColorToken text = ColorToken::textPrimary;
    ColorToken outline = ColorToken::border;
  };

  OutlinedTextButton(const QString& label, TypeToken type, QSizeF insets, QWidget* parent = nullptr);
  OutlinedTextButton(const QString& label, TypeToken type, QSizeF insets, Colors colors, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF insets_;
  Colors colors_;
};

// A button without a bezel that shows one symbol in a colour, in a
// `side` × `side` square.
class SymbolButton : public QAbstractButton {
  Q_OBJECT

 public:
  SymbolButton(SymbolName symbol, qreal side, ColorSpec color, QWidget* parent = nullptr);

  SymbolName symbol() const { return symbol_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  qreal side_;
  ColorSpec color_;
};

#pragma once

#include "ui/kit/labels.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

enum class ZovedBannerSeverity { success, warning, error, info, promo };

// The three colours a severity gives a banner.
struct BannerColors {
  ColorSpec accent;      // icon, icon tile, code chip
  ColorSpec background;
  ColorSpec border;
};
BannerColors bannerColors(ZovedBannerSeverity severity);

// A monospaced code under a banner's message, with an optional symbol after
// it. With an action it is a button whose fill deepens under the pointer;
// without one its text can be selected and copied.
class ZovedBannerCodeChip : public QWidget {
  Q_OBJECT

 public:
  ZovedBannerCodeChip(const QString& text, std::optional<SymbolName> icon, ColorSpec accent,
                      std::function<void()> action, QWidget* parent = nullptr);

  bool isClickable() const { return static_cast<bool>(action_); }
  bool hovering() const { return hovering_; }
  // The fill's opacity of the accent now: 22 % while hovered, else 14 %.
  qreal fillOpacity() const { return hovering_ ? 0.22 : 0.14; }
  TokenLabel* textLabel() const { return text_; }
  SymbolView* iconView() const { return icon_; }
  // The owner swaps the symbol, e.g. to a check mark once it copied the code.
  void setIcon(SymbolName icon);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ColorSpec accent_;
  std::function<void()> action_;
  TokenLabel* text_;
  SymbolView* icon_ = nullptr;
  bool hovering_ = false;
  bool pressed_ = false;
};

// A small outlined text button of a banner.
class ZovedBannerOutlineButton : public OutlinedTextButton {
  Q_OBJECT

 public:
  ZovedBannerOutlineButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
};

// The dashboard's inline notice: a tinted strip with an icon tile, an
// optional title, the message, an optional code chip, up to two outline
// buttons and an optional close button. It holds no state; hiding it after
// a dismissal is its owner's job.
class ZovedBanner : public QWidget {
  Q_OBJECT

 public:
  struct Content {
    ZovedBannerSeverity severity = ZovedBannerSeverity::info;
    SymbolName icon = "info.circle.fill";
    std::optional<QString> title;
    QString message;
    std::optional<QString> highlight;
    std::optional<SymbolName> highlightIcon;
    std::function<void()> onHighlightTap;
    std::optional<QString> primaryTitle;
    std::function<void()> primaryAction;
    std::optional<QString> secondaryTitle;
    std::function<void()> secondaryAction;
    std::function<void()> onDismiss;
  };

  explicit ZovedBanner(Content content, QWidget* parent = nullptr);

  ZovedBannerSeverity severity() const { return severity_; }
  SymbolView* iconTile() const { return iconTile_; }
  TokenLabel* titleText() const { return title_; }
  TokenLabel* messageText() const { return message_; }
  ZovedBannerCodeChip* codeChip() const { return chip_; }
  QAbstractButton* secondaryButton() const { return secondary_; }
  QAbstractButton* primaryButton() const { return primary_; }
  QAbstractButton* closeButton() const { return close_; }
  // The action row's buttons from left to right.
  std::vector<QAbstractButton*> actionRow() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZovedBannerSeverity severity_;
  SymbolView* iconTile_;
  TokenLabel* title_ = nullptr;
  TokenLabel* message_;
  ZovedBannerCodeChip* chip_ = nullptr;
  QAbstractButton* secondary_ = nullptr;
  QAbstractButton* primary_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

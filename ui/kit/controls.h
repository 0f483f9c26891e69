#pragma once

#include "ui/kit/labels.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QVariantAnimation;

// The text of a description followed by a "Learn more" link. Without a URL
// it is exactly `text` (plain text); with one, rich text: `text` as plain
// text, two spaces, then "Learn more" linking to `url` in `linkColor`.
QString withLearnMoreLink(const QString& text, const std::optional<QUrl>& url, const QColor& linkColor);

// A label of withLearnMoreLink's text whose link opens with the desktop's
// handler for the address. The description keeps the label's own colour;
// only the link is in the brand colour.
class LearnMoreLabel : public TokenLabel {
  Q_OBJECT

 public:
  LearnMoreLabel(const QString& text, std::optional<QUrl> url, TypeToken type, ColorSpec color,
                 QWidget* parent = nullptr);

  const QString& plainText() const { return text_; }
  const std::optional<QUrl>& url() const { return url_; }
  // Replaces the description; the link and its colour stay.
  void setPlainText(const QString& text);

 protected:
  void applyTheme() override;
  // Tab lands on the link itself, so it shows selected and Return opens it.
  void focusInEvent(QFocusEvent* event) override;

 private:
  QString text_;
  std::optional<QUrl> url_;
};

// Makes `widget` a control the pointer and the keyboard press alike: the
// pointing-hand cursor while the pointer is over it, a Tab stop (a click
// focuses it too, unless its focus policy is Tab only), and the focus ring
// followed (FocusRing; its paintEvent paints it). A button takes Space as
// Qt's buttons do; Return stays the default button's.
void makeClickable(QWidget* widget);
// The same for a widget that is no button (a card, a row): Space, Return
// and Enter run `activate`, which its click runs too, and assistive
// technologies read it as a button that `activate` presses, named by its
// accessible name.
void makeClickable(QWidget* widget, std::function<void()> activate);
// Marks such a widget as one choice of several (an engine card): assistive
// technologies read it as a radio button, checked or not.
void setClickableChoice(QWidget* widget, bool checked);

// A row of segments, one per option, of which the current selection is
// highlighted; the option type is erased here, ZovedSegmented<T> adds it.
// One Tab stop; the arrow keys move the selection.
class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedControl(QWidget* parent = nullptr);

  int count() const { return static_cast<int>(titles_.size()); }
  const QString& title(int index) const { return titles_[static_cast<std::size_t>(index)]; }
  // The segment of the current selection, or -1 when it matches no option.
  virtual int selectedIndex() const = 0;
  bool fillsWidth() const { return fillsWidth_; }
  // Where a segment lies in the widget; its whole rectangle takes clicks.
  QRectF segmentRect(int index) const;
  int segmentAt(const QPointF& position) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void setTitles(std::vector<QString> titles);
  void setFillsWidth(bool fills);
  // Called for a click on a segment, also the selected one.
  virtual void segmentClicked(int index) = 0;
  // The selected segment changed: animates the highlight over to it.
  void selectionMoved(int from);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Left/Right (and Up/Down, Home, End) choose the segment beside the
  // selection, as in a group of radio buttons.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  qreal naturalWidth(int index) const;

  std::vector<QString> titles_;
  bool fillsWidth_ = false;
  int pressed_ = -1;
  int previous_ = -1;  // the segment the highlight leaves while it moves
  QVariantAnimation* animation_ = nullptr;
};

// The segmented control over options of type T: each option's title comes
// from `title`; a click sets the selection and tells `onSelect` (also when
// the clicked option was already selected).
template <typename T>
class ZovedSegmented : public SegmentedControl {
 public:
  ZovedSegmented(std::vector<T> options, std::function<QString(const T&)> title, T selection,
                 bool fillsWidth = false, QWidget* parent = nullptr)
      : SegmentedControl(parent), options_(std::move(options)), selection_(std::move(selection)) {
    std::vector<QString> titles;
    titles.reserve(options_.size());
    for (const T& option : options_) titles.push_back(title(option));
    setTitles(std::move(titles));
    setFillsWidth(fillsWidth);
  }

  std::function<void(const T&)> onSelect;

  const T& selection() const { return selection_; }
  void setSelection(T selection) {
    const int from = selectedIndex();
    selection_ = std::move(selection);
    if (selectedIndex() != from) selectionMoved(from);
  }
  const std::vector<T>& options() const { return options_; }

  int selectedIndex() const override {
    for (std::size_t i = 0; i < options_.size(); ++i) {
      if (options_[i] == selection_) return static_cast<int>(i);
    }
    return -1;
  }

 protected:
  void segmentClicked(int index) override {
    const T option = options_[static_cast<std::size_t>(index)];
    setSelection(option);
    if (onSelect) onSelect(option);
  }

 private:
  std::vector<T> options_;
  T selection_;
};

// An on/off switch: a capsule track, brand-coloured when on, with a white
// knob; its owner reads and sets it as a checkable button. Tab reaches it
// and Space flips it; assistive technologies read it as a check box.
class ZovedSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ZovedSwitch(bool on = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

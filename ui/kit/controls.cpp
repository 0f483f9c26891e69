/*
 * Implements the kit's interactive controls and gives plain widgets the behaviour of buttons.
 * SegmentedControl keeps titles, geometry and the highlight animation, while its subclass knows
 * the selection: mouse and keys end in segmentClicked(), and a changed selection comes back
 * through selectionMoved(), which starts the fade that paintEvent() draws. makeClickable()
 * attaches a KeyActivator to a widget, and both the keyboard and assistive technologies run the
 * action through it. The accessibility factories are installed once, on first use. LearnMoreLabel
 * rebuilds its text whenever its theme is applied, and ZovedSwitch relies on QAbstractButton for
 * its state.
 */
#include "ui/kit/controls.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Gap between the control's edge and its segments. sizeHint() adds it on both sides and
// segmentRect() takes it off again.
constexpr qreal kControlInset = 2;
constexpr int kHighlightMillis = 150;

// Blends each channel linearly, alpha included: progress 0 gives `from`, 1 gives `to`, and alpha
// going from 0 to 1 stands at 0.25 when progress is 0.25.
QColor mix(const QColor& from, const QColor& to, qreal progress) {
  const auto blend = [progress](qreal a, qreal b) { return a + (b - a) * progress; };
  return QColor::fromRgbF(static_cast<float>(blend(from.redF(), to.redF())),
                          static_cast<float>(blend(from.greenF(), to.greenF())),
                          static_cast<float>(blend(from.blueF(), to.blueF())),
                          static_cast<float>(blend(from.alphaF(), to.alphaF())));
}

// One segment for assistive technologies: a button titled like the
// segment, selected while its option is.
class SegmentAccessible : public QAccessibleInterface {
 public:
  SegmentAccessible(SegmentedControl* control, int index) : control_(control), index_(index) {}

  // An interface can outlast the control or its title: the QPointer turns null when the control is
  // deleted, and the index falls out of range when setTitles() brings fewer titles. Methods that
  // read a title or rectangle check this first.
  bool isValid() const override { return control_ && index_ < control_->count(); }
  // A segment has no QObject of its own; it is known by the id it gets when SegmentedAccessible
  // registers it.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return control_ ? control_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(control_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text type) const override {
    return type == QAccessible::Name && isValid() ? control_->title(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // Rounds outwards to whole pixels, then moves the rectangle into screen coordinates, which
    // accessibility clients expect.
    const QRect local = control_->segmentRect(index_).toAlignedRect();
    return {control_->mapToGlobal(local.topLeft()), local.size()};
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.selectable = true;
    state.selected = isValid() && control_->selectedIndex() == index_;
    return state;
  }

 private:
  QPointer<SegmentedControl> control_;
  int index_;
};

// The control as a group of its segments.
class SegmentedAccessible : public QAccessibleWidget {
 public:
  explicit SegmentedAccessible(SegmentedControl* control) : QAccessibleWidget(control, QAccessible::Grouping) {}
  // Segments are registered by id rather than tied to a QObject, so they have to be deleted here.
  ~SegmentedAccessible() override {
    for (const QAccessible::Id id : segments_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return control()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Interfaces are made on demand and in order, so that position i holds segment i: asking for
    // child 2 first creates 0, 1 and 2. After the titles shrink, surplus entries stay in the list
    // but the range check above hides them.
    while (static_cast<int>(segments_.size()) <= index) {
      auto* segment = new SegmentAccessible(control(), static_cast<int>(segments_.size()));
      segments_.push_back(QAccessible::registerAccessibleInterface(segment));
    }
    return QAccessible::accessibleInterface(segments_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Searches the interfaces made so far; a segment that child() has not created yet cannot be
    // passed in.
    for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
      if (QAccessible::accessibleInterface(segments_[static_cast<std::size_t>(i)]) == child) return i;
    }
    return -1;
  }

 private:
  SegmentedControl* control() const { return static_cast<SegmentedControl*>(widget()); }

  mutable std::vector<QAccessible::Id> segments_;
};

QAccessibleInterface* segmentedAccessibleFactory(const QString& className, QObject* object) {
  // ZovedSegmented<T> declares no Q_OBJECT, so its objects report this class name too and get the
  // same interface.
  if (className == QLatin1String("SegmentedControl") && object && object->isWidgetType())
    return new SegmentedAccessible(static_cast<SegmentedControl*>(object));
  return nullptr;
}

// Presses a widget that is no button from the keyboard: Space, Return and
// Enter run its action. A child of the widget, so it goes with it.
class KeyActivator : public QObject {
 public:
  KeyActivator(QWidget* widget, std::function<void()> activate) : QObject(widget), activate_(std::move(activate)) {
    // KeyActivator declares no Q_OBJECT, so findChild() can't tell it from other QObjects by type;
    // the name is what finds it.
    setObjectName(QString::fromLatin1(kKeyActivatorName));
    widget->installEventFilter(this);
  }

  static KeyActivator* of(const QObject* widget) {
    // Direct children only, so that a clickable widget nested inside this one doesn't lend it its
    // activator. Null when there is none.
    return widget->findChild<KeyActivator*>(QString::fromLatin1(kKeyActivatorName), Qt::FindDirectChildrenOnly);
  }

  void activate() const {
    if (activate_) activate_();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+Return and the like stay free for shortcuts. The keypad's Enter carries KeypadModifier
    // and must still count.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter && key->key() != Qt::Key_Space) return false;
    // Holding the key down runs the action once. Repeats, and presses on a disabled widget, are
    // still consumed so that the widget doesn't handle them itself.
    if (!key->isAutoRepeat() && static_cast<QWidget*>(watched)->isEnabled()) activate();
    return true;
  }

  static constexpr char kKeyActivatorName[] = "zovedKeyActivator";

 private:
  std::function<void()> activate_;
};

// The property carries two facts: being set at all makes the widget a choice, and its value says
// whether it is checked. Set to false, it still reads as a radio button.
constexpr char kChoiceProperty[] = "zovedClickableChoice";

// A clickable widget that is no button, read as one (or as a radio button
// when it is one choice of several).
class ClickableAccessible : public QAccessibleWidget {
 public:
  explicit ClickableAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

  QAccessible::Role role() const override {
    return widget()->property(kChoiceProperty).isValid() ? QAccessible::RadioButton : QAccessible::Button;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (const QVariant choice = widget()->property(kChoiceProperty); choice.isValid()) {
      state.checkable = true;
      state.checked = choice.toBool();
    }
    return state;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    // Refuses disabled widgets, as the key filter does, since activate() itself doesn't check.
    if (action != pressAction() || !widget()->isEnabled()) return;
    if (const KeyActivator* activator = KeyActivator::of(widget())) activator->activate();
  }
};

QAccessibleInterface* clickableAccessibleFactory(const QString&, QObject* object) {
  // The factory is asked about objects of other classes too, so it returns null for all but its
  // own. Buttons keep the interface Qt gives them.
  if (!object || !object->isWidgetType() || qobject_cast<QAbstractButton*>(object)) return nullptr;
  const KeyActivator* activator = KeyActivator::of(object);
  return activator ? new ClickableAccessible(static_cast<QWidget*>(object)) : nullptr;
}

}  // namespace

QString withLearnMoreLink(const QString& text, const std::optional<QUrl>& url, const QColor& linkColor) {
  // Returned unescaped, so it has to be shown as plain text; LearnMoreLabel chooses its text
  // format to match.
  if (!url) return text;
  // The description stays plain text: escaped, its line breaks and runs of
  // spaces kept as written.
  const QString address = url->toString(QUrl::FullyEncoded).toHtmlEscaped();
  // The three values go in with a single arg() call: a "%2" written in the description stays as it
  // is instead of being replaced by the address.
  return QStringLiteral("<span style=\"white-space: pre-wrap\">%1  <a href=\"%2\" style=\"color: %3; "
                        "text-decoration: none\">Learn more</a></span>")
      .arg(text.toHtmlEscaped(), address, linkColor.name(QColor::HexArgb));
}

LearnMoreLabel::LearnMoreLabel(const QString& text, std::optional<QUrl> url, TypeToken type, ColorSpec color,
                               QWidget* parent)
    : TokenLabel(QString(), type, color, 0, parent), text_(text), url_(std::move(url)) {
  setWordWrap(true);
  // Depends on the URL alone, which stays the same for the label's lifetime, so setPlainText()
  // needn't change the format.
  setTextFormat(url_ ? Qt::RichText : Qt::PlainText);
  // Tab reaches the link and Enter opens it.
  setTextInteractionFlags(url_ ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard : Qt::NoTextInteraction);
  // The label opens the address it was given, never a link text that the
  // rich text might carry.
  connect(this, &QLabel::linkActivated, this, [this] {
    if (url_) QDesktopServices::openUrl(*url_);
  });
  // The base got an empty string; this call puts in the real text. It must follow the
  // initialisation of text_ and url_, which it reads.
  applyTheme();
}

void LearnMoreLabel::applyTheme() {
  TokenLabel::applyTheme();
  // The link's colour is written into the rich text, so a new theme colour means building the text
  // again.
  setText(withLearnMoreLink(text_, url_, Theme::shared().color(ColorToken::brand)));
}

void LearnMoreLabel::focusInEvent(QFocusEvent* event) {
  TokenLabel::focusInEvent(event);
  // Focus from a click leaves the selection alone; moving to the link is for arrivals by Tab or
  // Shift+Tab.
  if (!url_ || (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)) return;
  // The label's one link, found from the start of its text.
  setSelection(0, 0);
  // Forward also after Shift+Tab: from the start of the text, the next link is the only one.
  QLabel::focusNextPrevChild(true);
}

void LearnMoreLabel::setPlainText(const QString& text) {
  text_ = text;
  // Goes through applyTheme() so that the new text is escaped and gets its link again; a bare
  // setText() would lose both.
  applyTheme();
}

void makeClickable(QWidget* widget) {
  widget->setCursor(Qt::PointingHandCursor);
  // A policy that already includes Tab is kept. NoFocus or ClickFocus becomes StrongFocus, which
  // takes both Tab and clicks.
  if (!(widget->focusPolicy() & Qt::TabFocus)) widget->setFocusPolicy(Qt::StrongFocus);
  FocusRing::follow(widget);
}

void makeClickable(QWidget* widget, std::function<void()> activate) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(clickableAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  makeClickable(widget);
  // Has to exist before the query below, because the factory returns null for a widget without an
  // activator. The widget owns it, and a second call would add another one.
  new KeyActivator(widget, std::move(activate));
  // An interface made before (a name set first) is not the button's: drop
  // it, so the next question makes the button's.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
      made && dynamic_cast<ClickableAccessible*>(made) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

void setClickableChoice(QWidget* widget, bool checked) {
  const QVariant before = widget->property(kChoiceProperty);
  widget->setProperty(kChoiceProperty, checked);
  // The first marking is announced even when unchecked, since the widget only then becomes a
  // choice: unset to false sends an event, false to false doesn't.
  if (before.isValid() && before.toBool() == checked) return;
  QAccessible::State changed;
  // Names the state that changed, not its new value; listeners read that from the property, which
  // is already set.
  changed.checked = true;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(segmentedAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  // Measuring and painting both use font(), so the widths reserved for the titles match the text
  // drawn.
  setFont(Theme::shared().font(TypeToken::button));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kHighlightMillis);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  // The value is the progress of the fade, from the previous segment at 0 to the selected one at
  // 1.
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // From here on no segment is fading out, and paintEvent() takes the progress as 1.
  connect(animation_, &QVariantAnimation::finished, this, [this] { previous_ = -1; });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SegmentedControl::setTitles(std::vector<QString> titles) {
  titles_ = std::move(titles);
  updateGeometry();
  update();
}

void SegmentedControl::setFillsWidth(bool fills) {
  fillsWidth_ = fills;
  // When filling, the control takes the width offered and splits it evenly; otherwise it stays at
  // its sizeHint(). The height is fixed in both cases.
  setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
}

// `from` is -1 when nothing was selected before; then the new segment fades in and none fades out.
void SegmentedControl::selectionMoved(int from) {
  previous_ = from;
  // A change during a running fade starts over from 0. stop() doesn't emit finished(), so the
  // previous_ set just above survives.
  animation_->stop();
  if (isVisible()) {
    animation_->start();
  } else {
    // Nobody would see the fade, so the highlight is at its new place at once.
    previous_ = -1;
  }
  update();
}

qreal SegmentedControl::naturalWidth(int index) const {
  return QFontMetricsF(font()).horizontalAdvance(title(index)) + 2 * Spacing::md;
}

QSize SegmentedControl::sizeHint() const {
  // Three segments with a natural width of 40 give 120 plus 4 of inset, 124. Rounding up keeps the
  // last title from being cut.
  qreal width = 2 * kControlInset;
  for (int i = 0; i < count(); ++i) width += naturalWidth(i);
  const qreal height = QFontMetricsF(font()).height() + 2 * Spacing::xxs + 2 * kControlInset;
  return {qCeil(width), qCeil(height)};
}

// Where segment `index` lies, for painting, clicks and accessibility alike. The index must be
// valid, since the natural widths read titles unchecked.
QRectF SegmentedControl::segmentRect(int index) const {
  const QRectF inner = QRectF(rect()).adjusted(kControlInset, kControlInset, -kControlInset, -kControlInset);
  if (fillsWidth_) {
    // A control 304 wide has 300 inside its insets: three segments get 100 each, and the last
    // starts at 2 + 200 = 202. The max() avoids a division by zero without segments.
    const qreal share = inner.width() / std::max(1, count());
    return {inner.left() + share * index, inner.top(), share, inner.height()};
  }
  qreal x = inner.left();
  for (int i = 0; i < index; ++i) x += naturalWidth(i);
  return {x, inner.top(), naturalWidth(index), inner.height()};
}

int SegmentedControl::segmentAt(const QPointF& position) const {
  for (int i = 0; i < count(); ++i) {
    // QRectF::contains() includes the edges, so a point on the border between two segments goes to
    // the left one. The inset around them belongs to none and gives -1.
    if (segmentRect(i).contains(position)) return i;
  }
  return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::contentBackground));

  const int selected = selectedIndex();
  // The running state is checked as well because previous_ is also -1 while a first selection
  // fades in. At rest the progress is 1.
  const qreal progress = previous_ >= 0 || animation_->state() == QAbstractAnimation::Running
                             ? animation_->currentValue().toReal()
                             : 1.0;
  const QColor highlight = theme.color(ColorToken::activeNavBackground);
  // The highlight's own colour at zero alpha, so a fade changes its opacity alone; blending from
  // transparent black would darken it midway.
  const QColor clear(highlight.red(), highlight.green(), highlight.blue(), 0);
  const QColor primary = theme.color(ColorToken::textPrimary);
  const QColor tertiary = theme.color(ColorToken::textTertiary);
  painter.setFont(font());
  for (int i = 0; i < count(); ++i) {
    // 1 for the selected segment, 0 for the others, in between while the
    // highlight moves from the previous one.
    const qreal weight = i == selected ? progress : i == previous_ ? 1 - progress : 0;
    const QRectF segment = segmentRect(i);
    if (weight > 0) Painting::fillSquircle(painter, segment, Radius::sm, mix(clear, highlight, weight));
    painter.setPen(mix(tertiary, primary, weight));
    painter.drawText(segment, Qt::AlignCenter, title(i));
  }
  // Drawn after the segments so that their fills don't cover the border.
  Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border));
  FocusRing::paint(painter, this, bounds, Radius::md);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  if (count() == 0) return QWidget::keyPressEvent(event);
  const int current = selectedIndex();
  int target = -1;
  switch (event->key()) {
    case Qt::Key_Left:
    // Steps stop at the ends instead of wrapping round. With no selection, any arrow key picks the
    // first segment.
    case Qt::Key_Up: target = current < 0 ? 0 : std::max(0, current - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: target = current < 0 ? 0 : std::min(count() - 1, current + 1); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count() - 1; break;
    default: return QWidget::keyPressEvent(event);
  }
  // Left on the first segment leaves target equal to current, so nothing is reported, unlike a
  // click on the selected segment. The key still counts as handled.
  if (target != current) segmentClicked(target);
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The focus ring is part of paintEvent(), so gaining or losing focus needs a repaint.
  update();
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  // Another button pressed meanwhile resets this to -1 and so cancels a click in progress. A press
  // outside the segments is left to the parent.
  pressed_ = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
  event->setAccepted(pressed_ >= 0);
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs press and release on the same segment: pressing on 1 and letting go over 2 does
  // nothing. The stored press is cleared either way.
  const int pressed = std::exchange(pressed_, -1);
  if (event->button() == Qt::LeftButton && pressed >= 0 && segmentAt(event->position()) == pressed)
    segmentClicked(pressed);
}

ZovedSwitch::ZovedSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
  // Must come before setChecked(), which has no effect on a button that isn't checkable.
  setCheckable(true);
  setChecked(on);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The variant without an action: QAbstractButton already toggles on Space, and a KeyActivator
  // would take that key away from it.
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize ZovedSwitch::sizeHint() const { return {32, 18}; }

void ZovedSwitch::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Applies to everything painted below, so a disabled switch fades as a whole.
  if (!isEnabled()) painter.setOpacity(0.5);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  // Half the height makes the ends full semicircles. At 32 by 18 the track is 30 by 16 and the
  // radius 8.
  const qreal radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.color(isChecked() ? ColorToken::brand : ColorToken::controlDisabledFill));
  painter.drawRoundedRect(track, radius, radius);
  if (!isChecked()) Painting::strokeInside(painter, track, radius, theme.color(ColorToken::border));
  const qreal knob = track.height() - 4;
  // The knob keeps 2 pixels from the track's edge. At 32 by 18 it is 12 wide and starts at 31 - 2
  // - 12 = 17 when on, at 1 + 2 = 3 when off.
  const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  Painting::fillDot(painter, QPointF(x + knob / 2, track.center().y()), knob, Qt::white);
  // The ring is told what lies beneath it, as the track is brand-coloured only when the switch is
  // on.
  FocusRing::paint(painter, this, QRectF(rect()), rect().height() / 2.0,
                   isChecked() ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

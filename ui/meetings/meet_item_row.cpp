/*
 * Shows one meeting or transcription as a list row and works out its words, colours and permitted
 * actions. The presenter derives these from its own copy of the item; bind swaps in a new
 * presenter and carries its answers into the widgets, so one row can show item after item. Open,
 * delete and retry leave through the callbacks with the item held at that moment, while a rename
 * goes through a popover form to the shared MeetingStore. Pointer and rename state only affect
 * what is painted, so the header does not shift under the pointer.
 */
#include "ui/meetings/meet_item_row.h"

#include "core/date_texts.h"
#include "core/error_message_catalog.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/store/meeting_store.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_rename_form.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kRowIconSide = 26;
constexpr qreal kRowIconSymbol = 11;
constexpr qreal kStripSymbol = 13;

const QString kJoin = QStringLiteral(" \u00B7 ");

QString catalogText(const QString& reason) { return ErrorMessageCatalog::shared().message(reason); }

// Finds characters that would break a one-line title: control characters such as a tab or line
// feed, and the Unicode line and paragraph separators. An ordinary space passes, and so does an
// emoji, whose two UTF-16 halves are in the surrogate category.
bool isControlText(const QString& text) {
  for (const QChar c : text) {
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      return true;
    }
  }
  return false;
}

// A widget that fills itself with a colour while a condition holds.
class RowFill : public QWidget {
 public:
  // The condition is asked at each paint and not watched, so whoever changes its outcome must call
  // update(). The colour is also resolved while painting, which is why a theme change needs no
  // more than a repaint.
  RowFill(std::function<std::optional<ColorSpec>()> fill, QWidget* parent = nullptr)
      : QWidget(parent), fill_(std::move(fill)) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::optional<ColorSpec> fill = fill_();
    if (!fill) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Reaching to the edges of a card, the fill keeps to its rounded corners.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
      if (auto* card = qobject_cast<ZovedCard*>(up)) {
        // The card's outline is moved into this widget's coordinates: for a fill 50 pixels below
        // the card's top, the clip shape starts at y = -50. Only the corners the fill really
        // reaches are cut. The search stops at the nearest card, and without one the fill is a
        // plain rectangle.
        painter.setClipPath(Painting::squircle(QRectF(mapFrom(card, QPoint(0, 0)), card->size()), Radius::lg));
        break;
      }
    }
    painter.fillRect(rect(), Theme::shared().color(*fill));
  }

 private:
  std::function<std::optional<ColorSpec>()> fill_;
};

// The status word on a capsule of its colour.
class RowStatusBadge : public TokenLabel {
 public:
  // The capsule takes the text's own colour at 12 percent. The fixed size policy keeps it as wide
  // as its word when the header has room to spare.
  RowStatusBadge(const QString& text, ColorToken color)
      : TokenLabel(text, TypeToken::micro, colorSpec(color)), fill_(colorSpec(color).at(0.12)) {
    setContentsMargins(int(Spacing::sm), int(Spacing::xxs), int(Spacing::sm), int(Spacing::xxs));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  // Text, text colour and fill change together, so a reused badge keeps nothing of the status
  // before.
  void setStatus(const QString& text, ColorToken color) {
    setText(text);
    setColor(colorSpec(color));
    fill_ = colorSpec(color).at(0.12);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner block ends this painter before the label paints itself, because Qt allows only
      // one active painter on a widget at a time. A radius of half the height makes the ends fully
      // round, for example 9 on a badge 18 high.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      Painting::fillSquircle(painter, QRectF(rect()), height() / 2.0, Theme::shared().color(fill_));
    }
    TokenLabel::paintEvent(event);
  }

 private:
  ColorSpec fill_;
};

// A bezel-less button whose label is a layout of mouse-transparent parts;
// reached by Tab, which draws a ring round it (a click takes no focus).
class RowPlainButton : public QAbstractButton {
 public:
  explicit RowPlainButton(QWidget* parent = nullptr) : QAbstractButton(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // The keyboard's place, since the button has no bezel of its own.
    QPainter painter(this);
    FocusRing::paint(painter, this, QRectF(rect()), Radius::sm);
  }
};

// A part of a button's label: the button takes its clicks, and it keeps
// its own text colour (a child of a button would draw in the button-text
// role, greyed while the button is disabled).
template <class W>
W* mouseTransparent(W* widget) {
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget->setForegroundRole(QPalette::WindowText);
  return widget;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new status is left out. The empty
// string after it is reached only by a value outside the enumeration.
QString meetItemStatusWords(MeetItemStatus status) {
  switch (status) {
    case MeetItemStatus::recording:
      return QStringLiteral("Recording");
    case MeetItemStatus::mixing:
      return QStringLiteral("Finishing");
    case MeetItemStatus::queued:
      return QStringLiteral("Waiting to upload");
    case MeetItemStatus::uploading:
      return QStringLiteral("Uploading");
    case MeetItemStatus::processing:
      return QStringLiteral("Processing");
    case MeetItemStatus::waitingForNetwork:
      return QStringLiteral("Waiting for internet");
    case MeetItemStatus::ready:
      return QStringLiteral("Ready");
    case MeetItemStatus::failed:
      return QStringLiteral("Failed");
    case MeetItemStatus::cancelled:
      return QStringLiteral("Cancelled");
  }
  return {};
}

// Work under way shares the brand colour, while queued and cancelled items, where nothing is
// running, share the quiet tertiary one.
ColorToken meetItemStatusColor(MeetItemStatus status) {
  switch (status) {
    case MeetItemStatus::recording:
    case MeetItemStatus::mixing:
    case MeetItemStatus::uploading:
    case MeetItemStatus::processing:
      return ColorToken::brand;
    case MeetItemStatus::waitingForNetwork:
      return ColorToken::semanticWarning;
    case MeetItemStatus::ready:
      return ColorToken::semanticSuccess;
    case MeetItemStatus::failed:
      return ColorToken::semanticError;
    case MeetItemStatus::queued:
    case MeetItemStatus::cancelled:
      return ColorToken::textTertiary;
  }
  return ColorToken::textTertiary;
}

namespace {

// The summary style's name, shown only once the summary exists.
std::optional<QString> shownTemplateName(const MeetItem& item) {
  // An empty name counts as no name, so the joined lines get no separator with nothing behind it.
  if (item.status != MeetItemStatus::ready || !item.promptName || item.promptName->isEmpty()) return std::nullopt;
  return item.promptName;
}

}  // namespace

// Absent parts are left out together with their separator: an item with neither duration nor style
// name yields the date alone, without a trailing dot.
QString meetItemMetaLine(const MeetItem& item, const QLocale& locale) {
  QStringList parts{DateTexts::mediumDateShortTime(item.createdAt, locale)};
  if (item.durationSeconds) parts << MeetDuration::compact(*item.durationSeconds);
  if (const auto name = shownTemplateName(item)) parts << *name;
  return parts.join(kJoin);
}

// The parameter has been moved from by the time canRetry_ is set, so that reads item_ instead.
// Members are initialised in declaration order, so item_ must stay declared before canRetry_.
MeetItemRowPresenter::MeetItemRowPresenter(MeetItem item) : item_(std::move(item)), canRetry_(item_.canRetry()) {}

// Besides finished items, one still processing can be opened if it is live-owned. Any other status
// leaves the open button disabled.
bool MeetItemRowPresenter::canOpen() const {
  if (item_.status == MeetItemStatus::ready) return true;
  return item_.status == MeetItemStatus::processing && MeetLiveOwnership::isLiveOwned(item_.live);
}

bool MeetItemRowPresenter::showsRename() const { return MeetingStore::canRename(item_); }

bool MeetItemRowPresenter::showsDelete() const { return MeetingStore::canDelete(item_); }

// Waiting for space takes precedence over the status here, in statusColor and in stopReasonText.
// Keep the three checks alike, or the badge and the line below it would tell different stories.
QString MeetItemRowPresenter::statusWord() const {
  if (item_.waitsForSpace()) return QStringLiteral("Waiting for space");
  return meetItemStatusWords(item_.status);
}

ColorToken MeetItemRowPresenter::statusColor() const {
  if (item_.waitsForSpace()) return ColorToken::semanticWarning;
  return meetItemStatusColor(item_.status);
}

std::optional<QString> MeetItemRowPresenter::stopReasonText() const {
  if (item_.waitsForSpace()) return catalogText(MeetItem::waitingForSpaceReason);
  if (!item_.stopReason) return std::nullopt;
  return catalogText(*item_.stopReason);
}

// A reason still stored on an item that is no longer failed is not shown. A failed item without a
// reason gives none, and bind then shows no strip.
std::optional<QString> MeetItemRowPresenter::failureText() const {
  if (item_.status != MeetItemStatus::failed || !item_.failureReason) return std::nullopt;
  return catalogText(*item_.failureReason);
}

// The open button carries this as its accessible name, so it gathers what the row otherwise
// spreads over title, meta line, badge, stop reason and failure strip.
QString MeetItemRowPresenter::accessibilityDescription(const QLocale& locale) const {
  QStringList parts{item_.title, DateTexts::mediumDateShortTime(item_.createdAt, locale)};
  if (item_.durationSeconds) parts << MeetDuration::compact(*item_.durationSeconds);
  parts << statusWord();
  if (const auto name = shownTemplateName(item_)) parts << *name;
  if (const auto stop = stopReasonText()) parts << *stop;
  if (const auto failure = failureText()) parts << *failure;
  return parts.join(QStringLiteral(", "));
}

QString MeetItemRowPresenter::kindWord() const {
  return item_.kind == MeetJobKind::meeting ? QStringLiteral("meeting") : QStringLiteral("transcription");
}

QString MeetItemRowPresenter::openHint() const {
  return canOpen() ? QStringLiteral("Opens this ") + kindWord() : QString();
}

QString MeetItemRowPresenter::openToolTip() const { return canOpen() ? QStringLiteral("Open") : QString(); }

// With the title "Standup", both "  Standup " and an empty text are dropped, "Stand\tup" is
// refused and "Review" is stored. The comparison with the present title comes before the character
// check, so handing back an unchanged title is a drop even if it contains a control character.
MeetItemRowPresenter::TitleEdit MeetItemRowPresenter::titleEdit(const QString& text) const {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed == item_.title) return TitleEdit::drop;
  if (isControlText(trimmed)) return TitleEdit::refuse;
  return TitleEdit::store;
}

MeetRowIconButton::MeetRowIconButton(SymbolName symbol, const QString& help, const QString& accessibleName,
                                     QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setToolTip(help);
  setAccessibleName(accessibleName);
  // Reached by Tab; a click leaves the focus where it was, so a clicked
  // control hides again with the pointer gone.
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(kRowIconSide, kRowIconSide);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize MeetRowIconButton::sizeHint() const { return {kRowIconSide, kRowIconSide}; }

// Affects painting only: an undrawn button keeps its place in the layout and can still be clicked
// or reached by Tab.
void MeetRowIconButton::setDrawn(bool drawn) {
  if (drawn_ == drawn) return;
  drawn_ = drawn;
  update();
}

void MeetRowIconButton::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  // Asks for a repaint, in which isDrawn and the focus ring are worked out afresh.
  update();
}

void MeetRowIconButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  update();
}

void MeetRowIconButton::paintEvent(QPaintEvent*) {
  if (!isDrawn()) return;
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(rect());
  Painting::fillSquircle(painter, square, Radius::sm, theme.color(ColorToken::cardBackground));
  Painting::strokeInside(painter, square, Radius::sm, theme.color(ColorToken::border));
  // Centres the symbol: in the 26 point square the middle is 13, so the 11 point symbol runs from
  // 7.5 to 18.5 both ways.
  const QRectF symbolRect(square.center() - QPointF(kRowIconSymbol / 2, kRowIconSymbol / 2),
                          QSizeF(kRowIconSymbol, kRowIconSymbol));
  Symbols::paint(painter, symbolRect, symbol_, theme.color(ColorToken::textTertiary));
  FocusRing::paint(painter, this, square, Radius::sm);
}

// Builds the parts that each item needs and leaves the rest to bind. The presenter is given a copy
// of the item, because the original is moved into bind at the end.
MeetItemRow::MeetItemRow(MeetItem item, Action onOpen, Action onDelete, Action onRetry, QWidget* parent)
    : QWidget(parent),
      presenter_(item),
      onOpen_(std::move(onOpen)),
      onDelete_(std::move(onDelete)),
      onRetry_(std::move(onRetry)) {
  setAttribute(Qt::WA_Hover);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Reads hovered_ while painting, so setHovered has only to repaint the block.
  block_ = new RowFill([this]() -> std::optional<ColorSpec> {
    if (!hovered_) return std::nullopt;
    return colorSpec(ColorToken::surfaceRaised);
  });
  inner_ = new QVBoxLayout(block_);
  inner_->setContentsMargins(int(Spacing::cardH), int(Spacing::lg), int(Spacing::cardH), int(Spacing::lg));
  inner_->setSpacing(int(Spacing::xxs));
  outer->addWidget(block_);

  header_ = new QHBoxLayout;
  header_->setSpacing(int(Spacing::md));
  inner_->addLayout(header_);

  auto* open = new RowPlainButton;
  open->setFocusPolicy(Qt::TabFocus);
  makeClickable(open);
  auto* label = new QVBoxLayout(open);
  label->setContentsMargins(0, 0, 0, 0);
  label->setSpacing(int(Spacing::xxs));
  title_ = mouseTransparent(new TokenLabel(QString(), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary)));
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  title_->setMinimumWidth(0);
  // Ignoring the text's own width lets a long title give way to the badge and buttons instead of
  // widening the row. The meta line does the same.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->addWidget(title_);
  meta_ = mouseTransparent(new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary)));
  meta_->setMinimumWidth(0);
  meta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->addWidget(meta_);
  open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The item is looked up at the moment of the click, so the connection stays right after the row
  // is bound to another item.
  connect(open, &QAbstractButton::clicked, this, [this] {
    if (onOpen_) onOpen_(presenter_.item());
  });
  open_ = open;
  // The only stretch in the header: the button takes the spare width, which makes most of the row
  // clickable and keeps the badge and icons at the far end.
  header_->addWidget(open, 1);

  badge_ = new RowStatusBadge(QString(), presenter_.statusColor());
  header_->addWidget(badge_, 0, Qt::AlignVCenter);
  bind(std::move(item));
}

// Everything that depends on the item must be set here, including clearing what the previous item
// left behind. The popover goes first because commitTitle renames whatever item the presenter
// holds: a form left open across the change would give its text to the new item.
void MeetItemRow::bind(MeetItem item) {
  // The title form was for the item shown before. The pointer's highlight
  // stays with the row: Qt tells it when the pointer leaves.
  if (popover_) popover_->dismiss();
  renaming_ = false;
  block_->update();
  presenter_ = MeetItemRowPresenter(std::move(item));
  // Refers into presenter_, so it may be taken only after the assignment above.
  const MeetItem& shown = presenter_.item();

  const bool canOpen = presenter_.canOpen();
  // A disabled button emits no clicked signal, so onOpen_ is not called from here for an item that
  // cannot be opened.
  open_->setEnabled(canOpen);
  if (canOpen) {
    open_->setCursor(Qt::PointingHandCursor);
  } else {
    open_->unsetCursor();
  }
  open_->setAccessibleName(presenter_.accessibilityDescription());
  open_->setAccessibleDescription(presenter_.openHint());
  open_->setToolTip(presenter_.openToolTip());
  title_->setText(shown.title);
  meta_->setText(presenter_.metaLine());
  // The cast holds because the constructor sets badge_ to a RowStatusBadge; another kind of label
  // there would break it.
  static_cast<RowStatusBadge*>(badge_)->setStatus(presenter_.statusWord(), presenter_.statusColor());
  badge_->setAccessibleName(presenter_.statusWord());

  // The optional parts are made the first time an item needs them and kept
  // hidden while one does not: a row shows item after item as its list scrolls.
  if (presenter_.showsRename() && !rename_) {
    rename_ = new MeetRowIconButton(SymbolName("pencil"), QStringLiteral("Rename"), QString());
    connect(rename_, &QAbstractButton::clicked, this, &MeetItemRow::beginRename);
    // Placed by the badge's position and not appended, since delete may already exist from an
    // earlier item. With open at 0, badge at 1 and delete at 2, rename goes in at 2 and delete
    // moves to 3.
    header_->insertWidget(header_->indexOf(badge_) + 1, rename_, 0, Qt::AlignVCenter);
  }
  if (rename_) {
    rename_->setAccessibleName(QStringLiteral("Rename ") + shown.title);
    // Hiding, unlike setDrawn, gives up the button's space: it is for an action the item does not
    // offer, not for a pointer that is elsewhere.
    rename_->setVisible(presenter_.showsRename());
  }
  if (presenter_.showsDelete() && !delete_) {
    delete_ = new MeetRowIconButton(SymbolName("trash"), QStringLiteral("Delete"), QString());
    connect(delete_, &QAbstractButton::clicked, this, [this] {
      if (onDelete_) onDelete_(presenter_.item());
    });
    header_->addWidget(delete_, 0, Qt::AlignVCenter);
  }
  if (delete_) {
    delete_->setAccessibleName(QStringLiteral("Delete ") + shown.title);
    delete_->setVisible(presenter_.showsDelete());
  }

  const std::optional<QString> stop = presenter_.stopReasonText();
  if (stop && !stopReason_) {
    stopReason_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary));
    stopReason_->setWordWrap(true);
    inner_->addWidget(stopReason_);
  }
  if (stopReason_) {
    stopReason_->setText(stop.value_or(QString()));
    stopReason_->setVisible(stop.has_value());
  }

  const std::optional<QString> failure = presenter_.failureText();
  // The strip has to come before the retry button, which is placed inside it.
  if (failure && !strip_) buildFailureStrip();
  if (strip_) {
    failureText_->setText(failure.value_or(QString()));
    strip_->setVisible(failure.has_value());
  }
  if (presenter_.showsRetry() && !retry_) buildRetry();
  if (retry_) {
    retry_->setAccessibleName(QStringLiteral("Retry ") + shown.title);
    retry_->setVisible(presenter_.showsRetry());
  }
  // Buttons made or shown just now have not yet been told about the pointer, which may already be
  // over the row.
  applyHoverControls();
}

// The strip joins the outer layout below the block, not the padded inner one, so its tint spans
// the full width of the row and stays clear of the hover fill. Its own margins bring the text back
// in line with the title.
void MeetItemRow::buildFailureStrip() {
  strip_ = new RowFill([] { return std::optional<ColorSpec>(colorSpec(ColorToken::semanticError).at(0.07)); });
  stripRow_ = new QHBoxLayout(strip_);
  stripRow_->setContentsMargins(int(Spacing::cardH), int(Spacing::sm), int(Spacing::cardH), int(Spacing::sm));
  stripRow_->setSpacing(int(Spacing::sm));
  stripRow_->addWidget(
      new SymbolView(SymbolName("exclamationmark.triangle"), kStripSymbol, colorSpec(ColorToken::semanticError)), 0,
      Qt::AlignVCenter);
  failureText_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError));
  failureText_->setWordWrap(true);
  stripRow_->addWidget(failureText_, 1);
  static_cast<QVBoxLayout*>(layout())->addWidget(strip_);
}

// Requires stripRow_, so buildFailureStrip must have run. As a child of the strip, the button also
// disappears whenever the strip is hidden.
void MeetItemRow::buildRetry() {
  auto* retry = new RowPlainButton;
  retry->setFocusPolicy(Qt::TabFocus);
  retry->setToolTip(QStringLiteral("Upload this recording again"));
  makeClickable(retry);
  auto* parts = new QHBoxLayout(retry);
  parts->setContentsMargins(int(Spacing::xxs), 2, int(Spacing::xxs), 2);
  parts->setSpacing(int(Spacing::xxs));
  parts->addWidget(mouseTransparent(new SymbolView(SymbolName("arrow.clockwise"), typeSpec(TypeToken::micro).size,
                                                   colorSpec(ColorToken::brand))),
                   0, Qt::AlignVCenter);
  parts->addWidget(mouseTransparent(new TokenLabel(QStringLiteral("Retry"), TypeToken::micro, colorSpec(ColorToken::brand))));
  connect(retry, &QAbstractButton::clicked, this, [this] {
    if (onRetry_) onRetry_(presenter_.item());
  });
  retry_ = retry;
  stripRow_->addWidget(retry, 0, Qt::AlignVCenter);
}

// Lists the controls in the order they appear, which can differ from the order they were made in.
// Parts not yet made are left out, but one made for an earlier item is listed even while hidden,
// so callers should check visibility.
QList<QWidget*> MeetItemRow::tabControls() const {
  QList<QWidget*> controls{open_};
  for (QWidget* control : {static_cast<QWidget*>(rename_), static_cast<QWidget*>(delete_), static_cast<QWidget*>(retry_)}) {
    if (control) controls << control;
  }
  return controls;
}

// Wrapped stop and failure texts take more lines in a narrower row, so the height then follows
// from the width. Without such text the size hint is enough and the width plays no part.
int MeetItemRow::heightAt(int width) const {
  return hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
}

MeetItemRow::~MeetItemRow() {
  // Released before the popover is dismissed, so that a callback run by the dismissal finds the
  // token expired and leaves the half-destroyed row alone.
  alive_.reset();
  if (popover_) popover_->dismiss();
}

MeetRenameForm* MeetItemRow::renameForm() const {
  return popover_ ? qobject_cast<MeetRenameForm*>(popover_->content()) : nullptr;
}

// The early return spares repaints when the state is unchanged. A real change touches both the
// block's fill and the icon buttons.
void MeetItemRow::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  block_->update();
  applyHoverControls();
}

// Rename depends on the open form as well as on the pointer, delete on the pointer alone. Call
// this after changing hovered_ or renaming_, since the buttons keep the last value they were
// given.
void MeetItemRow::applyHoverControls() {
  if (rename_) rename_->setDrawn(MeetItemRowPresenter::renameDrawn(hovered_, renaming_));
  if (delete_) delete_->setDrawn(MeetItemRowPresenter::deleteDrawn(hovered_));
}

void MeetItemRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void MeetItemRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

void MeetItemRow::beginRename() {
  // There is nothing to anchor to without the rename button, and a second click while the form is
  // open must not start another.
  if (!rename_ || popover_) return;
  renaming_ = true;
  applyHoverControls();
  // The callbacks below hold only a weak copy, which does not keep the token alive. Each checks it
  // before touching the row, as the form or popover may call back after the row is gone.
  std::weak_ptr<int> alive = alive_;
  auto* form = new MeetRenameForm(presenter_.item(), [this, alive](const QString& text) {
    if (!alive.expired()) commitTitle(text);
  });
  // Captures a copy of the presenter and not the row, so the form can check text without the
  // lifetime test. It judges against the title as it was when the form opened.
  form->refuses = [presenter = presenter_](const QString& text) {
    return presenter.titleEdit(text) == MeetItemRowPresenter::TitleEdit::refuse;
  };
  popover_ = AnchoredPopover::open(rename_, form, [this, alive] {
    if (alive.expired()) return;
    renaming_ = false;
    applyHoverControls();
  });
}

// The popover is dismissed whatever the verdict, but only a store verdict goes on to the rename.
// The row does not change its own title here.
void MeetItemRow::commitTitle(const QString& text) {
  const auto edit = presenter_.titleEdit(text);
  if (popover_) popover_->dismiss();
  if (edit != MeetItemRowPresenter::TitleEdit::store) return;
  // Not awaited: the store refuses what it must silently and announces a
  // rename, on which the owner rebuilds its rows.
  MeetingStore::shared().renameItem(presenter_.item(), text);
}

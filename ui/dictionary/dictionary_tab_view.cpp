/*
 * Shows the user's words in a list with an add field and a bulk editor, all driven by one
 * DictionaryViewModel. User actions only call the model; its newWordChanged and entriesChanged
 * signals then bring the field, the Add button, the list and the footer up to date. The list is
 * not patched but rebuilt whole on each change, so row pointers are good only until the next one.
 * The bulk edit sheet can outlive the tab, so the callbacks between them hold weak pointers.
 */
#include "ui/dictionary/dictionary_tab_view.h"

#include "memory/dictionary_view_model.h"
#include "platform/base/shared_instances.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dictionary/dictionary_bulk_edit_sheet.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kBarHeight = 38;
constexpr qreal kBarSymbol = 11;
constexpr int kDateGroupWidth = 120;
constexpr int kAddedSlotWidth = 100;
constexpr int kDeleteSide = 26;

// The system font at `pixels` logical pixels, sized the way the kit sizes
// its own system-font styles.
QFont systemFontAt(qreal pixels, QFont::Weight weight) {
  // Scaling a kit font keeps whatever conversion from pixels to points the kit applied. If the
  // style's nominal size were 14, asking for 10.5 would multiply its point size by 0.75.
  QFont font = Theme::shared().font(TypeToken::bannerAction);
  font.setPointSizeF(font.pointSizeF() * pixels / typeSpec(TypeToken::bannerAction).size);
  font.setWeight(weight);
  return font;
}

// The row's delete button: a trash symbol on a small outlined tile, drawn
// at the row's opacity for it.
class DeleteButton : public QAbstractButton {
 public:
  explicit DeleteButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kDeleteSide, kDeleteSide);
    setAccessibleName(QStringLiteral("Delete"));
    // Tab reaches it; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  // The row sets 1 on hover and 0 otherwise. Keyboard focus overrides this value in paintEvent()
  // without changing it.
  void setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Hidden until the pointer is over the word, or the keyboard is here.
    const qreal opacity = FocusRing::isShown(this) ? 1.0 : opacity_;
    // Only the drawing is skipped: the button keeps its place in the layout, so the date does not
    // shift when it appears, and it can still take the keyboard focus.
    if (opacity <= 0) return;
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(rect());
    Painting::fillSquircle(painter, tile, Radius::sm, theme.color(ColorToken::cardBackground));
    Painting::strokeInside(painter, tile, Radius::sm, theme.color(ColorToken::border));
    const QRectF symbol(QPointF(tile.center().x() - kBarSymbol / 2, tile.center().y() - kBarSymbol / 2),
                        QSizeF(kBarSymbol, kBarSymbol));
    Symbols::paint(painter, symbol, SymbolName("trash"), theme.color(ColorToken::textTertiary));
    FocusRing::paint(painter, this, tile, Radius::sm);
  }

 private:
  qreal opacity_ = 0;
};

}  // namespace

DictionaryBarButton::DictionaryBarButton(SymbolName symbol, const QString& label, bool accent, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), accent_(accent) {
  setText(label);
  // Set on the widget as well as on the painter later, because sizeHint() and paintEvent() both
  // measure the label with fontMetrics().
  setFont(Theme::shared().font(TypeToken::button));
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DictionaryBarButton::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text());
  // The same symbol, gap and text widths that paintEvent() lays out, plus lg at each side. Change
  // both together, or the label will be off. Rounding up keeps a fraction of a pixel from being
  // lost.
  return {qCeil(2 * Spacing::lg + kBarSymbol + Spacing::sm + textWidth), kBarHeight};
}

void DictionaryBarButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(rect());
  ColorToken fill = ColorToken::cardBackground;
  ColorToken content = ColorToken::textSecondary;
  // Only the accent button changes its colours when disabled; the plain one looks the same either
  // way.
  if (accent_) {
    fill = isEnabled() ? ColorToken::brand : ColorToken::controlDisabledFill;
    content = isEnabled() ? ColorToken::badgePremiumText : ColorToken::controlDisabledForeground;
  }
  Painting::fillSquircle(painter, tile, Radius::icon, theme.color(fill));
  if (!accent_) Painting::strokeInside(painter, tile, Radius::icon, theme.color(ColorToken::border));

  QColor color = theme.color(content);
  // Pressing fades the symbol and label to 60% of their own alpha and leaves the tile as it is.
  if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
  const int textWidth = fontMetrics().horizontalAdvance(text());
  const qreal contentWidth = kBarSymbol + Spacing::sm + textWidth;
  // Centres symbol, gap and label as one group: contents 70 wide in a button of 100 start at 15.
  // At a height of 38 the symbol's top is at (38 - 11) / 2 = 13.5.
  const qreal left = (width() - contentWidth) / 2;
  Symbols::paint(painter, QRectF(left, (height() - kBarSymbol) / 2, kBarSymbol, kBarSymbol), symbol_, color);
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(QRectF(left + kBarSymbol + Spacing::sm, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
  // The ring is told what lies beneath it: the brand fill only for an enabled accent button, a
  // plain surface otherwise, the same test that picked the fill above.
  FocusRing::paint(painter, this, tile, Radius::icon,
                   accent_ && isEnabled() ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

DictionaryAddField::DictionaryAddField(QWidget* parent) : QWidget(parent), field_(new PasteableTextField(this)) {
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field_->setPlaceholderText(QStringLiteral("Add a word or phrase\u2026"));
  field_->setAccessibleName(QStringLiteral("Add a word or phrase"));
  field_->setFrame(false);
  field_->setFont(Theme::shared().font(TypeToken::body));
  QPalette palette = field_->palette();
  // The field must not paint a background of its own, or it would cover the rounded tile that this
  // widget draws behind it.
  palette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(palette);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(qRound(Spacing::md), 0, qRound(Spacing::md), 0);
  layout->addWidget(field_, 0, Qt::AlignVCenter);
  // Giving the box the focus puts the caret in the field.
  setFocusProxy(field_);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DictionaryAddField::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::icon, theme.color(ColorToken::cardBackground));
  Painting::strokeInside(painter, rect(), Radius::icon, theme.color(ColorToken::border));
}

// The labels read entry_, not the `entry` parameter, which has been moved from by then. This
// relies on entry_ being declared before them in the class.
WordRow::WordRow(DictionaryEntry entry, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      onDelete_(std::move(onDelete)),
      word_(new TokenLabel(entry_.word, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), -0.1)),
      date_(new TokenLabel(dictionaryDateText(entry_.addedDate), TypeToken::micro, colorSpec(ColorToken::textTertiary))),
      deleteButton_(new DeleteButton(this)) {
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(qRound(Spacing::xl), qRound(Spacing::md), qRound(Spacing::xl), qRound(Spacing::md));
  row->setSpacing(qRound(Spacing::sm));
  // An ignored width hint keeps a long word from widening the row; the label takes just the space
  // left beside the fixed date group.
  word_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(word_, 1);

  auto* trailing = new QWidget;
  // The same width in each row lines up the dates and delete buttons whatever the length of the
  // date text.
  trailing->setFixedWidth(kDateGroupWidth);
  auto* group = new QHBoxLayout(trailing);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(qRound(Spacing::sm));
  group->addStretch();
  group->addWidget(date_, 0, Qt::AlignVCenter);
  group->addWidget(deleteButton_, 0, Qt::AlignVCenter);
  row->addWidget(trailing, 0, Qt::AlignVCenter);

  // The handler calls a local copy of onDelete_, so the function stays alive while it runs even if
  // the row and its member go away.
  connect(deleteButton_, &QAbstractButton::clicked, this, [this] {
    // The model rebuilds the list, this row with it: run the action last.
    if (const std::function<void()> action = onDelete_) action();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void WordRow::setHovered(bool hovered) {
  if (isHovered_ == hovered) return;
  isHovered_ = hovered;
  // The cast holds because the constructor always creates a DeleteButton. The member has the base
  // type since that class is private to this source file.
  static_cast<DeleteButton*>(deleteButton_)->setOpacity(hovered ? 1 : 0);
  update();
}

void WordRow::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QWidget::enterEvent(event);
}

void WordRow::leaveEvent(QEvent* event) {
  // Moving the pointer onto the delete button does not lead here: Qt sends a widget no leave event
  // when the pointer enters one of its children.
  setHovered(false);
  QWidget::leaveEvent(event);
}

void WordRow::paintEvent(QPaintEvent*) {
  if (!isHovered_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inside the card's hairline and rounded corners, which the row reaches.
  if (const QWidget* card = parentWidget()) {
    // The card's rectangle in the row's own coordinates. For a row 80 below the card's top, the
    // origin maps to (0, -80), so the rounded corners cut only into rows that touch them. The 0.5
    // inset is taken off the radius too, which keeps both curves concentric.
    const QRectF cardRect(QPointF(mapFromParent(QPoint(0, 0))), QSizeF(card->size()));
    painter.setClipPath(Painting::squircle(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), Radius::lg - 0.5));
  }
  painter.fillRect(rect(), Theme::shared().color(ColorToken::surfaceRaised));
}

DictionaryTabView::DictionaryTabView(QWidget* parent) : DictionaryTabView(new DictionaryViewModel, parent) {}

DictionaryTabView::DictionaryTabView(DictionaryViewModel* viewModel, QWidget* parent)
    : QWidget(parent), vm_(viewModel) {
  // Takes ownership: the model is destroyed with the tab, so callbacks that may run later hold it
  // through a QPointer.
  vm_->setParent(this);
  build();
}

DictionaryTabView::~DictionaryTabView() {
  // The sheet is never a child of the tab, so Qt would not delete it along with the tab.
  if (bulkEditSheetRef_) bulkEditSheetRef_->deleteLater();
}

PasteableTextField* DictionaryTabView::addField() const { return field_->field(); }

DictionaryBulkEditSheet* DictionaryTabView::bulkEditSheet() const { return bulkEditSheetRef_.data(); }

QString DictionaryTabView::footerText(qsizetype count) {
  return QStringLiteral("%1 %2 in your dictionary").arg(count).arg(count == 1 ? QStringLiteral("word") : QStringLiteral("words"));
}

void DictionaryTabView::build() {
  QVBoxLayout* content = makeTabPage(this, QStringLiteral("Dictionary"),
                                     QStringLiteral("Words Zoved learns to transcribe accurately"));
  // The page's subtitle is secondary text; this tab's is a quieter caption.
  if (QLayout* header = content->itemAt(0)->layout()) {
    // Depends on makeTabPage() putting the header first on the page and the subtitle second in the
    // header. A different widget type there is left as it is.
    if (auto* subtitle = qobject_cast<TokenLabel*>(header->itemAt(1)->widget())) {
      subtitle->setColor(colorSpec(ColorToken::textTertiary));
      QFont font = subtitle->font();
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.1);
      subtitle->setFont(font);
    }
  }

  auto* bar = new QHBoxLayout;
  bar->setSpacing(qRound(Spacing::sm));
  field_ = new DictionaryAddField;
  addButton_ = new DictionaryBarButton(SymbolName("plus"), QStringLiteral("Add"), true);
  bulkEditButton_ = new DictionaryBarButton(SymbolName("list.bullet.clipboard"), QStringLiteral("Bulk Edit"), false);
  bar->addWidget(field_, 1);
  bar->addWidget(addButton_);
  bar->addWidget(bulkEditButton_);
  content->addLayout(bar);

  wordArea_ = new QVBoxLayout;
  wordArea_->setContentsMargins(0, 0, 0, 0);
  content->addLayout(wordArea_);

  footer_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0.1);
  content->addWidget(footer_);
  content->addStretch();

  // Return adds whatever Add would say: the model decides.
  field_->field()->commandHandler = [this](PasteSafeRules::TextCommand command) {
    if (command != PasteSafeRules::TextCommand::insertNewline) return false;
    addWord();
    return true;
  };
  // textEdited fires for the user's edits but not for setText(), so the write-back in
  // followNewWord() does not return to the model.
  connect(field_->field(), &QLineEdit::textEdited, vm_, &DictionaryViewModel::setNewWord);
  connect(addButton_, &QAbstractButton::clicked, this, &DictionaryTabView::addWord);
  connect(bulkEditButton_, &QAbstractButton::clicked, this, &DictionaryTabView::presentBulkEdit);
  connect(vm_, &DictionaryViewModel::newWordChanged, this, &DictionaryTabView::followNewWord);
  connect(vm_, &DictionaryViewModel::entriesChanged, this, &DictionaryTabView::rebuildWords);

  // Both calls need the field, Add button, word area and footer created above, and they show the
  // state the model already has, for which no signal will come.
  followNewWord();
  rebuildWords();
}

void DictionaryTabView::followNewWord() {
  // While the user types, the model's word already equals the text, and skipping setText() keeps
  // the caret in place, which it would move to the end. When the model changes the word itself,
  // the texts differ and the field follows.
  if (field_->field()->text() != vm_->newWord()) field_->field()->setText(vm_->newWord());
  followCanAdd();
}

void DictionaryTabView::followCanAdd() {
  // Refreshed after a change to the word and after a change to the list, so the button follows the
  // model in both cases.
  addButton_->setEnabled(vm_->canAdd());
  addButton_->update();
}

void DictionaryTabView::rebuildWords() {
  // A row's delete click can lead here through the model's signal while that row is still handling
  // the click, so the old widgets must not be destroyed within this call. The members below are
  // reset so that the accessors stop pointing to the old list.
  clearLayoutLater(wordArea_);
  rows_.clear();
  dividers_ = 0;
  emptyState_ = nullptr;
  wordList_ = nullptr;

  const QList<DictionaryEntry>& entries = vm_->entries();
  if (entries.isEmpty()) {
    emptyState_ = new ZovedEmptyState(SymbolName("doc.text"), QStringLiteral("No words yet"),
                                      QStringLiteral("Type a word above and tap Add to teach Zoved a new term."));
    wordArea_->addWidget(emptyState_);
  } else {
    auto* card = new ZovedCard;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(qRound(Spacing::xl), qRound(Spacing::sm), qRound(Spacing::xl), qRound(Spacing::sm));
    auto* word = new TokenLabel(QStringLiteral("WORD"), TypeToken::micro, colorSpec(ColorToken::textTertiary));
    auto* added = new TokenLabel(QStringLiteral("ADDED"), TypeToken::micro, colorSpec(ColorToken::textTertiary));
    for (TokenLabel* label : {word, added}) {
      QFont font = systemFontAt(10.5, QFont::Normal);
      font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
      label->setFont(font);
    }
    added->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The header and the rows have the same right margin, so this right-aligned slot of 100 ends
    // on the same edge as the rows' date groups of 120.
    added->setFixedWidth(kAddedSlotWidth);
    headerRow->addWidget(word, 1);
    headerRow->addWidget(added);
    column->addWidget(header);
    column->addWidget(new ZovedDivider);

    for (const DictionaryEntry& entry : entries) {
      // A divider goes before each row but the first: three words give two. The full-width one
      // under the header is not counted in dividers_.
      if (!rows_.isEmpty()) {
        column->addWidget(new ZovedDivider(Spacing::xl, Spacing::xl));
        ++dividers_;
      }
      QPointer<DictionaryViewModel> vm = vm_;
      // The callback holds its own copy of the entry, so what it passes to deleteEntry() does not
      // depend on the model's list, which changes during that call.
      auto* row = new WordRow(entry, [vm, entry] {
        if (vm) vm->deleteEntry(entry);
      });
      column->addWidget(row);
      rows_.append(row);
    }
    wordList_ = card;
    wordArea_->addWidget(card);
  }
  // Also set for an empty list, where it reads "0 words in your dictionary".
  footer_->setText(footerText(entries.size()));
  followCanAdd();
}

void DictionaryTabView::addWord() { vm_->addNewWord(); }

void DictionaryTabView::presentBulkEdit() {
  QPointer<DictionaryViewModel> vm = vm_;
  // Releases a sheet left from an earlier call, for instance one that found no window to attach
  // to.
  if (bulkEditSheetRef_) bulkEditSheetRef_->deleteLater();
  // The sheet gets the words as they are now; later changes to the list do not reach its text. The
  // model is held weakly because the sheet can outlast the tab that owns it.
  bulkEditSheetRef_ = new DictionaryBulkEditSheet(vm_->bulkCSV(), [vm](const QString& csv) {
    if (vm) vm->applyBulkEdit(csv);
  });

  QWidget* parent = nullptr;
  if (SharedInstances::exists<NewDashboardWindowController>()) {
    QWidget* dashboard = NewDashboardWindowController::shared().window();
    // A dashboard that exists but is not visible is passed over in favour of the active window,
    // which may be null.
    if (dashboard && dashboard->isVisible()) parent = dashboard;
  }
  if (!parent) parent = QApplication::activeWindow();
  // Nothing to attach to: the editor stays unshown until the next Bulk Edit.
  if (!parent) return;

  QPointer<DictionaryTabView> self(this);
  QPointer<DictionaryBulkEditSheet> sheet = bulkEditSheetRef_;
  // Runs when the sheet has ended, by which time the tab may be gone or may have opened another
  // sheet.
  sheet->present(parent, [self, sheet] {
    if (sheet) sheet->deleteLater();
    // Clears the reference only if it still names this sheet; a newer one must stay reachable
    // through bulkEditSheet().
    if (self && self->bulkEditSheetRef_ == sheet) self->bulkEditSheetRef_.clear();
  });
}

/*
 * Shows a meeting's chat and lets the user ask, reopen and delete its threads. The pane reads one
 * state snapshot, from the store or from a fixture, and turns it into one of three stacked pages:
 * a notice, the thread list or the conversation. Store signals lead to a refresh, which hands the
 * conversation its header and state; the conversation compares that with what it held and changes
 * the rows that differ. Rows are built in short turns of the event loop, so the row, pending-text
 * and group lists must agree with the messages between turns. Typed and sent text goes back
 * through callbacks, and the outcome returns as the next state.
 */
#include "ui/meetings/meet_chat_pane.h"

#include "core/date_texts.h"
#include "core/line_break.h"
#include "core/error_message_catalog.h"
#include "meetings/chat/meet_chat_store.h"
#include "meetings/config/meet_config_store.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The widest a question's bubble gets. A short question gets a narrower bubble fitted to its text;
// a long one takes this cap as it is.
constexpr qreal kChatQuestionMaxWidth = 420;
constexpr qreal kChatSendSymbol = 17;
constexpr qreal kChatTrashSymbol = 11;
constexpr qreal kChatDeleteSide = 26;
constexpr qreal kChatChipPaddingV = 4;

// What the rows built in one turn of the event loop may weigh: their
// characters, and this much for each row besides. An answer of 3 kB takes
// about 15 ms to style and lay out; a stored chat of 40 built at once held
// the window for more than half a second.
constexpr qsizetype kChatRowsWeightPerTurn = 4000;
// Messages of 50 characters weigh 250 each, so at most 16 of them fit the 4000 of one turn.
// Without this share, very short messages would count as nearly free although each is a row of
// widgets.
constexpr qsizetype kChatRowWeight = 200;
// And the time they may take: each row shown lays the column out again
// before the turn ends, so the same characters cost more in a longer
// conversation.
constexpr qint64 kChatTurnNs = 8'000'000;
// Answers up to this long are styled as their row is made; a longer
// question is shown like an answer (a label lays its text out whole, at
// every width it is asked for and at every drawing).
constexpr qsizetype kChatStyleAtOnce = 1000;
// Rows go into groups of this many: a row shown makes Qt lay out its
// parent's column again, and a column of groups costs its groups, not
// every row of the conversation.
constexpr qsizetype kChatRowsPerGroup = 16;

// A question as markdown that reads as written: every ASCII punctuation
// mark escaped, so no line is a heading, item or table and no run is styled,
// and the spaces and tabs at a line's ends, which the reading trims, as
// character references.
QString chatLiteralMarkdown(const QString& text) {
  const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
  QString out;
  out.reserve(text.size() + text.size() / 8);
  // Each pass takes one line, from start up to its break. The bound includes text.size(), so a
  // text that is empty or ends in a break gets a last pass over an empty line, which writes
  // nothing.
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = start;
    while (end < text.size() && !isLineBreak(text[end])) ++end;
    // first and last enclose the line without the blanks at its ends. In a line of blanks alone
    // they meet at its end, so the loop below writes each blank as a reference.
    qsizetype first = start;
    qsizetype last = end;
    while (first < end && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    // A line of space, a*b, space comes out as &#32;a\*b&#32;. Blanks between words pass
    // unchanged, and so does punctuation outside ASCII.
    for (qsizetype i = start; i < end; ++i) {
      const QChar c = text[i];
      if (i < first || i >= last) {
        out += c == u'\t' ? QStringView(u"&#9;") : QStringView(u"&#32;");
        continue;
      }
      if (c.unicode() < 128 && (c.isPunct() || c.isSymbol())) out += u'\\';
      out += c;
    }
    // The break is copied as it stands, so the lines of the result match those of the text one for
    // one.
    if (end < text.size()) out += text[end];
    start = end + 1;
  }
  return out;
}

// This one test decides both whether a question gets a markdown view instead of a label and
// whether a row may wait for its text; buildRows relies on the two agreeing. Exactly 1000
// characters still count as short.
bool chatIsLong(const MeetChatMessage& message) { return message.content.size() > kChatStyleAtOnce; }

// The conversation's columns never squeeze their rows. A row shown lays out
// its parents' columns at once, in the heights they had before it came (the
// scroll area sizes the body a moment later): squeezed, every row would be
// laid out at a smaller height and at its own again. The rows go on under
// the column's foot until then, hidden.
class ChatColumn : public QVBoxLayout {
 public:
  explicit ChatColumn(QWidget* parent) : QVBoxLayout(parent) {}

  // Offered 300 pixels when the rows need 500 at this width, the column lays them out in 500;
  // offered 700, it keeps the 700, so a stretch at its end can take up the rest.
  void setGeometry(const QRect& rect) override {
    QRect whole = rect;
    if (hasHeightForWidth()) whole.setHeight(std::max(rect.height(), heightForWidth(rect.width())));
    QVBoxLayout::setGeometry(whole);
  }
};

// A button painted by a function, sized by another: the chat's small
// controls, each a few lines of painting.
class ChatPaintedButton : public QAbstractButton {
 public:
  using Painter = std::function<void(QPainter&, const ChatPaintedButton&)>;

  // The caller measures the size beforehand, with the same font and gaps the painter will use,
  // because the button does not measure what is painted. The painter gets the button itself, so it
  // can read the text and the enabled state at each drawing.
  ChatPaintedButton(QSize size, Painter paint, QWidget* parent = nullptr)
      : QAbstractButton(parent), size_(size), paint_(std::move(paint)) {
    setFocusPolicy(Qt::StrongFocus);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  QSize sizeHint() const override { return size_; }
  void setHint(QSize size) {
    size_ = size;
    updateGeometry();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_(painter, *this);
    FocusRing::paint(painter, this, rect(), qMin(Radius::md, height() / 2.0));
  }

 private:
  QSize size_;
  Painter paint_;
};

// A symbol then a text, as one label, in one colour (faded when disabled).
void chatPaintSymbolAndText(QPainter& painter, const QRectF& area, SymbolName symbol, qreal symbolSide,
                            const QString& text, const QFont& font, QColor color, qreal gap) {
  // The pair is centred as one block: in an area 100 wide, a symbol of 12, a gap of 4 and a text
  // of 44 make 60, so the symbol starts at 20 and the text at 36. The text's rectangle gets the
  // whole 60, more than it needs, so rounding does not cut the last letter.
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const qreal width = symbolSide + gap + metrics.horizontalAdvance(text);
  const qreal left = area.left() + (area.width() - width) / 2;
  Symbols::paint(painter, QRectF(left, area.center().y() - symbolSide / 2, symbolSide, symbolSide), symbol, color);
  painter.setPen(color);
  painter.drawText(QRectF(left + symbolSide + gap, area.top(), width, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
}

QColor chatFaded(QColor color, bool enabled) {
  // Scales the alpha the colour already has instead of setting one, so a translucent colour fades
  // in proportion: 0.8 becomes 0.36.
  if (!enabled) color.setAlphaF(color.alphaF() * 0.45);
  return color;
}

// A rounded surface behind its layout (the question bubble, the composer).
class ChatSurface : public QWidget {
 public:
  // Only the tokens are kept and the colours are looked up at each drawing, so the repaint on
  // appearanceChanged is enough to follow a theme change. Without an outline token nothing is
  // stroked.
  ChatSurface(ColorToken fill, qreal radius, std::optional<ColorToken> outline, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), radius_(radius), outline_(outline) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, rect(), radius_, theme.color(fill_));
    if (outline_) Painting::strokeInside(painter, rect(), radius_, theme.color(*outline_));
  }

 private:
  ColorToken fill_;
  qreal radius_;
  std::optional<ColorToken> outline_;
};

// The open button of a thread row: the title on one line, the date below.
class ChatThreadOpenButton : public QAbstractButton {
 public:
  // The fonts are taken once, here, and serve both the size hint and the painting; the colours are
  // read anew at each drawing.
  ChatThreadOpenButton(QString title, QString date, QWidget* parent = nullptr)
      : QAbstractButton(parent),
        title_(std::move(title)),
        date_(std::move(date)),
        titleFont_(Theme::shared().font(TypeToken::bodyMedium)),
        dateFont_(Theme::shared().font(TypeToken::micro)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  // The height is the title's line, the gap and the date's line, the same split paintEvent uses,
  // so a change to one needs the same change in the other. The width is just a starting wish,
  // since the button expands.
  QSize sizeHint() const override {
    return {120, qCeil(QFontMetricsF(titleFont_).height() + Spacing::xxs + QFontMetricsF(dateFont_).height())};
  }
  // A small minimum width lets a narrow pane shrink the row, and the title is then elided.
  // Otherwise a long title could force the list wider than its view.
  QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

  // The title as drawn at the current width.
  QString shownTitle() const { return QFontMetricsF(titleFont_).elidedText(title_, Qt::ElideRight, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal titleHeight = QFontMetricsF(titleFont_).height();
    painter.setFont(titleFont_);
    painter.setPen(chatFaded(theme.color(ColorToken::textPrimary), isEnabled()));
    painter.drawText(QRectF(0, 0, width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    painter.setFont(dateFont_);
    painter.setPen(chatFaded(theme.color(ColorToken::textTertiary), isEnabled()));
    painter.drawText(QRectF(0, titleHeight + Spacing::xxs, width(), height() - titleHeight - Spacing::xxs),
                     Qt::AlignLeft | Qt::AlignTop, date_);
    FocusRing::paint(painter, this, rect(), Radius::sm);
  }

 private:
  QString title_;
  QString date_;
  QFont titleFont_;
  QFont dateFont_;
};

// The row comes back without a parent; the layout that updateBody inserts it into gives it one.
// The accessible name is set on the row because the text sits in a child label.
QWidget* chatProgressRow(const QString& text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::sm);
  layout->addWidget(new MeetActivityIndicator, 0, Qt::AlignVCenter);
  layout->addWidget(new TokenLabel(text, TypeToken::micro, colorSpec(ColorToken::textTertiary)), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  row->setAccessibleName(text);
  return row;
}

}  // namespace

// The state.

MeetChatState MeetChatState::of(const MeetChatStore& store) {
  // The values are passed by position, so their order here must match the order MeetChatState
  // expects.
  return {store.threads(), store.messages(), store.selectedThreadID(), store.isAnswering(), store.lastFailure()};
}

// Empty in two cases: nothing is selected, or the selected id is not among the threads, as may be
// for a thread the list does not hold yet. The conversation's header then reads "New chat".
std::optional<QString> MeetChatState::openTitle() const {
  if (!selectedThreadID) return std::nullopt;
  for (const MeetChatThread& thread : threads) {
    if (thread.id == *selectedThreadID) return thread.title;
  }
  return std::nullopt;
}

// The conversation.

bool MeetChatConversation::isBlank(const QString& typed) { return typed.trimmed().isEmpty(); }

MeetChatConversation::MeetChatConversation(QWidget* parent) : ZovedCard(parent) {
  // A single shot with no delay fires on a later pass of the event loop, after the current handler
  // has returned. buildRows starts it again while work is left, so input and painting get their
  // chance between the turns.
  moreRows_ = new QTimer(this);
  moreRows_->setSingleShot(true);
  moreRows_->setInterval(0);
  connect(moreRows_, &QTimer::timeout, this, &MeetChatConversation::buildRows);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);

  // The header, shown only with a title or a way back.
  header_ = new QWidget;
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  headerRow->setSpacing(Spacing::sm);
  const QFont microFont = Theme::shared().font(TypeToken::micro);
  const QString chats = QStringLiteral("Chats");
  // The width repeats the sum in chatPaintSymbolAndText (symbol, gap, text) with two pixels to
  // spare. If the label, font or gap changes in one place it must change in the other, or the
  // label is cut.
  const QSize backSize(qCeil(typeSpec(TypeToken::micro).size + Spacing::xxs + QFontMetricsF(microFont).horizontalAdvance(chats)) + 2,
                       qCeil(QFontMetricsF(microFont).height()) + 4);
  back_ = new ChatPaintedButton(backSize, [microFont, chats](QPainter& painter, const ChatPaintedButton& button) {
    const QColor color = chatFaded(Theme::shared().color(ColorToken::textSecondary), button.isEnabled());
    chatPaintSymbolAndText(painter, button.rect(), SymbolName("chevron.left"), typeSpec(TypeToken::micro).size, chats,
                           microFont, color, Spacing::xxs);
  });
  back_->setText(chats);
  back_->setAccessibleName(QStringLiteral("Back to chats"));
  back_->setToolTip(QStringLiteral("Back to chats"));
  // onBack_ is looked up at the click and not captured, so setHeader can replace it at any time
  // without connecting again.
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (onBack_) onBack_();
  });
  headerRow->addWidget(back_, 0, Qt::AlignVCenter);
  auto* title = new TokenLabel(QString(), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  // Ignoring the label's own width keeps a long title from widening the pane; it gets whatever the
  // back button leaves.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_ = title;
  headerRow->addWidget(title_, 1, Qt::AlignVCenter);
  outer_->addWidget(header_);
  headerDivider_ = new ZovedSettingsRowDivider;
  outer_->addWidget(headerDivider_);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar is hidden but still keeps the value and range, on which following the foot depends.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAccessibleName(QStringLiteral("Conversation"));
  outer_->addWidget(scroll_, 1);
  // Rows go on growing after the scroll to the foot (an answer's text is laid
  // out once it has its width): a conversation left at its foot stays there
  // until the user scrolls away.
  QScrollBar* bar = scroll_->verticalScrollBar();
  // When content grows, the range changes first while the value stays, so followsFoot_ still tells
  // whether the view was at the foot before. With value and maximum both 300 and a new maximum of
  // 500, the second handler moves the bar to 500; had the user scrolled to 200, the flag would be
  // false and the view would stay put.
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { followsFoot_ = value == bar->maximum(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (followsFoot_) bar->setValue(maximum);
  });

  // The composer.
  auto* composerBox = new QWidget;
  auto* composerOuter = new QVBoxLayout(composerBox);
  composerOuter->setContentsMargins(Spacing::cardH, 0, Spacing::cardH, Spacing::md);
  auto* composer = new ChatSurface(ColorToken::contentBackground, Radius::md, ColorToken::border);
  auto* composerRow = new QHBoxLayout(composer);
  composerRow->setContentsMargins(Spacing::md, Spacing::sm, Spacing::md, Spacing::sm);
  composerRow->setSpacing(Spacing::sm);
  field_ = new PasteableTextField;
  field_->setFrame(false);
  field_->setFont(Theme::shared().font(TypeToken::body));
  QPalette palette = field_->palette();
  // The field paints no base of its own, so the fill of the surface behind it shows through.
  palette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(palette);
  field_->setAccessibleName(QStringLiteral("Question"));
  field_->setPlaceholderText(QStringLiteral("Ask about this meeting"));
  composerRow->addWidget(field_, 1, Qt::AlignVCenter);
  // The colour depends on the field's text, read at each drawing, which is why textChanged also
  // asks this button to repaint.
  send_ = new ChatPaintedButton(QSize(qCeil(kChatSendSymbol), qCeil(kChatSendSymbol)),
                                [this](QPainter& painter, const ChatPaintedButton& button) {
                                  const ColorToken token =
                                      isBlank(field_->text()) ? ColorToken::textTertiary : ColorToken::brand;
                                  Symbols::paint(painter, QRectF(button.rect()), SymbolName("arrow.up.circle.fill"),
                                                 Theme::shared().color(token));
                                });
  send_->setAccessibleName(QStringLiteral("Send"));
  composerRow->addWidget(send_, 0, Qt::AlignVCenter);
  composerOuter->addWidget(composer);
  outer_->addWidget(composerBox);
  // Focus given to the conversation as a whole lands in the question field.
  setFocusProxy(field_);

  connect(send_, &QAbstractButton::clicked, this, &MeetChatConversation::send);
  connect(field_, &QLineEdit::returnPressed, this, &MeetChatConversation::send);
  // settingTyped_ separates text put in by setTyped from text the user changes; only the latter is
  // reported. Clearing the field in send is reported too, and that is how the pane's kept draft
  // becomes empty.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    applyEnabled();
    send_->update();
    if (!settingTyped_ && onTypedChanged) onTypedChanged(text);
  });

  // These calls come last because they touch the back button, the field, the send button and the
  // scroll area, which must all exist by now. Without a title or a way back the header starts
  // hidden.
  setHeader(std::nullopt, {});
  rebuildBody();
}

MeetChatConversation::~MeetChatConversation() = default;

QLineEdit* MeetChatConversation::composerField() const { return field_; }

// With a way back but no title the header shows "New chat"; with neither it is hidden along with
// its divider. An empty onBack also turns off Escape, since keyPressEvent asks the same callback.
void MeetChatConversation::setHeader(std::optional<QString> title, std::function<void()> onBack) {
  titleValue_ = std::move(title);
  onBack_ = std::move(onBack);
  const bool shown = titleValue_.has_value() || static_cast<bool>(onBack_);
  header_->setVisible(shown);
  headerDivider_->setVisible(shown);
  back_->setVisible(static_cast<bool>(onBack_));
  const QString text = titleValue_.value_or(QStringLiteral("New chat"));
  title_->setText(text);
  title_->setToolTip(text);
  applyEnabled();
}

void MeetChatConversation::setTyped(const QString& typed) {
  // Setting the same text again would move the cursor to the end and drop the undo history, so an
  // equal text is left alone.
  if (field_->text() == typed) return;
  settingTyped_ = true;
  field_->setText(typed);
  settingTyped_ = false;
}

QString MeetChatConversation::typed() const { return field_->text(); }

void MeetChatConversation::send() {
  // The text is copied before the field is cleared, and the field is cleared before onSend runs.
  // By the time onSend makes the pane refresh, the pane's draft is already empty and the sent
  // question cannot be put back. Return leads here as well as the button, so the conditions are
  // tested again.
  const QString text = field_->text();
  if (isBlank(text) || state_.isAnswering) return;
  // Handed on as typed: the store trims it.
  field_->clear();
  if (onSend) onSend(text);
}

// Takes over a new state and changes as little as possible. All comparisons must be made before
// state_ and openers_ are overwritten, and the old messages are kept aside for updateBody. fresh
// means the conversation page was not the one showing: everything is then rebuilt and the view
// stays at the top.
void MeetChatConversation::setState(const MeetChatState& state, const QStringList& openers, bool fresh) {
  const bool countChanged = state.messages.size() != state_.messages.size();
  const bool answeringChanged = state.isAnswering != state_.isAnswering;
  // A failure that appears or changes counts; one that goes away does not, so clearing it does not
  // move the view.
  const bool newFailure = state.lastFailure && state.lastFailure != state_.lastFailure;
  const bool bodyChanged = fresh || state.messages != state_.messages || answeringChanged ||
                           state.lastFailure != state_.lastFailure || openers != openers_;
  const bool wasEmpty = emptyState_ != nullptr;
  const bool openersChanged = openers != openers_;
  const QList<MeetChatMessage> before = state_.messages;
  if (fresh) followsFoot_ = false;  // new content follows once scrolled to its foot
  state_ = state;
  openers_ = openers;
  field_->setPlaceholderText(state_.messages.isEmpty() ? QStringLiteral("Ask about this meeting")
                                                       : QStringLiteral("Ask a follow-up"));
  const bool empty = state_.messages.isEmpty() && !state_.isAnswering;
  if (bodyChanged) {
    // Only the empty state (and a new thread) is built afresh; otherwise the
    // rows that stay are kept, with their selections and the scroll place.
    if (fresh || !body_ || empty || wasEmpty != empty || (empty && openersChanged)) {
      rebuildBody();
    } else {
      updateBody(before);
    }
  }
  // The first turn of building runs at once, so the topmost rows are there when the page is shown;
  // the timer brings the others.
  if (bodyChanged) buildRows();
  applyEnabled();
  // The scroll is queued, so it happens after the rows made above. A change of the openers or of a
  // message's content alone leaves the user's place.
  if (!fresh && (countChanged || answeringChanged || newFailure)) scrollToFoot();
}

// Called on every change of text, header or state, so the controls always follow the same rule:
// while an answer is on its way nothing can be sent, chosen or left. Text of spaces alone keeps
// the send button disabled.
void MeetChatConversation::applyEnabled() {
  const bool answering = state_.isAnswering;
  back_->setEnabled(!answering);
  field_->setEnabled(!answering);
  send_->setEnabled(!answering && !isBlank(field_->text()));
  for (QAbstractButton* chip : std::as_const(chips_)) chip->setEnabled(!answering);
}

void MeetChatConversation::rebuildBody() {
  // takeWidget hands the old body over to this method. It is deleted later and not at once because
  // the call may come from a click on one of its own opener chips, whose handler is still running.
  QWidget* old = scroll_->takeWidget();
  if (old) old->deleteLater();
  // All of these point into the old body. They must be emptied together, or the next update would
  // touch widgets that are about to go.
  chips_.clear();
  messageRows_.clear();
  unstyled_.clear();
  groups_.clear();
  emptyState_ = nullptr;
  thinking_ = nullptr;
  failure_ = nullptr;

  body_ = new QWidget;
  body_->setAutoFillBackground(false);
  bodyColumn_ = new ChatColumn(body_);
  bodyColumn_->setContentsMargins(Spacing::cardH, Spacing::lg, Spacing::cardH, Spacing::lg);
  bodyColumn_->setSpacing(Spacing::lg);

  if (state_.messages.isEmpty() && !state_.isAnswering) {
    emptyState_ = new QWidget;
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::sm);
    auto* note = new TokenLabel(
        QStringLiteral("The transcript is already on this computer, so answers cost no transcription minutes."),
        TypeToken::micro, colorSpec(ColorToken::textTertiary));
    note->setWordWrap(true);
    column->addWidget(note);
    if (!openers_.isEmpty()) {
      auto* chipRow = new QHBoxLayout;
      chipRow->setContentsMargins(0, 0, 0, 0);
      chipRow->setSpacing(Spacing::sm);
      const QFont font = Theme::shared().font(TypeToken::micro);
      const QFontMetricsF metrics(font);
      for (const QString& opener : std::as_const(openers_)) {
        const QSize size(qCeil(metrics.horizontalAdvance(opener) + 2 * Spacing::sm),
                         qCeil(metrics.height() + 2 * kChatChipPaddingV));
        // The painter draws button.text(), while the size was measured from the same opener;
        // setText below must therefore get that very string.
        auto* chip = new ChatPaintedButton(size, [font](QPainter& painter, const ChatPaintedButton& button) {
          const Theme& theme = Theme::shared();
          const QRectF area(button.rect());
          Painting::strokeInside(painter, area, area.height() / 2, theme.color(ColorToken::border));
          painter.setFont(font);
          painter.setPen(chatFaded(theme.color(ColorToken::textSecondary), button.isEnabled()));
          painter.drawText(area, Qt::AlignCenter, button.text());
        });
        chip->setText(opener);
        chip->setAccessibleName(opener);
        // The click sends the opener itself and leaves the question field alone, so a draft typed
        // there stays.
        connect(chip, &QAbstractButton::clicked, this, [this, opener] {
          if (state_.isAnswering) return;
          if (onSend) onSend(opener);
        });
        chipRow->addWidget(chip);
        chips_.append(chip);
      }
      chipRow->addStretch(1);
      column->addLayout(chipRow);
    }
    bodyColumn_->addWidget(emptyState_);
  }

  // The foot marks the end of the content: the progress row and the failure go in just above it,
  // and scrollToFoot brings it into view. It must be in the column before updateBody looks up its
  // index. The stretch below it takes spare height, so a short conversation stays at the top.
  foot_ = new QWidget;
  foot_->setFixedHeight(1);
  foot_->setObjectName(QStringLiteral("footer"));
  bodyColumn_->addWidget(foot_);
  bodyColumn_->addStretch(1);
  // An empty list says that no message is shown yet, so this adds just the progress row or the
  // failure. The message rows are left to buildRows, which setState calls next.
  updateBody({});
  scroll_->setWidget(body_);
  // QScrollArea::setWidget turns the background filling on, so it has to be turned off again after
  // that call; otherwise the body would cover the card.
  body_->setAutoFillBackground(false);
}

void MeetChatConversation::updateBody(const QList<MeetChatMessage>& shown) {
  // The rows of the messages that did not change stay; from the first that
  // did, rows go and buildRows makes the new ones (most often one appended
  // answer).
  qsizetype kept = 0;
  // The count also stops at the rows built so far, since an update may come while building is
  // still under way. With 5 messages shown, 6 in the new state and 3 rows built, 3 rows are kept
  // and buildRows goes on from the fourth.
  while (kept < shown.size() && kept < state_.messages.size() && kept < messageRows_.size() &&
         shown[kept] == state_.messages[kept]) {
    ++kept;
  }
  // Both lists shrink together, because entry i of each belongs to message i. A kept row that
  // still waits for its text keeps its entry and gets the text later. Rows go before their groups:
  // deleting a group first would delete its rows too and leave dead pointers in messageRows_.
  while (messageRows_.size() > kept) {
    delete messageRows_.takeLast();
    unstyled_.removeLast();
  }
  while (groups_.size() > (kept + kChatRowsPerGroup - 1) / kChatRowsPerGroup) delete groups_.takeLast();
  // Both lines are made anew at each update and put above the foot, so they need no comparison of
  // their own. They do not appear together, because the failure is held back while an answer is
  // pending.
  delete thinking_;
  thinking_ = nullptr;
  delete failure_;
  failure_ = nullptr;

  int at = bodyColumn_->indexOf(foot_);
  if (state_.isAnswering) {
    thinking_ = chatProgressRow(QStringLiteral("Thinking…"));
    bodyColumn_->insertWidget(at++, thinking_);
  }
  if (state_.lastFailure && !state_.isAnswering) {
    auto* failure = new TokenLabel(ErrorMessageCatalog::shared().message(*state_.lastFailure), TypeToken::micro,
                                   colorSpec(ColorToken::semanticError));
    failure->setWordWrap(true);
    failure_ = failure;
    bodyColumn_->insertWidget(at++, failure_);
  }
}

void MeetChatConversation::buildRows() {
  // The rows come first in the column (the empty state never shows beside
  // them), in order from the top: the top is in view when a thread opens,
  // and a conversation followed at its foot stays there as rows come above
  // it. A long answer's row comes empty and takes its text in a later turn,
  // once the row is laid out at its width: styled before, its text would be
  // laid out at other widths first. At least one thing each turn.
  qsizetype weight = 0;
  QElapsedTimer spent;
  spent.start();
  // The first thing in a turn passes whatever it weighs, so even a 5000-character answer, over the
  // budget by itself, gets its turn and building cannot stall. After that, both the weight and the
  // time must allow more.
  const auto fits = [&](qsizetype more) {
    return weight == 0 || (weight + more <= kChatRowsWeightPerTurn && spent.nsecsElapsed() < kChatTurnNs);
  };
  // Waiting texts come before new rows, from the top down, since those rows are already on screen
  // and empty.
  for (qsizetype i = 0; i < unstyled_.size(); ++i) {
    if (!unstyled_[i]) continue;
    const MeetChatMessage& message = state_.messages[i];
    if (!fits(kChatRowWeight + message.content.size())) break;
    // The entry is emptied as its view is taken, which marks the text as delivered, so no later
    // turn sets it again.
    std::exchange(unstyled_[i], nullptr)->setMarkdown(shownMarkdown(message));
    weight += kChatRowWeight + message.content.size();
  }
  while (messageRows_.size() < state_.messages.size()) {
    const MeetChatMessage& message = state_.messages[messageRows_.size()];
    // One new answer alone is styled at once: one pass over the rows, not two.
    const bool alone = weight == 0 && messageRows_.size() + 1 == state_.messages.size();
    const bool later = chatIsLong(message) && !alone;
    // A row whose text comes later costs only the fixed share now; its characters are counted in
    // the turn that styles them.
    const qsizetype cost = kChatRowWeight + (later ? 0 : message.content.size());
    if (!fits(cost)) break;
    QWidget* row = message.role == MeetChatTurn::Role::user ? askedRow(message, !later) : answeredRow(message, !later);
    QVBoxLayout* group = groupFor(messageRows_.size());
    // Made at the column's width: a row shown lays its text out at its own
    // width first.
    row->resize(rowWidth(), row->height());
    // Row 18 goes to the second group at place 2, since 18 % 16 is 2. The index must be taken
    // before the row is appended to messageRows_.
    group->insertWidget(int(messageRows_.size() % kChatRowsPerGroup), row);
    messageRows_.append(row);
    // Rows that are complete get a null entry, so that the two lists stay equally long. A later
    // row has a markdown view to find: it is long, and both kinds of row use that view for long
    // text.
    unstyled_.append(later ? row->findChild<MeetMarkdownView*>() : nullptr);
    weight += cost;
  }
  // Work is left if a message has no row or a row has no text. Stopping the timer matters when
  // setState called this method directly and finished while an earlier turn was still scheduled.
  if (messageRows_.size() < state_.messages.size() || unstyled_.count(nullptr) < unstyled_.size()) {
    moreRows_->start();
  } else {
    moreRows_->stop();
  }
}

// The timer runs exactly while a further turn is due, so it serves as the flag.
bool MeetChatConversation::isBuilding() const { return moreRows_->isActive(); }

// A question goes through the escaping and an answer is used as markdown. buildRows and askedRow
// both come here, so a question reads the same whether its text is set at once or later.
QString MeetChatConversation::shownMarkdown(const MeetChatMessage& message) {
  return message.role == MeetChatTurn::Role::user ? chatLiteralMarkdown(message.content) : message.content;
}

// Makes the missing groups up to the wanted one and returns its column; rows 0 to 15 are in group
// 0, row 16 opens group 1. Groups take the first places of the body's column, ahead of the
// progress row, the failure and the foot, so groups_.size() is also the next group's index there.
QVBoxLayout* MeetChatConversation::groupFor(qsizetype row) {
  const qsizetype index = row / kChatRowsPerGroup;
  while (groups_.size() <= index) {
    auto* group = new QWidget;
    group->resize(rowWidth(), 0);
    auto* column = new ChatColumn(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::lg);
    bodyColumn_->insertWidget(int(groups_.size()), group);
    groups_.append(group);
  }
  // The cast holds because each group gets a ChatColumn as its layout just above.
  return static_cast<QVBoxLayout*>(groups_[index]->layout());
}

int MeetChatConversation::rowWidth() const {
  const QMargins margins = bodyColumn_->contentsMargins();
  // A body 600 wide with margins of 20 on each side gives 560. The lower bound keeps the width
  // positive while the body is narrower than its margins.
  return std::max(1, body_->width() - margins.left() - margins.right());
}

// Builds the row for a question without a parent; buildRows puts it into a group. styled matters
// for long questions alone: false leaves their view empty until setMarkdown is called. A short
// question has its text from the start.
QWidget* MeetChatConversation::askedRow(const MeetChatMessage& message, bool styled) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::xxs);
  column->addWidget(new TokenLabel(QStringLiteral("You"), TypeToken::micro, colorSpec(ColorToken::textTertiary)), 0,
                    Qt::AlignRight);
  auto* bubble = new ChatSurface(ColorToken::surfaceRaised, Radius::lg, std::nullopt);
  auto* inside = new QVBoxLayout(bubble);
  inside->setContentsMargins(Spacing::md, Spacing::sm, Spacing::md, Spacing::sm);
  // Plain text: a question's markdown is shown as written.
  qreal natural = kChatQuestionMaxWidth;
  if (chatIsLong(message)) {
    auto* text = new MeetMarkdownView(styled ? shownMarkdown(message) : QString());
    text->setObjectName(QStringLiteral("question"));
    inside->addWidget(text);
  } else {
    auto* text =
        new HeightKeepingLabel<TokenLabel>(message.content, TypeToken::body, colorSpec(ColorToken::textPrimary));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setObjectName(QStringLiteral("question"));
    inside->addWidget(text);
    // As wide as the text needs, at most the question width, at the trailing edge.
    natural = QFontMetricsF(text->font()).horizontalAdvance(message.content) + 2 * Spacing::md + 2;
  }
  bubble->setMaximumWidth(qCeil(std::min(natural, kChatQuestionMaxWidth)));
  bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  line->addStretch(1);
  // The bubble's stretch of 100 against 1 gives it nearly the whole width until it reaches its
  // maximum. What is left then goes to the empty stretch before it, which pushes the bubble to the
  // trailing edge.
  line->addWidget(bubble, 100);
  column->addLayout(line);
  // The name carries the full text even while a long question's view is still empty.
  row->setAccessibleName(QStringLiteral("You: ") + message.content);
  return row;
}

// Builds the row for an answer, with an empty view if the text is to come later. The note about
// saving depends on the message alone, so a row that waits for its text shows it already.
QWidget* MeetChatConversation::answeredRow(const MeetChatMessage& message, bool styled) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::sm);
  column->addWidget(new TokenLabel(QStringLiteral("Zoved"), TypeToken::micro, colorSpec(ColorToken::brand)));
  // Language-model output: only through the markdown view (no HTML, no
  // resources).
  column->addWidget(new MeetMarkdownView(styled ? message.content : QString()));
  if (!message.isPersisted) {
    auto* note = new TokenLabel(QStringLiteral("Couldn't be saved. It will not be here next time."), TypeToken::micro,
                                colorSpec(ColorToken::semanticError));
    note->setObjectName(QStringLiteral("unsaved"));
    column->addWidget(note);
  }
  row->setAccessibleName(QStringLiteral("Zoved: ") + message.content);
  return row;
}

void MeetChatConversation::scrollToFoot() {
  // After the new rows are laid out.
  QPointer<MeetChatConversation> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self || !self->body_) return;
        // The scroll area sizes the body to its width as the layout
        // request comes; sizing it here by its own hint would measure
        // every row again at another width.
        QCoreApplication::sendPostedEvents(self->body_, QEvent::LayoutRequest);
        self->scroll_->ensureWidgetVisible(self->foot_, 0, 0);
        // Showing the foot may leave the column's bottom margin out of view. Following is tested
        // as value equal to maximum, so the bar goes all the way.
        self->scroll_->verticalScrollBar()->setValue(self->scroll_->verticalScrollBar()->maximum());
        // Set by hand because valueChanged does not fire when the bar is already at its maximum,
        // for instance when everything fits and the maximum is 0. From here on rangeChanged keeps
        // the view at the foot while further rows come in.
        self->followsFoot_ = true;
      },
      Qt::QueuedConnection);
}

bool MeetChatConversation::isAtFoot() const {
  const QScrollBar* bar = scroll_->verticalScrollBar();
  // Also true when the whole conversation fits, since value and maximum are then both 0.
  return bar->value() == bar->maximum();
}

void MeetChatConversation::showEvent(QShowEvent* event) {
  ZovedCard::showEvent(event);
  // Runs each time the conversation is shown, not just the first. The field must already have its
  // proper enabled state, so the pane calls setState before it switches pages.
  if (field_->isEnabled()) field_->setFocus(Qt::OtherFocusReason);
}

void MeetChatConversation::keyPressEvent(QKeyEvent* event) {
  // Escape goes back, unless the back button is disabled (or absent).
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // click() takes the same way as the mouse. Escape is accepted even when there is nowhere to go
    // back to, so it does not pass on to a parent widget that might close on it.
    if (onBack_ && back_->isEnabled()) back_->click();
    event->accept();
    return;
  }
  ZovedCard::keyPressEvent(event);
}

// A thread row.

MeetChatThreadRow::MeetChatThreadRow(MeetChatThread thread, bool isBusy, std::function<void()> onOpen,
                                     std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), thread_(std::move(thread)) {
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  row->setSpacing(Spacing::md);
  const QString date = DateTexts::mediumDateShortTime(thread_.createdAt, QLocale());
  open_ = new ChatThreadOpenButton(thread_.title, date);
  open_->setText(thread_.title);
  open_->setAccessibleName(thread_.title + QStringLiteral(", ") + date);
  open_->setAccessibleDescription(QStringLiteral("Opens this chat"));
  open_->setToolTip(QStringLiteral("Open"));
  connect(open_, &QAbstractButton::clicked, this, [onOpen = std::move(onOpen)] {
    if (onOpen) onOpen();
  });
  row->addWidget(open_, 1, Qt::AlignVCenter);
  auto* remove =
      new ChatPaintedButton(QSize(qRound(kChatDeleteSide), qRound(kChatDeleteSide)),
                            [this](QPainter& painter, const ChatPaintedButton& button) {
                              // Without the pointer or the focus the button paints nothing of its
                              // own but keeps its place in the row, so the title's width does not
                              // jump as the pointer comes and goes.
                              if (!showsDelete()) return;
                              const Theme& theme = Theme::shared();
                              const QRectF area(button.rect());
                              Painting::fillSquircle(painter, area, Radius::sm, theme.color(ColorToken::cardBackground));
                              Painting::strokeInside(painter, area, Radius::sm, theme.color(ColorToken::border));
                              const QRectF symbol(area.center().x() - kChatTrashSymbol / 2,
                                                  area.center().y() - kChatTrashSymbol / 2, kChatTrashSymbol,
                                                  kChatTrashSymbol);
                              Symbols::paint(painter, symbol, SymbolName("trash"),
                                             chatFaded(theme.color(ColorToken::textTertiary), button.isEnabled()));
                            });
  remove->setToolTip(QStringLiteral("Delete"));
  remove->setAccessibleName(QStringLiteral("Delete ") + thread_.title);
  connect(remove, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] {
    if (onDelete) onDelete();
  });
  // It shows with the keyboard focus too (see showsDelete), so Tab reaches it.
  delete_ = remove;
  row->addWidget(delete_, 0, Qt::AlignVCenter);
  // Needs both buttons, so it comes after they are made. A row made in the middle of an answer
  // starts out disabled.
  setBusy(isBusy);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetChatThreadRow::setBusy(bool busy) {
  open_->setEnabled(!busy);
  delete_->setEnabled(!busy);
}

// Read while painting, so nothing is stored that could go stale.
bool MeetChatThreadRow::showsDelete() const { return hovered_ || delete_->hasFocus(); }

void MeetChatThreadRow::setHovered(bool hovered) {
  // Repeated calls with the same value cause no repaint.
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
  delete_->update();
}

void MeetChatThreadRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void MeetChatThreadRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

void MeetChatThreadRow::paintEvent(QPaintEvent*) {
  // Without the pointer nothing is drawn, and the card behind the row shows.
  if (!hovered_) return;
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::surfaceRaised));
}

// The pane.

MeetChatPane::Content MeetChatPane::contentFor(bool hasTranscript, Screen screen, bool hasThreads) {
  if (!hasTranscript) return Content::nothingToAsk;
  if (screen == Screen::list && hasThreads) return Content::threadList;
  return Content::conversation;
}

MeetChatPane::MeetChatPane(MeetChatStore& store, bool hasTranscript, QWidget* parent)
    : QWidget(parent), store_(&store), hasTranscript_(hasTranscript) {
  // The widgets must exist before the signals are connected, since the handlers work on them.
  // build itself reads the store once, so the first state needs no signal.
  build();
  followStore();
}

MeetChatPane::MeetChatPane(Fixture fixture, bool hasTranscript, QWidget* parent)
    : QWidget(parent), fixture_(std::move(fixture)), hasTranscript_(hasTranscript) {
  // Screen and draft must be set before build, which picks the page and fills the field from them.
  screen_ = fixture_->screen;
  typed_ = fixture_->typed;
  build();
  if (fixture_->hoverFirstRow && !rows_.isEmpty()) {
    // A made-up enter event takes the row through its real hover code, so the delete button shows
    // without a pointer.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(rows_.first(), &enter);
  }
}

MeetChatPane::~MeetChatPane() = default;

// A fixture wins over the store, and with neither the result is an empty state, so callers need no
// test of their own.
MeetChatState MeetChatPane::state() const {
  if (fixture_) return fixture_->state;
  if (store_) return MeetChatState::of(*store_);
  return {};
}

QStringList MeetChatPane::openers() const {
  if (fixture_) return fixture_->openers;
  // Read at each refresh, so changed openers appear the next time the pane refreshes.
  return MeetConfigStore::shared().current().chat.openers;
}

MeetChatPane::Content MeetChatPane::content() const {
  // Worked out from the present state; shown_ holds what the last refresh put on screen, and the
  // two may differ until the next one.
  return contentFor(hasTranscript_, screen_, !state().threads.isEmpty());
}

void MeetChatPane::build() {
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);

  nothingPage_ = new QWidget;
  auto* nothingColumn = new QVBoxLayout(nothingPage_);
  nothingColumn->setContentsMargins(0, Spacing::sm, 0, 0);
  nothingToAsk_ = new ZovedEmptyState(SymbolName("bubble.left.and.text.bubble.right"),
                                      QStringLiteral("Nothing to ask about yet"),
                                      QStringLiteral("This meeting has no transcript to answer from"));
  nothingToAsk_->setMinimumHeight(180);
  nothingColumn->addWidget(nothingToAsk_);
  nothingColumn->addStretch(1);
  pages_->addWidget(nothingPage_);

  // The thread list: a card in a scroll view without scroll bars.
  listPage_ = new QWidget;
  auto* listOuter = new QVBoxLayout(listPage_);
  listOuter->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  listOuter->addWidget(scroll);
  listScroll_ = scroll;
  // Two signals are needed. The value changes as the user scrolls; the range changes as rows or
  // the view's height change, which covers a batch too short to fill the view, where there is
  // nothing to scroll.
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MeetChatPane::buildRowsNearTheEnd);
  connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &MeetChatPane::buildRowsNearTheEnd);
  auto* scrolled = new QWidget;
  scrolled->setAutoFillBackground(false);
  auto* scrolledColumn = new QVBoxLayout(scrolled);
  scrolledColumn->setContentsMargins(0, Spacing::xxs, 0, Spacing::xl);
  auto* card = new ZovedCard;
  listColumn_ = new QVBoxLayout(card);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(0);
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  headerRow->setSpacing(0);
  headerRow->addStretch(1);
  const QFont buttonFont = Theme::shared().font(TypeToken::button);
  const QString label = QStringLiteral("New chat");
  const qreal symbolSide = typeSpec(TypeToken::button).size;
  // The sum follows the painter below (text, symbol, gap) plus the padding at both sides. All of
  // it uses the button font captured by the painter.
  const QSize newChatSize(qCeil(QFontMetricsF(buttonFont).horizontalAdvance(label) + symbolSide + Spacing::xxs +
                                2 * Spacing::md),
                          qCeil(QFontMetricsF(buttonFont).height() + 2 * Spacing::sm));
  auto* newChat = new ChatPaintedButton(newChatSize, [buttonFont, label, symbolSide](QPainter& painter,
                                                                                     const ChatPaintedButton& button) {
    const Theme& theme = Theme::shared();
    // The opacity covers the fill and the label together, unlike chatFaded, which changes one
    // colour.
    painter.setOpacity(button.isEnabled() ? 1.0 : 0.5);
    Painting::fillSquircle(painter, button.rect(), Radius::md, theme.color(ColorToken::brand));
    chatPaintSymbolAndText(painter, button.rect(), SymbolName("plus"), symbolSide, label, buttonFont,
                           theme.color(ColorToken::badgePremiumText), Spacing::xxs);
  });
  newChat->setText(label);
  newChat->setAccessibleName(label);
  newChat->setToolTip(QStringLiteral("Ask something new about this meeting"));
  connect(newChat, &QAbstractButton::clicked, this, &MeetChatPane::startNewChat);
  newChat_ = newChat;
  headerRow->addWidget(newChat_);
  listColumn_->addWidget(header);
  listColumn_->addWidget(new ZovedSettingsRowDivider);
  scrolledColumn->addWidget(card);
  scrolledColumn->addStretch(1);
  scroll->setWidget(scrolled);
  scrolled->setAutoFillBackground(false);
  pages_->addWidget(listPage_);

  conversation_ = new MeetChatConversation;
  conversation_->setTyped(typed_);
  conversation_->onTypedChanged = [this](const QString& text) { typed_ = text; };
  conversation_->onSend = [this](const QString& text) {
    // The screen must change before the store is asked. Without threads the conversation shows
    // although screen_ may still be the list; a thread added by the question would then make
    // contentFor choose the list and take the conversation away.
    setScreen(Screen::thread);
    if (store_ && !fixture_) store_->ask(text);
  };
  pages_->addWidget(conversation_);

  // Rows first, because refresh goes through them to set their busy state.
  rebuildRows();
  refresh();
}

void MeetChatPane::followStore() {
  if (!store_) return;
  // A change of the threads needs new rows as well as a refresh. The other signals leave the
  // list's rows in place and refresh the page and the busy state.
  connect(store_, &MeetChatStore::threadsChanged, this, [this] {
    rebuildRows();
    refresh();
  });
  for (auto signal : {&MeetChatStore::messagesChanged, &MeetChatStore::selectedThreadIDChanged,
                      &MeetChatStore::isAnsweringChanged, &MeetChatStore::lastFailureChanged}) {
    connect(store_, signal, this, &MeetChatPane::refresh);
  }
}

void MeetChatPane::rebuildRows() {
  // Rows are kept by thread and only put in their new order; a row is made
  // for a thread it has not shown, and only for the threads that may come
  // into view (more as the list is scrolled to its end).
  const MeetChatState current = state();
  // The rows are taken out of the layout but stay alive, found again by thread id. The header and
  // its divider remain in the column, so rows added afterwards come below them.
  QHash<QUuid, MeetChatThreadRow*> previous;
  for (MeetChatThreadRow* row : std::as_const(rows_)) {
    listColumn_->removeWidget(row);
    previous.insert(row->thread().id, row);
  }
  QList<QWidget*> spareDividers;
  for (QWidget* divider : std::as_const(dividers_)) {
    if (!divider) continue;
    listColumn_->removeWidget(divider);
    spareDividers.append(divider);
  }
  rows_.clear();
  dividers_.clear();
  // With 100 threads and 30 rows wanted, 30 are built; with 7 threads, 7.
  const qsizetype built = std::min<qsizetype>(current.threads.size(), threadRowsWanted_);
  for (qsizetype i = 0; i < built; ++i) {
    const MeetChatThread& thread = current.threads[i];
    // take returns null for a thread without a row and removes the found one from the hash, so
    // whatever is left at the end is no longer needed.
    MeetChatThreadRow* row = previous.take(thread.id);
    if (row && row->thread() != thread) {
      delete row;
      row = nullptr;
    }
    if (!row) {
      QPointer<MeetChatPane> self(this);
      // The callbacks hold their own copy of the thread. It cannot fall behind the row, because a
      // changed thread gets a new row with new callbacks.
      row = new MeetChatThreadRow(
          thread, current.isAnswering, [self, thread] { if (self) self->open(thread); },
          [self, thread] { if (self) self->confirmDelete(thread); });
    }
    listColumn_->addWidget(row);
    rows_.append(row);
    QWidget* divider = nullptr;
    // The test uses the number of threads and not of built rows, so the last built row has a
    // divider when more are to follow. The last thread has none, and its null entry keeps
    // dividers_ as long as rows_.
    if (i + 1 < current.threads.size()) {
      divider = spareDividers.isEmpty() ? new ZovedSettingsRowDivider : spareDividers.takeLast();
      listColumn_->addWidget(divider);
    }
    dividers_.append(divider);
  }
  qDeleteAll(previous);
  qDeleteAll(spareDividers);
}

void MeetChatPane::buildRowsNearTheEnd() {
  if (rows_.size() >= state().threads.size() || !listScroll_) return;
  const QScrollBar* bar = listScroll_->verticalScrollBar();
  // Counts as near the end from one view height before it: with a maximum of 1000 and a view of
  // 400, from 600 on. A list that does not scroll counts too.
  if (bar->value() < bar->maximum() - listScroll_->viewport()->height()) return;
  threadRowsWanted_ += threadRowsBatch;
  rebuildRows();
}

// Brings the visible page in line with the state; it may be called at any time and as often as
// needed. While another page is wanted the conversation is not updated, which is why it is rebuilt
// whole as fresh when its turn comes.
void MeetChatPane::refresh() {
  const MeetChatState current = state();
  const Content wanted = contentFor(hasTranscript_, screen_, !current.threads.isEmpty());
  // Compared before shown_ is overwritten, otherwise it would never be true.
  const bool fresh = shown_ != wanted;
  shown_ = wanted;
  newChat_->setEnabled(!current.isAnswering);
  for (MeetChatThreadRow* row : std::as_const(rows_)) row->setBusy(current.isAnswering);
  if (wanted == Content::nothingToAsk) {
    pages_->setCurrentWidget(nothingPage_);
    return;
  }
  if (wanted == Content::threadList) {
    pages_->setCurrentWidget(listPage_);
    return;
  }
  // The back action exists only while there are threads to go back to.
  std::function<void()> onBack;
  if (!current.threads.isEmpty()) onBack = [this] { setScreen(Screen::list); };
  conversation_->setHeader(current.openTitle(), std::move(onBack));
  // The draft is put in when the page comes up, not at each refresh, since the field itself holds
  // the newest text while it shows. The pane keeps one draft, not one for each thread.
  if (fresh) conversation_->setTyped(typed_);
  conversation_->setState(current, openers(), fresh);
  // Last, so that the page is complete when shown; its showEvent gives the field the focus only if
  // setState has left it enabled.
  pages_->setCurrentWidget(conversation_);
}

void MeetChatPane::setScreen(Screen screen) {
  screen_ = screen;
  refresh();
}

void MeetChatPane::startNewChat() {
  if (state().isAnswering) return;
  // The store is told first, so the refresh inside setScreen builds the conversation from the
  // state after the call.
  if (store_ && !fixture_) store_->newThread();
  setScreen(Screen::thread);
}

void MeetChatPane::open(const MeetChatThread& thread) {
  if (fixture_) {
    setScreen(Screen::thread);
    return;
  }
  // The task is not awaited here, so the method returns at once and the screen changes later.
  runOpen(QPointer<MeetChatPane>(this), store_, thread.id);
}

// The parameters are taken by value because the coroutine goes on after its caller has returned; a
// reference to the row's thread might be dead by then.
QCoro::Task<> MeetChatPane::runOpen(QPointer<MeetChatPane> self, QPointer<MeetChatStore> store, QUuid threadID) {
  if (!store) co_return;
  // The list stays until the thread's messages are in.
  QCoro::Task<> selecting = store->select(threadID);
  co_await std::move(selecting);
  // The pane may have been destroyed during the wait, so it is tested again after the suspension.
  if (self) self->setScreen(Screen::thread);
}

void MeetChatPane::confirmDelete(const MeetChatThread& thread) {
  // One dialog at a time: a second request is dropped, and the thread pending for the first stays
  // as it was.
  if (confirmation_) return;
  // Keeps a copy, because the list and the row that asked may be rebuilt while the dialog is open.
  pendingDelete_ = thread;
  auto* box = new QMessageBox(window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Delete this chat?"));
  box->setText(QStringLiteral("Delete this chat?"));
  box->setInformativeText(
      QStringLiteral("The questions and answers in it will be permanently deleted. This cannot be undone."));
  QPushButton* destructive = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
  // button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QPushButton> chosen = destructive;
  QPointer<MeetChatPane> self(this);
  connect(box, &QMessageBox::finished, box, [box, chosen, self] {
    // A dialog closed without a button has no clicked button and so counts as not confirmed.
    const bool confirmed = chosen && box->clickedButton() == chosen.data();
    if (!self) return;
    // However the dialog closed, nothing is pending any more.
    const std::optional<MeetChatThread> pending = std::exchange(self->pendingDelete_, std::nullopt);
    if (!confirmed || !pending) return;
    // With a fixture nothing is deleted; only the screen changes as it would afterwards.
    if (self->fixture_) {
      self->setScreen(Screen::list);
      return;
    }
    runDelete(self, self->store_, pending->id);
  });
  confirmation_ = box;
  // open returns at once and does not wait for an answer, so the handler above must be connected
  // before it.
  box->open();
}

QCoro::Task<> MeetChatPane::runDelete(QPointer<MeetChatPane> self, QPointer<MeetChatStore> store, QUuid threadID) {
  if (!store) co_return;
  QCoro::Task<> deleting = store->deleteThread(threadID);
  co_await std::move(deleting);
  // If that was the last thread, contentFor turns the list screen into an empty conversation.
  if (self) self->setScreen(Screen::list);
}

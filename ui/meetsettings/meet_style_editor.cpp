/*
 * Runs the sheet that edits one summary style, from typing to the store write. Typed text goes
 * through the onTextChanged callbacks into name_ and prompt_, and a prompt change also recounts
 * the counter. save() checks those two strings, then either shows a problem line or starts
 * runSave, which writes and ends in finish(); cancel() goes to finish() directly. finish() only
 * reports to the presenter, and the window closes when dismiss() is called. A set fixedLimit_
 * marks a fixture, for which save, cancel and the refill on showing do nothing.
 */
#include "ui/meetsettings/meet_style_editor.h"

#include "core/character_count.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_template_store.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainterPath>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kStylePromptHeight = 200;

// The prompt editor's hairline, drawn over the editor's own painting so it
// stays inside the rounded edge.
class StyleEditorHairline : public QWidget {
 public:
  explicit StyleEditorHairline(QWidget* over) : QWidget(over) {
    // Clicks and selection drags must reach the prompt editor underneath, which this widget covers
    // completely.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(over->rect());
    // No layout manages this overlay, so it watches the editor's resizes to keep covering it.
    // build() sets the editor's width only after creating the overlay, so at least that change
    // arrives this way.
    over->installEventFilter(this);
    raise();
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The event is passed on rather than swallowed, so the editor still handles its own resize.
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::shared();
    // The editor fills a tighter rounded box: the sheet's colour covers its
    // corners outside this outline.
    QPainterPath outside;
    // The full rectangle minus the rounded shape leaves just the four corner pieces. They take the
    // same colour the sheet paints as its background, so the two must stay equal or the corners
    // show.
    outside.addRect(QRectF(rect()));
    outside = outside.subtracted(Painting::squircle(QRectF(rect()), Radius::md));
    painter.fillPath(outside, theme.color(ColorToken::contentBackground));
    Painting::strokeInside(painter, QRectF(rect()), Radius::md, theme.color(ColorToken::border), 0.5);
  }
};

OutlinedTextButton* styleEditorButton(const QString& label, OutlinedTextButton::Colors colors) {
  auto* button = new OutlinedTextButton(label, TypeToken::button, QSizeF(Spacing::md, Spacing::xxs), colors);
  makeClickable(button);
  button->setAccessibleName(label);
  return button;
}

}  // namespace

// --- rules -------------------------------------------------------------------

namespace MeetStyleEditorRules {

// A duplicated style has content but an empty id, so it counts as new: the sheet opens filled in,
// yet is titled "New style" and saved by a create.
bool isExisting(const std::optional<MeetPromptTemplate>& style) { return style && !style->id.isEmpty(); }

QString title(const std::optional<MeetPromptTemplate>& style) {
  return isExisting(style) ? QStringLiteral("Edit style") : QStringLiteral("New style");
}

std::optional<QString> problem(const MeetTemplateValidation& validation) {
  // There is no default case, so a compiler that checks switches over enums can point out a kind
  // added later. A valid result leaves the switch and gives no message.
  switch (validation.kind()) {
    case MeetTemplateValidation::Kind::emptyName:
      return QStringLiteral("Give it a name.");
    case MeetTemplateValidation::Kind::emptyPrompt:
      return QStringLiteral("Say what the summary should contain.");
    case MeetTemplateValidation::Kind::promptTooLong:
      return QStringLiteral("That is longer than %1 characters, which is more than the summariser accepts.")
          .arg(validation.limit());
    case MeetTemplateValidation::Kind::valid:
      break;
  }
  return std::nullopt;
}

QString counterText(const QString& prompt, qint64 limit) {
  return QStringLiteral("%1 / %2").arg(characterCount(prompt)).arg(limit);
}

// The limit itself is still allowed: with a limit of 4000, 4000 characters pass and 4001 are over.
// This only colours the counter; typing is not stopped, and save() does its own validation.
bool isOverLimit(const QString& prompt, qint64 limit) { return characterCount(prompt) > limit; }

}  // namespace MeetStyleEditorRules

// --- counter -----------------------------------------------------------------

MeetStyleCounter::MeetStyleCounter(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetStyleCounter::setCount(const QString& text, bool overLimit) {
  // The editor calls this on each prompt change, so an unchanged text and state skips the new
  // layout and repaint.
  if (text == text_ && overLimit == overLimit_) return;
  text_ = text;
  overLimit_ = overLimit;
  setAccessibleName(text_);
  // The size hint depends on the text, so going from "9 / 4000" to "10 / 4000" needs a wider
  // widget as well as a repaint.
  updateGeometry();
  update();
}

namespace {

qreal styleCounterDigitWidth(const QFontMetricsF& metrics) {
  qreal widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
  return widest;
}

// Must add up widths exactly as paintEvent advances, or the last characters are cut off. With
// digits 6 wide at most, "12 / 4000" takes 36 for its six digits plus the natural widths of the
// slash and two spaces.
qreal styleCounterWidth(const QString& text, const QFontMetricsF& metrics) {
  const qreal digit = styleCounterDigitWidth(metrics);
  qreal width = 0;
  for (QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
  return width;
}

}  // namespace

QSize MeetStyleCounter::sizeHint() const {
  const QFontMetricsF metrics(Theme::shared().font(TypeToken::micro));
  // toSize() rounds to the nearest integer, so the extra pixel keeps the width from falling below
  // the text: 40.4 would become 40, while 41.4 becomes 41.
  return QSizeF(styleCounterWidth(text_, metrics) + 1, metrics.height()).toSize();
}

void MeetStyleCounter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = Theme::shared().font(TypeToken::micro);
  painter.setFont(font);
  painter.setPen(Theme::shared().color(overLimit_ ? ColorToken::semanticError : ColorToken::textTertiary));
  const QFontMetricsF metrics(font);
  const qreal digit = styleCounterDigitWidth(metrics);
  qreal x = 0;
  for (QChar c : text_) {
    const qreal advance = c.isDigit() ? digit : metrics.horizontalAdvance(c);
    // A digit narrower than its cell is centred in it, so a "1" stands in the middle of the widest
    // digit's space.
    painter.drawText(QRectF(x, 0, advance, height()), Qt::AlignCenter, QString(c));
    x += advance;
  }
}

// --- editor ------------------------------------------------------------------

MeetTemplateEditor::MeetTemplateEditor(std::optional<MeetPromptTemplate> style, std::function<void()> onFinish,
                                       QWidget* parent)
    : QDialog(parent), style_(std::move(style)), onFinish_(std::move(onFinish)) {
  build();
}

// fixedLimit_ has to be set before build(), whose updateCounter() would otherwise read the limit
// from the config store. Its presence is what marks a fixture, so even a limit of 0 counts as one.
MeetTemplateEditor::MeetTemplateEditor(Fixture fixture, QWidget* parent)
    : QDialog(parent), style_(std::move(fixture.style)), fixedLimit_(fixture.maxPromptChars) {
  build();
  setName(fixture.name);
  setPrompt(fixture.prompt);
  setProblem(fixture.problem);
}

MeetTemplateEditor::~MeetTemplateEditor() = default;

void MeetTemplateEditor::build() {
  setWindowTitle(MeetStyleEditorRules::title(style_));
  setWindowModality(Qt::WindowModal);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  auto* stack = new QVBoxLayout(this);
  const int lg = int(Spacing::lg);
  // The name field keeps room for a focus ring around its bezel; the sheet's
  // edge gives that room back so the bezel lines up with everything else.
  const int ring = PasteableTextFieldWrapper::kFocusRingWidth;
  // The width of the visible content. If lg were 20 and the ring 3, inner would be 420, the name
  // field 426 and the side margins 17 each, which adds up to 460 again.
  const int inner = kWidth - 2 * lg;
  stack->setContentsMargins(lg - ring, lg, lg - ring, lg);
  stack->setSpacing(int(Spacing::md));
  // The dialog follows the layout's size hint, so it grows when the problem line appears, shrinks
  // when it goes, and cannot be resized by the user.
  stack->setSizeConstraint(QLayout::SetFixedSize);

  title_ = new TokenLabel(MeetStyleEditorRules::title(style_), TypeToken::sectionHeading,
                          colorSpec(ColorToken::textPrimary));
  stack->addWidget(title_);

  nameField_ =
      new PasteableTextFieldWrapper(QStringLiteral("Name"), false, true, Theme::shared().font(TypeToken::body));
  nameField_->field()->setAccessibleName(QStringLiteral("Name"));
  nameField_->onTextChanged = [this](const QString& text) { setName(text); };
  stack->addWidget(nameField_);

  auto* promptGroup = new QVBoxLayout;
  promptGroup->setContentsMargins(ring, 0, ring, 0);
  promptGroup->setSpacing(int(Spacing::xxs));
  auto* promptLabel = new TokenLabel(QStringLiteral("What the summary should contain"), TypeToken::micro,
                                     colorSpec(ColorToken::textTertiary));
  promptGroup->addWidget(promptLabel);
  promptEditor_ = new PasteableMultilineTextEditor;
  promptEditor_->setFixedHeight(kStylePromptHeight);
  promptEditor_->textView()->setFont(Theme::shared().font(TypeToken::body));
  promptEditor_->textView()->setAccessibleName(QStringLiteral("What the summary should contain"));
  // Tab moves on to the buttons instead of typing a tab into the prompt.
  promptEditor_->textView()->setTabChangesFocus(true);
  promptEditor_->onTextChanged = [this](const QString& text) { setPrompt(text); };
  // Owned by the prompt editor as its child, so no pointer is kept.
  new StyleEditorHairline(promptEditor_);
  promptLabel->setBuddy(promptEditor_->textView());
  promptGroup->addWidget(promptEditor_);
  counter_ = new MeetStyleCounter;
  promptGroup->addWidget(counter_);
  stack->addLayout(promptGroup);

  problemText_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError));
  problemText_->setWordWrap(true);
  problemText_->setAccessibleName(QStringLiteral("Problem"));
  // A hidden widget takes no room in the layout, so the sheet has no gap here until there is a
  // problem to show.
  problemText_->hide();
  stack->addWidget(problemText_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(ring, 0, ring, 0);
  buttons->setSpacing(int(Spacing::sm));
  buttons->addStretch();
  cancelButton_ = styleEditorButton(QStringLiteral("Cancel"), {});
  connect(cancelButton_, &QAbstractButton::clicked, this, &MeetTemplateEditor::cancel);
  buttons->addWidget(cancelButton_);
  saveButton_ = styleEditorButton(QStringLiteral("Save"),
                                  {ColorToken::brand, ColorToken::badgePremiumText, ColorToken::brand});
  saveButton_->setAccessibleDescription(QStringLiteral("Enter"));
  connect(saveButton_, &QAbstractButton::clicked, this, &MeetTemplateEditor::save);
  buttons->addWidget(saveButton_);
  stack->addLayout(buttons);

  // The width is fixed; the height follows the content.
  for (TokenLabel* label : {title_, problemText_}) {
    label->setContentsMargins(ring, 0, ring, 0);
    label->setFixedWidth(inner + 2 * ring);
  }
  nameField_->setFixedWidth(inner + 2 * ring);
  promptEditor_->setFixedWidth(inner);
  updateCounter();
}

void MeetTemplateEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each showing starts from the style (a window brought back from the
  // taskbar keeps what was typed).
  if (!event->spontaneous() && !fixedLimit_) fillFromStyle();
}

void MeetTemplateEditor::fillFromStyle() {
  const QString name = style_ ? style_->name : QString();
  const QString prompt = style_ ? style_->prompt : QString();
  // Outside a fixture setName() and setPrompt() only store the value, so the fields are filled
  // separately here. Without a style both become empty.
  setName(name);
  nameField_->setBoundText(name);
  setPrompt(prompt);
  promptEditor_->setBoundText(prompt);
}

void MeetTemplateEditor::setName(const QString& name) {
  name_ = name;
  // In normal use the text comes from the field itself, so it is not written back. A fixture's
  // values come from the constructor and have to be pushed into the field.
  if (fixedLimit_) nameField_->setBoundText(name);
}

void MeetTemplateEditor::setPrompt(const QString& prompt) {
  prompt_ = prompt;
  if (fixedLimit_) promptEditor_->setBoundText(prompt);
  updateCounter();
}

// An empty optional clears the line and hides it. Typing does not touch it, so a message stays
// until a later save() replaces or clears it.
void MeetTemplateEditor::setProblem(std::optional<QString> problem) {
  problem_ = std::move(problem);
  problemText_->setText(problem_.value_or(QString()));
  problemText_->setVisible(problem_.has_value());
}

qint64 MeetTemplateEditor::maxPromptChars() const {
  if (fixedLimit_) return *fixedLimit_;
  // Read afresh on each call, so a changed limit applies at the next prompt edit or save, not at
  // the moment the config changes.
  return MeetConfigStore::shared().current().templates.maxPromptChars;
}

void MeetTemplateEditor::updateCounter() {
  const qint64 limit = maxPromptChars();
  counter_->setCount(MeetStyleEditorRules::counterText(prompt_, limit),
                     MeetStyleEditorRules::isOverLimit(prompt_, limit));
}

void MeetTemplateEditor::save() {
  if (fixedLimit_) return;
  // One write per sheet: a second Save while the first is under way would
  // create the style twice.
  if (saving_ || finished_) return;
  const MeetTemplateValidation validation = MeetTemplatePolicy::validate(name_, prompt_, maxPromptChars());
  if (std::optional<QString> message = MeetStyleEditorRules::problem(validation)) {
    setProblem(std::move(message));
    return;
  }
  setProblem(std::nullopt);
  // Set before runSave() because a QCoro task starts running at the call. If the write ended
  // without suspending, runSave() would already have reset the flag, and setting it afterwards
  // would leave it stuck at true.
  saving_ = true;
  std::optional<QString> id;
  if (style_) id = style_->id;
  runSave(this, onFinish_, std::move(id), name_, prompt_);
}

// Static and by value, so the coroutine holds its own strings: later typing does not change what
// is written, and the write can go on after the sheet is deleted. self turns null in that case and
// must be checked after the await before any member is used.
QCoro::Task<> MeetTemplateEditor::runSave(QPointer<MeetTemplateEditor> self, std::function<void()> finishLater,
                                          std::optional<QString> id, QString name, QString prompt) {
  MeetTemplateStore& store = MeetTemplateStore::shared();
  // No id (a new style) and an empty id (a duplicate) both lead to create; only a non-empty one
  // updates.
  if (id && !id->isEmpty()) {
    QCoro::Task<bool> update = store.update(*id, name, prompt);
    co_await update;
  } else {
    QCoro::Task<std::optional<MeetPromptTemplate>> create = store.create(name, prompt);
    co_await create;
  }
  // A failed write closes the sheet all the same; the store shows nothing.
  if (!self) co_return;
  // Cleared before finish(), since the sheet may no longer exist once that returns.
  self->saving_ = false;
  self->finish();
}

void MeetTemplateEditor::cancel() {
  if (fixedLimit_) return;
  // Cancelling during a write does not stop the write. The sheet finishes now, and when runSave()
  // gets to finish() later, finished_ makes that call do nothing.
  finish();
}

void MeetTemplateEditor::finish() {
  if (finished_) return;
  // Set before the callback, so a reject() or cancel() triggered while the presenter closes the
  // sheet cannot report a second time.
  finished_ = true;
  // The presenter may close (and delete) the sheet from here.
  const std::function<void()> onFinish = onFinish_;
  // Calling the local copy keeps the callable alive even if the sheet and its onFinish_ are
  // destroyed during the call. No member may be used after it.
  if (onFinish) onFinish();
}

// QDialog::reject() is deliberately not called, so Escape or the close button does not hide the
// sheet by itself; that is left to the presenter's callback.
void MeetTemplateEditor::reject() { cancel(); }

// Goes straight to QDialog::done(), because reject() is overridden and would lead back into
// cancel().
void MeetTemplateEditor::dismiss() { QDialog::done(QDialog::Rejected); }

void MeetTemplateEditor::keyPressEvent(QKeyEvent* event) {
  // Return is the Save key wherever the prompt editor does not take it for
  // a new line.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // The keypad flag is masked out so that Enter on the number pad saves too, while Shift+Return,
    // for example, does not.
    save();
    return;
  }
  // Escape is handled by QDialog here, which calls reject() and so cancels.
  QDialog::keyPressEvent(event);
}

void MeetTemplateEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

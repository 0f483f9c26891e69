/*
 * Text inputs that run the editing chords themselves, and boxes around them that tie their text to
 * an owner. A chord is claimed as a shortcut override, comes back as a key press and then runs the
 * matching slot; in single-line fields, Return goes to a handler installed by the box. User edits
 * leave through onTextChanged, and the owner's values enter through setBoundText(), where
 * PasteSafeRules decides whether they are shown. The boxes paint the background, so the widgets
 * inside have a transparent base.
 */
#include "ui/kit/paste_safe_text_field.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace PasteSafeRules;

namespace {

// The text's inset from the wrapper's bezel.
constexpr int kBezelPaddingH = 8;
constexpr int kBezelPaddingV = 4;

QFont systemFont(qreal points) {
  QFont font;
  font.setPointSizeF(points);
  font.setWeight(QFont::Normal);
  return font;
}

void paintRoundedBox(QWidget* widget) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(widget->rect()), 6, 6);
  painter.fillPath(box, widget->palette().color(QPalette::Base));
}

// The box around a text widget paints the background; the widget only its text.
void clearBackground(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  widget->setPalette(palette);
}

// Masks a password with the text bullet (U+2022) of the field's font: the
// styles' default, the black circle (U+25CF), comes out far larger than the
// letters around it.
class PasswordBulletStyle : public QProxyStyle {
 public:
  // A proxy style takes ownership of its base, so it gets a fresh instance of the application's
  // style by name, not the shared object itself.
  PasswordBulletStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// True when the widget has its window's keyboard focus, active or not.
bool isWindowFocus(const QWidget* widget) { return widget->window()->focusWidget() == widget; }

// Claims an editing chord before any shortcut of the window or application
// sees it; the key press then comes to the widget.
bool claimsShortcut(QEvent* event, EditCommands commands) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The same mapping as in the key press handlers, so a chord claimed here is one they recognise.
  if (!editCommandForKey(key->key(), key->modifiers(), commands)) return false;
  key->accept();
  return true;
}

}  // namespace

PasteableTextField::PasteableTextField(QWidget* parent) : QLineEdit(parent) {
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

bool PasteableTextField::event(QEvent* event) {
  if (claimsShortcut(event, editCommands())) return true;
  return QLineEdit::event(event);
}

void PasteableTextField::keyPressEvent(QKeyEvent* event) {
  if (const auto command = editCommandForKey(event->key(), event->modifiers(), editCommands())) {
    // The search starts at the field, whose own slots normally match first. The hook below runs
    // after the command and so sees the text as the command left it.
    if (sendEditCommand(this, window(), *command)) {
      didRunEditCommand(*command);
      event->accept();
      // Passing the event on as well would let QLineEdit run the same chord a second time.
      return;
    }
  }
  const TextCommand text = textCommandForKey(event->key(), event->modifiers());
  // A handler that returns false, or none at all, leaves Return to QLineEdit.
  if (text != TextCommand::other && commandHandler && commandHandler(text)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

PasteableSecureTextField::PasteableSecureTextField(QWidget* parent) : PasteableTextField(parent) {
  setEchoMode(QLineEdit::Password);
  auto* style = new PasswordBulletStyle;
  // setStyle() does not take ownership, so the field becomes the parent and deletes the style with
  // itself.
  style->setParent(this);
  setStyle(style);
}

void PasteableSecureTextField::didRunEditCommand(EditCommand command) {
  // Copy and select all leave the text alone and are not reported. A paste or cut is reported once
  // its slot has run, even if it changed nothing.
  if ((command == EditCommand::paste || command == EditCommand::cut) && onAction) onAction();
}

PasteableTextView::PasteableTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

bool PasteableTextView::hasMarkedText() const {
  // Text still being composed with an input method lives in the layout of the cursor's block, not
  // in the document, so toPlainText() does not include it.
  const QTextLayout* layout = textCursor().block().layout();
  return layout && !layout->preeditAreaText().isEmpty();
}

bool PasteableTextView::event(QEvent* event) {
  if (claimsShortcut(event, EditCommands::clipboardAndUndo)) return true;
  return QPlainTextEdit::event(event);
}

void PasteableTextView::keyPressEvent(QKeyEvent* event) {
  if (const auto command = editCommandForKey(event->key(), event->modifiers(), EditCommands::clipboardAndUndo)) {
    if (sendEditCommand(this, window(), *command)) {
      event->accept();
      return;
    }
  }
  // Return has no handler in this view, so the base class starts a new paragraph.
  QPlainTextEdit::keyPressEvent(event);
}

PasteableBoundTextField::PasteableBoundTextField(const QString& placeholder, QWidget* parent)
    : QWidget(parent), field_(new PasteableTextField(this)) {
  setFixedHeight(36);
  field_->setPlaceholderText(placeholder);
  field_->setFrame(false);
  field_->setFont(systemFont(13));
  // Centred in the box of 36, this leaves 6 above and below.
  field_->setFixedHeight(24);
  clearBackground(field_);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(field_, 0, Qt::AlignVCenter);

  field_->commandHandler = [this](TextCommand command) {
    // The flag is read at each key press, so the owner can change it after construction.
    return boundFieldHandlesCommand(command, suppressReturnKeyDefaultAction);
  };
  // textEdited fires for the user's edits but not for setText(), so a value from setBoundText() is
  // not echoed to the owner.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onTextChanged) onTextChanged(text);
  });
}

void PasteableBoundTextField::setBoundText(const QString& text) {
  // Focus within the window counts as editing even while the window is inactive. A value refused
  // here is not kept; the owner has to set it again once the focus has left.
  if (const auto shown = textToShow(text, field_->text(), isWindowFocus(field_), OutsideUpdates::whileNotEditing)) {
    field_->setText(*shown);
  }
}

void PasteableBoundTextField::paintEvent(QPaintEvent*) { paintRoundedBox(this); }

PasteableMultilineTextEditor::PasteableMultilineTextEditor(QWidget* parent)
    : QWidget(parent), textView_(new PasteableTextView(this)) {
  textView_->setFrameShape(QFrame::NoFrame);
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  textView_->setFont(systemFont(13));
  // The inset belongs to the document, not the layout, so the text keeps its distance while the
  // scroll bar can sit at the box's edge.
  textView_->document()->setDocumentMargin(8);
  textView_->setUndoRedoEnabled(true);
  clearBackground(textView_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textView_);

  // User edits only: a text set from the owner is not written back.
  connect(textView_->document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
    // Unlike textEdited, contentsChange also fires for changes made in code, hence the flag.
    if (onTextChanged && !settingBoundText_) onTextChanged(textView_->toPlainText());
  });
}

void PasteableMultilineTextEditor::setBoundText(const QString& text) {
  // Replacing the text would destroy an unfinished composition, so that counts as editing too.
  const bool editing = textView_->hasMarkedText() || isWindowFocus(textView_);
  if (const auto shown = textToShow(text, textView_->toPlainText(), editing, OutsideUpdates::whileNotEditing)) {
    // setPlainText() signals the change before it returns, so the flag must be up around the call
    // and down again for the next keystroke.
    settingBoundText_ = true;
    textView_->setPlainText(*shown);
    settingBoundText_ = false;
  }
}

PasteableTextFieldWrapper::PasteableTextFieldWrapper(const QString& placeholder, bool isSecure, bool isEnabled,
                                                     const QFont& font, std::function<void()> submit,
                                                     QWidget* parent)
    : QWidget(parent),
      onSubmit(std::move(submit)),
      field_(isSecure ? new PasteableSecureTextField(this) : new PasteableTextField(this)),
      isSecure_(isSecure) {
  field_->setPlaceholderText(placeholder);
  field_->setFont(font);
  field_->setEnabled(isEnabled);
  // The wrapper paints the bezel; the field only its text.
  field_->setFrame(false);
  clearBackground(field_);
  // Focus events go to the field, not to this wrapper, which paints the ring and therefore has to
  // watch for them.
  field_->installEventFilter(this);
  auto* layout = new QHBoxLayout(this);
  // The ring's width is kept free around the bezel at all times, so showing the ring does not move
  // the text.
  layout->setContentsMargins(kFocusRingWidth + kBezelPaddingH, kFocusRingWidth + kBezelPaddingV,
                             kFocusRingWidth + kBezelPaddingH, kFocusRingWidth + kBezelPaddingV);
  layout->addWidget(field_);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  // Reads the member, not the constructor's argument, so a submit action replaced later takes
  // effect.
  field_->commandHandler = [this](TextCommand command) { return wrapperHandlesCommand(command, onSubmit); };
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onTextChanged) onTextChanged(text);
  });
}

void PasteableTextFieldWrapper::setBoundText(const QString& text) {
  // Applies even during typing. If the user types "ab" and the owner sends back "ab", nothing
  // happens and the cursor stays; if it sends "AB", the field is set and the cursor goes to the
  // end.
  if (const auto shown = textToShow(text, field_->text(), false, OutsideUpdates::always)) field_->setText(*shown);
}

void PasteableMultilineTextEditor::paintEvent(QPaintEvent*) { paintRoundedBox(this); }

void PasteableTextFieldWrapper::setFieldEnabled(bool enabled) {
  field_->setEnabled(enabled);
  // The fill colour depends on the field's enabled state but is painted by the wrapper.
  update();
}

// hasFocus() also requires an active window, so the ring disappears when the window goes to the
// background.
bool PasteableTextFieldWrapper::showsFocusRing() const { return isSecure_ && field_->hasFocus(); }

bool PasteableTextFieldWrapper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  // The event is only observed; the field still receives it.
  return QWidget::eventFilter(watched, event);
}

void PasteableTextFieldWrapper::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bezel = QRectF(rect()).adjusted(kFocusRingWidth, kFocusRingWidth, -kFocusRingWidth, -kFocusRingWidth);
  const ColorToken fill = field_->isEnabled() ? ColorToken::cardBackground : ColorToken::controlDisabledFill;
  Painting::fillSquircle(painter, bezel, Radius::sm, theme.color(fill));
  // Drawn after the fill, which would otherwise cover the hairline.
  Painting::strokeInside(painter, bezel, Radius::sm, theme.color(ColorToken::border));
  if (showsFocusRing()) {
    // The outer radius grows by the ring's width so that the ring's corners follow those of the
    // bezel inside it.
    Painting::strokeInside(painter, QRectF(rect()), Radius::sm + kFocusRingWidth, focusRingColor(),
                           kFocusRingWidth);
  }
}

QColor PasteableTextFieldWrapper::focusRingColor() { return Theme::shared().color(colorSpec(ColorToken::brand).at(0.5)); }

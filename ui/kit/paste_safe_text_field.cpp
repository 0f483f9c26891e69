#include "ui/kit/paste_safe_text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace PasteSafeRules;

namespace {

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

// True when the widget has its window's keyboard focus, active or not.
bool isWindowFocus(const QWidget* widget) { return widget->window()->focusWidget() == widget; }

// Claims an editing chord before any shortcut of the window or application
// sees it; the key press then comes to the widget.
bool claimsShortcut(QEvent* event, EditCommands commands) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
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
    if (sendEditCommand(this, window(), *command)) {
      didRunEditCommand(*command);
      event->accept();
      return;
    }
  }
  const TextCommand text = textCommandForKey(event->key(), event->modifiers());
  if (text != TextCommand::other && commandHandler && commandHandler(text)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

PasteableSecureTextField::PasteableSecureTextField(QWidget* parent) : PasteableTextField(parent) {
  setEchoMode(QLineEdit::Password);
}

void PasteableSecureTextField::didRunEditCommand(EditCommand command) {
  if ((command == EditCommand::paste || command == EditCommand::cut) && onAction) onAction();
}

PasteableTextView::PasteableTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

bool PasteableTextView::hasMarkedText() const {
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
  QPlainTextEdit::keyPressEvent(event);
}

PasteableBoundTextField::PasteableBoundTextField(const QString& placeholder, QWidget* parent)
    : QWidget(parent), field_(new PasteableTextField(this)) {
  setFixedHeight(36);
  field_->setPlaceholderText(placeholder);
  field_->setFrame(false);
  field_->setFont(systemFont(13));
  field_->setFixedHeight(24);
  clearBackground(field_);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(field_, 0, Qt::AlignVCenter);

  field_->commandHandler = [this](TextCommand command) {
    return boundFieldHandlesCommand(command, suppressReturnKeyDefaultAction);
  };
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onTextChanged) onTextChanged(text);
  });
}

void PasteableBoundTextField::setBoundText(const QString& text) {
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
  textView_->document()->setDocumentMargin(8);
  textView_->setUndoRedoEnabled(true);
  clearBackground(textView_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textView_);

  // User edits only: a text set from the owner is not written back.
  connect(textView_->document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
    if (onTextChanged && !settingBoundText_) onTextChanged(textView_->toPlainText());
  });
}

void PasteableMultilineTextEditor::setBoundText(const QString& text) {
  const bool editing = textView_->hasMarkedText() || isWindowFocus(textView_);
  if (const auto shown = textToShow(text, textView_->toPlainText(), editing, OutsideUpdates::whileNotEditing)) {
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
      field_(isSecure ? new PasteableSecureTextField(this) : new PasteableTextField(this)) {
  field_->setPlaceholderText(placeholder);
  field_->setFont(font);
  field_->setEnabled(isEnabled);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field_);

  field_->commandHandler = [this](TextCommand command) { return wrapperHandlesCommand(command, onSubmit); };
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onTextChanged) onTextChanged(text);
  });
}

void PasteableTextFieldWrapper::setBoundText(const QString& text) {
  if (const auto shown = textToShow(text, field_->text(), false, OutsideUpdates::always)) field_->setText(*shown);
}

void PasteableMultilineTextEditor::paintEvent(QPaintEvent*) { paintRoundedBox(this); }

void PasteableTextFieldWrapper::setFieldEnabled(bool enabled) { field_->setEnabled(enabled); }

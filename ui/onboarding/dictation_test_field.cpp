/*
 * Wraps a plain text editor in a painted rounded frame and passes its text on to the practice
 * state. Each edit is read at once but delivered from the event loop, in the order of the edits.
 * The editor's background is transparent, so the frame's fill shows through it, and both take
 * their colours from the theme again when the appearance changes.
 */
#include "ui/onboarding/dictation_test_field.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/dictation_test_state.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Counts graphemes, not UTF-16 units: an emoji made of several code points is still one character,
// because the first boundary after the start is the end of the text.
bool isOneCharacter(const QString& text) {
  if (text.isEmpty()) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  return finder.toNextBoundary() == text.size();
}

}  // namespace

DictationTestField::DictationTestField(DictationTestState& state, int height, QWidget* parent)
    : QWidget(parent), state_(&state), editor_(new QPlainTextEdit(this)) {
  setFixedHeight(height);
  auto* layout = new QVBoxLayout(this);
  // 12 × 10 around the text with the document's own margin of 4.
  layout->setContentsMargins(8, 6, 8, 6);
  layout->addWidget(editor_);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab moves on to the next control instead of typing a tab into the text.
  editor_->setTabChangesFocus(true);
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(14);
  editor_->setFont(font);
  editor_->document()->setDocumentMargin(4);
  editor_->viewport()->setAutoFillBackground(false);
  connect(editor_, &QPlainTextEdit::textChanged, this, &DictationTestField::textChanged);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, &DictationTestField::applyColors);
  applyColors();
}

void DictationTestField::setComplete(bool complete) {
  if (complete == complete_) return;
  complete_ = complete;
  update();
}

void DictationTestField::applyColors() {
  const Theme& theme = Theme::shared();
  // Begins with the editor's own palette so that roles other than these two keep their colours.
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, theme.color(ColorSpec::ofSystem(SystemColor::Label)));
  editor_->setPalette(palette);
  update();
}

void DictationTestField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  const QRectF box = QRectF(rect());
  Painting::fillSquircle(painter, box, Radius::lg, theme.color(ColorSpec::ofSystem(SystemColor::ControlBackground)));
  if (complete_) {
    Painting::strokeInside(painter, box, Radius::lg, theme.color(ColorToken::semanticSuccess), 1.5);
  } else {
    Painting::strokeInside(painter, box, Radius::lg, theme.color(ColorToken::border), 0.5);
  }
}

void DictationTestField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the window has settled, or the focus would go to the window's
  // first control instead.
  QPointer<QPlainTextEdit> editor(editor_);
  QTimer::singleShot(0, this, [editor] {
    // The window may have been hidden again, or the editor destroyed, before this runs.
    if (editor && editor->window()->isVisible()) editor->setFocus(Qt::OtherFocusReason);
  });
}

void DictationTestField::textChanged() {
  const QString text = editor_->toPlainText();
  // Looks at the text after the edit, so a sentence inserted in one go does not count as a start.
  if (isOneCharacter(text)) Telemetry::trackEvent(EventType::dictationTestStarted);
  // After the edit has finished, as the editor's own signal handlers expect.
  QPointer<DictationTestState> state = state_;
  // The text is captured by value, so each delivery carries the text of its own edit even if more
  // typing follows. With this as the context, pending deliveries are dropped when the field is
  // destroyed; the QPointer covers the state going first.
  QTimer::singleShot(0, this, [state, text] {
    if (state) state->onTextChanged(text);
  });
}

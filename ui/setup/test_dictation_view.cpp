/*
 * Draws the practice box and judges what lands in it. The owner's calls pick the ready, loading or
 * error look, and each one stores a border and an optional fill that paintEvent later draws.
 * Separately, every change of the text goes through textDidChange, which tests it and, on the step
 * from failing to passing, turns the box green and reports completion. The two paths meet in
 * isComplete_: once it is set, a return to the ready look keeps the green fill.
 */
#include "ui/setup/test_dictation_view.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

ColorSpec sys(SystemColor c, double opacity = 1.0) { return SetupStyle::system(c, opacity); }

}  // namespace

// The minimum width adds up the fixed columns: 16 + 24 + 12 + 260 + 16 + 300 + 16 = 644. At that
// width the text box starts at x = 328, 16 past the instruction's right edge at 312; anything
// narrower would eat into that gap.
TestDictationView::TestDictationView(QWidget* parent) : QWidget(parent), border_(sys(SystemColor::Green, 0.4)) {
  background_ = sys(SystemColor::ControlBackground);
  setFixedHeight(80);
  setMinimumWidth(16 + 24 + 12 + 260 + 16 + 300 + 16);

  iconView_ = new SetupSymbol("mic.badge.plus", sys(SystemColor::SecondaryLabel), this);
  iconView_->setAccessibleName(QStringLiteral("Test"));
  iconView_->setGeometry(16, (80 - 24) / 2, 24, 24);

  titleLabel_ = new QLabel(QStringLiteral("Give it a try"), this);
  titleLabel_->setFont(SetupStyle::font(14, QFont::DemiBold));
  SetupStyle::setTextColor(titleLabel_, sys(SystemColor::Label));
  titleLabel_->move(16 + 24 + 12, 20);
  titleLabel_->adjustSize();

  instructionLabel_ = new QLabel(this);
  instructionLabel_->setWordWrap(true);
  instructionLabel_->setFont(SetupStyle::font(12));
  // QRect's bottom() is the last row inside the rectangle, so the + 1 reaches the title's real
  // lower edge and the + 2 is the gap. The height leaves room for two lines.
  instructionLabel_->setGeometry(16 + 24 + 12, titleLabel_->geometry().bottom() + 1 + 2, 260,
                                 instructionLabel_->fontMetrics().lineSpacing() * 2 + 2);

  outputTextView_ = new QPlainTextEdit(this);
  outputTextView_->setFont(SetupStyle::font(14));
  outputTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outputTextView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputTextView_->setFixedSize(300, 60);
  outputTextView_->setAccessibleName(QStringLiteral("Dictated text"));
  connect(outputTextView_, &QPlainTextEdit::textChanged, this, &TestDictationView::textDidChange);

  statusIcon_ = new SetupSymbol("checkmark.circle.fill", sys(SystemColor::Green), this);
  statusIcon_->setAccessibleName(QStringLiteral("Success"));
  statusIcon_->setFixedSize(30, 30);
  statusIcon_->hide();

  showInstruction();
  // The instruction's colours are baked into its HTML, so a theme change has to rebuild it. This
  // is done in the ready look only, since otherwise it would overwrite a loading or error message.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    if (look_ == Look::ready) showInstruction();
    update();
  });
  SetupStyle::followTheme(this);
}

// Places the text box and the check mark as well as painting, because both depend on the current
// width. At width 660 the box spans x 344 to 644 and the 30-wide mark starts at 622, so it sticks
// out 8 beyond the box's right and top edges.
void TestDictationView::paintEvent(QPaintEvent*) {
  // The text box sits at the right edge, the check mark on its corner.
  const QRect box(width() - 16 - 300, (height() - 60) / 2, 300, 60);
  if (outputTextView_->geometry() != box) outputTextView_->setGeometry(box);
  statusIcon_->move(box.right() + 1 + 8 - 30, box.top() - 8);
  statusIcon_->raise();

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(SetupStyle::color(border_), 1));
  p.setBrush(background_ ? QBrush(SetupStyle::color(*background_)) : QBrush(Qt::NoBrush));
  // The half-pixel inset centres the one-pixel pen on pixel rows, which keeps the border sharp and
  // inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void TestDictationView::showInstruction() {
  const QString secondary = SetupStyle::color(sys(SystemColor::SecondaryLabel)).name(QColor::HexArgb);
  const QString label = SetupStyle::color(sys(SystemColor::Label)).name(QColor::HexArgb);
  instructionLabel_->setTextFormat(Qt::RichText);
  instructionLabel_->setText(
      QStringLiteral("<span style=\"color:%1\">Click the box, hold the Hotkey and say</span><br>"
                     "<span style=\"color:%2; font-weight:600\">&quot;Finally, I can just talk to my computer.&quot;.</span>")
          .arg(secondary, label));
}

// Ignores case, and either word is enough at any length: "Done" passes with 4 characters. Other
// text needs at least 11, spaces included, so "hello world" passes and "hello worl" does not.
bool TestDictationView::isSuccessText(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(QStringLiteral("done")) || lower.contains(QStringLiteral("typing")) || text.size() > 10;
}

void TestDictationView::textDidChange() {
  const QString text = outputTextView_->toPlainText();
  if (text.size() == 1) Telemetry::trackEvent(EventType::dictationTestStarted);
  const bool passes = isSuccessText(text);
  // One completion per passage into success, not one per keystroke after it.
  if (passes && !textPasses_) showSuccess();
  // Updated on failing text too, so clearing the box arms the check again and a later pass reports
  // another completion.
  textPasses_ = passes;
}

void TestDictationView::showSuccess() {
  border_ = sys(SystemColor::Green, 0.5);
  background_ = sys(SystemColor::Green, 0.05);
  isComplete_ = true;
  statusIcon_->show();
  update();
  Telemetry::trackEvent(EventType::dictationTestCompleted);
}

// Undoes all that the loading and error looks changed. The message's text colour needs no reset,
// because the instruction's spans carry their own colours.
void TestDictationView::showReadyState() {
  look_ = Look::ready;
  outputTextView_->setReadOnly(false);
  outputTextView_->setEnabled(true);
  showInstruction();
  iconView_->setSymbol("mic.badge.plus", QStringLiteral("Test"));
  iconView_->setColor(sys(SystemColor::SecondaryLabel));
  if (isComplete_) {
    border_ = sys(SystemColor::Green, 0.5);
    background_ = sys(SystemColor::Green, 0.05);
  } else {
    border_ = sys(SystemColor::Green, 0.4);
    background_ = sys(SystemColor::ControlBackground);
  }
  update();
}

void TestDictationView::showLoadingState(const QString& message) {
  Telemetry::trackEvent(EventType::dictationTestStateChanged,
                        {{QStringLiteral("state"), QStringLiteral("loading")}, {QStringLiteral("message"), message}});
  look_ = Look::loading;
  outputTextView_->setReadOnly(true);
  // Dimmed: a disabled text box draws in the palette's faded colours.
  outputTextView_->setEnabled(false);
  // Plain text shows the message literally, even if it contains markup; showInstruction switches
  // back to rich text.
  instructionLabel_->setTextFormat(Qt::PlainText);
  instructionLabel_->setText(message);
  SetupStyle::setTextColor(instructionLabel_, sys(SystemColor::SecondaryLabel));
  iconView_->setSymbol("arrow.clockwise", QStringLiteral("Loading"));
  iconView_->setColor(sys(SystemColor::Blue));
  border_ = sys(SystemColor::Blue, 0.3);
  // With no fill set, paintEvent uses an empty brush and only the blue border is drawn.
  background_.reset();
  update();
}

void TestDictationView::showErrorState(const QString& message) {
  Telemetry::trackEvent(EventType::dictationTestStateChanged,
                        {{QStringLiteral("state"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
  look_ = Look::error;
  outputTextView_->setReadOnly(true);
  outputTextView_->setEnabled(false);
  instructionLabel_->setTextFormat(Qt::PlainText);
  instructionLabel_->setText(message);
  SetupStyle::setTextColor(instructionLabel_, sys(SystemColor::Red));
  iconView_->setSymbol("exclamationmark.triangle.fill", QStringLiteral("Error"));
  iconView_->setColor(sys(SystemColor::Red));
  border_ = sys(SystemColor::Red, 0.5);
  background_ = sys(SystemColor::Red, 0.05);
  update();
}

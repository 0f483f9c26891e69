/*
 * Draws the continuous-dictation panel over a painted backdrop that imitates a window. Both public
 * functions go through makeScene, which fills the panel, measures it at its final width, places it
 * near the bottom edge and then moves the caret indicator. The backdrop owns the panel and is what
 * the caller receives.
 */
#include "snapshots/continuous_panel_scenes.h"

#include "ui/kit/theme.h"
#include "ui/overlays/continuous_panel_views.h"

#include <QPainter>
#include <QTextCursor>

namespace {

constexpr QSize kSceneSize(760, 320);
constexpr int kPanelWidth = 600;

// What the panel floats over: a window of the user's, in the appearance of
// the moment. The panel itself does not change with it.
class Backdrop : public QWidget {
 public:
  Backdrop() {
    setFixedSize(kSceneSize);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme.color(ColorToken::contentBackground));
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(ColorToken::cardBackground));
    painter.drawRoundedRect(QRectF(40, 24, width() - 80, height() - 48), 12, 12);
    painter.setBrush(theme.color(ColorToken::border));
    // Nine bars stand in for text, 24 apart from y 56 to 248. Every third is 320 long, not 560,
    // like the last line of a paragraph.
    for (int line = 0; line < 9; ++line) {
      const int length = (line % 3 == 2) ? 320 : 560;
      painter.drawRoundedRect(QRectF(72, 56 + line * 24, length, 8), 4, 4);
    }
  }
};

std::unique_ptr<QWidget> makeScene(const QString& draft) {
  auto backdrop = std::make_unique<Backdrop>();
  auto* panel = new ContinuousPanelContent(backdrop.get());
  EditorTextView* text = panel->textView();
  text->insertPlainText(draft);
  text->moveCursor(QTextCursor::End);
  panel->updatePlaceholderVisibility();
  // Sets the final width so that text wraps as it will be shown; the height of 100 is provisional.
  panel->resize(kPanelWidth, 100);
  // At least 76 high, which puts the panel at y 320 - 24 - 76 = 220.
  const int height = draft.isEmpty() ? std::max(panel->placeholderHeight(), 76) : std::max(panel->contentHeight(), 76);
  panel->setGeometry((kSceneSize.width() - kPanelWidth) / 2, kSceneSize.height() - 24 - height, kPanelWidth, height);
  // Comes last, as the caret's place depends on the final geometry.
  panel->updateCaretVisualizerPosition();
  return backdrop;
}

}  // namespace

std::unique_ptr<QWidget> makeContinuousPanel() {
  return makeScene(QStringLiteral(
      "Let's meet on Thursday at ten. I'll bring the draft of the proposal, and we can go over the numbers "
      "together before the call with the client."));
}

std::unique_ptr<QWidget> makeContinuousPanelEmpty() { return makeScene(QString()); }

/*
 * Runs both dictation practices from one state object: each change of that state calls refresh(),
 * which works out the texts again and pushes them, with visibility and the enabled state, into
 * widgets that are built once. texts() holds the wording and looks of both modes. While the
 * practice is unfinished the card, the prompt and the hint are shown; when it is complete they
 * give way to the figures, the success note and an enabled Continue. makeRightPanel() has to run
 * before the first refresh(), which uses the widgets it creates without checking them.
 */
#include "ui/onboarding/onboarding_practice_views.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "dictation/dictation.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_field.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/onboarding/onboarding_steps_panel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

ColorSpec practiceToken(ColorToken t) { return colorSpec(t); }

// Scales the font the label already has instead of setting `points` outright, so a conversion made
// by the label is kept. If a type of nominal size 20 arrived as a 15 pt font, asking for 22 gives
// 15 × 22 / 20 = 16.5 pt. The font must be sized in points, since pointSizeF() is -1 for one sized
// in pixels.
TokenLabel* scaledLabel(const QString& text, TypeToken type, ColorToken color, qreal points, qreal tracking = 0) {
  auto* label = new TokenLabel(text, type, practiceToken(color), tracking);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * points / typeSpec(type).size);
  label->setFont(font);
  return label;
}

TokenLabel* sectionLabel(const QString& text) {
  return new TokenLabel(text, TypeToken::badgeLabel, practiceToken(ColorToken::textTertiary), 0.6);
}

// A rounded fill behind its children.
class RoundedFill : public QWidget {
 public:
  // Keeps the colour token and not a colour, so each paint looks the colour up in the current
  // theme and an appearance change needs nothing more than a repaint.
  RoundedFill(ColorToken fill, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), radius_(radius) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, QRectF(rect()), radius_, Theme::shared().color(fill_));
  }

 private:
  ColorToken fill_;
  qreal radius_;
};

const QString kFooter =
    QStringLiteral("Zoved runs quietly in the background. Nothing to open, and every word stays on your computer.");

}  // namespace

// Everything that differs between the two screens, for the current binding.
struct OnboardingPracticeView::Texts {
  QString stepsTitle;
  QString stepsSubtitle;
  std::vector<OnboardingStep> steps;
  QString heading;
  // The initial accent, icon, field height and progress step are the push-to-talk values; texts()
  // overrides them only for hands-free.
  ColorToken accent = ColorToken::brand;
  SymbolName cardIcon = SymbolName("mic.fill");
  DictationActionCard::Texts card;
  QString sentence;
  int fieldHeight = 80;
  QString hint;
  QString success;
  int progressStep = 6;
};

// Built anew on each call, because key names and the tap or press wording follow the current
// binding. After construction only the steps panel, the card texts and the hint are brought up to
// date. Heading, accent, card icon, sentence, field height, success note and progress step are
// read once by makeRightPanel(), so they may depend on the mode but not on the binding.
OnboardingPracticeView::Texts OnboardingPracticeView::texts() const {
  const DictationTestState& s = *testState_;
  const QString& name = s.hotkeyName();
  Texts t;
  if (s.mode() == DictationTestMode::pushToTalk) {
    t.stepsTitle = QStringLiteral("Hold. Speak. Release.");
    t.stepsSubtitle = QStringLiteral("The same three steps in every app, just like your keyboard.");
    // Only the first step carries a key chip. The last one words the binding by its kind: a single
    // key named Fn gives "Let go of the Fn key, and…", while a combination is named without "the"
    // and "key".
    t.steps = {
        {0, SymbolName("hand.point.up.left.fill"), QStringLiteral("1. Hold your key"),
         QStringLiteral("Put your cursor where you want to write, then press and keep holding."), name},
        {1, SymbolName("waveform"), QStringLiteral("2. Speak"),
         QStringLiteral("Talk at your own pace. No commands, no special way to say things."), std::nullopt},
        {2, SymbolName("text.cursor"), QStringLiteral("3. Release"),
         s.namesOneKey() ? QStringLiteral("Let go of the ") + name + QStringLiteral(" key, and your words appear on the screen.")
                         : QStringLiteral("Let go of ") + name + QStringLiteral(", and your words appear on the screen."),
         std::nullopt},
    };
    t.heading = QStringLiteral("Let's try it together");
    t.card = {QStringLiteral("1. Hold ") + name + QStringLiteral(" and start talking"),
              QStringLiteral("release when you're finished"), QString::fromUtf8("Listening…"),
              QStringLiteral("keep holding ") + name + QStringLiteral(" and keep talking")};
    t.sentence = QStringLiteral("\"Talking is so much faster and easier than typing, and I just proved it.\"");
    t.hint = QStringLiteral("Hold ") + name + QStringLiteral(" and begin reading. Let go when you reach the end.");
    t.success = QStringLiteral("Nicely done. Do that all day and you get about an hour back, every day.");
    return t;
  }
  // Only hands-free mode gets this far. A binding used by double tap gets the tapping words and
  // any other the pressing words: with the name Fn the card says "1. Double-tap Fn to start
  // talking" or "1. Press Fn to start talking".
  const bool tap = s.handsFreePromptUsesDoubleTap();
  t.stepsTitle = tap ? QStringLiteral("Tap. Speak. Tap.") : QStringLiteral("Press. Speak. Press.");
  t.stepsSubtitle = QStringLiteral("No key to hold. Start, talk as long as you like, then stop.");
  // The chip takes hotkeyChipDisplay(), while the card and the hint below use hotkeyName(), so the
  // two may show the same binding in different forms.
  t.steps = {
      {0, SymbolName("hand.tap.fill"), tap ? QStringLiteral("1. Double-tap to start") : QStringLiteral("1. Press to start"),
       tap ? QStringLiteral("Two quick taps and Zoved starts listening.")
           : QStringLiteral("Press your shortcut once and Zoved starts listening."),
       s.hotkeyChipDisplay()},
      {1, SymbolName("waveform"), QStringLiteral("2. Speak freely"), QStringLiteral("Take your time. Pause, think, keep going."),
       std::nullopt},
      {2, SymbolName("checkmark.circle.fill"),
       tap ? QStringLiteral("3. Double-tap to finish") : QStringLiteral("3. Press to finish"),
       QStringLiteral("Zoved stops and drops it all in at once."), std::nullopt},
  };
  t.heading = QStringLiteral("Now go fully hands-free");
  t.accent = ColorToken::statPurple;
  t.cardIcon = SymbolName("hand.tap.fill");
  t.card = {(tap ? QStringLiteral("1. Double-tap ") : QStringLiteral("1. Press ")) + name + QStringLiteral(" to start talking"),
            tap ? QStringLiteral("double-tap again when you're finished") : QStringLiteral("press again when you're finished"),
            QString::fromUtf8("Listening…"), QStringLiteral("take your time, talk as long as you like")};
  t.sentence = QStringLiteral(
      "\"For years I typed everything by hand, one slow line at a time. Now I just talk, and my words show up "
      "wherever I'm working. Nothing to copy, nothing to paste, and it all stays private on my computer. Honestly, I "
      "don't know how I worked any other way.\"");
  t.fieldHeight = 100;
  t.hint = tap ? QStringLiteral("Double-tap ") + name + QStringLiteral(" to begin, then read at your own pace.")
               : QStringLiteral("Press ") + name + QStringLiteral(" once to begin, then read at your own pace.");
  t.success = QStringLiteral(
      "A whole paragraph, hands-free, without touching the keyboard. This is what getting an hour back feels like.");
  t.progressStep = 7;
  return t;
}

// Only the value label is kept as a member, since the caption is fixed at construction. The
// expanding width lets chips with equal stretch share a row, while the fixed height stops them
// growing with it.
DictationStatChip::DictationStatChip(const QString& value, const QString& label, bool isHighlighted, QWidget* parent)
    : QWidget(parent) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, int(Spacing::md), 0, int(Spacing::md));
  stack->setSpacing(int(Spacing::xxs));
  value_ = scaledLabel(value, TypeToken::title, isHighlighted ? ColorToken::semanticSuccess : ColorToken::textPrimary,
                       20, -0.5);
  stack->addWidget(value_, 0, Qt::AlignHCenter);
  stack->addWidget(new TokenLabel(label.toUpper(), TypeToken::badgeLabel, practiceToken(ColorToken::textTertiary), 0.4), 0,
                   Qt::AlignHCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The label's own text is the only copy of the figure, so what is read here is what the chip
// shows.
QString DictationStatChip::value() const { return value_->text(); }

void DictationStatChip::setValue(const QString& value) { value_->setText(value); }

void DictationStatChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  Painting::fillSquircle(painter, QRectF(rect()), Radius::md, theme.color(ColorToken::cardBackground));
  Painting::strokeInside(painter, QRectF(rect()), Radius::md, theme.color(colorSpec(ColorToken::border).at(0.5)), 0.5);
}

// The test state is created in the initialiser list because makeRightPanel() and rebuildSteps()
// both read it through texts(). The connection to refresh() is made once the widgets exist, and
// the call at the end then brings them in line with the state as it is now.
OnboardingPracticeView::OnboardingPracticeView(DictationTestMode mode, std::shared_ptr<OnboardingViewModel> viewModel,
                                               QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), testState_(new DictationTestState(mode, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // This holder keeps the left side of the two-panel layout in place while rebuildSteps() deletes
  // and replaces the steps panel inside it.
  stepsHolder_ = new QWidget;
  auto* holderLayout = new QVBoxLayout(stepsHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingTwoPanelLayout(stepsHolder_, makeRightPanel()));
  rebuildSteps();
  connect(testState_, &DictationTestState::changed, this, &OnboardingPracticeView::refresh);
  // The bars follow the voice of the running controller, when there is one.
  if (Dictation* dictation = Dictation::shared()) {
    // Levels go straight from the controller to the card and not through refresh(), so a level
    // change never rebuilds texts or touches other widgets. The controller is looked up once,
    // here; without one, levels_ stays an empty connection.
    levels_ = connect(dictation, &Dictation::audioLevelChanged, card_, &DictationActionCard::setLevel);
  }
  refresh();
}

// Cuts the link while the card still exists, since child widgets are destroyed later, by the base
// class. Disconnecting an empty connection only returns false, so no test is needed for a screen
// built without a controller.
OnboardingPracticeView::~OnboardingPracticeView() { disconnect(levels_); }

// Called once, from the constructor. It creates the widgets of both phases, practising and
// finished, and leaves it to refresh() to choose which are visible; the binding's texts used here
// are those of the moment of construction.
QWidget* OnboardingPracticeView::makeRightPanel() {
  const Texts t = texts();
  auto* panel = new OnboardingScrollingPanel(Spacing::xxxxl, Spacing::xxl);
  QVBoxLayout* column = panel->column();
  QVBoxLayout* stack = panel->stack();

  stack->addWidget(scaledLabel(t.heading, TypeToken::title, ColorToken::textPrimary, 22, -0.4));

  card_ = new DictationActionCard(testState_->isListening(), t.accent, t.cardIcon, t.card);
  stack->addWidget(card_);

  // The section label and the sentence share one parent widget, so refresh() hides both with a
  // single call when the practice is complete.
  prompt_ = new QWidget;
  auto* promptStack = new QVBoxLayout(prompt_);
  promptStack->setContentsMargins(0, 0, 0, 0);
  promptStack->setSpacing(int(Spacing::sm));
  promptStack->addWidget(sectionLabel(QStringLiteral("2. READ THIS OUT LOUD")));
  auto* sentence = scaledLabel(t.sentence, TypeToken::bodyMedium, ColorToken::textPrimary, 15);
  QFont italic = sentence->font();
  italic.setItalic(true);
  sentence->setFont(italic);
  sentence->setWordWrap(true);
  if (testState_->mode() == DictationTestMode::handsFree) {
    // Four points between lines.
    sentence->setTextFormat(Qt::RichText);
    // The line height needs markup, so the sentence is escaped before it goes in; its quotation
    // marks become entities and show as plain characters. The height comes from the italic font
    // that is drawn: a line spacing of 18 gives 22px.
    sentence->setText(QStringLiteral("<p style=\"line-height: %1px\">%2</p>")
                          .arg(QFontMetrics(italic).lineSpacing() + 4)
                          .arg(t.sentence.toHtmlEscaped()));
  }
  promptStack->addWidget(sentence);
  stack->addWidget(prompt_);

  auto* transcript = new QVBoxLayout;
  transcript->setSpacing(int(Spacing::sm));
  transcript->addWidget(sectionLabel(QStringLiteral("3. YOUR WORDS APPEAR HERE")));
  field_ = new DictationTestField(*testState_, t.fieldHeight);
  field_->editor()->setAccessibleName(QStringLiteral("Your words"));
  transcript->addWidget(field_);
  hint_ = new TokenLabel(t.hint, TypeToken::micro, practiceToken(ColorToken::textTertiary));
  hint_->setWordWrap(true);
  transcript->addWidget(hint_);
  // Starts empty and hidden; refresh() fills it when the state has a refusal to report.
  refusal_ = new TokenLabel(QString(), TypeToken::caption, practiceToken(ColorToken::semanticError));
  refusal_->setObjectName(QStringLiteral("practiceRefusal"));
  refusal_->setWordWrap(true);
  // The accessible name says what the note is and replaces the label's text as its name, so
  // refresh() also puts the message into the accessible description for screen readers.
  refusal_->setAccessibleName(QStringLiteral("Why dictation did not start"));
  refusal_->setVisible(false);
  transcript->addWidget(refusal_);
  stack->addLayout(transcript);

  stats_ = new QWidget;
  auto* statsRow = new QHBoxLayout(stats_);
  statsRow->setContentsMargins(0, 0, 0, 0);
  statsRow->setSpacing(int(Spacing::sm));
  // The values given for words and time saved last only until the constructor's refresh() sets
  // them from the state. The third figure is constant, and refresh() leaves it alone.
  words_ = new DictationStatChip(QStringLiteral("0"), QStringLiteral("Words"), false);
  timeSaved_ = new DictationStatChip(QStringLiteral("1s"), QStringLiteral("Time saved"), true);
  faster_ = new DictationStatChip(QString::fromUtf8("5×"), QStringLiteral("Faster"), true);
  statsRow->addWidget(words_, 1);
  statsRow->addWidget(timeSaved_, 1);
  statsRow->addWidget(faster_, 1);
  stack->addWidget(stats_);

  success_ = new RoundedFill(ColorToken::semanticSuccessBackgroundMuted, Radius::lg);
  auto* banner = new QHBoxLayout(success_);
  const int pad = int(Spacing::lg);
  banner->setContentsMargins(pad, pad, pad, pad);
  banner->setSpacing(int(Spacing::sm));
  banner->addWidget(new SymbolView(SymbolName("checkmark.circle.fill"), 14, practiceToken(ColorToken::semanticSuccess)), 0,
                    Qt::AlignVCenter);
  auto* successText = new TokenLabel(t.success, TypeToken::caption, practiceToken(ColorToken::semanticSuccess));
  successText->setWordWrap(true);
  banner->addWidget(successText, 1);
  stack->addWidget(success_);
  stack->addStretch();

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(int(Spacing::xxxxl), 0, int(Spacing::xxxxl), int(Spacing::md));
  auto* skip = new PlainTextButton(QStringLiteral("Skip for now"), TypeToken::caption, practiceToken(ColorToken::textTertiary));
  makeClickable(skip);
  skipButton_ = skip;
  // Skipping needs no finished practice. The mode name in the event tells the two screens apart,
  // and the event is recorded before the view model is told to skip.
  connect(skip, &QAbstractButton::clicked, this, [this] {
    Telemetry::trackEvent(EventType::dictationTestSkipped,
                          {{QStringLiteral("mode"), dictationTestModeName(testState_->mode())}});
    viewModel_->skip();
  });
  buttonRow->addWidget(skip);
  buttonRow->addStretch();
  // Created disabled and enabled by refresh(). The callback asks the state again at the moment of
  // the click, so completing the step depends on the practice itself and not on how the button
  // last looked.
  continueButton_ = new OnboardingPrimaryButton(QStringLiteral("Continue"), false, false, 180, [this] {
    if (testState_->isComplete()) viewModel_->complete();
  });
  buttonRow->addWidget(continueButton_);
  column->addLayout(buttonRow);

  // The position counts from 0 and its own segment is filled: step 6 fills seven of the ten
  // segments, and step 7 of the hands-free screen fills eight.
  auto* progress = new OnboardingProgressBar(t.progressStep, 10);
  progress->setFixedWidth(200);
  column->addWidget(progress, 0, Qt::AlignHCenter);
  column->addSpacing(int(Spacing::xxl));
  return panel;
}

// Called on each refresh(), so it replaces the panel only if a step's title, body or key chip has
// changed. The panel's own title is not compared: it varies only with the tap or press wording,
// which changes the first step's title too. A panel title that came to depend on something else
// would need its own comparison. On the first call there is no panel yet and one is simply
// created.
void OnboardingPracticeView::rebuildSteps() {
  const Texts t = texts();
  if (steps_) {
    // Same texts, same panel: nothing to redraw.
    const auto& old = steps_->steps();
    bool same = old.size() == t.steps.size();
    // The sizes are compared first, so one index is valid for both lists, and `same` in the
    // condition ends the loop at the first difference.
    for (std::size_t i = 0; same && i < old.size(); ++i) {
      same = old[i].title == t.steps[i].title && old[i].body == t.steps[i].body && old[i].keyChip == t.steps[i].keyChip;
    }
    if (same) return;
    // Deleting the widget also takes it out of the holder's layout, so the new panel becomes the
    // only one there.
    delete steps_;
  }
  steps_ = new OnboardingStepsPanel(t.stepsTitle, t.stepsSubtitle, t.steps, kFooter);
  stepsHolder_->layout()->addWidget(steps_);
}

// Derives all it sets from the test state, so it can be called at any time once the widgets exist,
// and calling it twice with the same state gives the same screen.
void OnboardingPracticeView::refresh() {
  const Texts t = texts();
  const DictationTestState& s = *testState_;
  const bool complete = s.isComplete();
  rebuildSteps();
  card_->setTexts(t.card);
  // Only on a change of the controller's state, so a refresh for another
  // reason never restarts the card's fade.
  if (s.isListening() != shownListening_) {
    shownListening_ = s.isListening();
    card_->setListening(shownListening_);
  }
  card_->setVisible(!complete);
  prompt_->setVisible(!complete);
  hint_->setText(t.hint);
  hint_->setVisible(!complete);
  const QString& refusal = s.refusalMessage();
  // The label and its accessible description change together, and only when the message differs
  // from the one already set.
  if (refusal_->text() != refusal) {
    refusal_->setText(refusal);
    refusal_->setAccessibleDescription(refusal);
  }
  // Completion wins over a refusal: a message still held by the state stays hidden once the
  // practice is done.
  refusal_->setVisible(!complete && !refusal.isEmpty());
  field_->setComplete(complete);
  words_->setValue(QString::number(s.wordCount()));
  timeSaved_->setValue(s.formattedTimeSaved());
  stats_->setVisible(complete);
  success_->setVisible(complete);
  continueButton_->setEnabledState(complete);
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and must not start listening again. A show made by the program does, including a later
// one after the screen was hidden.
void OnboardingPracticeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  testState_->startListening();
}

QWidget* OnboardingPracticeView::hint() const { return hint_; }

// The index goes straight into the array, so it must be 0, 1 or 2.
QString OnboardingPracticeView::statValue(int index) const {
  const DictationStatChip* chips[] = {words_, timeSaved_, faster_};
  return chips[index]->value();
}

OnboardingPTTTestView::OnboardingPTTTestView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : OnboardingPracticeView(DictationTestMode::pushToTalk, std::move(viewModel), parent) {}

// Adds nothing but the mode. Whether the screen speaks of tapping or pressing is not fixed by the
// class; texts() decides that from the binding.
OnboardingHandsfreeTestView::OnboardingHandsfreeTestView(std::shared_ptr<OnboardingViewModel> viewModel,
                                                         QWidget* parent)
    : OnboardingPracticeView(DictationTestMode::handsFree, std::move(viewModel), parent) {}

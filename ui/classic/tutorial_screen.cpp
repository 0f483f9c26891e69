/*
 * Builds a scrollable page once, in the constructor: a header, a card with a greeting and a
 * two-by-two grid of steps, and a row with two buttons. The step texts come from a fixed table and
 * the pictures from stepImage(), matched by position. The greeting is rebuilt in willAppear() from
 * the session manager's first name. The buttons and the Return key end in backClicked() or
 * continueClicked(), which log and then hand control over through runOnBack() or runOnComplete().
 */
#include "ui/classic/tutorial_screen.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/onboarding_flow_config.h"
#include "core/telemetry.h"
#include "keyboard/key_display_name.h"
#include "platform/base/bundle.h"
#include "ui/classic/classic_style.h"
#include "ui/onboarding/animated_svg_view.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

struct TutorialStep {
  const char* number;
  const char* text;
};

// The order here must match the drawings in stepImage() and the slots of stepCards_; adding or
// moving a step means changing them together, and the two-by-two loop as well.
constexpr TutorialStep tutorialSteps[] = {
    // %1: the push-to-talk key in words (PC keyboards report no Fn key).
    {"1", "Zoved sits in your system tray. The Zoved icon means zoved is ready."},
    {"2", "Click into the editor you want to type in, press and hold the %1 key (or your chosen hotkey)."},
    {"3", "Speak naturally. Release the %1 key when you are done."},
    {"4", "Your words appear instantly in the editor you are on. No copy-pasting required."},
};


}  // namespace

// The member widgets start without a parent and get one as the page is put together. The greeting
// begins in its nameless form, which willAppear() replaces.
TutorialScreen::TutorialScreen(QWidget* parent)
    : ClassicOnboardingScreen(parent),
      sessionManager_(UserSessionManager::shared()),
      scrollView_(new QScrollArea),
      contentView_(new QWidget),
      brandingHeader_(new BrandingHeaderView),
      cardView_(new ClassicFrame(SetupStyle::system(SystemColor::Separator, 0.1), 16)),
      greetingLabel_(
          ClassicStyle::label(QStringLiteral("Hello there,"), SetupStyle::font(28, QFont::Bold), SystemColor::Label)),
      subtitleLabel_(ClassicStyle::label(QStringLiteral("Here is a quick guide to get you started."),
                                         SetupStyle::font(16), SystemColor::SecondaryLabel)),
      backButton_(ClassicStyle::button(QStringLiteral("Back"), 100, SetupStyle::font(14))),
      continueButton_(ClassicStyle::button(QStringLiteral("Continue"), 120, SetupStyle::font(14, QFont::DemiBold))) {
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView_);

  auto* content = new QVBoxLayout(contentView_);
  content->setContentsMargins(20, 40, 20, 30);
  content->setSpacing(0);
  brandingHeader_->setFixedHeight(70);
  content->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  content->addSpacing(30);

  // Less the 40 px margins this leaves 840 px; with the 60 px gap the two columns get 390 px
  // apiece, as long as neither card needs more.
  cardView_->setFixedWidth(920);
  auto* shadow = new QGraphicsDropShadowEffect(cardView_);
  // An opacity of 8 percent as an alpha value: 0.08 * 255 = 20.4, rounded to 20.
  shadow->setColor(QColor(0, 0, 0, qRound(0.08 * 255)));
  shadow->setOffset(0, 4);
  shadow->setBlurRadius(20);
  cardView_->setGraphicsEffect(shadow);
  auto* card = new QVBoxLayout(cardView_);
  card->setContentsMargins(40, 40, 40, 40);
  card->setSpacing(0);
  card->addWidget(greetingLabel_);
  card->addSpacing(8);
  card->addWidget(subtitleLabel_);
  card->addSpacing(30);
  auto* cardsStack = new QVBoxLayout;
  cardsStack->setSpacing(30);
  for (int row = 0; row < 2; ++row) {
    auto* rowStack = new QHBoxLayout;
    rowStack->setSpacing(60);
    for (int column = 0; column < 2; ++column) {
      // Row by row: row 1, column 0 gives index 2, the third step, whose picture is asked for as
      // number 3 because stepImage() counts from 1.
      const int index = row * 2 + column;
      const TutorialStep& step = tutorialSteps[index];
      auto* stepCard = new OnboardingCardView(QString::fromLatin1(step.number), stepImage(index + 1),
                                              QString::fromUtf8(step.text).replace(
                                                  QStringLiteral("%1"), KeyDisplayName::pushToTalkKeyName()));
      stepCards_[static_cast<std::size_t>(index)] = stepCard;
      rowStack->addWidget(stepCard, 1);
    }
    cardsStack->addLayout(rowStack);
  }
  card->addLayout(cardsStack);
  content->addWidget(cardView_, 0, Qt::AlignHCenter);
  content->addSpacing(24);

  auto* buttonRow = new QWidget;
  buttonRow->setFixedWidth(920);
  auto* buttons = new QHBoxLayout(buttonRow);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(backButton_);
  buttons->addStretch(1);
  buttons->addWidget(continueButton_);
  content->addWidget(buttonRow, 0, Qt::AlignHCenter);
  content->addStretch(1);

  connect(backButton_, &QPushButton::clicked, this, &TutorialScreen::backClicked);
  connect(continueButton_, &QPushButton::clicked, this, &TutorialScreen::continueClicked);
  // Lets the screen itself hold the keyboard focus, so keyPressEvent() can receive Return when no
  // button has it.
  setFocusPolicy(Qt::StrongFocus);
  logger_.debug(QStringLiteral("TutorialScreen loaded"));
}

QString TutorialScreen::screenId() const { return QString(OnboardingFlowConfig::ScreenID::tutorial); }

// For example "ada" gives "Hello Ada," and "deShawn" gives "Hello DeShawn,". A first character
// stored as a surrogate pair is taken as two units, since half a pair has no upper case.
QString TutorialScreen::greeting(const QString& firstName) {
  if (firstName.isEmpty()) return QStringLiteral("Hello there,");
  // Only the first character changes; a capital later in the name stays.
  const qsizetype firstLength = firstName.at(0).isHighSurrogate() && firstName.size() > 1 ? 2 : 1;
  return QStringLiteral("Hello ") + firstName.left(firstLength).toUpper() + firstName.mid(firstLength) +
         QLatin1Char(',');
}

std::optional<QPixmap> TutorialScreen::stepImage(int number) {
  // The steps are those of the push-to-talk drawings the onboarding shows.
  static const char* const drawings[] = {"ptt_step1_menubar", "ptt_step2_editor_hotkey", "ptt_step3_speaking",
                                         "ptt_step4_text_appears"};
  if (number < 1 || number > 4) return std::nullopt;
  const QString name = QString::fromLatin1(drawings[number - 1]);
  const Bundle& bundle = Bundle::main();
  // The PNG is preferred. One that exists but does not decode falls through to the SVG instead of
  // ending the search.
  if (const auto png = bundle.pathForResource(name, QStringLiteral("png"))) {
    QPixmap pixmap(*png);
    if (!pixmap.isNull()) return pixmap;
  }
  if (const auto svg = bundle.pathForResource(name, QStringLiteral("svg"))) {
    // A still picture: the card draws on white, so the light drawing.
    QFile file(*svg);
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QSvgRenderer renderer(AnimatedSVGView::themedSvg(source, Appearance::Light, false));
    if (renderer.isValid() && !renderer.defaultSize().isEmpty()) {
      // Twice the drawing's size, so it stays sharp on a dense screen.
      QPixmap pixmap(renderer.defaultSize() * 2);
      // A new pixmap's contents are undefined, so it is cleared before the painter opens on it;
      // render() then scales the drawing to the whole pixmap.
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      renderer.render(&painter);
      return pixmap;
    }
  }
  return std::nullopt;
}

// The stored name may have changed since the page was built, so the greeting is set again here and
// not just in the constructor.
void TutorialScreen::willAppear() {
  Telemetry::trackEvent(EventType::onboardingTutorialViewLoaded);
  updateGreeting();
}

void TutorialScreen::updateGreeting() { greetingLabel_->setText(greeting(sessionManager_.firstName())); }

void TutorialScreen::backClicked() {
  logger_.debug(QStringLiteral("Back clicked"));
  runOnBack();
}

void TutorialScreen::continueClicked() {
  logger_.debug(QStringLiteral("Continue clicked"));
  Telemetry::trackEvent(EventType::onboardingTutorialContinueClicked);
  runOnComplete();
}

// Keypad Enter arrives with KeypadModifier set, so that bit is masked out before the test.
// Shift+Return still counts as modified and goes to the base class.
void TutorialScreen::keyPressEvent(QKeyEvent* event) {
  // Return is Continue's key, as a default button's would be.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    continueClicked();
    return;
  }
  ClassicOnboardingScreen::keyPressEvent(event);
}

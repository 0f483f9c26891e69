#include "ui/classic/welcome_screen.h"

#include "core/event_type.h"
#include "core/onboarding_flow_config.h"
#include "core/telemetry.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "ui/classic/classic_style.h"
#include "ui/kit/focus_ring.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const Log& welcomeScreenLog() {
  static const Log log(QStringLiteral("WelcomeScreen"));
  return log;
}

struct WelcomeScreenFeature {
  SymbolName icon;
  const char* text;
};

constexpr WelcomeScreenFeature welcomeScreenFeatures[] = {
    {"bolt.fill", "5x faster than typing"},
    {"lock.shield.fill", "Fully Private"},
    {"macwindow", "Works everywhere"},
};

// The bundle's application icon, when it is there and readable.
std::optional<QPixmap> welcomeScreenBundleIcon() {
  for (const QString& ext : {QStringLiteral("icns"), QStringLiteral("png"), QStringLiteral("svg")}) {
    if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("icon"), ext)) {
      QImageReader reader(*path);
      const QImage image = reader.read();
      if (!image.isNull()) return QPixmap::fromImage(image);
    }
  }
  return std::nullopt;
}

// The scrolled page: the logo's centre 140 above the page's centre, the
// texts and features stacked under it, the button kept 40 from the right
// and 30 from the bottom. Never smaller than what it holds.
class WelcomeScreenContent : public QWidget {
 public:
  QWidget* logo = nullptr;
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;
  QWidget* features = nullptr;
  QPushButton* button = nullptr;

  QSize minimumSizeHint() const override {
    if (!logo) return QWidget::minimumSizeHint();
    // From the logo's top to the features' bottom, with the logo's centre
    // at the middle less 140 and room for the button under the features.
    const int below = 40 + 20 + title->sizeHint().height() + 8 + subtitle->sizeHint().height() + 40 +
                      features->sizeHint().height();
    const int half = std::max(140 + 40, below - 140 + 20 + button->height() + 30);
    // Always as wide as the visible area: the texts give way instead.
    return {0, 2 * half};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    const int w = width();
    const int h = height();
    const int logoTop = h / 2 - 140 - 40;
    logo->setGeometry((w - 80) / 2, logoTop, 80, 80);
    const auto centred = [w](QWidget* widget, int top) {
      const int width = std::min(widget->sizeHint().width(), std::max(0, w - 80));
      widget->setGeometry((w - width) / 2, top, width, widget->sizeHint().height());
      return top + widget->sizeHint().height();
    };
    int y = centred(title, logoTop + 80 + 20);
    y = centred(subtitle, y + 8);
    centred(features, y + 40);
    button->move(w - 40 - 120, h - 30 - button->height());
  }
};

}  // namespace

WelcomeScreen::WelcomeScreen(QWidget* parent)
    : ClassicOnboardingScreen(parent), scrollView_(new QScrollArea(this)), contentView_(new WelcomeScreenContent) {
  auto* content = static_cast<WelcomeScreenContent*>(contentView_);

  // Scroll view: vertical only, the page as wide as the visible area and at
  // least as tall.
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView_);

  // Logo.
  if (std::optional<QPixmap> icon = welcomeScreenBundleIcon()) {
    logoImage_ = new QLabel(contentView_);
    logoImage_->setAccessibleName(QStringLiteral("Zoved"));
    logoImage_->setAlignment(Qt::AlignCenter);
    QPixmap scaled =
        icon->scaled(QSize(80, 80) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatioF());
    logoImage_->setPixmap(scaled);
    content->logo = logoImage_;
  } else {
    logoSymbol_ = new SetupSymbol("waveform.circle.fill", SetupStyle::system(SystemColor::Blue), contentView_);
    logoSymbol_->setAccessibleName(QStringLiteral("Zoved"));
    content->logo = logoSymbol_;
  }

  // Title and tagline.
  titleLabel_ = new QLabel(QStringLiteral("Welcome to Zoved"), contentView_);
  titleLabel_->setFont(SetupStyle::font(32, QFont::Bold));
  SetupStyle::setTextColor(titleLabel_, SetupStyle::system(SystemColor::Label));
  subtitleLabel_ = new QLabel(QStringLiteral("Private & fast voice dictation for Linux"), contentView_);
  subtitleLabel_->setFont(SetupStyle::font(16));
  SetupStyle::setTextColor(subtitleLabel_, SetupStyle::system(SystemColor::SecondaryLabel));
  for (QLabel* label : {titleLabel_, subtitleLabel_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  content->title = titleLabel_;
  content->subtitle = subtitleLabel_;

  // Features: a left-aligned block of rows.
  featuresStack_ = new QWidget(contentView_);
  auto* stack = new QVBoxLayout(featuresStack_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(16);
  for (const WelcomeScreenFeature& feature : welcomeScreenFeatures) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new SetupSymbol(feature.icon, SetupStyle::system(SystemColor::Blue), featuresStack_);
    icon->setFixedSize(24, 24);
    auto* text = new QLabel(QString::fromUtf8(feature.text), featuresStack_);
    text->setFont(SetupStyle::font(16, QFont::Medium));
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    SetupStyle::setTextColor(text, SetupStyle::system(SystemColor::Label));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    stack->addLayout(row);
  }
  content->features = featuresStack_;

  // Button; Return anywhere in the window presses it.
  getStartedButton_ = new QPushButton(QStringLiteral("Get Started"), contentView_);
  getStartedButton_->setFont(SetupStyle::font(14, QFont::DemiBold));
  // A large control.
  getStartedButton_->setFixedSize(120, 32);
  getStartedButton_->setDefault(true);
  // The style draws a default button alike with and without the focus.
  FocusRing::paintOver(getStartedButton_);
  connect(getStartedButton_, &QPushButton::clicked, this, [this] { getStartedClicked(); });
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, getStartedButton_, &QPushButton::animateClick);
  }
  content->button = getStartedButton_;

  welcomeScreenLog().debug(QStringLiteral("WelcomeScreen loaded"));
}

QString WelcomeScreen::screenId() const { return OnboardingFlowConfig::ScreenID::welcome.toString(); }

QString WelcomeScreen::displayName() const { return QStringLiteral("Welcome"); }

void WelcomeScreen::willAppear() {
  Telemetry::trackEvent(EventType::onboardingViewLoaded, {{QStringLiteral("screen"), screenId()}});
}

void WelcomeScreen::getStartedClicked() {
  welcomeScreenLog().debug(QStringLiteral("Get Started clicked"));
  Telemetry::trackEvent(EventType::onboardingWelcomeGetStartedClicked);
  runOnComplete();
}

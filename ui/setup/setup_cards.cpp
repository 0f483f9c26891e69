/*
 * Builds the setup screens' branding header, numbered step card and custom-words card, plus the
 * dialog that card opens. Labels get their colours through SetupStyle, which records them on the
 * widget, so followTheme() can apply them again when the appearance changes. Card backgrounds and
 * the step picture are painted by hand, with colours looked up during painting. Custom words
 * travel from the recognition settings into the dialog's field and return there only when the
 * dialog is accepted.
 */
#include "ui/setup/setup_cards.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/bundle.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The colour goes through setTextColor() and not straight into the palette, because only a
// recorded colour survives a theme change. The parent owns the label.
QLabel* makeLabel(const QString& text, const QFont& font, const ColorSpec& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, color);
  return label;
}

// The bundle's application icon, when it is there and readable.
std::optional<QPixmap> bundleIcon() {
  // The first file that decodes wins. A png that exists but cannot be read does not end the
  // search: svg is tried next, then icns.
  for (const QString& ext : {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("icns")}) {
    if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("icon"), ext)) {
      QImageReader reader(*path);
      const QImage image = reader.read();
      if (!image.isNull()) return QPixmap::fromImage(image);
    }
  }
  return std::nullopt;
}

}  // namespace

// --- BrandingHeaderView -------------------------------------------------------

BrandingHeaderView::BrandingHeaderView(QWidget* parent) : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // This stretch and the equal one after the row keep the logo and texts centred.
  outer->addStretch(1);
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  if (std::optional<QPixmap> icon = bundleIcon()) {
    logoImage_ = new QLabel(this);
    logoImage_->setFixedSize(48, 48);
    logoImage_->setScaledContents(false);
    logoImage_->setPixmap(icon->scaled(QSize(48, 48) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    row->addWidget(logoImage_, 0, Qt::AlignVCenter);
  } else {
    // Exactly one of logoImage_ and logoSymbol_ is ever set, and showsBundleIcon() relies on that.
    logoSymbol_ = new SetupSymbol("app.fill", SetupStyle::system(SystemColor::Label), this);
    logoSymbol_->setAccessibleName(QStringLiteral("App Icon"));
    logoSymbol_->setFixedSize(48, 48);
    row->addWidget(logoSymbol_, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  titleLabel_ = makeLabel(appName(), SetupStyle::font(20, QFont::Bold), SetupStyle::system(SystemColor::Label), this);
  subtitleLabel_ = makeLabel(QStringLiteral("Private & fast voice dictation for Linux"), SetupStyle::font(14),
                             SetupStyle::system(SystemColor::SecondaryLabel), this);
  texts->addWidget(titleLabel_);
  texts->addWidget(subtitleLabel_);
  row->addLayout(texts);
  outer->addLayout(row);
  outer->addStretch(1);
  SetupStyle::followTheme(this);
}

// A missing dictionary, a missing key and a value that is not a string all end in the fallback,
// since an absent value is an invalid QVariant. A string in the dictionary is returned as it is,
// even when empty.
QString BrandingHeaderView::appName() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  const QVariant name = info ? info->value(QStringLiteral("CFBundleDisplayName")) : QVariant();
  return name.typeId() == QMetaType::QString ? name.toString() : QStringLiteral("Zoved");
}

// --- OnboardingCardView -------------------------------------------------------

OnboardingCardView::OnboardingCardView(const QString& number, std::optional<QPixmap> image, const QString& text,
                                       QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {
  // The badge widget draws nothing itself: it holds the number and fixes the place where
  // paintEvent() draws the circle.
  badge_ = new QWidget(this);
  badge_->setFixedSize(30, 30);
  badge_->move(0, 0);
  numberLabel_ = new QLabel(number, badge_);
  numberLabel_->setFont(SetupStyle::font(16, QFont::Bold));
  numberLabel_->setAlignment(Qt::AlignCenter);
  numberLabel_->setGeometry(0, 0, 30, 30);
  // The badge is a fixed cream colour in both appearances, so its number is black.
  SetupStyle::setTextColor(numberLabel_, ColorSpec::fixed(qRgb(0, 0, 0)));

  descriptionLabel_ = makeLabel(text, SetupStyle::font(15), SetupStyle::system(SystemColor::Label), this);
  descriptionLabel_->setWordWrap(true);
  descriptionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* layout = new QVBoxLayout(this);
  // The text starts at 42: the 30 wide badge and a gap of 12.
  layout->setContentsMargins(30 + 12, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(descriptionLabel_);
  // The picture is painted into this space: 120 high, 1.6 times as wide.
  layout->addSpacing(120);
  layout->addStretch(1);
  // That is 192, the width of the painted picture, which the layout knows nothing about.
  setMinimumWidth(static_cast<int>(120 * 1.6));
  // The placeholder's colour is resolved while painting, so a new appearance needs a repaint.
  // qOverload<> picks the update() without arguments.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  SetupStyle::followTheme(this);
}

// Passing nullopt brings the placeholder back. The picture's frame does not depend on the image,
// so a repaint is enough and no new layout is needed.
void OnboardingCardView::setImage(std::optional<QPixmap> image) {
  image_ = std::move(image);
  update();
}

// The picture sits 16 below the text or the badge, whichever reaches lower. Text ending at 20
// gives max(20, 30) + 16 = 46; text ending at 60 gives 76.
QRectF OnboardingCardView::pictureRect() const {
  const qreal top = std::max<qreal>(descriptionLabel_->geometry().bottom() + 1, 30) + 16;
  return {0, top, 120 * 1.6, 120};
}

void OnboardingCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(0.98f, 0.96f, 0.89f));
  // Drawn before the clip is set, which would otherwise cut the circle away. Child widgets paint
  // after their parent, so the number lands on top.
  p.drawEllipse(QRectF(badge_->geometry()));

  const QRectF picture = pictureRect();
  QPainterPath clip;
  clip.addRoundedRect(picture, 12, 12);
  p.setClipPath(clip);
  // White shows through wherever a picture is transparent, and lies behind the placeholder.
  p.fillRect(picture, Qt::white);
  if (image_) {
    // Scaled to fill the frame on both axes.
    p.drawPixmap(picture, *image_, QRectF(image_->rect()));
  } else {
    // The insets leave a 72 by 60 area in the middle of the 192 by 120 frame.
    Symbols::paint(p, picture.adjusted(60, 30, -60, -30), "photo",
                   SetupStyle::color(SetupStyle::system(SystemColor::SecondaryLabel)));
  }
}

// --- CustomWordsDialog --------------------------------------------------------

CustomWordsDialog::CustomWordsDialog(QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Teach Zoved Your Words"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(8);
  auto* message =
      makeLabel(QStringLiteral("Teach Zoved Your Words"), SetupStyle::font(13, QFont::Bold), SetupStyle::system(SystemColor::Label), this);
  auto* informative = makeLabel(
      QStringLiteral("Add the words you use often that Zoved should learn - people's names, work-specific terms, etc."),
      SetupStyle::font(11), SetupStyle::system(SystemColor::Label), this);
  informative->setWordWrap(true);
  // With no words stored yet the field starts empty and shows its placeholder.
  field_ = new QLineEdit(RecognitionSettings::hotwords().value_or(QString()), this);
  field_->setPlaceholderText(QStringLiteral("e.g., Priya, Mateo, PostgreSQL, LLAMA, LangChain..."));
  field_->setAccessibleName(QStringLiteral("Custom words"));
  field_->setFixedWidth(320);
  layout->addWidget(message);
  layout->addWidget(informative);
  layout->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  saveButton_ = new QPushButton(QStringLiteral("Save"), this);
  // Return in the field saves. Cancel gives up auto-default below, so it does not take that role
  // over when it has the focus.
  saveButton_->setDefault(true);
  cancelButton_->setAutoDefault(false);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(saveButton_);
  layout->addLayout(buttons);
  connect(saveButton_, &QPushButton::clicked, this, &CustomWordsDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &CustomWordsDialog::reject);
  SetupStyle::followTheme(this);
}

void CustomWordsDialog::accept() {
  // Stored as typed: the dictionary's own list is comma-separated text too.
  RecognitionSettings::setHotwords(field_->text());
  WhisperBridge::applyPersistedHotwords();
  QDialog::accept();
}

// Escape arrives here as well as Cancel. Saving goes through accept(), so this event marks a
// dialog left without saving.
void CustomWordsDialog::reject() {
  Telemetry::trackEvent(EventType::customWordsDialogClosed);
  QDialog::reject();
}

// --- CustomWordsView ----------------------------------------------------------

CustomWordsView::CustomWordsView(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  auto* icon = new SetupSymbol("text.book.closed.fill", SetupStyle::system(SystemColor::SecondaryLabel), this);
  icon->setAccessibleName(QStringLiteral("Custom Words"));
  icon->setFixedSize(24, 24);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  titleLabel_ = makeLabel(QStringLiteral("Teach Zoved your words"), SetupStyle::font(14, QFont::DemiBold),
                          SetupStyle::system(SystemColor::Label), this);
  subtitleLabel_ = makeLabel(QStringLiteral("Add the words Zoved should learn \u2014 names, terms, etc."),
                             SetupStyle::font(12), SetupStyle::system(SystemColor::SecondaryLabel), this);
  subtitleLabel_->setWordWrap(true);
  texts->addWidget(titleLabel_);
  texts->addWidget(subtitleLabel_);
  // The texts take all spare width, which keeps the button at the right edge.
  row->addLayout(texts, 1);
  actionButton_ = new QPushButton(QStringLiteral("Add Words"), this);
  row->addWidget(actionButton_, 0, Qt::AlignVCenter);
  connect(actionButton_, &QPushButton::clicked, this, [this] { openDialog(); });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  SetupStyle::followTheme(this);
}

// The dialog deletes itself once closed, so the returned pointer must not be kept beyond that. Its
// parent is the top-level window, which is what its window modality blocks.
CustomWordsDialog* CustomWordsView::openDialog() {
  Telemetry::trackEvent(EventType::customWordsDialogOpened);
  auto* dialog = new CustomWordsDialog(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

void CustomWordsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen 1 wide is centred on its path, so the half-pixel inset keeps the border whole: at a
  // width of 300 the path runs from 0.5 to 299.5 and the line fills the outermost pixels.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(SetupStyle::color(SetupStyle::system(SystemColor::Separator, 0.15)), 1));
  p.setBrush(SetupStyle::color(SetupStyle::system(SystemColor::ControlBackground)));
  p.drawRoundedRect(card, 8, 8);
}

/*
 * Builds the bordered rows of the classic screens: permission rows, whose button gives way to a
 * check mark, and key rows, which show the current key in bold below a fixed title. Both kinds
 * create their children in the constructor, paint a rounded frame behind them and pass a button
 * click on to whatever `onAction` holds at that moment. Key rows take their wording from one of
 * two constant text sets. Their subtitle starts as plain text and becomes rich text once
 * showKeyName has a name to put in it.
 */
#include "ui/classic/classic_rows.h"

#include "ui/classic/classic_style.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>

// The two key rows differ only in their texts, symbol and button width.
struct ClassicKeyRowTexts {
  SymbolName symbol;
  const char* symbolDescription;
  const char* title;
  // Plain text, not markup: it is escaped before it goes into the rich-text subtitle.
  const char* sentence;
  // Shown until the first showKeyName, which replaces it with the current key's name.
  const char* initialButton;
  // A minimum rather than a fixed width, since the button's text grows with the key name put into
  // it.
  int minimumButtonWidth;
};

// KeyRowView keeps a reference to its texts, so they must outlive the rows; constants at namespace
// scope do.
constexpr ClassicKeyRowTexts classicHotkeyRowTexts{
    "keyboard.fill",  "Hotkey", "Push-to-talk Mode", "This is your push-to-talk key. Press to Talk. Release to Type.",
    "Change (Fn)",    90};
constexpr ClassicKeyRowTexts classicStickyKeyRowTexts{
    "hand.tap.fill", "Hands-free Mode", "Hands-free Mode",
    "This is your hands-free toggle. Press to start. Press again to stop.",
    "Set", 72};

namespace {

constexpr ColorSpec classicRowsKeyBorder = ColorSpec::ofSystem(SystemColor::Separator, 0.15);

QLabel* classicRowsLabel(const QString& text, const QFont& font, const ColorSpec& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  // Markup characters in a given text show as typed; showKeyName switches its own label to rich
  // text later.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, color);
  return label;
}

// Builds a key row's children into `row`; returns the title, subtitle and button.
std::tuple<QLabel*, QLabel*, QPushButton*> classicBuildKeyRow(QWidget* row, const ClassicKeyRowTexts& texts) {
  // 52 high; a row grows for its subtitle's second line (the key's run)
  // rather than cutting the key off.
  row->setMinimumHeight(52);
  // The row keeps the height its contents ask for and takes no spare height from the parent's
  // layout.
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(14, 0, 14, 0);
  layout->setSpacing(10);

  auto* icon = new SetupSymbol(texts.symbol, SetupStyle::system(SystemColor::SecondaryLabel), row);
  icon->setAccessibleName(QString::fromUtf8(texts.symbolDescription));
  icon->setFixedSize(22, 22);
  layout->addWidget(icon, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 10, 0, 8);
  column->setSpacing(1);
  auto* title = classicRowsLabel(QString::fromUtf8(texts.title), SetupStyle::font(14, QFont::DemiBold),
                                 SetupStyle::system(SystemColor::Label), row);
  auto* subtitle = classicRowsLabel(QString::fromUtf8(texts.sentence), SetupStyle::font(12),
                                    SetupStyle::system(SystemColor::SecondaryLabel), row);
  // The subtitle takes the room left beside the button; it never squeezes it.
  subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitle->setWordWrap(true);
  // At most two lines, each as tall as one holding the key's larger run.
  QLabel twoLines;
  twoLines.setFont(subtitle->font());
  twoLines.setWordWrap(true);
  // Uses the same span style as the key in classicKeySubtitleHtml. The two must change together,
  // or the height cap no longer fits the real lines.
  const QString run = QStringLiteral("x<span style=\"font-size:13px; font-weight:bold\">x</span>");
  twoLines.setText(run + QStringLiteral("<br>") + run);
  // At 1000 px neither short run wraps by itself, so the explicit break is the only one and the
  // measured height is that of two lines.
  subtitle->setMaximumHeight(twoLines.heightForWidth(1000));
  column->addWidget(title);
  column->addWidget(subtitle);
  // Spare height collects here, below the subtitle, so the two labels stay together at the top.
  column->addStretch(1);
  layout->addLayout(column, 1);

  auto* button = new QPushButton(QString::fromUtf8(texts.initialButton), row);
  button->setMinimumWidth(texts.minimumButtonWidth);
  layout->addWidget(button, 0, Qt::AlignVCenter);
  // The labels come back in the order title, subtitle. Both have the same type, so a swap here or
  // in the caller would still compile.
  SetupStyle::followTheme(row);
  return {title, subtitle, button};
}

// The sentence in the label's own colour and size, then the current key in
// bold 13 px in the label colour; rebuilt on appearance changes.
QString classicKeySubtitleHtml(const ClassicKeyRowTexts& texts, const QString& name) {
  // The name keeps the alpha as #AARRGGBB, so a translucent label colour stays translucent. The
  // colour is fixed in the returned text, which is why a theme change needs a new one.
  const QString label = SetupStyle::color(SetupStyle::system(SystemColor::Label)).name(QColor::HexArgb);
  // The three values go in with a single arg() call, so a key name that contains "%1" is not taken
  // for a placeholder. For the name "F5" the bold part reads "Current hotkey: F5".
  return QStringLiteral("<span>%1 </span><span style=\"font-size:13px; font-weight:bold; color:%2\">%3</span>")
      .arg(QString::fromUtf8(texts.sentence).toHtmlEscaped(), label,
           (QStringLiteral("Current hotkey: ") + name).toHtmlEscaped());
}

}  // namespace

// --- PermissionRowView ---------------------------------------------------------

PermissionRowView::PermissionRowView(const QString& icon, const QString& title, const QString& subtitle,
                                     const QString& actionTitle, QWidget* parent)
    : QWidget(parent),
      iconView_(new SetupSymbol(SymbolName::fromRuntime(icon), SetupStyle::system(SystemColor::SecondaryLabel), this)),
      titleLabel_(classicRowsLabel(title, SetupStyle::font(14, QFont::DemiBold), SetupStyle::system(SystemColor::Label),
                                   this)),
      subtitleLabel_(classicRowsLabel(subtitle, SetupStyle::font(12), SetupStyle::system(SystemColor::SecondaryLabel),
                                      this)),
      actionButton_(new QPushButton(actionTitle, this)),
      statusIcon_(new SetupSymbol("checkmark.circle.fill", SetupStyle::system(SystemColor::Green), this)),
      borderColor_(ColorSpec::ofSystem(SystemColor::Separator, 0.2)),
      fillColor_(ColorSpec::ofSystem(SystemColor::ControlBackground)) {
  setFixedHeight(64);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(12);

  iconView_->setFixedSize(24, 24);
  layout->addWidget(iconView_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(2);
  column->addWidget(titleLabel_);
  column->addWidget(subtitleLabel_);
  column->addStretch(1);
  layout->addLayout(column, 1);

  // Button and check mark share the right edge; only one is ever shown.
  QFont small = actionButton_->font();
  // Only the size changes; family and weight stay those of the button's own font.
  small.setPixelSize(11);
  actionButton_->setFont(small);
  actionButton_->setFixedWidth(80);
  layout->addWidget(actionButton_, 0, Qt::AlignVCenter);
  statusIcon_->setAccessibleName(QStringLiteral("Granted"));
  statusIcon_->setFixedSize(24, 24);
  // The row starts out ungranted, in line with isGranted's initial false. A hidden widget takes no
  // room in the layout, so the button sits at the right margin.
  statusIcon_->hide();
  layout->addWidget(statusIcon_, 0, Qt::AlignVCenter);

  connect(actionButton_, &QPushButton::clicked, this, [this] { didClickAction(); });
  SetupStyle::followTheme(this);
}

// Switches the button, the check mark and both frame colours together, so the row never shows a
// mix of states. Repeating a state gives the same look, so an owner may push every reading without
// comparing it first.
void PermissionRowView::setGranted(bool granted) {
  isGranted = granted;
  actionButton_->setVisible(!granted);
  statusIcon_->setVisible(granted);
  if (granted) {
    borderColor_ = ColorSpec::ofSystem(SystemColor::Green, 0.3);
    fillColor_ = ColorSpec::ofSystem(SystemColor::Green, 0.05);
  } else {
    // Green even when not granted: the set-up look does not come back.
    borderColor_ = ColorSpec::ofSystem(SystemColor::Green, 0.4);
    fillColor_ = ColorSpec::ofSystem(SystemColor::ControlBackground);
  }
  // The colours are plain fields that only paintEvent reads, so a repaint has to be requested.
  update();
}

void PermissionRowView::paintEvent(QPaintEvent*) { ClassicStyle::paintFrame(this, borderColor_, fillColor_, 8); }

void PermissionRowView::didClickAction() {
  // A copy runs, so the action may assign a new `onAction` without destroying the function that is
  // executing.
  if (auto action = onAction) action();
}

// --- Key rows ---------------------------------------------------------------------

KeyRowView::KeyRowView(const ClassicKeyRowTexts& texts, QWidget* parent) : QWidget(parent), texts_(texts) {
  // The order must match the returned tuple: title first, then subtitle.
  std::tie(titleLabel_, subtitleLabel_, actionButton_) = classicBuildKeyRow(this, texts_);
  connect(actionButton_, &QPushButton::clicked, this, [this] { didClickAction(); });
  // Until a name has been shown, the subtitle holds no colour written into its text and there is
  // nothing to rebuild.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    if (keyName_) showKeyName(*keyName_);
  });
}

// Puts the name in both places it appears: "F5" gives the button "Change (F5)" and the bold end of
// the subtitle.
void KeyRowView::showKeyName(const QString& name) {
  // On an appearance change `name` refers to this stored value itself; assigning a QString to
  // itself is allowed.
  keyName_ = name;
  actionButton_->setText(QStringLiteral("Change (") + name + QLatin1Char(')'));
  // Needed before the markup is set, because the label was created for plain text and would show
  // the tags.
  subtitleLabel_->setTextFormat(Qt::RichText);
  subtitleLabel_->setText(classicKeySubtitleHtml(texts_, name));
}

ColorSpec KeyRowView::borderColor() const { return classicRowsKeyBorder; }

void KeyRowView::paintEvent(QPaintEvent*) {
  ClassicStyle::paintFrame(this, classicRowsKeyBorder, ColorSpec::ofSystem(SystemColor::ControlBackground), 8);
}

void KeyRowView::didClickAction() {
  if (auto action = onAction) action();
}

HotkeyRowView::HotkeyRowView(QWidget* parent) : KeyRowView(classicHotkeyRowTexts, parent) {}

void HotkeyRowView::setKeyName(const QString& name) { showKeyName(name); }

StickyKeyRowView::StickyKeyRowView(QWidget* parent) : KeyRowView(classicStickyKeyRowTexts, parent) {}

void StickyKeyRowView::setKeyName(const std::optional<QString>& name) {
  // The optional is tested before it is read, so both an absent and an empty name give "Change
  // (Fn)".
  showKeyName(name && !name->isEmpty() ? *name : QStringLiteral("Fn"));
}

#include "ui/classic/stat_card.h"

#include "ui/classic/classic_style.h"
#include "ui/kit/symbols.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QLabel>
#include <QVBoxLayout>

#include <optional>
#include <string_view>

namespace {

// The registry's symbol of that name, none for an unknown name (which
// fromRuntime would turn into a stand-in picture).
std::optional<SymbolName> statCardSymbol(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  for (const SymbolEntry& entry : Symbols::all()) {
    if (entry.name == wanted) return SymbolName::fromRuntime(name);
  }
  return std::nullopt;
}

QLabel* statCardLabel(const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // A long text is cut at the card's edge rather than widening the card.
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

}  // namespace

StatCard::StatCard(QWidget* parent)
    : QWidget(parent),
      iconView_(new SetupSymbol("info.circle", SetupStyle::system(SystemColor::Label), this)),
      titleLabel_(statCardLabel(ClassicStyle::namedFont(QStringLiteral("Inter-Medium"), 12),
                                SystemColor::SecondaryLabel, this)),
      valueLabel_(statCardLabel(ClassicStyle::namedFont(QStringLiteral("Satoshi-Bold"), 24), SystemColor::Label,
                                this)) {
  iconView_->setFixedSize(24, 24);
  QSizePolicy iconPolicy = iconView_->sizePolicy();
  iconPolicy.setRetainSizeWhenHidden(true);
  iconView_->setSizePolicy(iconPolicy);
  iconView_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(0);
  layout->addWidget(iconView_, 0, Qt::AlignLeft);
  layout->addSpacing(12);
  layout->addWidget(titleLabel_);
  layout->addSpacing(4);
  layout->addWidget(valueLabel_);
  layout->addStretch(1);
  // The label colours follow the theme wherever the card is placed.
  SetupStyle::followTheme(this);
}

void StatCard::configure(const QString& title, const QString& value, const QString& icon, const ColorSpec& color) {
  titleLabel_->setText(title);
  valueLabel_->setText(value);
  if (const std::optional<SymbolName> symbol = statCardSymbol(icon)) {
    iconView_->setSymbol(*symbol, title);
    iconView_->show();
  } else {
    iconView_->setAccessibleName(QString());
    iconView_->hide();
  }
  iconView_->setColor(color);
  setAccessibleName(title);
}

void StatCard::updateValue(const QString& value) { valueLabel_->setText(value); }

bool StatCard::hasIcon() const { return !iconView_->isHidden(); }

void StatCard::paintEvent(QPaintEvent*) {
  ClassicStyle::paintFrame(this, SetupStyle::system(SystemColor::Separator),
                           SetupStyle::system(SystemColor::ControlBackground), 12);
}

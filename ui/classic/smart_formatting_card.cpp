#include "ui/classic/smart_formatting_card.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "ui/classic/classic_style.h"
#include "ui/kit/controls.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString smartFormattingCardSubtitle = QStringLiteral("Clean up filler words and noise before text is pasted.");

// The providers a user may pick here: the registry without the Anthropic
// and key-less entries, in registry order.
QList<SmartFormattingProviderConfig> smartFormattingCardProviders() {
  QList<SmartFormattingProviderConfig> out;
  for (const SmartFormattingProviderConfig& entry : SmartFormattingProviders::all()) {
    if (entry.kind == SmartFormattingProviderConfig::Kind::anthropic ||
        entry.kind == SmartFormattingProviderConfig::Kind::other) {
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

// The entry the stored settings point at; 0 when none matches.
int smartFormattingCardInitialIndex(const QList<SmartFormattingProviderConfig>& providers) {
  const QString base = SmartFormattingSettings::cloudBaseURL().value_or(QString()).trimmed();
  const SmartFormattingCloudProvider provider = SmartFormattingSettings::cloudProvider();
  for (qsizetype i = 0; i < providers.size(); ++i) {
    const SmartFormattingProviderConfig& entry = providers[i];
    if (entry.kind == SmartFormattingProviderConfig::Kind::openAICompatible) {
      if (!base.isEmpty()) {
        if (entry.defaultBaseURL && *entry.defaultBaseURL == base) return static_cast<int>(i);
      } else if (provider == SmartFormattingCloudProvider::openAICompatible && entry.id == QLatin1String("openai")) {
        return static_cast<int>(i);
      }
    } else if (entry.kind == SmartFormattingProviderConfig::Kind::gemini &&
               provider == SmartFormattingCloudProvider::googleGemini) {
      return static_cast<int>(i);
    }
  }
  return 0;
}

QComboBox* smartFormattingCardProviderPopup(QWidget* parent) {
  auto* popup = new QComboBox(parent);
  popup->setAccessibleName(QStringLiteral("Cloud provider"));
  const QList<SmartFormattingProviderConfig> providers = smartFormattingCardProviders();
  for (const SmartFormattingProviderConfig& entry : providers) popup->addItem(entry.displayName);
  popup->setCurrentIndex(smartFormattingCardInitialIndex(providers));
  return popup;
}

// The selected segment in the selection colour, the other in the control
// colour, in the current appearance.
void smartFormattingCardPaintSegments(QButtonGroup* group) {
  for (QAbstractButton* segment : group->buttons()) {
    QPalette palette;
    palette.setResolveMask(0);
    const QColor fill = SetupStyle::color(
        SetupStyle::system(segment->isChecked() ? SystemColor::SelectedControl : SystemColor::ControlBackground));
    for (const auto state : {QPalette::Active, QPalette::Inactive}) palette.setColor(state, QPalette::Button, fill);
    segment->setPalette(palette);
  }
}

// Two exclusive segments; 0 is local, 1 is cloud, as stored.
QWidget* smartFormattingCardSegments(const QString& local, const QString& cloud, QButtonGroup*& group,
                                     QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  group = new QButtonGroup(box);
  group->setExclusive(true);
  int id = 0;
  for (const QString& title : {local, cloud}) {
    auto* segment = new QPushButton(title, box);
    segment->setCheckable(true);
    group->addButton(segment, id++);
    layout->addWidget(segment, 1);
  }
  const bool cloudStored = SmartFormattingSettings::backend() == SmartFormattingBackend::cloud;
  group->button(cloudStored ? 1 : 0)->setChecked(true);
  smartFormattingCardPaintSegments(group);
  QObject::connect(group, &QButtonGroup::idToggled, box, [group] { smartFormattingCardPaintSegments(group); });
  QObject::connect(&Theme::shared(), &Theme::appearanceChanged, box,
                   [group] { smartFormattingCardPaintSegments(group); });
  return box;
}

PasteableSecureTextField* smartFormattingCardKeyField(QWidget* parent) {
  auto* field = new PasteableSecureTextField(parent);
  field->setAccessibleName(QStringLiteral("Cloud API key"));
  field->setText(SmartFormattingSettings::cloudAPIKey().value_or(QString()));
  return field;
}

// Every edit, the end of editing, and a paste or cut store the key.
template <typename View>
void smartFormattingCardWireKeyField(PasteableSecureTextField* field, View* view) {
  QObject::connect(field, &QLineEdit::textEdited, view, [view] { view->apiKeyChanged(); });
  QObject::connect(field, &QLineEdit::editingFinished, view, [view] { view->flushCloudAPIKey(); });
  field->onAction = [view] { view->apiKeyChanged(); };
}

// Closing a window that holds a focused key field ends its editing from
// the base destructor, when the view is no longer one: cut the field off
// first. Every edit is stored already.
void smartFormattingCardUnwireKeyField(PasteableSecureTextField* field, QObject* view) {
  field->disconnect(view);
  field->onAction = nullptr;
}

void smartFormattingCardStoreKey(const QString& text) {
  const QString key = text.trimmed();
  SmartFormattingSettings::setCloudAPIKey(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
}

void smartFormattingCardStoreBackend(const QButtonGroup* group) {
  SmartFormattingSettings::setBackend(group->checkedId() != 0 ? SmartFormattingBackend::cloud
                                                               : SmartFormattingBackend::local);
}

void smartFormattingCardStoreProvider(const QComboBox* popup) {
  const QList<SmartFormattingProviderConfig> providers = smartFormattingCardProviders();
  const int index = std::max(0, popup->currentIndex());
  if (index >= providers.size()) return;
  const SmartFormattingProviderConfig& entry = providers[index];
  const bool gemini = entry.kind == SmartFormattingProviderConfig::Kind::gemini;
  SmartFormattingSettings::setCloudProvider(gemini ? SmartFormattingCloudProvider::googleGemini
                                                   : SmartFormattingCloudProvider::openAICompatible);
  const bool ownURL =
      entry.kind == SmartFormattingProviderConfig::Kind::openAICompatible && entry.id != QLatin1String("openai");
  SmartFormattingSettings::setCloudBaseURL(ownURL ? entry.defaultBaseURL : std::nullopt);
  // The provider's default model applies.
  SmartFormattingSettings::setCloudModel(std::nullopt);
}

}  // namespace

// --- SmartFormattingCardView ------------------------------------------------------

SmartFormattingCardView::SmartFormattingCardView(QWidget* parent)
    : QWidget(parent),
      iconView_(new SetupSymbol("wand.and.stars", SetupStyle::system(SystemColor::SecondaryLabel), this)),
      titleLabel_(new QLabel(QStringLiteral("Smart Formatting"), this)),
      subtitleLabel_(new QLabel(smartFormattingCardSubtitle, this)),
      checkbox_(new ZovedSwitch(SmartFormattingSettings::isEnabled(), this)),
      backendSegmented_(nullptr),
      backendGroup_(nullptr),
      providerPopup_(nullptr),
      apiField_(nullptr),
      cloudRowStack_(new QWidget(this)) {
  // Created in tab order: switch, backend, provider, key.
  backendSegmented_ =
      smartFormattingCardSegments(QStringLiteral("Local"), QStringLiteral("Cloud"), backendGroup_, this);
  providerPopup_ = smartFormattingCardProviderPopup(this);
  apiField_ = smartFormattingCardKeyField(this);
  iconView_->setAccessibleName(QStringLiteral("Smart Formatting"));
  iconView_->setFixedSize(22, 22);
  checkbox_->setAccessibleName(QStringLiteral("Smart Formatting"));
  for (QLabel* label : {titleLabel_, subtitleLabel_}) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  titleLabel_->setFont(SetupStyle::font(14, QFont::DemiBold));
  subtitleLabel_->setFont(SetupStyle::font(12));
  SetupStyle::setTextColor(subtitleLabel_, SetupStyle::system(SystemColor::SecondaryLabel));
  // The subtitle sits 2 px under the title; beside the backend choice it
  // wraps rather than being cut off.
  subtitleLabel_->setContentsMargins(0, 2, 0, 0);
  subtitleLabel_->setWordWrap(true);
  backendSegmented_->setMinimumWidth(140);

  QFont small = providerPopup_->font();
  small.setPixelSize(11);
  providerPopup_->setFont(small);
  providerPopup_->setFixedWidth(150);
  apiField_->setPlaceholderText(QStringLiteral("Cloud API key"));
  apiField_->setFont(SetupStyle::font(11));
  apiField_->setFixedHeight(20);

  auto* stack = new QHBoxLayout(cloudRowStack_);
  stack->setContentsMargins(0, 10, 0, 0);
  stack->setSpacing(8);
  stack->addWidget(providerPopup_, 0, Qt::AlignVCenter);
  stack->addWidget(apiField_, 1, Qt::AlignVCenter);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(0);
  grid->setColumnMinimumWidth(0, 24);  // the icon and 10 px to the title
  grid->addWidget(iconView_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(titleLabel_, 0, 1);
  grid->addWidget(subtitleLabel_, 1, 1);
  grid->addWidget(backendSegmented_, 0, 2, Qt::AlignVCenter);
  grid->addWidget(checkbox_, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(cloudRowStack_, 2, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);

  connect(checkbox_, &QAbstractButton::toggled, this, [this] { checkboxChanged(); });
  connect(backendGroup_, &QButtonGroup::idClicked, this, [this] { backendChanged(); });
  connect(providerPopup_, &QComboBox::activated, this, [this] { providerChanged(); });
  smartFormattingCardWireKeyField(apiField_, this);

  SetupStyle::followTheme(this);
  setFixedHeight(heightConstant_);
  updateVisibility();
}

void SmartFormattingCardView::paintEvent(QPaintEvent*) {
  ClassicStyle::paintFrame(this, SetupStyle::system(SystemColor::Separator, 0.15),
                           SetupStyle::system(SystemColor::ControlBackground), 8);
}

void SmartFormattingCardView::updateVisibility() {
  const bool on = SmartFormattingSettings::isEnabled();
  const bool cloud = on && SmartFormattingSettings::backend() == SmartFormattingBackend::cloud;
  backendSegmented_->setVisible(on);
  cloudRowStack_->setVisible(cloud);
  SetupStyle::setTextColor(titleLabel_, SetupStyle::system(on ? SystemColor::Label : SystemColor::SecondaryLabel));
  heightConstant_ = cloud ? 120 : 96;
  setFixedHeight(heightConstant_);
}

void SmartFormattingCardView::checkboxChanged() {
  const bool on = checkbox_->isChecked();
  SmartFormattingSettings::setEnabled(on);
  Telemetry::trackEvent(EventType::smartFormattingToggle,
                        {{QStringLiteral("enabled"), on},
                         {QStringLiteral("source"), analyticsSource},
                         {QStringLiteral("backend"), rawValue(SmartFormattingSettings::backend())}});
  updateVisibility();
}

void SmartFormattingCardView::backendChanged() {
  smartFormattingCardStoreBackend(backendGroup_);
  updateVisibility();
}

void SmartFormattingCardView::providerChanged() {
  smartFormattingCardStoreProvider(providerPopup_);
  updateVisibility();
}

void SmartFormattingCardView::apiKeyChanged() { flushCloudAPIKey(); }

SmartFormattingCardView::~SmartFormattingCardView() { smartFormattingCardUnwireKeyField(apiField_, this); }

void SmartFormattingCardView::flushCloudAPIKey() { smartFormattingCardStoreKey(apiField_->text()); }

// --- SmartFormattingRowView --------------------------------------------------------

SmartFormattingRowView::SmartFormattingRowView(QWidget* parent)
    : QWidget(parent),
      checkbox_(new ZovedSwitch(SmartFormattingSettings::isEnabled(), this)),
      subtitleLabel_(new QLabel(smartFormattingCardSubtitle, this)),
      backendSegmented_(nullptr),
      backendGroup_(nullptr),
      providerPopup_(nullptr),
      apiLabel_(nullptr),
      apiField_(nullptr) {
  backendSegmented_ = smartFormattingCardSegments(QStringLiteral("Local (on-device)"), QStringLiteral("Cloud LLM"),
                                                  backendGroup_, this);
  providerPopup_ = smartFormattingCardProviderPopup(this);
  apiLabel_ = new QLabel(QStringLiteral("Cloud API key (stored only on this computer):"), this);
  apiField_ = smartFormattingCardKeyField(this);
  checkbox_->setAccessibleName(QStringLiteral("Smart Formatting"));
  subtitleLabel_->setFont(SetupStyle::font(12));
  apiLabel_->setFont(SetupStyle::font(11));
  for (QLabel* label : {subtitleLabel_, apiLabel_}) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    SetupStyle::setTextColor(label, SetupStyle::system(SystemColor::SecondaryLabel));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 0);
  layout->setSpacing(0);
  layout->addWidget(checkbox_, 0, Qt::AlignLeft);
  layout->addSpacing(4);
  auto* subtitleRow = new QHBoxLayout;
  subtitleRow->setContentsMargins(20, 0, 0, 0);
  subtitleRow->addWidget(subtitleLabel_);
  layout->addLayout(subtitleRow);
  layout->addSpacing(8);
  layout->addWidget(backendSegmented_, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addWidget(providerPopup_, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addWidget(apiLabel_, 0, Qt::AlignLeft);
  layout->addSpacing(4);
  layout->addWidget(apiField_);
  layout->addStretch(1);

  connect(checkbox_, &QAbstractButton::toggled, this, [this] { checkboxChanged(); });
  connect(backendGroup_, &QButtonGroup::idClicked, this, [this] { backendChanged(); });
  connect(providerPopup_, &QComboBox::activated, this, [this] { providerChanged(); });
  smartFormattingCardWireKeyField(apiField_, this);

  SetupStyle::followTheme(this);
  updateVisibility();
}

bool SmartFormattingRowView::isEnabled() const { return SmartFormattingSettings::isEnabled(); }

void SmartFormattingRowView::setEnabled(bool on) { SmartFormattingSettings::setEnabled(on); }

void SmartFormattingRowView::updateVisibility() {
  const bool on = SmartFormattingSettings::isEnabled();
  const bool cloud = on && SmartFormattingSettings::backend() == SmartFormattingBackend::cloud;
  backendSegmented_->setVisible(on);
  providerPopup_->setVisible(cloud);
  apiLabel_->setVisible(cloud);
  apiField_->setVisible(cloud);
  rowHeightConstant_ = cloud ? 160 : on ? 120 : 80;
  setFixedHeight(rowHeightConstant_);
}

void SmartFormattingRowView::checkboxChanged() {
  SmartFormattingSettings::setEnabled(checkbox_->isChecked());
  updateVisibility();
}

void SmartFormattingRowView::backendChanged() {
  smartFormattingCardStoreBackend(backendGroup_);
  updateVisibility();
}

void SmartFormattingRowView::providerChanged() {
  smartFormattingCardStoreProvider(providerPopup_);
  updateVisibility();
}

void SmartFormattingRowView::apiKeyChanged() { flushCloudAPIKey(); }

SmartFormattingRowView::~SmartFormattingRowView() { smartFormattingCardUnwireKeyField(apiField_, this); }

void SmartFormattingRowView::flushCloudAPIKey() { smartFormattingCardStoreKey(apiField_->text()); }

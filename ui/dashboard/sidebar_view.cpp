/*
 * Builds the dashboard's sidebar as one column: logo, tabs, support entry, social icons, and a
 * footer with the version and the update button. Tab and update clicks go out through callbacks in
 * the options, and the highlight moves only when setSelectedTab is called. Whatever can change
 * later (listed tabs, active tab, unread dot) is worked out again in refresh, which reads the
 * switches anew on each call. The small widgets take fonts and colours from Theme as they paint,
 * so a new appearance needs no more than a repaint.
 */
#include "ui/dashboard/sidebar_view.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/bundle.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/painting.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_icons.h"
#include "ui/kit/theme.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr qreal kLogoSide = 140.0 / 3.0;
constexpr qreal kUpdateSymbolSide = 11;

int ceilInt(qreal value) { return static_cast<int>(std::ceil(value)); }

// The widget is the connection's context, so Qt drops the connection when the widget is destroyed.
// qOverload picks the update() that takes no arguments.
void repaintOnAppearanceChange(QWidget* widget) {
  QObject::connect(&Theme::shared(), &Theme::appearanceChanged, widget, qOverload<>(&QWidget::update));
}

// One line of text in a type style and a colour token, painted so that it
// follows the appearance.
class TokenText : public QWidget {
 public:
  TokenText(QString text, TypeToken type, ColorToken color, qreal tracking, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), type_(type), color_(color), tracking_(tracking) {
    // The layout may give more or less width than the text needs; paintEvent elides what does not
    // fit. The height stays that of one line.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The text is only painted, so a screen reader has nothing but this name to go by.
    setAccessibleName(text_);
    repaintOnAppearanceChange(this);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    return {ceilInt(metrics.horizontalAdvance(text_)), ceilInt(metrics.height())};
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font();
    painter.setFont(f);
    painter.setPen(Theme::shared().color(color_));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(f).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  // Hides QWidget::font(). Measuring and painting both take the font from here, so the tracking
  // counts in the size hint and in the elision as well. It is added to each letter: 0.7 on the
  // seven letters of SUPPORT widens the text by about 4.9 pixels.
  QFont font() const {
    QFont f = Theme::shared().font(type_);
    if (tracking_ != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, tracking_);
    return f;
  }
  QString text_;
  TypeToken type_;
  ColorToken color_;
  qreal tracking_;
};

// The logo mark and the product name.
class LogoRow : public QWidget {
 public:
  explicit LogoRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("zoved"));
    repaintOnAppearanceChange(this);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(Theme::shared().font(TypeToken::logoName));
    // The taller of mark and name sets the height, so a larger logo font cannot be clipped by the
    // mark's side.
    const qreal height = std::max(kLogoSide, metrics.height()) + 2 * Spacing::sidebar;
    const qreal width =
        2 * Spacing::sidebarH + kLogoSide + Spacing::md + metrics.horizontalAdvance(QStringLiteral("zoved"));
    return {ceilInt(width), ceilInt(height)};
  }

  // Our own mark: a brand-coloured rounded square with a white "z".
  static void paintMark(QPainter& painter, const QRectF& rect) {
    // The hints, font and pen set below are undone by restore(), so the caller's painter comes
    // back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, rect, rect.width() * 0.225, Theme::shared().color(ColorToken::brand));
    QFont font = Theme::shared().font(TypeToken::logoName);
    font.setWeight(QFont::Bold);
    // Radius and letter both scale with the mark: a side of 46.67 gives a corner radius of 10.5
    // and a letter of 29 pixels.
    font.setPixelSize(qRound(rect.height() * 0.62));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Centred on the letter's ink, not its line box.
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(QStringLiteral("z"));
    // drawText takes a baseline point, and the ink rectangle is measured from that same point, so
    // the difference of the two centres is where to draw. Ink reaching from -20 to 0 has its
    // centre at -10, which puts the baseline 10 below the middle of the square.
    painter.drawText(QPointF(rect.center().x() - ink.center().x(), rect.center().y() - ink.center().y()),
                     QStringLiteral("z"));
    painter.restore();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal midY = height() / 2.0;
    const QRectF mark(Spacing::sidebarH, midY - kLogoSide / 2, kLogoSide, kLogoSide);
    paintMark(painter, mark);
    painter.setFont(Theme::shared().font(TypeToken::logoName));
    painter.setPen(Theme::shared().color(ColorToken::textPrimary));
    const qreal x = mark.right() + Spacing::md;
    painter.drawText(QRectF(x, 0, width() - x - Spacing::sidebarH, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("zoved"));
  }
};

// The social icons in one outlined row.
class SocialRow : public QWidget {
 public:
  // Draws just the outline; SidebarView lays out the buttons inside it as children.
  explicit SocialRow(QWidget* parent) : QWidget(parent) { repaintOnAppearanceChange(this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::strokeInside(painter, rect(), Radius::md, Theme::shared().color(ColorToken::border), 0.5);
  }
};

// "Check for Updates" in a brand-tinted capsule.
class UpdateButton : public QAbstractButton {
 public:
  explicit UpdateButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Check for Updates"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    makeClickable(this);
    repaintOnAppearanceChange(this);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(Theme::shared().font(TypeToken::micro));
    // Padding, symbol, gap, text, padding. paintEvent places its parts with the same constants, so
    // a change to one needs the same change in the other or the text gets clipped.
    const qreal width = 2 * Spacing::sm + kUpdateSymbolSide + Spacing::xxs + metrics.horizontalAdvance(text());
    const qreal height = 2 * Spacing::xxs + std::max(kUpdateSymbolSide, metrics.height());
    return {ceilInt(width), ceilInt(height)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Theme& theme = Theme::shared();
    // Held as QRectF because the centre of a QRect is rounded to whole pixels: for a height of 20
    // it would be 9 instead of 10, and the symbol would sit off the middle.
    const QRectF bounds = rect();
    Painting::fillSquircle(painter, bounds, bounds.height() / 2, theme.color(ColorToken::brandTint));
    const QColor color = theme.color(ColorToken::textPrimary);
    const qreal midY = bounds.center().y();
    Symbols::paint(painter, QRectF(Spacing::sm, midY - kUpdateSymbolSide / 2, kUpdateSymbolSide, kUpdateSymbolSide),
                   "arrow.down.circle.fill", color);
    painter.setFont(theme.font(TypeToken::micro));
    painter.setPen(color);
    const qreal x = Spacing::sm + kUpdateSymbolSide + Spacing::xxs;
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    FocusRing::paint(painter, this, bounds, bounds.height() / 2);
  }
};

// Turns a fixed symbol into the callback a nav item takes. The symbol is captured by value, as the
// callback is used after this function has returned; the colour comes in with each paint.
ZovedNavItem::IconPainter symbolIcon(SymbolName symbol) {
  return [symbol](QPainter& painter, const QRectF& rect, const QColor& color) {
    Symbols::paint(painter, rect, symbol, color);
  };
}

SymbolName socialSymbol(AppConfig::SocialChannel channel) {
  switch (channel) {
    case AppConfig::SocialChannel::discord: return "discord-icon";
    case AppConfig::SocialChannel::x: return "x-icon";
    case AppConfig::SocialChannel::youtube: return "youtube-icon";
    case AppConfig::SocialChannel::linkedin: return "linkedin-icon";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so a
  // compiler can warn when a new channel is left out.
  return "info.circle";
}

}  // namespace

// ---- SocialIconButton

SocialIconButton::SocialIconButton(AppConfig::SocialChannel channel, URLReader url, QWidget* parent)
    : QAbstractButton(parent), channel_(channel), url_(std::move(url)) {
  setFixedSize(kSide, kSide);
  makeClickable(this);
  // The button shows an icon and no text, so the channel's raw value serves as its name for
  // assistive technology.
  setAccessibleName(socialChannelRawValue(channel));
  repaintOnAppearanceChange(this);
  connect(this, &QAbstractButton::clicked, this, &SocialIconButton::openLink);
}

QColor SocialIconButton::iconColor(bool dark) { return dark ? QColor(0xBB, 0xBB, 0xBB) : QColor(0x55, 0x55, 0x55); }

void SocialIconButton::openLink() {
  // A reader given to the constructor replaces the configured address altogether: if it returns
  // nothing, AppConfig is not asked instead.
  const std::optional<QUrl> url = url_ ? url_(channel_) : AppConfig::socialURL(channel_);
  // A channel without an address opens nothing, and the click is not counted either.
  if (!url) return;
  QDesktopServices::openUrl(*url);
  Telemetry::trackEvent(EventType::socialLinkClicked, {{QStringLiteral("channel"), socialChannelRawValue(channel_)}});
}

void SocialIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  const QRectF bounds = rect();
  if (hovered_) Painting::fillSquircle(painter, bounds, Radius::sm, theme.color(ColorToken::activeNavBackground));
  const QRectF icon(bounds.center().x() - kIconSide / 2, bounds.center().y() - kIconSide / 2, kIconSide, kIconSide);
  Symbols::paint(painter, icon, socialSymbol(channel_), iconColor(theme.isDark()));
  // Painted last so that the ring lies over the hover fill and the icon.
  FocusRing::paint(painter, this, bounds, Radius::sm);
}

void SocialIconButton::enterEvent(QEnterEvent* event) {
  // paintEvent reads this flag for the hover fill, so both enter and leave have to ask for a
  // repaint after changing it.
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SocialIconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- SidebarView

SidebarView::SidebarView(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  // The unread dot and its change signal both use supportChat_, so a controller given in the
  // options replaces the shared one for both.
  supportChat_ = options_.supportChat ? options_.supportChat : &SupportChatController::shared();
  setFixedWidth(kWidth);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  repaintOnAppearanceChange(this);

  auto* column = new QVBoxLayout(this);
  // The sections bring their own margins; any margin or spacing here would come on top of them.
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  column->addWidget(new LogoRow(this));

  auto* nav = new QVBoxLayout();
  nav->setSpacing(static_cast<int>(Spacing::navStackSpacing));
  nav->setContentsMargins(static_cast<int>(Spacing::navPaddingH), static_cast<int>(Spacing::navSectionTop),
                          static_cast<int>(Spacing::navPaddingH), 0);
  // The lambdas below hold this guarded pointer and test it, so a call made after the view is gone
  // does nothing.
  QPointer<SidebarView> self(this);
  // The order of these calls is the order on screen and in entries_. Meetings and transcriber get
  // an item even when switched off; refresh merely hides it, so a switch can change later without
  // rebuilding the column.
  auto addNav = [&](DashboardTab tab, ZovedNavItem::IconPainter icon) { nav->addWidget(addEntry(tab, icon, this)); };
  // paintHome wants to know whether its tab is selected, which the icon callback is not told, so
  // the lambda reads selectedTab_ at each paint. The icon is therefore right only if the item
  // repaints when the selection moves; refresh sees to that with update().
  addNav(DashboardTab::home, [self](QPainter& painter, const QRectF& rect, const QColor& color) {
    TabIcons::paintHome(painter, rect, color, self && self->selectedTab_ == DashboardTab::home);
  });
  addNav(DashboardTab::history, symbolIcon("clock.arrow.circlepath"));
  addNav(DashboardTab::meetings, symbolIcon("person.2.wave.2"));
  addNav(DashboardTab::transcriber, symbolIcon("waveform"));
  addNav(DashboardTab::dictionary, &TabIcons::paintDictionary);
  addNav(DashboardTab::memory, symbolIcon("brain.head.profile"));
  addNav(DashboardTab::settings, &TabIcons::paintSettings);
  addNav(DashboardTab::account, &TabIcons::paintAccount);
  column->addLayout(nav);

  // Takes up the spare height, which keeps the parts below at the bottom however many tabs are
  // hidden.
  column->addStretch(1);

  auto* support = new QVBoxLayout();
  support->setSpacing(static_cast<int>(Spacing::navStackSpacing));
  support->setContentsMargins(static_cast<int>(Spacing::navPaddingH), 0, static_cast<int>(Spacing::navPaddingH),
                              static_cast<int>(Spacing::sm));
  auto* heading = new TokenText(QStringLiteral("SUPPORT"), TypeToken::micro, ColorToken::textTertiary, 0.7, this);
  heading->setContentsMargins(0, 0, 0, 0);
  // TokenText paints across its whole rectangle and pays no heed to contents margins, so the
  // indent that matches the nav items' padding has to come from a row around it.
  auto* headingRow = new QHBoxLayout();
  headingRow->setContentsMargins(static_cast<int>(Spacing::navItemPaddingH), 0,
                                 static_cast<int>(Spacing::navItemPaddingH), 0);
  headingRow->addWidget(heading);
  support->addLayout(headingRow);
  // Made by addEntry like the tabs above, so refresh, navItem and listedLabels cover it too; it is
  // the last in entries_.
  support->addWidget(addEntry(DashboardTab::helpCenter, symbolIcon("questionmark.circle"), this));
  column->addLayout(support);

  auto* socialOuter = new QHBoxLayout();
  socialOuter->setContentsMargins(static_cast<int>(Spacing::navPaddingH), 0, static_cast<int>(Spacing::navPaddingH),
                                  static_cast<int>(Spacing::sm));
  auto* social = new SocialRow(this);
  auto* socialLayout = new QHBoxLayout(social);
  socialLayout->setSpacing(static_cast<int>(Spacing::md));
  socialLayout->setContentsMargins(static_cast<int>(Spacing::md), static_cast<int>(Spacing::sm),
                                   static_cast<int>(Spacing::md), static_cast<int>(Spacing::sm));
  // With the matching stretch after the loop, this centres the buttons in the outline.
  socialLayout->addStretch(1);
  for (const AppConfig::SocialChannel channel : socialChannelAllCases()) {
    // An empty socialURL is passed on as it is, and the button then asks AppConfig itself.
    auto* button = new SocialIconButton(channel, options_.socialURL, social);
    socialButtons_[channel] = button;
    socialLayout->addWidget(button);
  }
  socialLayout->addStretch(1);
  socialOuter->addWidget(social);
  column->addLayout(socialOuter);

  auto* footer = new QVBoxLayout();
  footer->setSpacing(static_cast<int>(Spacing::sm));
  footer->setContentsMargins(static_cast<int>(Spacing::sidebarH), static_cast<int>(Spacing::sidebar),
                             static_cast<int>(Spacing::sidebarH), static_cast<int>(Spacing::sidebar));
  // Read once, here: the version shown stays the same for the life of the view.
  footer->addWidget(new TokenText(versionText(), TypeToken::micro, ColorToken::textTertiary, 0, this));
  updateButton_ = new UpdateButton(this);
  // The callback is looked up at each click; while it is empty the button does nothing.
  connect(updateButton_, &QAbstractButton::clicked, this, [self] {
    if (self && self->options_.checkForUpdates) self->options_.checkForUpdates();
  });
  footer->addWidget(updateButton_, 0, Qt::AlignLeft);
  column->addLayout(footer);

  if (supportChat_) connect(supportChat_, &SupportChatController::hasUnreadChanged, this, &SidebarView::refresh);
  // Has to come after all entries exist, since it walks entries_. It also marks the starting tab
  // as active, which setSelectedTab would not do, as it returns early for the tab already
  // selected.
  refresh();
}

// Makes the item, wires its click and records it for refresh, but leaves placing it in a layout to
// the caller. The parent owns the item; entries_ only points to it.
ZovedNavItem* SidebarView::addEntry(DashboardTab tab, ZovedNavItem::IconPainter icon, QWidget* parent) {
  auto* item = new ZovedNavItem(tab.label(), std::move(icon), parent);
  item->setObjectName(QStringLiteral("nav.") + tab.rawValue());
  QPointer<SidebarView> self(this);
  // A click just asks for the tab. selectedTab_ stays as it is until setSelectedTab is called, so
  // a request that is not followed leaves the highlight where it was.
  connect(item, &QAbstractButton::clicked, this, [self, tab] {
    if (self && self->options_.selectTab) self->options_.selectTab(tab);
  });
  entries_.push_back({tab, item});
  return item;
}

// Only meetings and transcriber depend on a switch; a newly added tab is listed unless it gets a
// case here.
bool SidebarView::isListed(DashboardTab tab, const DashboardFeatureSwitches& switches) const {
  if (tab == DashboardTab::meetings) return switches.meetingsEnabled;
  if (tab == DashboardTab::transcriber) return switches.transcriberEnabled;
  return true;
}

void SidebarView::setSelectedTab(DashboardTab tab) {
  if (selectedTab_ == tab) return;
  selectedTab_ = tab;
  refresh();
}

// Sets every entry from the present state, not from what changed, so the chat signal, a tab
// change, a show or an outside caller can all use it, as often as they like.
void SidebarView::refresh() {
  // Read once per pass, so all entries are judged by the same switches. Without a reader the
  // defaults of DashboardFeatureSwitches apply.
  const DashboardFeatureSwitches switches = options_.switches ? options_.switches() : DashboardFeatureSwitches{};
  const bool unread = supportChat_ && supportChat_->hasUnread();
  for (const Entry& entry : entries_) {
    // Hiding an entry does not touch selectedTab_: if the selected tab is switched off, the
    // selection stays and its item is simply not shown.
    entry.item->setVisible(isListed(entry.tab, switches));
    entry.item->setActive(entry.tab == selectedTab_);
    if (entry.tab == DashboardTab::helpCenter) entry.item->setShowsDot(unread);
    entry.item->update();
  }
  update();
}

QString SidebarView::versionText() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  const QVariant version = info ? info->value(QStringLiteral("CFBundleShortVersionString")) : QVariant();
  // Only a string is accepted: "2.1" gives "Version 2.1", while a missing dictionary, a missing
  // key or a value of another type falls through to the dash.
  if (version.typeId() == QMetaType::QString) return QStringLiteral("Version ") + version.toString();
  return QStringLiteral("Version ") + QChar(0x2014);
}

QStringList SidebarView::listedLabels() const {
  QStringList labels;
  for (const Entry& entry : entries_) {
    // isHidden tells whether the item itself was hidden, so the list is right even before the
    // window is shown; isVisible would be false for every item until then.
    if (!entry.item->isHidden()) labels << entry.item->label();
  }
  return labels;
}

// Finds an item even while it is hidden; null means that the tab has no entry in the sidebar.
ZovedNavItem* SidebarView::navItem(DashboardTab tab) const {
  for (const Entry& entry : entries_) {
    if (entry.tab == tab) return entry.item;
  }
  return nullptr;
}

SocialIconButton* SidebarView::socialButton(AppConfig::SocialChannel channel) const {
  const auto found = socialButtons_.find(channel);
  return found == socialButtons_.end() ? nullptr : found->second;
}

void SidebarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Children paint after their parent, so this background lies beneath all of them.
  painter.fillRect(rect(), Theme::shared().color(ColorToken::sidebarBackground));
}

// The switches may have changed while the view was hidden, and the view itself listens to no
// signal for them, so they are read again at each show.
void SidebarView::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

/*
 * Builds three pages that show the kit's widgets in chosen states, as a column of captions with
 * examples under them. Each make function creates a Page, fills it from top to bottom with widgets
 * parented to it, and ends with finish, which measures the column and hands the page back as a
 * plain widget. The order matters: the height is taken once, so a widget added after finish would
 * not be counted in it. Texts, dates and selections are fixed in the code, so the pages' content
 * does not depend on user data.
 */
#include "snapshots/component_scenes.h"

#include "ui/kit/banner.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Used both for the fixed width and for the height measurement in finish; the two must stay the
// same value or wrapped text is measured for the wrong line length.
constexpr int kWidth = 720;

// A page of the content background holding a column of examples.
class Page : public QWidget {
 public:
  // Installs the column as the page's layout, so widgets added to it become children of the page
  // and are deleted with it.
  Page() {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(Spacing::contentH, Spacing::contentH, Spacing::contentH, Spacing::contentH);
    column_->setSpacing(Spacing::md);
    // The background colour is looked up on each paint, so a repaint is all the page itself needs
    // to follow a change of appearance. The empty qOverload picks the update() without arguments,
    // as QWidget::update is overloaded.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  QVBoxLayout* column() const { return column_; }

  // Starts a group of examples. From the second group on it adds extra space on top of the
  // layout's own spacing, so a caption stands closer to its examples than to the group before it.
  // The first caption gets none, which keeps the top margin as set.
  void caption(const QString& text) {
    if (column_->count() > 0) column_->addSpacing(Spacing::md);
    column_->addWidget(new TokenLabel(text, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this));
  }
  // Without an alignment the widget is stretched over the column's width; with one, such as
  // Qt::AlignLeft, it keeps its preferred width.
  void add(QWidget* widget, Qt::Alignment alignment = {}) { column_->addWidget(widget, 0, alignment); }

  // Takes the page's own pointer and returns it as a QWidget. Call it last, on the object that
  // self owns: ownership only passes through here, so this stays valid during the call.
  std::unique_ptr<QWidget> finish(std::unique_ptr<Page> self) {
    setFixedWidth(kWidth);
    // Wrapped labels grow taller as they get narrower, so the height is asked for at the very
    // width fixed above, margins included.
    setFixedHeight(column_->totalHeightForWidth(kWidth));
    return self;
  }

 protected:
  // A parent paints before its children, so this fill ends up behind the examples.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }

 private:
  QVBoxLayout* column_;
};

enum class Period { day, week, month, year };

// Serves as the title function of the segmented controls, which is why it takes the value by const
// reference, like the lambda for the numbered options.
QString periodTitle(const Period& period) {
  switch (period) {
    case Period::day: return QStringLiteral("Today");
    case Period::week: return QStringLiteral("This week");
    case Period::month: return QStringLiteral("This month");
    case Period::year: return QStringLiteral("This year");
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new period lacks a title.
  return {};
}

// Lays the widgets out side by side in the order given. They may be created with another parent,
// as the stat cards are with the page: adding them to this layout makes them children of the row.
// The zero margins keep the row's edges in line with the rest of the column.
QWidget* rowOf(std::initializer_list<QWidget*> widgets, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::cardGap);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  return row;
}

// A card holding settings rows separated by dividers.
ZovedCard* settingsCard(std::initializer_list<QWidget*> rows, QWidget* parent) {
  // The margins and spacing are zero, so rows and dividers touch each other and the card's edges;
  // any padding has to come from the rows themselves.
  auto* card = new ZovedCard(parent);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bool first = true;
  for (QWidget* row : rows) {
    // A divider goes before each row but the first, so none lies at the card's top or bottom edge:
    // five rows get four dividers.
    if (!first) layout->addWidget(new ZovedSettingsRowDivider(card));
    layout->addWidget(row);
    first = false;
  }
  return card;
}

// The trailing control of a shortcut row: the key chip, then a change button whose handler does
// nothing, as nothing is to be rebound here.
QWidget* keyControl(const QString& keys, QWidget* parent) {
  auto* control = new QWidget(parent);
  auto* layout = new QHBoxLayout(control);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::sm);
  layout->addWidget(new ZovedKeyChip(keys, control));
  layout->addWidget(new ZovedChangeButton([] {}, control));
  return control;
}

}  // namespace

std::unique_ptr<QWidget> makeKitComponents() {
  auto page = std::make_unique<Page>();
  const std::vector<Period> periods = {Period::day, Period::week, Period::month, Period::year};

  page->caption(QStringLiteral("Segmented control: selected, none selected, filling the width"));
  // Week is selected, so the highlight sits on a middle segment and not at an end.
  auto* hugging = new ZovedSegmented<Period>(periods, periodTitle, Period::week, false, page.get());
  hugging->setAccessibleName(QStringLiteral("Period"));
  // Left alignment lets the control keep its own width; the filling variant further down is added
  // without it so that it can take the whole column.
  page->add(hugging, Qt::AlignLeft);
  // The selected value 0 is not among 1, 2 and 3, so no segment matches it. This is how the
  // caption's "none selected" state is reached.
  auto* unmatched = new ZovedSegmented<int>({1, 2, 3}, [](const int& n) { return QStringLiteral("Option %1").arg(n); },
                                            0, false, page.get());
  unmatched->setAccessibleName(QStringLiteral("Option"));
  page->add(unmatched, Qt::AlignLeft);
  auto* filling = new ZovedSegmented<Period>(periods, periodTitle, Period::day, true, page.get());
  filling->setAccessibleName(QStringLiteral("Period"));
  page->add(filling);

  page->caption(QStringLiteral("Learn more"));
  page->add(new LearnMoreLabel(QStringLiteral("Sends anonymous usage data to improve Zoved."),
                               QUrl(QStringLiteral("https://example.com/privacy")), TypeToken::micro,
                               colorSpec(ColorToken::textTertiary), page.get()));

  page->caption(QStringLiteral("Stat cards"));
  page->add(rowOf({new ZovedStatCard("waveform", colorSpec(ColorToken::statBlueTint), colorSpec(ColorToken::statBlue),
                                     QStringLiteral("Words dictated"), QStringLiteral("12,480"), page.get()),
                   new ZovedStatCard("clock.arrow.circlepath", colorSpec(ColorToken::statPurpleTint),
                                     colorSpec(ColorToken::statPurple), QStringLiteral("Time saved"),
                                     QStringLiteral("3 h 12 min"), page.get()),
                   new ZovedStatCard("sparkles", colorSpec(ColorToken::brandTint), colorSpec(ColorToken::brand),
                                     QStringLiteral("Streak"), QStringLiteral("9 days"), page.get())},
                  page.get()));

  page->caption(QStringLiteral("Section headers: with and without an action"));
  page->add(new ZovedSectionHeader(QStringLiteral("Recent transcripts"), QStringLiteral("View all"), [] {}, page.get()));
  // The counterpart without an action: no action title and an empty function, where the header
  // above has both.
  page->add(new ZovedSectionHeader(QStringLiteral("Your words"), std::nullopt, {}, page.get()));

  page->caption(QStringLiteral("Empty state with a long message"));
  auto* empty = new ZovedEmptyState(
      "mic",
      QStringLiteral("Nothing dictated yet. Hold your dictation key anywhere, speak naturally, and release it: the "
                     "text appears where your cursor is and shows up here."),
      QStringLiteral("Your transcripts stay on this computer."), page.get());
  // A lower bound, not a fixed height: the long message can still make the widget taller.
  empty->setMinimumHeight(220);
  page->add(empty);
  // The left side of the arrow is evaluated before the argument, a rule since C++17, so the call
  // still reaches the page although the same expression moves the pointer away.
  return page->finish(std::move(page));
}

std::unique_ptr<QWidget> makeKitRows() {
  auto page = std::make_unique<Page>();
  // A fixed moment in local time, so a clock time shown in the machine's own zone reads 10:42
  // wherever the page is built.
  const QDateTime created(QDate(2026, 1, 5), QTime(10, 42), Qt::LocalTime);

  page->caption(QStringLiteral("History rows: application name, copied, without application, cut at three lines"));
  page->add(new ZovedTranscriptHistoryRow(
      {.createdAt = created, .text = QStringLiteral("Let's move the weekly sync to Thursday afternoon."), .sourceAppName = QStringLiteral("Slack")}, 3,
      [] {}, page.get()));
  auto* copied = new ZovedTranscriptHistoryRow(
      {.createdAt = created, .text = QStringLiteral("Send the revised quote to the client today."), .sourceAppName = QStringLiteral("Mail")}, 3, [] {},
      page.get());
  // Called directly, without a click, so that the row has already been copied when the page is
  // handed over.
  copied->copy();
  page->add(copied);
  // Both optional parts are left out: sourceAppName stays unset, and an empty function stands
  // where the other rows pass a delete handler.
  page->add(new ZovedTranscriptHistoryRow(
      {.createdAt = created, .text = QStringLiteral("A note without a receiving application and without a delete button.")},
      3, {}, page.get()));
  // The repeated sentence has 37 characters with its trailing space, so 14 copies give 518 before
  // the closing sentence. That is far more than three lines hold at this width, so the end is cut
  // off.
  page->add(new ZovedTranscriptHistoryRow(
      {.createdAt = created,
       .text = QStringLiteral("This transcript runs on for a while. ").repeated(14) + QStringLiteral("The end is never shown."),
       .sourceAppName = QStringLiteral("Notes")},
      3, [] {}, page.get()));

  page->caption(QStringLiteral("Form section label and settings rows, palette 0 to 4"));
  page->add(new ZovedFormSectionLabel(QStringLiteral("Dictation"), page.get()));
  // Created ahead of the card because it has to be checked first; the other check boxes are made
  // in place and stay unchecked, so both states appear.
  auto* toggle = new QCheckBox(page.get());
  toggle->setChecked(true);
  // The second argument steps from 0 to 4 through the icon palette. The rows also vary their
  // optional description and link, and the last pairs a long title with a very long key text, so
  // that both compete for the width.
  page->add(settingsCard(
      {new ZovedSettingsRow("keyboard", 0, QStringLiteral("Push to talk"), QStringLiteral("Hold to dictate, release to paste."),
                            std::nullopt, keyControl(QStringLiteral("Right Ctrl"), page.get()), page.get()),
       new ZovedSettingsRow("mic", 1, QStringLiteral("Microphone"), std::nullopt, std::nullopt,
                            new QCheckBox(page.get()), page.get()),
       new ZovedSettingsRow(
           "sparkles", 2, QStringLiteral("Smart formatting"),
           QStringLiteral("Adds punctuation, capitals and paragraphs as you speak, and turns spoken lists into "
                          "numbered lists. Works with every application."),
           QUrl(QStringLiteral("https://example.com/formatting")), toggle, page.get()),
       new ZovedSettingsRow("waveform", 3, QStringLiteral("Sounds"), QStringLiteral("Plays a sound when dictation starts."),
                            std::nullopt, new QCheckBox(page.get()), page.get()),
       new ZovedSettingsRow("brain.head.profile", 4, QStringLiteral("Palette wraps to the first entry"), std::nullopt,
                            std::nullopt, keyControl(QStringLiteral("Ctrl + Shift + Right Alt + F12 held long"), page.get()),
                            page.get())},
      page.get()));
  return page->finish(std::move(page));
}

std::unique_ptr<QWidget> makeKitBanners() {
  auto page = std::make_unique<Page>();
  // A handler that does nothing but still counts as set, unlike an empty function. Banners use it
  // where a button or close control should appear.
  const auto none = [] {};
  page->caption(QStringLiteral("Each severity"));
  // The designated initializers must follow the order in which the struct declares its fields, and
  // a field left out keeps its default. Moving a field in the struct therefore breaks these calls
  // at compile time.
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::success,
                             .icon = "checkmark.circle.fill",
                             .title = QStringLiteral("Model downloaded"),
                             .message = QStringLiteral("On-device recognition is ready."),
                             .onDismiss = none},
                            page.get()));
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::warning,
                             .icon = "exclamationmark.triangle.fill",
                             .message = QStringLiteral("Only the message: no title, no buttons, no close button.")},
                            page.get()));
  // The fullest banner: a message long enough to wrap, both buttons and a close control.
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::error,
                             .icon = "exclamationmark.circle.fill",
                             .title = QStringLiteral("Microphone unavailable"),
                             .message = QStringLiteral("Zoved cannot hear the selected microphone. Check that it is "
                                                       "connected, or pick another one in Settings; dictation falls "
                                                       "back to the default input until then."),
                             .primaryTitle = QStringLiteral("Open Settings"),
                             .primaryAction = none,
                             .secondaryTitle = QStringLiteral("Retry"),
                             .secondaryAction = none,
                             .onDismiss = none},
                            page.get()));
  // primaryAction is left out on purpose while its title is set, to show that a title alone brings
  // up no button. The secondary pair is complete, so its button does appear.
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::info,
                             .icon = "info.circle.fill",
                             .title = QStringLiteral("New meeting notes"),
                             .message = QStringLiteral("A primary title without an action shows no button."),
                             .primaryTitle = QStringLiteral("Never shown"),
                             .secondaryTitle = QStringLiteral("Later"),
                             .secondaryAction = none},
                            page.get()));
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::promo,
                             .icon = "gift.fill",
                             .title = QStringLiteral("Two months free"),
                             .message = QStringLiteral("Use this code at checkout before Friday."),
                             .highlight = QStringLiteral("ZOVED-2026"),
                             .highlightIcon = SymbolName("doc.on.doc"),
                             .onHighlightTap = none,
                             .primaryTitle = QStringLiteral("Upgrade"),
                             .primaryAction = none,
                             .onDismiss = none},
                            page.get()));
  page->caption(QStringLiteral("Code chip without an action"));
  // Sets highlight without onHighlightTap or highlightIcon, the opposite of the promo banner's
  // chip above.
  page->add(new ZovedBanner({.severity = ZovedBannerSeverity::info,
                             .icon = "megaphone.fill",
                             .message = QStringLiteral("Quote this reference when you write to support."),
                             .highlight = QStringLiteral("REF 4F2A-91C0")},
                            page.get()));
  return page->finish(std::move(page));
}

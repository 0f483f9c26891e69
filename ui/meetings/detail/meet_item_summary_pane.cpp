/*
 * Shows the summary side of a meeting item and keeps it in step with the page model. Each model
 * change leads to refresh(), which boils the layout's inputs down to a list of strings and
 * compares it with the list of the last build. If the lists differ, the whole column is thrown
 * away and built again; if they match, just the live card is updated in place. User actions go out
 * to shared services keyed by the item's id, and their results come back through the model's next
 * change. The rewrite button and its accessibility interface support the summary card's toolbar.
 */
#include "ui/meetings/detail/meet_item_summary_pane.h"

#include "core/error_message_catalog.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/store/meet_template_store.h"
#include "platform/desktop/announcer.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_copy_button.h"
#include "ui/meetings/meet_live_summary_card.h"
#include "ui/meetings/meet_markdown_view.h"
#include "ui/meetings/meet_summary_pdf_exporter.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <QtMath>

namespace {

constexpr qreal summaryPaneReadingWidth = 640;
// sizeHint() and paintEvent() both count this width, so the button reserves the room that the
// drawing takes.
constexpr qreal summaryPaneChevronSide = 9;

// The button as a menu button with its menu as its one child: the menu is a
// popup window parented to the button, which neither Qt's button nor the
// application's list of windows would lead an assistive technology to.
class RewriteMenuButtonAccessible : public QAccessibleWidget {
 public:
  explicit RewriteMenuButtonAccessible(MeetRewriteMenuButton* button)
      : QAccessibleWidget(button, QAccessible::ButtonMenu) {
    // Marks the click as the signal through which Qt reports what this button controls.
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }

  int childCount() const override { return menu() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && menu() ? QAccessible::queryAccessibleInterface(menu()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Compares the objects behind the interfaces, not the interface pointers, so any interface
    // onto the menu is found at index 0.
    return child && menu() && child->object() == menu() ? 0 : -1;
  }
  QString text(QAccessible::Text t) const override {
    // An explicitly set accessible name wins; the visible text stands in when there is none.
    if (t == QAccessible::Name && QAccessibleWidget::text(t).isEmpty()) return button()->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // Put first so that opening the menu leads the list; a disabled button does not offer it.
    if (button()->isEnabled()) names.prepend(showMenuAction());
    return names;
  }
  void doAction(const QString& action) override {
    // Both actions go through click(), so an assistive technology takes the same path as the
    // mouse, including the check for an empty menu.
    if (action == showMenuAction() || action == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  MeetRewriteMenuButton* button() const { return static_cast<MeetRewriteMenuButton*>(widget()); }
  QMenu* menu() const { return button()->menu(); }
};

// Qt asks each installed factory in turn, by class name. Null means "not mine" and lets Qt go on
// looking; the name check is also what makes the static casts here and in button() valid.
QAccessibleInterface* rewriteMenuButtonAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("MeetRewriteMenuButton") && object && object->isWidgetType()) {
    return new RewriteMenuButtonAccessible(static_cast<MeetRewriteMenuButton*>(object));
  }
  return nullptr;
}

}  // namespace

MeetRewriteMenuButton::MeetRewriteMenuButton(QMenu* menu, QWidget* parent) : QAbstractButton(parent), menu_(menu) {
  // A function-local static runs its initialiser once per process, so the factory is installed
  // with the first button and not again for later ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(rewriteMenuButtonAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setText(QStringLiteral("Rewrite as"));
  setAccessibleName(QStringLiteral("Rewrite as"));
  setAccessibleDescription(QStringLiteral("Rewrite the summary in another style"));
  setFont(Theme::shared().font(TypeToken::button));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  makeClickable(this);
  // Takes ownership of the menu, which must not be null. The flags are passed again because
  // setParent() with a parent alone would clear them, and the menu would become a plain child
  // widget instead of a popup window.
  menu_->setParent(this, menu_->windowFlags());
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (menu_->isEmpty()) return;
    // The point (0, height()) is the button's lower left corner, so the menu opens directly
    // beneath it.
    menu_->popup(mapToGlobal(QPoint(0, height())));
  });
  // Colours are looked up at paint time, so a repaint is enough to follow a theme change.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize MeetRewriteMenuButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal width = metrics.horizontalAdvance(text()) + Spacing::sm + summaryPaneChevronSide;
  return {qCeil(width + 2 * Spacing::md), qCeil(metrics.height() + 2 * Spacing::xxs)};
}

void MeetRewriteMenuButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::cardBackground));
  QColor ink = theme.color(isEnabled() ? ColorToken::textPrimary : ColorToken::textTertiary);
  QColor chevron = theme.color(isEnabled() ? ColorToken::textSecondary : ColorToken::textTertiary);
  // A press dims the text alone; the chevron's colour was taken before and keeps its strength.
  if (isDown()) ink.setAlphaF(ink.alphaF() * 0.6);
  const QFontMetricsF metrics(font());
  const qreal textWidth = metrics.horizontalAdvance(text());
  // Centres text, gap and chevron as one group: a group 91 wide in a button 111 wide starts at
  // (111 - 91) / 2 = 10.
  qreal x = (bounds.width() - (textWidth + Spacing::sm + summaryPaneChevronSide)) / 2;
  painter.setPen(ink);
  painter.setFont(font());
  // The extra unit of width is slack against rounding, so that the last letter is not cut off.
  painter.drawText(QRectF(x, 0, textWidth + 1, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  x += textWidth + Spacing::sm;
  Symbols::paint(painter,
                 QRectF(x, (bounds.height() - summaryPaneChevronSide) / 2, summaryPaneChevronSide,
                        summaryPaneChevronSide),
                 "chevron.down", chevron);
  // Border and focus ring come after the fill, which would otherwise cover them.
  Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border));
  FocusRing::paint(painter, this, bounds, Radius::md);
}

MeetItemSummaryPane::MeetItemSummaryPane(MeetItemPageModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(int(Spacing::md));
  connect(&model_, &MeetItemPageModel::changed, this, &MeetItemSummaryPane::refresh);
  // The first call finds hasBuilt_ false and so builds the column whatever the signature is.
  refresh();
}

MeetItemSummaryPane::~MeetItemSummaryPane() = default;

QList<QWidget*> MeetItemSummaryPane::elements() const {
  QList<QWidget*> shown;
  for (int i = 0; i < column_->count(); ++i) {
    // The trailing stretch is a layout item without a widget and is skipped here.
    if (QWidget* widget = column_->itemAt(i)->widget()) shown << widget;
  }
  return shown;
}

// What the pane's layout depends on, apart from the live entry's text,
// which the live card follows in place.
QStringList MeetItemSummaryPane::signature() const {
  const MeetItem& shown = model_.shownItem();
  const QUuid id = model_.item().id;
  const auto& live = MeetConfigStore::shared().current().liveUpload;
  const auto content = model_.summaryContent();
  // The kind of content comes first, so a switch from one kind to another changes the key even if
  // nothing else does. Whatever rebuild() passes to a widget for good has to be in this key, or a
  // change to it would not reach the screen.
  QStringList key{QString::number(int(content))};
  if (model_.showsPartialBanner()) {
    key << QStringLiteral("banner");
    // A gap from 60 to 90 seconds adds "60-90". The banner receives its gaps when it is
    // constructed, so a changed gap has to cause a rebuild. The code relies on the live part being
    // present whenever the banner is due.
    for (const MeetLiveGap& gap : shown.live->missing) {
      key << QString::number(gap.fromSeconds) + u'-' + QString::number(gap.toSeconds);
    }
  }
  switch (content) {
    case MeetItemPageModel::SummaryContent::live:
      // Both values are constructor arguments of the live widgets. The transcriptFirst setting is
      // left out because refresh() applies it to the existing card.
      key << QString::number(live.summarySlowAfterSeconds) << live.voiceNoticeText;
      break;
    case MeetItemPageModel::SummaryContent::missing:
      key << QString::number(shown.live->summaryRetryBlocked.value_or(false));
      break;
    case MeetItemPageModel::SummaryContent::summary: {
      const MeetSummaryRegenerator& regenerator = MeetSummaryRegenerator::shared();
      // A rewrite that starts, ends or fails changes this part, which swaps the toolbar's controls
      // and the failure line.
      key << model_.correctedSummary() << model_.writtenAsTitle() << shown.promptID.value_or(QString())
          << QString::number(regenerator.isRegenerating(id)) << regenerator.lastFailure(id).value_or(QString());
      // Ids and names go in list order, so adding, removing, renaming or reordering a style
      // rebuilds the menu.
      for (const MeetPromptTemplate& style : MeetTemplateStore::shared().templates()) key << style.id << style.name;
      break;
    }
    case MeetItemPageModel::SummaryContent::empty:
      break;
  }
  return key;
}

void MeetItemSummaryPane::refresh() {
  const QStringList key = signature();
  if (hasBuilt_ && key == built_) {
    // Only the live entry may have moved on: the card follows it in place
    // so that its reveal keeps what it has shown.
    if (liveCard_) {
      auto entry = MeetLiveSummaryStore::shared().entry(model_.item().id);
      // An entry that has gone from the store leaves the card with its last one, and an equal
      // entry is not set again.
      if (entry && *entry != liveCard_->entry()) liveCard_->setEntry(*entry);
      liveCard_->setShowsOwnProgress(!MeetConfigStore::shared().current().liveUpload.transcriptFirst);
    }
    return;
  }
  // Stored before the build, so a refresh nested inside it with the same key would not start
  // another.
  built_ = key;
  hasBuilt_ = true;
  rebuild();
}

void MeetItemSummaryPane::rebuild() {
  clearLayoutLater(column_);
  // Reset all of them before building: each build creates just some of these widgets, and the
  // accessors must return null for the rest instead of pointing at widgets of the previous build.
  banner_ = nullptr;
  liveCard_ = nullptr;
  missingCard_ = nullptr;
  toolbar_ = nullptr;
  rewrite_ = nullptr;
  pdf_ = nullptr;
  copy_ = nullptr;
  rewriting_ = nullptr;
  failure_ = nullptr;
  markdown_ = nullptr;
  empty_ = nullptr;

  const MeetItem& shown = model_.shownItem();
  const QUuid id = model_.item().id;
  if (model_.showsPartialBanner()) {
    // The callback holds the id by value and so needs neither the pane nor the model when it runs.
    banner_ = new MeetPartialResultBanner(shown.live->missing,
                                          [id] { MeetingSessionController::shared().resendPartial(id); }, this);
    column_->addWidget(banner_, 0, Qt::AlignTop);
  }
  const auto& live = MeetConfigStore::shared().current().liveUpload;
  switch (model_.summaryContent()) {
    case MeetItemPageModel::SummaryContent::live: {
      const auto entry = MeetLiveSummaryStore::shared().entry(id);
      // With no entry in the store yet, the card starts from an empty one, and refresh() supplies
      // the real entry later without a rebuild.
      liveCard_ = new MeetLiveSummaryCard(entry.value_or(MeetLiveSummaryStore::Entry{}), live.summarySlowAfterSeconds,
                                          summaryPaneReadingWidth, !live.transcriptFirst, this);
      column_->addWidget(liveCard_, 0, Qt::AlignTop);
      column_->addWidget(new MeetLiveVoiceNotice(live.voiceNoticeText, this), 0, Qt::AlignTop);
      break;
    }
    case MeetItemPageModel::SummaryContent::missing:
      // The flag is inverted, and an unset one counts as not blocked, so the card is then given
      // true.
      missingCard_ = new MeetSummaryMissingCard(!shown.live->summaryRetryBlocked.value_or(false),
                                                [id] { MeetingSessionController::shared().retrySummary(id); }, this);
      column_->addWidget(missingCard_, 0, Qt::AlignTop);
      break;
    case MeetItemPageModel::SummaryContent::summary:
      column_->addWidget(buildSummaryCard(), 0, Qt::AlignTop);
      break;
    case MeetItemPageModel::SummaryContent::empty: {
      auto* card = new ZovedCard(this);
      auto* layout = new QVBoxLayout(card);
      layout->setContentsMargins(int(Spacing::cardH), int(Spacing::cardH), int(Spacing::cardH), int(Spacing::cardH));
      empty_ = new TokenLabel(QStringLiteral("No summary for this one."), TypeToken::body,
                              colorSpec(ColorToken::textTertiary), 0, card);
      empty_->setWordWrap(true);
      layout->addWidget(empty_);
      column_->addWidget(card, 0, Qt::AlignTop);
      break;
    }
  }
  // Height the column is given beyond its rows stays below them; each row,
  // aligned, takes the height its wrapped text needs at its width.
  column_->addStretch();
}

QWidget* MeetItemSummaryPane::buildSummaryCard() {
  auto* card = new ZovedCard(this);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolbar_ = new ZovedSettingsRow("text.alignleft", 1, model_.writtenAsTitle(), std::nullopt, std::nullopt,
                                  buildToolbarControl(), card);
  layout->addWidget(toolbar_);
  const QUuid id = model_.item().id;
  const MeetSummaryRegenerator& regenerator = MeetSummaryRegenerator::shared();
  // The last failure stays hidden while a new rewrite is running, so an old error does not stand
  // beside "Rewriting…".
  if (auto reason = regenerator.lastFailure(id); reason && !regenerator.isRegenerating(id)) {
    failure_ = new TokenLabel(ErrorMessageCatalog::shared().message(*reason), TypeToken::micro,
                              colorSpec(ColorToken::semanticError), 0, card);
    failure_->setWordWrap(true);
    auto* line = new QVBoxLayout;
    line->setContentsMargins(int(Spacing::cardH), 0, int(Spacing::cardH), int(Spacing::md));
    line->addWidget(failure_);
    layout->addLayout(line);
  }
  layout->addWidget(new ZovedSettingsRowDivider(card));

  markdown_ = new MeetMarkdownView(model_.correctedSummary(), card);
  markdown_->setMaximumWidth(int(summaryPaneReadingWidth));
  auto* text = new QHBoxLayout;
  text->setContentsMargins(32, 28, 32, 32);
  // Up to the reading width, then the rest of the card stays empty.
  text->addWidget(markdown_, 1);
  // The text has all the stretch, so this spacer gets what the maximum width refuses: of 836
  // available, the text takes 640 and 196 stay empty; of 536, the text takes everything.
  text->addStretch(0);
  layout->addLayout(text);
  return card;
}

// Builds one of two sets: an activity indicator with its text during a rewrite, otherwise the
// style menu and the PDF button. During a rewrite rewrite_ and pdf_ therefore stay null. The copy
// button belongs to both.
QWidget* MeetItemSummaryPane::buildToolbarControl() {
  auto* control = new QWidget;
  auto* row = new QHBoxLayout(control);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(int(Spacing::sm));
  const QUuid id = model_.item().id;
  if (MeetSummaryRegenerator::shared().isRegenerating(id)) {
    row->addWidget(new MeetActivityIndicator(control), 0, Qt::AlignVCenter);
    rewriting_ = new TokenLabel(QStringLiteral("Rewriting\u2026"), TypeToken::micro,
                                colorSpec(ColorToken::textTertiary), 0, control);
    row->addWidget(rewriting_, 0, Qt::AlignVCenter);
  } else {
    // Has no parent until the MeetRewriteMenuButton below adopts it.
    auto* menu = new QMenu;
    menu->setAccessibleName(QStringLiteral("Summary styles"));
    const std::optional<QString> current = model_.shownItem().promptID;
    const QList<MeetPromptTemplate>& styles = MeetTemplateStore::shared().templates();
    for (const MeetPromptTemplate& style : styles) {
      QAction* action = menu->addAction(style.name);
      // The style already in use cannot be picked again. If the item records no style, current is
      // empty, equals no id, and every style is enabled.
      action->setEnabled(style.id != current);
      // A copy, because the handler runs long after the loop and must not refer into the store's
      // list.
      const QString styleID = style.id;
      connect(action, &QAction::triggered, control, [id, styleID] {
        // No question first: a rewrite keeps the old summary until it ends.
        MeetSummaryRegenerator::shared().regenerate(id, styleID, MeetSummaryRegenerator::Trigger::templatePick);
      });
    }
    rewrite_ = new MeetRewriteMenuButton(menu, control);
    rewrite_->setEnabled(!styles.isEmpty());
    row->addWidget(rewrite_, 0, Qt::AlignVCenter);

    auto* pdf = new MeetOutlineLabelButton(QStringLiteral("PDF"), "arrow.down.doc", control);
    pdf->setToolTip(QStringLiteral("Save this summary as a PDF"));
    pdf->setAccessibleDescription(QStringLiteral("Save this summary as a PDF"));
    QPointer<MeetItemSummaryPane> self(this);
    connect(pdf, &QAbstractButton::clicked, control, [self] {
      if (!self) return;
      // The corrected text goes to paper; the stored item stays as it is.
      // While the file is written the button says so, and then that it is.
      const QPointer<MeetOutlineLabelButton> button(qobject_cast<MeetOutlineLabelButton*>(self->pdf_));
      // The export may finish after a rebuild has replaced the toolbar. The guarded pointer is
      // null once the button is deleted, and both callbacks then do nothing.
      MeetSummaryPDFExporter::Progress progress{
          .started =
              [button] {
                if (!button) return;
                // Keeps a second click from starting another export while this one is running.
                button->setEnabled(false);
                button->setLabel(QStringLiteral("Saving\u2026"), "arrow.down.doc");
              },
          .written =
              [button](bool ok) {
                if (!button) return;
                button->setEnabled(true);
                button->setLabel(ok ? QStringLiteral("Saved") : QStringLiteral("PDF"), "arrow.down.doc");
                // A failed export has already put the "PDF" label back, and nothing is announced
                // or timed.
                if (!ok) return;
                Announcer::shared().announce(QStringLiteral("PDF saved"), button->window());
                // If the user saves again one second after "Saved" appears, the button is disabled
                // when this timer fires at two seconds, and the check leaves "Saving…" in place.
                QTimer::singleShot(std::chrono::seconds(2), button, [button] {
                  if (button && button->isEnabled()) button->setLabel(QStringLiteral("PDF"), "arrow.down.doc");
                });
              },
      };
      MeetSummaryPDFExporter::exportSummary(self->model_.itemForExport(), self->window(), std::move(progress));
    });
    pdf_ = pdf;
    row->addWidget(pdf_, 0, Qt::AlignVCenter);
  }
  // The text is fetched through the model when it is asked for, not captured now; if the model is
  // gone, the result is an empty string.
  QPointer<MeetItemPageModel> page(&model_);
  copy_ = makeMeetCopyButton(
      model_, [page] { return page ? page->correctedSummary() : QString(); }, MeetItemPageModel::CopyTarget::summary,
      QStringLiteral("Copy"), control);
  copy_->setAccessibleDescription(QStringLiteral("Copy the summary"));
  row->addWidget(copy_, 0, Qt::AlignVCenter);
  return control;
}

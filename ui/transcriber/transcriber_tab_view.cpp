/*
 * Builds the tab for turning audio files into transcripts and keeps its list in step with the
 * stores. A dropped or picked file goes through handleImport to runImport, which shows a progress
 * row while the controller copies and then sets or clears the message line. A stacked layout
 * switches between the list page and one item's page, and openItem_ records which of them is in
 * use. Given a fixture, the view shows the fixture's data and leaves the stores and the controller
 * alone. The coroutines take a QPointer to the view and test it again after each wait, since the
 * view may be destroyed meanwhile.
 */
#include "ui/transcriber/transcriber_tab_view.h"

#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/meetstore_settings.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/transcriber/transcriber_item_row.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr qreal kTileSide = 38;
constexpr qreal kTileSymbolSide = 16;
constexpr qreal kChooseFileHeight = 38;
constexpr int kTranscriberEmptyMinHeight = 180;
constexpr qreal kDashWidth = 1.5;

const QString kDescription = QStringLiteral("Labels who said what. Costs no extra minutes.");

// "Choose File": button text on the premium badge colour.
class ChooseFileButton : public QAbstractButton {
 public:
  ChooseFileButton() {
    setText(QStringLiteral("Choose File"));
    setAccessibleName(text());
    setFont(Theme::shared().font(TypeToken::button));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  // The size policy is fixed in both directions, so this hint is the button's actual size.
  // Rounding up keeps the text from being clipped by a fraction of a pixel.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {qCeil(metrics.horizontalAdvance(text()) + 2 * Spacing::lg), qCeil(kChooseFileHeight)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme.color(ColorToken::badgePremiumBackground);
    // Pressing scales the colour's own alpha rather than setting it, so a theme colour that is
    // already translucent still gets fainter.
    if (isDown()) fill.setAlphaF(fill.alphaF() * 0.8);
    Painting::fillSquircle(painter, rect(), Radius::icon, fill);
    painter.setPen(theme.color(ColorToken::badgePremiumText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    FocusRing::paint(painter, this, rect(), Radius::icon, FocusRing::Under::brandFill);
  }
};

}  // namespace

// An empty result means there is nothing to report, and setImportMessage then hides the line, so
// an accepted import also clears an earlier error.
std::optional<QString> transcriberImportMessage(const TranscriberController::ImportOutcome& outcome) {
  using Kind = TranscriberController::ImportOutcome::Kind;
  switch (outcome.kind) {
    case Kind::accepted:
      return std::nullopt;
    case Kind::unsupportedType:
      return QStringLiteral("That file type isn't supported. Try m4a, mp3, wav or flac.");
    case Kind::copyFailed:
      return QStringLiteral("Couldn't read that file. Check it still exists and try again.");
    case Kind::saveFailed:
      return QStringLiteral("Couldn't add that file to your transcriptions. Try again.");
    case Kind::tooLarge:
      // A plain integer: no grouping separators.
      return ErrorMessageCatalog::shared()
          .message(QStringLiteral("transcriber_too_large"))
          .replace(QStringLiteral("{mb}"), QString::number(outcome.limitMB));
    case Kind::diskFull:
      return ErrorMessageCatalog::shared().message(QStringLiteral("transcriber_disk_full"));
  }
  // The switch names each kind and has no default, which lets a compiler warn when a kind is added
  // without a text. This return serves only a value outside those cases.
  return std::nullopt;
}

// Takes the file patterns from the system's MIME database, so the list varies with what the
// machine knows. Several types can share a pattern, hence the removal of duplicates; sorting gives
// a stable order.
QStringList transcriberOpenPanelPatterns() {
  QStringList patterns;
  for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
    if (type.name().startsWith(QLatin1String("audio/")) || type.name() == QLatin1String("video/mp4")) {
      patterns.append(type.globPatterns());
    }
  }
  patterns.sort();
  patterns.removeDuplicates();
  return patterns;
}

// --- TranscriberDropZone -----------------------------------------------------

TranscriberDropZone::TranscriberDropZone(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  // The zone sits a further sm inside the card; its own padding is lg.
  const int inset = static_cast<int>(Spacing::sm + Spacing::lg);
  outer->setContentsMargins(inset, inset, inset, inset);
  outer->setSpacing(Spacing::sm);
  outer->setAlignment(Qt::AlignHCenter);

  auto* tile = new SymbolView(SymbolName("waveform.badge.plus"), kTileSymbolSide,
                              colorSpec(ColorToken::badgePremiumBackground),
                              SymbolView::Tile{QSizeF(kTileSide, kTileSide), Radius::icon, colorSpec(ColorToken::brandTint)});
  outer->addWidget(tile, 0, Qt::AlignHCenter);
  title_ = new TokenLabel(QStringLiteral("Drag an audio file here"), TypeToken::body, colorSpec(ColorToken::textPrimary));
  title_->setAlignment(Qt::AlignHCenter);
  outer->addWidget(title_, 0, Qt::AlignHCenter);
  auto* hint = new TokenLabel(QStringLiteral("m4a, mp3, wav, flac and more"), TypeToken::micro,
                              colorSpec(ColorToken::textTertiary));
  hint->setAlignment(Qt::AlignHCenter);
  outer->addWidget(hint, 0, Qt::AlignHCenter);
  choose_ = new ChooseFileButton;
  outer->addWidget(choose_, 0, Qt::AlignHCenter);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// The early return avoids resetting the text and repainting when the state has not changed. The
// title changes here, while the tint and dashes are left to paintEvent.
void TranscriberDropZone::setTargeted(bool targeted) {
  if (targeted == targeted_) return;
  targeted_ = targeted;
  title_->setText(targeted ? QStringLiteral("Drop to transcribe") : QStringLiteral("Drag an audio file here"));
  update();
}

void TranscriberDropZone::paintEvent(QPaintEvent*) {
  if (!targeted_) return;
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF zone = QRectF(rect()).adjusted(Spacing::sm, Spacing::sm, -Spacing::sm, -Spacing::sm);
  Painting::fillSquircle(painter, zone, Radius::md, theme.color(ColorToken::brandTint));
  // Dashes of 6 pt and gaps of 4 pt, inside the edge.
  QPen pen(theme.color(ColorToken::badgePremiumBackground), kDashWidth);
  // Qt measures dashes in pen widths, not pixels. Dividing by the width of 1.5 gives a dash of 4
  // units, which is 6 on screen, and a gap of about 2.67, which is 4.
  pen.setDashPattern({6 / kDashWidth, 4 / kDashWidth});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so the path moves in by half the pen, 0.75, to keep the
  // dashes within the tinted shape. The radius shrinks by the same amount so that both corners
  // stay concentric.
  const qreal half = kDashWidth / 2;
  painter.drawPath(Painting::squircle(zone.adjusted(half, half, -half, -half), Radius::md - half));
}

// --- TranscriberDropCard -----------------------------------------------------

TranscriberDropCard::TranscriberDropCard(QWidget* parent) : ZovedCard(parent) {
  // The whole card takes drops, not just the zone, so a file may also be let go over the settings
  // rows that the tab view adds to this column.
  setAcceptDrops(true);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  zone_ = new TranscriberDropZone;
  column_->addWidget(zone_);
}

void TranscriberDropCard::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  // Only the first URL is looked at, as in dropEvent, so the highlight promises just what a drop
  // would use. A web link in first place is refused even if local files follow it.
  const bool carriesFile = data && data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile();
  if (!carriesFile) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  zone_->setTargeted(true);
}

void TranscriberDropCard::dragLeaveEvent(QDragLeaveEvent* event) {
  ZovedCard::dragLeaveEvent(event);
  zone_->setTargeted(false);
}

void TranscriberDropCard::dropEvent(QDropEvent* event) {
  // A drop is not followed by a leave event, so the highlight has to be cleared here, before any
  // of the early returns.
  zone_->setTargeted(false);
  const QMimeData* data = event->mimeData();
  if (!data || !data->hasUrls() || data->urls().isEmpty()) {
    event->ignore();
    return;
  }
  // Only the first file counts; the others are ignored without a word.
  const QUrl first = data->urls().first();
  event->acceptProposedAction();
  if (!first.isLocalFile()) return;
  const QString path = first.toLocalFile();
  // After the drop has ended, like every other import.
  QPointer<TranscriberDropCard> self(this);
  // Queuing lets the drag source finish its drop before the import starts. The card may be
  // destroyed in between, so both the pointer and the callback are tested when the call runs.
  QMetaObject::invokeMethod(
      this,
      [self, path] {
        if (self && self->onDrop) self->onDrop(path);
      },
      Qt::QueuedConnection);
}

// --- TranscriberTabView ------------------------------------------------------


TranscriberTabView::TranscriberTabView(QWidget* parent) : QWidget(parent) {
  // The widgets must exist first: followTemplates writes to the picker and followRows to the list.
  // The two calls at the end fill in the current state, since the signals connected here only tell
  // of later changes.
  build();
  connect(&MeetingStore::shared(), &MeetingStore::transcriberRowsChanged, this, &TranscriberTabView::followRows);
  connect(&MeetTemplateStore::shared(), &MeetTemplateStore::templatesChanged, this,
          &TranscriberTabView::followTemplates);
  connect(&MeetStoreSettings::shared(), &MeetStoreSettings::lastTemplateIDChanged, this,
          &TranscriberTabView::followTemplates);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<TranscriberTabView> self(this);
  // A link applied while the tab already exists is picked up here; one applied earlier is found
  // when the page appears. The returned task is dropped, which does not stop it, as QCoro tasks
  // start at once and run on by themselves.
  deepLinkObserver_ = ObserverToken(center, center.addObserver(NotificationName::dashboardDeepLinkApplied,
                                                               NotificationCenter::Delivery::MainQueue,
                                                               [self](const Notification&) {
                                                                 if (self) runOpenDeepLinkedItem(self);
                                                               }));
  followTemplates();
  followRows();
}

// Connects to no store, so what is shown stays as the fixture describes it. The fixture is stored
// before build runs, because build reads it for the speaker switch and for whether the list loads
// more.
TranscriberTabView::TranscriberTabView(Fixture fixture, QWidget* parent)
    : QWidget(parent), fixture_(std::move(fixture)) {
  build();
  dropCard_->zone()->setTargeted(fixture_->dropTargeted);
  setImportMessage(fixture_->importMessage);
  if (fixture_->importing) {
    const auto& [fileName, copied, total] = *fixture_->importing;
    addImportRow(fileName)->setProgress(copied, total);
  }
  followTemplates();
  followRows();
}

TranscriberTabView::~TranscriberTabView() {
  // The file panel is a child of the window, not of this view, so it would otherwise stay open
  // after the tab is gone. The confirmation is likewise opened on the window and goes the same
  // way.
  if (confirmation_) confirmation_->deleteLater();
  if (openPanel_) openPanel_->deleteLater();
}

// Returns a reference into the fixture or the store, so take a copy if the rows are needed beyond
// a change of either.
const QList<MeetItem>& TranscriberTabView::currentRows() const {
  return fixture_ ? fixture_->rows : MeetingStore::shared().transcriberRows();
}

void TranscriberTabView::build() {
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  listPage_ = new QWidget;
  pages_->addWidget(listPage_);

  QVBoxLayout* content = makeTabScrollPage(listPage_, Spacing::sectionGap);
  // Looked up before any content is added, so the first match is the page's own scroll area and
  // not one nested in a later child.
  scroll_ = listPage_->findChild<QScrollArea*>();

  auto* header = new QVBoxLayout;
  header->setSpacing(Spacing::xxs);
  header->addWidget(
      new TokenLabel(QStringLiteral("Transcriber"), TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5));
  header->addWidget(new TokenLabel(QStringLiteral("Upload a recording and get its transcript and summary."),
                                   TypeToken::caption, colorSpec(ColorToken::textSecondary), 0.1));
  content->addLayout(header);

  content->addWidget(buildDropCard());

  importMessage_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::semanticError));
  importMessage_->setWordWrap(true);
  importMessage_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  importMessage_->hide();
  content->addWidget(importMessage_);

  auto* jobs = new QVBoxLayout;
  jobs->setSpacing(Spacing::sm);
  jobs->addWidget(new ZovedFormSectionLabel(QStringLiteral("Transcriptions")));
  // Running imports have a column of their own above the list, so the row list can refill
  // jobsBody_ without touching them.
  importsColumn_ = new QVBoxLayout;
  importsColumn_->setContentsMargins(0, 0, 0, 0);
  importsColumn_->setSpacing(Spacing::sm);
  jobs->addLayout(importsColumn_);
  jobsBody_ = new QVBoxLayout;
  jobsBody_->setContentsMargins(0, 0, 0, 0);
  jobs->addLayout(jobsBody_);
  content->addLayout(jobs);
  content->addStretch();

  MeetItemRowList::Actions actions;
  actions.open = [this](const MeetItem& item) { openItem(item); };
  actions.remove = [this](const MeetItem& item) { confirmDelete(item); };
  actions.retry = [this](const MeetItem& item) {
    if (fixture_) return;
    MeetingStore& store = MeetingStore::shared();
    // retryItem is a replaceable callback that may be unset, hence the test before the call.
    if (store.retryItem) store.retryItem(item.id);
  };
  list_ = std::make_unique<MeetItemRowList>(
      this, jobsBody_, listPage_, scroll_, MeetJobKind::transcriber,
      MeetItemRowList::Empty{"waveform", QStringLiteral("No transcriptions yet"),
                             QStringLiteral("Drop an audio file above to get started"), kTranscriberEmptyMinHeight},
      std::move(actions));
  // A fixture's rows are complete as given, so paging is switched off for it.
  list_->setLoadsMore(!fixture_);
}

QWidget* TranscriberTabView::buildDropCard() {
  dropCard_ = new TranscriberDropCard;
  QPointer<TranscriberTabView> self(this);
  dropCard_->onDrop = [self](QString path) {
    if (self) self->handleImport(std::move(path));
  };
  connect(dropCard_->zone()->chooseFileButton(), &QAbstractButton::clicked, this, &TranscriberTabView::showFilePicker);

  picker_ = new SummaryStylePicker;
  picker_->onChoose = [self](QString id) {
    // The choice goes to the store only; the name shown in the picker is set by followTemplates.
    if (!self || self->fixture_) return;
    MeetTemplateStore::shared().setDefault(id, MeetJobKind::transcriber);
  };
  QVBoxLayout* column = dropCard_->column();
  column->addWidget(new ZovedSettingsRowDivider);
  column->addWidget(new ZovedSettingsRow(SymbolName("text.alignleft"), 1, QStringLiteral("Summary style"), std::nullopt,
                                         std::nullopt, picker_));
  column->addWidget(new ZovedSettingsRowDivider);

  const bool initial = fixture_ ? fixture_->identifySpeakers : TranscriberController::shared().lastDiarizeChoice();
  // The starting value is passed in before toggled is connected, so restoring the last choice is
  // not written back as a new one.
  identify_ = new ZovedSwitch(initial);
  identify_->setToolTip(kDescription);
  identify_->setAccessibleName(QStringLiteral("Identify speakers"));
  connect(identify_, &QAbstractButton::toggled, this, [self](bool on) {
    if (self && !self->fixture_) TranscriberController::shared().setDiarizeChoice(on);
  });
  column->addWidget(new ZovedSettingsRow(SymbolName("person.2"), 2, QStringLiteral("Identify speakers"), kDescription,
                                         std::nullopt, identify_));
  return dropCard_;
}

void TranscriberTabView::followTemplates() {
  if (fixture_) {
    picker_->setTemplates(fixture_->templates, fixture_->defaultTemplateName);
    return;
  }
  MeetTemplateStore& store = MeetTemplateStore::shared();
  const std::optional<MeetPromptTemplate> chosen = store.defaultTemplate(MeetJobKind::transcriber);
  // Without a default template the picker gets no name, which is kept distinct from an empty one.
  picker_->setTemplates(store.templates(), chosen ? std::optional<QString>(chosen->name) : std::nullopt);
}

std::optional<QString> TranscriberTabView::importMessage() const {
  // isHidden tells whether the label itself was hidden. isVisible would also be false while the
  // tab or its window is not on screen, and a message that is set would then seem absent.
  if (importMessage_->isHidden()) return std::nullopt;
  return importMessage_->text();
}

void TranscriberTabView::setImportMessage(std::optional<QString> message) {
  importMessage_->setText(message.value_or(QString()));
  importMessage_->setVisible(message.has_value());
}

void TranscriberTabView::followRows() { list_->show(currentRows()); }

void TranscriberTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. They are skipped so that this does not reload the list.
  if (event->spontaneous()) return;
  // While an item's page is open the reload waits, as closeItem does it on the way back.
  if (!openItem_) listPageAppeared(this);
  list_->scheduleVisibilityCheck();
}

void TranscriberTabView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size can bring other rows into view without any scrolling.
  list_->scheduleVisibilityCheck();
}

// Takes a QPointer where a member coroutine would hold a bare this, which could dangle after a
// wait. The page is loaded before a pending link is followed, so the list behind the opened item
// is already filled.
QCoro::Task<> TranscriberTabView::listPageAppeared(QPointer<TranscriberTabView> self) {
  if (!self || self->fixture_) co_return;
  co_await MeetingStore::shared().loadPage(MeetJobKind::transcriber, true);
  if (!self) co_return;
  co_await runOpenDeepLinkedItem(self);
}

QCoro::Task<> TranscriberTabView::handleImport(QString path) {
  // The switch is read when the import starts, so changing it during a copy does not affect that
  // import.
  return runImport(this, std::move(path), identify_->isChecked());
}

QCoro::Task<> TranscriberTabView::runImport(QPointer<TranscriberTabView> self, QString path, bool identifySpeakers) {
  if (!self || self->fixture_) co_return;
  // The row appears once the copy is queued (a refusal before it shows
  // none) and goes when the import ends, as the item's own row arrives.
  struct Shown {
    QPointer<TranscriberImportRow> row;
    bool ended = false;  // a report that arrives late brings no row back
  };
  // Shared between this coroutine and the progress callback, because the callback may be kept by
  // the controller and called after the coroutine has finished. Each import has its own, so
  // several can run side by side with a row each.
  auto shown = std::make_shared<Shown>();
  const QString fileName = QFileInfo(path).fileName();
  const TranscriberController::Progress progress = [self, shown, fileName](qint64 copied, qint64 total) {
    if (!self || shown->ended) return;
    if (!shown->row) shown->row = self->addImportRow(fileName);
    shown->row->setProgress(copied, total);
  };
  // Arguments built before the await (GCC 12 mishandles temporaries there).
  const std::optional<QString> noTemplate;
  const std::optional<bool> diarize = identifySpeakers;
  const TranscriberController::ImportOutcome outcome =
      co_await TranscriberController::shared().importAudioFile(path, noTemplate, diarize, progress);
  // Set before the view is tested and the row removed, so that no report from here on can add a
  // row that nobody would take away.
  shown->ended = true;
  if (!self) co_return;
  if (shown->row) self->removeImportRow(shown->row);
  // One line serves all imports and shows the result of the one that ended last.
  self->setImportMessage(transcriberImportMessage(outcome));
}

// Wraps the row in a card of its own. removeImportRow counts on this, as it takes the row's parent
// to be the card and deletes both together.
TranscriberImportRow* TranscriberTabView::addImportRow(const QString& fileName) {
  auto* card = new ZovedCard;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new TranscriberImportRow(fileName);
  column->addWidget(row);
  importsColumn_->addWidget(card);
  importRows_.append(row);
  return row;
}

void TranscriberTabView::removeImportRow(TranscriberImportRow* row) {
  importRows_.removeAll(row);
  QWidget* card = row->parentWidget();
  importsColumn_->removeWidget(card);
  // Hidden at once, because deleteLater only acts when control returns to the event loop and the
  // card would linger until then.
  card->hide();
  card->deleteLater();
}

QCoro::Task<> TranscriberTabView::openDeepLinkedItem() { return runOpenDeepLinkedItem(this); }

// Reached from the notification, from the page appearing and from openDeepLinkedItem. With no item
// waiting for this tab it ends without touching the page.
QCoro::Task<> TranscriberTabView::runOpenDeepLinkedItem(QPointer<TranscriberTabView> self) {
  if (!self || self->fixture_) co_return;
  const std::optional<QUuid> id = DashboardDeepLink::consumeItemID(DashboardTab::transcriber);
  if (!id) co_return;
  // Read whole, as a row's open does: the listed rows lack the page's texts.
  auto fetched = co_await MeetingDatabase::shared().fetchItem(*id);
  // The result has two layers that can be empty, the outer one and the item inside it. Either way
  // the list simply stays as it is.
  if (!self || !fetched || !*fetched) co_return;
  // The id may belong to an item of another kind, which this tab does not show.
  if ((**fetched).kind != MeetJobKind::transcriber) co_return;
  self->openItem(**fetched);
}

// Can run while another item is open, for example through a deep link, so the earlier page is
// taken out first. The layout thus holds the list and at most one item page.
void TranscriberTabView::openItem(const MeetItem& item) {
  openItem_ = item;
  if (detailPage_) {
    pages_->removeWidget(detailPage_);
    detailPage_->deleteLater();
  }
  QPointer<TranscriberTabView> self(this);
  std::function<void()> onBack = [self] {
    if (self) self->closeItem();
  };
  // Both an unset factory and one that returns null lead to the simple page below. The same onBack
  // serves either page, so closing works alike.
  QWidget* page = detailPageFactory() ? detailPageFactory()(item, onBack) : nullptr;
  if (!page) {
    // The item's own page comes with the meeting detail view; this one
    // names the item and leads back.
    page = new QWidget;
    QVBoxLayout* content = makeTabScrollPage(page, Spacing::md);
    auto* back = new PlainTextButton(QStringLiteral("Back to Transcriber"), TypeToken::button,
                                     colorSpec(ColorToken::brand));
    makeClickable(back);
    QObject::connect(back, &QAbstractButton::clicked, page, onBack);
    content->addWidget(back, 0, Qt::AlignLeft);
    auto* title = new TokenLabel(item.title, TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5);
    title->setWordWrap(true);
    content->addWidget(title);
    content->addWidget(new TokenLabel(meetItemMetaLine(item), TypeToken::caption, colorSpec(ColorToken::textSecondary)));
    content->addStretch();
  }
  detailPage_ = page;
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
}

void TranscriberTabView::closeItem() {
  // Makes a repeated Back harmless: the second call finds no open item and does nothing.
  if (!openItem_) return;
  openItem_.reset();
  pages_->setCurrentWidget(listPage_);
  if (detailPage_) {
    pages_->removeWidget(detailPage_);
    // Back is usually clicked on this very page, so deleting it at once would destroy the button
    // while its signal is still being handled.
    detailPage_->deleteLater();
  }
  // Back on the list: its first page again, at its top.
  list_->scrollToTop();
  // Switching pages inside the layout sends this widget no show event, so the reload that
  // showEvent would do is started by hand.
  listPageAppeared(this);
  list_->scheduleVisibilityCheck();
}

void TranscriberTabView::confirmDelete(const MeetItem& item) {
  // One question at a time: while a confirmation is up, a second request is dropped and the
  // pending item stays the one being asked about.
  if (confirmation_) return;
  itemPendingDelete_ = item;
  QPointer<TranscriberTabView> self(this);
  confirmation_ = openMeetDeleteConfirmation(window(), QStringLiteral("Delete this transcription?"), item,
                                             [self](bool confirmed) {
                                               if (!self) return;
                                               // Taking the item out clears it whether the answer
                                               // is yes or no, so a refused deletion leaves nothing
                                               // behind for a later one to pick up.
                                               const std::optional<MeetItem> pending =
                                                   std::exchange(self->itemPendingDelete_, std::nullopt);
                                               if (confirmed && pending && !self->fixture_) {
                                                 MeetingStore::shared().deleteItem(*pending);
                                               }
                                             });
}

void TranscriberTabView::showFilePicker() {
  if (openPanel_) return;
  auto* panel = new QFileDialog(window(), QStringLiteral("Choose an audio file"));
  // The panel frees itself after closing, with or without a choice. It is opened with open(),
  // which returns at once, so the result arrives through fileSelected.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  // Qt reads the patterns in the brackets as a space-separated list, such as "(*.flac *.mp3)". The
  // filter only narrows what is offered; an unsuitable file is still reported through the import's
  // outcome.
  panel->setNameFilter(QStringLiteral("Audio and MPEG-4 files (%1)").arg(transcriberOpenPanelPatterns().join(u' ')));
  QPointer<TranscriberTabView> self(this);
  connect(panel, &QFileDialog::fileSelected, this, [self](const QString& file) {
    if (self && !file.isEmpty()) self->handleImport(file);
  });
  openPanel_ = panel;
  panel->open();
}

ZovedDivider* TranscriberTabView::dividerAbove(qsizetype index) const { return list_->dividerAbove(index); }

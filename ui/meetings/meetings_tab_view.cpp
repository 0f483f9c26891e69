/*
 * Builds the Meetings tab and the widgets it is made of, and keeps them in step with a
 * MeetingsTabModel. Control runs in a loop: a click calls the model, the model signals a change,
 * and a follow method reads the model again and redraws. The card and the processing banner know
 * nothing of the model; the tab pushes state into them and gives the card its callbacks. build()
 * has to come before the follow methods, which use the widgets it creates without checking them.
 * With a Fixture the templates and the live notice come from that struct instead of the shared
 * stores. The list and one item's page share a stacked layout, so opening an item hides the list
 * without destroying it.
 */
#include "ui/meetings/meetings_tab_view.h"

#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"
#include "ui/kit/banner.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_item_page.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "ui/meetings/summary_style_picker.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

constexpr int kMeetButtonHeight = 38;
constexpr qreal kMeetButtonSymbol = 12;
// Shared by the recording and mixing faces, so the card need not change height when one gives way
// to the other.
constexpr int kMeetFaceMinHeight = 62;
constexpr int kMeetEmptyMinHeight = 180;
constexpr int kMeetBannerSpinner = 30;
constexpr int kMeetBannerAnimationMs = 200;

// The recording dot: a brand dot on a tinted disc.
class MeetRecordingDot : public QWidget {
 public:
  MeetRecordingDot() {
    setFixedSize(18, 18);
    // Colours are looked up at paint time, so a repaint is all a theme change needs. qOverload<>
    // picks the update() without arguments from its overloads.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(ColorToken::brandTint));
    painter.drawEllipse(QRectF(0, 0, 18, 18));
    painter.setBrush(theme.color(ColorToken::brand));
    // A 10 px dot inside the 18 px disc leaves an even 4 px rim: 4 + 10 + 4.
    painter.drawEllipse(QRectF(4, 4, 10, 10));
  }
};

// Seconds since `startedAt` on the process clock.
double meetSecondsSince(const QDateTime& startedAt) {
  // Dividing by 1000.0 keeps the fraction: 61500 ms gives 61.5. The result is negative if
  // `startedAt` lies ahead of the clock.
  return static_cast<double>(startedAt.msecsTo(Clock::shared().now())) / 1000.0;
}

}  // namespace

// --- MeetFilledButton --------------------------------------------------------

MeetFilledButton::MeetFilledButton(SymbolName symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  // The title lives in the base class's text, which sizeHint() and paintEvent() both read back, so
  // the measured and the drawn string cannot differ.
  setText(title);
  setFont(Theme::shared().font(TypeToken::button));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Reached with the Tab key only; a mouse click does not move the focus here.
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetFilledButton::setColors(ColorToken background, ColorToken foreground, bool outlined) {
  background_ = background;
  foreground_ = foreground;
  outlined_ = outlined;
  update();
}

QSize MeetFilledButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Symbol, gap, text and a padding on either side. It must match the content width in
  // paintEvent(), plus the padding, or the content no longer fits evenly. Rounding up and adding 1
  // below keeps a fractional text width from being cut. The fixed size policy makes this the real
  // size in a layout.
  const qreal width = kMeetButtonSymbol + Spacing::sm + metrics.horizontalAdvance(text()) + 2 * Spacing::lg;
  return {qCeil(width) + 1, kMeetButtonHeight};
}

void MeetFilledButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = theme.color(background_);
  // The pressed look scales the alpha rather than setting it, so a translucent colour stays in
  // proportion: 0.5 becomes 0.4.
  if (isDown()) fill.setAlphaF(fill.alphaF() * 0.8);
  Painting::fillSquircle(painter, rect(), Radius::icon, fill);
  if (outlined_) Painting::strokeInside(painter, rect(), Radius::icon, theme.color(ColorToken::border));
  // A colour from setForegroundColor() wins over the token, and setColors() does not clear it. It
  // also stays the same when the theme changes.
  const QColor ink = fixedForeground_.value_or(theme.color(foreground_));
  const QFontMetrics metrics(font());
  const qreal textWidth = metrics.horizontalAdvance(text());
  const qreal contentWidth = kMeetButtonSymbol + Spacing::sm + textWidth;
  // Symbol, gap and text are centred as one block: content 60 wide in a button of 100 starts at
  // 20.
  const qreal left = (width() - contentWidth) / 2;
  Symbols::paint(painter, QRectF(left, (height() - kMeetButtonSymbol) / 2, kMeetButtonSymbol, kMeetButtonSymbol),
                 symbol_, ink);
  painter.setPen(ink);
  painter.setFont(font());
  // One unit wider than measured, so rounding does not clip the last letter.
  painter.drawText(QRectF(left + kMeetButtonSymbol + Spacing::sm, 0, textWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  FocusRing::paint(painter, this, rect(), Radius::icon,
                   background_ == ColorToken::brand ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

// --- MeetRecordCard ----------------------------------------------------------

MeetRecordCard::MeetRecordCard(QWidget* parent) : ZovedCard(parent) {
  // The three faces are siblings in one column, and setSession() shows one of them by its index in
  // faces_. They must therefore be appended in the order idle, recording, mixing.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Idle: start, with the reason it cannot when it cannot.
  start_ = new MeetFilledButton(SymbolName("record.circle"), QStringLiteral("Start"));
  start_->setAccessibleName(QStringLiteral("Start a meeting"));
  // The callback is looked up at click time, so it can be set after the card is built; while it is
  // empty a click does nothing.
  connect(start_, &QAbstractButton::clicked, this, [this] {
    if (onStart) onStart();
  });
  startRow_ = new ZovedSettingsRow(SymbolName("record.circle"), 0, QStringLiteral("Start a meeting"),
                                   meetingsStartHint(MeetingStartCheck::featureDisabled()), std::nullopt, start_);
  // The row names its control after its title; the button keeps its own.
  start_->setAccessibleName(QStringLiteral("Start a meeting"));
  faces_ = {startRow_};
  column->addWidget(startRow_);

  // Recording: the dot, the clock and Stop.
  auto* recording = new QWidget;
  recording->setMinimumHeight(kMeetFaceMinHeight);
  auto* recordingRow = new QHBoxLayout(recording);
  recordingRow->setContentsMargins(qRound(Spacing::cardH), qRound(Spacing::md), qRound(Spacing::cardH),
                                   qRound(Spacing::md));
  recordingRow->setSpacing(qRound(Spacing::lg));
  recordingRow->addWidget(new MeetRecordingDot, 0, Qt::AlignVCenter);
  recordingRow->addWidget(
      new TokenLabel(QStringLiteral("Recording"), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary)));
  recordingRow->addStretch();
  clock_ = new TokenLabel(MeetDuration::clock(0), TypeToken::statValue, colorSpec(ColorToken::textPrimary), -0.8);
  clock_->setAccessibleName(QStringLiteral("Recording time"));
  recordingRow->addWidget(clock_);
  stop_ = new MeetFilledButton(SymbolName("stop.circle"), QStringLiteral("Stop"));
  stop_->setColors(ColorToken::semanticError, ColorToken::textPrimary);
  // Overrides the textPrimary token given just above, so the ink on the red stays white in light
  // and dark themes.
  stop_->setForegroundColor(Qt::white);
  stop_->setAccessibleName(QStringLiteral("Stop recording"));
  connect(stop_, &QAbstractButton::clicked, this, [this] {
    if (onStop) onStop();
  });
  recordingRow->addWidget(stop_);
  faces_.append(recording);
  column->addWidget(recording);

  // Mixing: the spinner and the finishing line; no button.
  auto* mixing = new QWidget;
  mixing->setMinimumHeight(kMeetFaceMinHeight);
  auto* mixingRow = new QHBoxLayout(mixing);
  mixingRow->setContentsMargins(qRound(Spacing::cardH), qRound(Spacing::md), qRound(Spacing::cardH),
                                qRound(Spacing::md));
  mixingRow->setSpacing(qRound(Spacing::md));
  mixingRow->addWidget(new MeetActivityIndicator);
  mixingText_ = new TokenLabel(QStringLiteral("Finishing the recording\u2026"), TypeToken::bodyMedium,
                               colorSpec(ColorToken::textPrimary));
  mixingRow->addWidget(mixingText_);
  mixingRow->addStretch();
  faces_.append(mixing);
  column->addWidget(mixing);

  column->addWidget(new ZovedSettingsRowDivider);

  // The summary style: a menu while idle, its name otherwise.
  templateControl_ = new QStackedWidget;
  picker_ = new SummaryStylePicker;
  picker_->onChoose = [this](QString id) {
    if (onChooseTemplate) onChooseTemplate(std::move(id));
  };
  templateName_ = new TokenLabel(QStringLiteral("Summary style"), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  templateControl_->addWidget(picker_);
  templateControl_->addWidget(templateName_);
  // A stacked widget normally asks for the room of its largest page. The fixed policy goes with
  // the setFixedSize() calls in setSession() and setTemplates(), which cut it down to the page on
  // show.
  templateControl_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  column->addWidget(new ZovedSettingsRow(SymbolName("text.alignleft"), 1, QStringLiteral("Summary style"), std::nullopt,
                                         std::nullopt, templateControl_));

  // The timer comes from the same Clock that meetSecondsSince() reads, so ticks and elapsed time
  // follow one source.
  clockTimer_ = Clock::shared().makeTimer();
  clockTimer_->onTimeout = [this] { tick(); };
  // Has to stay last: setSession() touches the faces, the start button, the template control and
  // the timer, all created above.
  setSession(MeetingSessionState::idle(), MeetingStartCheck::featureDisabled());
}

// Defined here and not in the header because Timer is only forward declared there, and the
// unique_ptr needs the full type to delete it.
MeetRecordCard::~MeetRecordCard() = default;

int MeetRecordCard::faceIndex() const { return face_; }

QString MeetRecordCard::hintText() const {
  // Empty when the row has no description label.
  return startRow_->descriptionText() ? startRow_->descriptionText()->plainText() : QString();
}

void MeetRecordCard::setSession(const MeetingSessionState& state, const MeetingStartCheck& check) {
  // Stored before anything else because tick(), called further down, takes the start time from
  // state_ and not from the argument.
  state_ = state;
  using Kind = MeetingSessionState::Kind;
  // Every kind other than idle and recording falls through to the mixing face, so a kind added
  // later would show the finishing line.
  const int face = state.kind() == Kind::idle ? 0 : state.kind() == Kind::recording ? 1 : 2;
  face_ = face;
  // Hidden faces take no room: the card is as tall as the one on show.
  for (int i = 0; i < faces_.size(); ++i) faces_[i]->setVisible(i == face);
  const QString hint = meetingsStartHint(check);
  if (startRow_->descriptionText()) startRow_->descriptionText()->setPlainText(hint);
  const bool ok = check.kind() == MeetingStartCheck::Kind::ok;
  // The check alone decides whether Start can be pressed; the face is chosen from the state. The
  // same hint goes to the row, the tooltip and assistive technology, so the reason reads alike
  // everywhere.
  start_->setEnabled(ok);
  start_->setAccessibleDescription(hint);
  start_->setToolTip(hint);
  // The disabled look comes from these colours alone: MeetFilledButton::paintEvent() does not look
  // at isEnabled().
  if (ok) {
    start_->setColors(ColorToken::brand, ColorToken::badgePremiumText);
  } else {
    start_->setColors(ColorToken::meetUnattributedBubble, ColorToken::textSecondary);
  }
  templateControl_->setCurrentIndex(state.kind() == Kind::idle ? 0 : 1);
  // Measured after the page switch, since the size comes from the current page; the other way
  // round the control would keep the width of the page just left.
  templateControl_->setFixedSize(templateControl_->currentWidget()->sizeHint());
  if (state.kind() == Kind::recording) {
    // Ticks at once so that the clock does not show an old time for the first second. The
    // isActive() check lets repeated calls during a recording leave the running timer and its
    // rhythm alone.
    tick();
    if (!clockTimer_->isActive()) clockTimer_->start(std::chrono::seconds(1), true);
  } else {
    clockTimer_->stop();
  }
}

void MeetRecordCard::tick() {
  // Without a start time the label keeps its last text. Otherwise the time is worked out afresh
  // from the start, not counted up, so a late or missed tick leaves no lasting error: 7 seconds
  // in, the next tick shows 7 even if 5 and 6 were skipped.
  if (!state_.startedAt()) return;
  clock_->setText(MeetDuration::clock(meetSecondsSince(*state_.startedAt())));
}

void MeetRecordCard::setTemplates(const QList<MeetPromptTemplate>& templates, const std::optional<QString>& defaultName) {
  picker_->setTemplates(templates, defaultName);
  // Without a default the label falls back to the general title. Its width changes with the name,
  // so the control is measured again below, as in setSession().
  templateName_->setText(defaultName.value_or(QStringLiteral("Summary style")));
  templateControl_->setFixedSize(templateControl_->currentWidget()->sizeHint());
}

// --- MeetProcessingBanner ----------------------------------------------------

MeetProcessingBanner::MeetProcessingBanner(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(qRound(Spacing::cardH), qRound(Spacing::md), qRound(Spacing::cardH), qRound(Spacing::md));
  row->setSpacing(qRound(Spacing::md));
  auto* spinner = new MeetActivityIndicator;
  // The spinner is centred in a square frame of fixed size, so the texts beside it start at the
  // same place whatever the spinner's own size.
  auto* spinnerFrame = new QWidget;
  spinnerFrame->setFixedSize(kMeetBannerSpinner, kMeetBannerSpinner);
  auto* spinnerLayout = new QVBoxLayout(spinnerFrame);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
  row->addWidget(spinnerFrame, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(qRound(Spacing::xxs));
  title_ = new TokenLabel(meetingsProcessingTitle(1), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  line_ = new TokenLabel(QStringLiteral("Writing up your notes now. Will notify once it's complete."), TypeToken::micro,
                         colorSpec(ColorToken::textSecondary));
  line_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(line_);
  row->addLayout(texts, 1);

  // One element for assistive technology: the title and the line.
  setAccessibleName(title_->text());
  setAccessibleDescription(line_->text());
  title_->setAccessibleName(QString());

  // The opacity doubles as the record of how far the fade has got: animateTo() starts the next one
  // from it. Starting at 0 matches showing_ being false.
  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  opacity_->setEnabled(false);
  setGraphicsEffect(opacity_);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kMeetBannerAnimationMs);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal shown = value.toReal();
    opacity_->setOpacity(shown);
    // Slides from the top edge: the height grows with the fade.
    setMaximumHeight(qRound(shown * sizeHint().height()));
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    // The effect draws through an offscreen copy: only while fading.
    opacity_->setEnabled(false);
    // showing_ holds the latest target. Hiding waits until the fade out has ended; after a fade in
    // the height limit is lifted, so that the wrapped line can take more room when the tab gets
    // narrower.
    if (!showing_) hide();
    else setMaximumHeight(QWIDGETSIZE_MAX);
  });
  // Begins in the end state of a fade out, so the first setCount() above 0 grows the banner from
  // nothing.
  setMaximumHeight(0);
  hide();
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetProcessingBanner::setCount(int count) {
  // The title never goes below one recording: when the count drops from 1 to 0, the banner fades
  // out still saying what it said, not "0".
  title_->setText(meetingsProcessingTitle(std::max(count, 1)));
  setAccessibleName(title_->text());
  animateTo(count >= 1);
}

void MeetProcessingBanner::animateTo(bool showing) {
  // Only a change of direction starts a fade. Going from 2 to 3 recordings changes the title and
  // leaves a running animation alone.
  if (showing == showing_) return;
  showing_ = showing;
  // Stopping midway does not emit finished, so the handler that hides the banner does not run for
  // a fade that is being reversed.
  animation_->stop();
  // This is also the way taken when the tab is built before its window is shown, so a banner that
  // is due is simply there when the window opens.
  if (!window()->isVisible()) {
    // Off screen there is nothing to watch: take the end state at once.
    opacity_->setOpacity(showing ? 1.0 : 0.0);
    setMaximumHeight(showing ? QWIDGETSIZE_MAX : 0);
    setVisible(showing);
    return;
  }
  // Must be visible before a fade in can be seen; for a fade out the hiding is left to the
  // finished handler.
  if (showing) show();
  opacity_->setEnabled(true);
  // Starting from the present opacity avoids a jump on reversal: a fade in interrupted at 0.4 runs
  // from 0.4 back to 0.
  animation_->setStartValue(opacity_->opacity());
  animation_->setEndValue(showing ? 1.0 : 0.0);
  animation_->start();
}

void MeetProcessingBanner::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::lg, theme.color(ColorToken::brandTint));
  Painting::strokeInside(painter, rect(), Radius::lg, theme.color(ColorToken::border));
}

// --- MeetingsTabView ---------------------------------------------------------

namespace {

// Set by the dashboard that shows the tab; kept with the shared services, so
// that it goes with that dashboard when they are reset.
struct MeetingsTabSheetFactories {
  // Both take the window as parent and return the sheet. They are empty until assigned, which
  // presentSheets() treats like a factory that returns null.
  std::function<QWidget*(QWidget*)> settings;
  std::function<QWidget*(QWidget*)> mcp;
};

}  // namespace

std::function<QWidget*(QWidget*)>& MeetingsTabView::settingsSheetFactory() {
  // Returned by reference, because the caller sets the factory through it and presentSheets()
  // calls it through the same reference.
  return SharedInstances::get<MeetingsTabSheetFactories>().settings;
}

std::function<QWidget*(QWidget*)>& MeetingsTabView::mcpSheetFactory() {
  return SharedInstances::get<MeetingsTabSheetFactories>().mcp;
}

MeetingsTabView::MeetingsTabView(QWidget* parent) : MeetingsTabView(MeetingsTabModel::controllerSources(), parent) {}

MeetingsTabView::MeetingsTabView(MeetingsTabModel::Sources sources, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<MeetingsTabModel>(std::move(sources))) {
  // Widgets first, then the store signals, then one pass through the follow methods: signals tell
  // only of later changes, so the present state has to be drawn by hand.
  build();
  connect(&MeetTemplateStore::shared(), &MeetTemplateStore::templatesChanged, this, &MeetingsTabView::followTemplates);
  connect(&MeetStoreSettings::shared(), &MeetStoreSettings::lastTemplateIDChanged, this,
          &MeetingsTabView::followTemplates);
  connect(&MeetConfigStore::shared(), &MeetConfigStore::currentChanged, this, &MeetingsTabView::followLiveNotice);
  followTemplates();
  followLiveNotice();
  followRows();
  followSession();
}

MeetingsTabView::MeetingsTabView(Fixture fixture, QWidget* parent)
    : QWidget(parent),
      fixture_(std::move(fixture)),
      model_(std::make_unique<MeetingsTabModel>(fixture_->rows, fixture_->sessionState, fixture_->startCheck,
                                                fixture_->mcpAvailable)) {
  // Unlike the other constructor, this one connects to no store, so a change in the shared
  // templates or configuration does not redraw the scene. The model's own signals are still
  // connected in build().
  build();
  followTemplates();
  followLiveNotice();
  followRows();
  followSession();
}

MeetingsTabView::~MeetingsTabView() {
  // These three are opened on window(), not on the tab, so they would outlive it. The QPointers
  // are null for those already gone.
  if (confirmation_) confirmation_->deleteLater();
  if (settingsSheet_) settingsSheet_->deleteLater();
  if (mcpSheet_) mcpSheet_->deleteLater();
}

void MeetingsTabView::build() {
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  listPage_ = new QWidget;
  pages_->addWidget(listPage_);

  QVBoxLayout* content = makeTabScrollPage(listPage_, Spacing::sectionGap);
  // The helper returns just the content layout, so the scroll area is looked up by type; the
  // result is checked because the search can come back empty.
  scroll_ = listPage_->findChild<QScrollArea*>();
  if (scroll_) scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  content->addWidget(buildHeader());

  // The callbacks below capture this raw pointer. That holds because model_ is set before build()
  // runs and is not replaced during the life of the view.
  MeetingsTabModel* model = model_.get();
  ZovedBanner::Content audio;
  audio.severity = ZovedBannerSeverity::warning;
  audio.icon = SymbolName("waveform");
  // Shown when the sound server cannot be reached: Linux asks no permission.
  audio.message = QStringLiteral(
      "Zoved cannot reach the sound server, so a recording would miss the other people in a meeting. Check that "
      "PulseAudio or PipeWire is running, then try again.");
  audio.primaryTitle = QStringLiteral("Try again");
  audio.primaryAction = [model] { model->requestSystemAudioAccess(); };
  audioBanner_ = new ZovedBanner(std::move(audio));
  // Hidden until followSession() finds that the start check asks for it.
  audioBanner_->hide();
  content->addWidget(audioBanner_);

  processing_ = new MeetProcessingBanner;
  content->addWidget(processing_);

  recordCard_ = new MeetRecordCard;
  recordCard_->onStart = [model] { model->startMeeting(); };
  recordCard_->onStop = [model] { model->stopMeeting(); };
  recordCard_->onChooseTemplate = [this, model](QString id) {
    model->chooseTemplate(id);
    // The default lives in the settings: redraw the label from it now.
    followTemplates();
  };
  content->addWidget(recordCard_);

  // An empty layout that keeps the place between the card and the past meetings, so
  // followLiveNotice() can add and remove the notice without knowing its position on the page.
  noticeSlot_ = new QVBoxLayout;
  noticeSlot_->setContentsMargins(0, 0, 0, 0);
  content->addLayout(noticeSlot_);

  auto* past = new QVBoxLayout;
  past->setSpacing(qRound(Spacing::sm));
  past->addWidget(new ZovedFormSectionLabel(QStringLiteral("Past meetings")));
  pastBody_ = new QVBoxLayout;
  pastBody_->setContentsMargins(0, 0, 0, 0);
  past->addLayout(pastBody_);
  content->addLayout(past);
  // Takes up the spare height, so a short page stays at the top instead of spreading out.
  content->addStretch();

  MeetItemRowList::Actions actions;
  actions.open = [model](const MeetItem& item) { model->open(item); };
  actions.remove = [model](const MeetItem& item) { model->requestDelete(item); };
  actions.retry = [model](const MeetItem& item) { model->retry(item); };
  // Created after pastBody_, listPage_ and scroll_, which it is given here.
  list_ = std::make_unique<MeetItemRowList>(
      this, pastBody_, listPage_, scroll_, MeetJobKind::meeting,
      MeetItemRowList::Empty{"person.2.wave.2", QStringLiteral("No meetings yet"),
                             QStringLiteral("Start a recording when your next meeting begins"), kMeetEmptyMinHeight},
      std::move(actions));
  // A fixture's rows are the whole list, so no further pages are asked for.
  list_->setLoadsMore(!fixture_);

  // Connected at the end because the slots use the card, the banners and the list, which must
  // exist when the first signal comes.
  connect(model, &MeetingsTabModel::rowsChanged, this, &MeetingsTabView::followRows);
  connect(model, &MeetingsTabModel::sessionChanged, this, &MeetingsTabView::followSession);
  connect(model, &MeetingsTabModel::openItemChanged, this, &MeetingsTabView::followOpenItem);
  connect(model, &MeetingsTabModel::pendingDeleteChanged, this, &MeetingsTabView::followPendingDelete);
  connect(model, &MeetingsTabModel::sheetsChanged, this, &MeetingsTabView::presentSheets);
  connect(model, &MeetingsTabModel::mcpAvailableChanged, this,
          [this] { mcp_->setVisible(model_->mcpAvailable()); });
}

QWidget* MeetingsTabView::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(qRound(Spacing::xxs));
  texts->addWidget(new TokenLabel(QStringLiteral("Meetings"), TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5));
  auto* subtitle = new TokenLabel(QStringLiteral("Record a meeting and get the transcript and summary when it ends."),
                                  TypeToken::caption, colorSpec(ColorToken::textSecondary), 0.1);
  // Wraps beside the buttons rather than widening the page.
  subtitle->setWordWrap(true);
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(qRound(Spacing::sm));
  const auto headerButton = [](SymbolName icon, const QString& title, const QString& help) {
    auto* button = new MeetFilledButton(icon, title);
    button->setColors(ColorToken::cardBackground, ColorToken::textSecondary, true);
    button->setToolTip(help);
    // Read out in place of the title, so a screen reader says what the button is for and not just
    // "MCP".
    button->setAccessibleName(help);
    return button;
  };
  mcp_ = headerButton(SymbolName("point.3.connected.trianglepath.dotted"), QStringLiteral("MCP"),
                      QStringLiteral("Give AI apps access to your meetings"));
  settings_ = headerButton(SymbolName("gearshape"), QStringLiteral("Meeting Notetaker settings"),
                           QStringLiteral("Meeting Notetaker settings"));
  MeetingsTabModel* model = model_.get();
  // A click only sets a flag in the model; the sheet is opened by presentSheets() when the model
  // signals sheetsChanged.
  connect(mcp_, &QAbstractButton::clicked, this, [model] { model->setShowingMCP(true); });
  connect(settings_, &QAbstractButton::clicked, this, [model] { model->setShowingSettings(true); });
  mcp_->setVisible(model->mcpAvailable());
  buttons->addWidget(mcp_);
  buttons->addWidget(settings_);
  row->addLayout(buttons);
  // Top alignment keeps the buttons beside the title when the subtitle wraps onto more lines.
  row->setAlignment(buttons, Qt::AlignTop);
  row->setAlignment(texts, Qt::AlignTop);
  return header;
}

void MeetingsTabView::followSession() {
  const MeetingStartCheck& check = model_->startCheck();
  recordCard_->setSession(model_->sessionState(), check);
  audioBanner_->setVisible(check.kind() == MeetingStartCheck::Kind::needsSystemAudioPermission);
  // The count is refreshed here and in followRows(), so either signal brings it up to date;
  // repeating the same number does not restart the fade.
  processing_->setCount(model_->inFlightCount());
}

void MeetingsTabView::followTemplates() {
  if (fixture_) {
    recordCard_->setTemplates(fixture_->templates, fixture_->defaultTemplateName);
    return;
  }
  MeetTemplateStore& store = MeetTemplateStore::shared();
  const std::optional<MeetPromptTemplate> chosen = store.defaultTemplate(MeetJobKind::meeting);
  // With no default template the name is left out, and the card shows its general "Summary style"
  // label.
  recordCard_->setTemplates(store.templates(), chosen ? std::optional<QString>(chosen->name) : std::nullopt);
}

void MeetingsTabView::followLiveNotice() {
  std::optional<QString> text;
  if (fixture_) {
    text = fixture_->liveVoiceNotice;
  } else {
    const MeetConfigSnapshot& config = MeetConfigStore::shared().current();
    // With live upload off `text` stays empty, which removes the notice already on show and adds
    // none.
    if (config.liveUpload.enabled) text = config.liveUpload.voiceNoticeText;
  }
  // The notice is replaced, not edited. It is taken out and hidden first because deleteLater()
  // waits for the event loop, and until then the old notice would stand beside the new one.
  // liveNotice_ is a plain pointer and must be cleared by hand.
  if (liveNotice_) {
    noticeSlot_->removeWidget(liveNotice_);
    liveNotice_->hide();
    liveNotice_->deleteLater();
    liveNotice_ = nullptr;
  }
  if (!text) return;
  liveNotice_ = new MeetLiveVoiceNotice(*text);
  noticeSlot_->addWidget(liveNotice_);
}

void MeetingsTabView::followRows() {
  processing_->setCount(model_->inFlightCount());
  list_->show(model_->rows());
}

ZovedDivider* MeetingsTabView::dividerAfter(qsizetype index) const {
  // The line after row 0 is the line above row 1.
  return list_->dividerAbove(index + 1);
}

void MeetingsTabView::appeared() {
  // Runs when the tab is shown and again on the way back from an item's page, so both cases
  // refresh the list alike.
  model_->setListShown(true);
  model_->listAppeared();
  list_->scheduleVisibilityCheck();
}

void MeetingsTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; the tab was not switched then, so the list is left as it is. hideEvent() skips them
  // too, which keeps the two in balance.
  if (event->spontaneous()) return;
  // With an item's page open the list is not on view; followOpenItem() calls appeared() once that
  // page closes.
  if (!model_->openItem()) appeared();
}

void MeetingsTabView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) model_->setListShown(false);
}

void MeetingsTabView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A taller view can uncover rows without any scrolling, so they have to be looked for here.
  list_->scheduleVisibilityCheck();
}

void MeetingsTabView::followOpenItem() {
  const std::optional<MeetItem>& item = model_->openItem();
  if (!item) {
    // Nothing was open, so the list keeps its scroll position. The ID is tested as well because
    // detailPage_ turns null by itself if the page is destroyed elsewhere, and the list must come
    // back then too.
    if (!detailPage_ && !shownPageID_) return;
    shownPageID_.reset();
    pages_->setCurrentWidget(listPage_);
    if (detailPage_) {
      pages_->removeWidget(detailPage_);
      // Deleted later because the page's own Back button may still be inside its click handler
      // when control gets here.
      detailPage_->deleteLater();
    }
    // Back on the list: it starts again from the first page, at its top.
    list_->scrollToTop();
    // While the tab is hidden this is skipped; showEvent() makes the call the next time the tab is
    // shown.
    if (isVisible()) appeared();
    return;
  }
  model_->setListShown(false);
  // A delete question asked from the list must not stay open over the item's page.
  if (confirmation_) confirmation_->reject();
  if (detailPage_) {
    pages_->removeWidget(detailPage_);
    detailPage_->deleteLater();
  }
  MeetingsTabModel* model = model_.get();
  std::function<void()> onBack = [model] { model->closePage(); };
  // One page maker for meetings and transcriptions: the detail view sets it.
  auto& factory = meetItemPageFactory();
  // The factory may be unset or return null. Either way a plain page with a Back button, the title
  // and the meta line is built below, so an opened item can be left again.
  QWidget* page = factory ? factory(*item, onBack) : nullptr;
  if (!page) {
    page = new QWidget;
    QVBoxLayout* content = makeTabScrollPage(page, Spacing::md);
    auto* back = new PlainTextButton(QStringLiteral("Back to Meetings"), TypeToken::button, colorSpec(ColorToken::brand));
    makeClickable(back);
    back->setAccessibleName(QStringLiteral("Back to Meetings"));
    // The page is the connection's context, so the connection ends with the page.
    QObject::connect(back, &QAbstractButton::clicked, page, onBack);
    content->addWidget(back, 0, Qt::AlignLeft);
    auto* title = new TokenLabel(item->title, TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5);
    title->setWordWrap(true);
    content->addWidget(title);
    content->addWidget(new TokenLabel(meetItemMetaLine(*item), TypeToken::caption, colorSpec(ColorToken::textSecondary)));
    content->addStretch();
  }
  detailPage_ = page;
  // Records that a page is up, apart from the pointer, for the test at the top of this method.
  shownPageID_ = item->id;
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
}

void MeetingsTabView::followPendingDelete() {
  const std::optional<MeetItem>& pending = model_->itemPendingDelete();
  // Three cases: nothing pending closes an open question; a question already open gets the new
  // item's warning; otherwise a new one is opened. So there is at most one box at a time.
  if (!pending) {
    if (confirmation_) confirmation_->close();
    return;
  }
  if (confirmation_) {
    confirmation_->setInformativeText(MeetingStore::deleteWarning(*pending));
    return;
  }
  // The box belongs to the window and can be answered after the tab and its model are gone, so the
  // callback checks a guarded pointer instead of using model_.
  QPointer<MeetingsTabModel> model(model_.get());
  confirmation_ = openMeetDeleteConfirmation(window(), QStringLiteral("Delete this meeting?"), *pending,
                                             [model](bool confirmed) {
                                               if (!model) return;
                                               if (confirmed) {
                                                 model->confirmDelete();
                                               } else {
                                                 model->cancelDelete();
                                               }
                                             });
}

void MeetingsTabView::presentSheets() {
  const auto present = [this](bool wanted, QPointer<QWidget>& sheet, std::function<QWidget*(QWidget*)>& factory,
                              void (MeetingsTabModel::*reset)(bool)) {
    // Runs for both sheets whichever flag changed, so it has to do nothing for the other one. A
    // second sheet is not made while one exists, and a cleared flag does not close an open sheet.
    if (!wanted || sheet) return;
    QWidget* made = factory ? factory(window()) : nullptr;
    if (!made) {
      // Nothing to show yet: the button stays quiet and may be pressed again.
      (model_.get()->*reset)(false);
      return;
    }
    sheet = made;
    QPointer<MeetingsTabModel> model(model_.get());
    // The flag falls when the sheet is destroyed, not when it is hidden. A factory's sheet must
    // therefore delete itself on closing; if it only hides, `sheet` stays set and the button opens
    // nothing more.
    connect(made, &QObject::destroyed, this, [model, reset] {
      if (model) (model.data()->*reset)(false);
    });
    made->show();
  };
  present(model_->showingSettings(), settingsSheet_, settingsSheetFactory(), &MeetingsTabModel::setShowingSettings);
  present(model_->showingMCP(), mcpSheet_, mcpSheetFactory(), &MeetingsTabModel::setShowingMCP);
}

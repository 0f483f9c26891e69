/*
 * Keeps the state behind the meetings list and turns its controls into calls on shared stores and
 * the session controller. Live, it copies session state and start check from two source functions
 * and renews them on notifications, while rows are read from the store at each call. Over fixed
 * rows the same methods stop at an isFixed() check before they reach a store or controller.
 * Changes go out as signals without values, so a listener reads the accessors again. Work that
 * waits holds the model through a QPointer wherever it uses the model afterwards.
 */
#include "ui/meetings/meetings_tab_model.h"

#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/service/meet_balance.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/onboarding/permission_coordinator.h"

#include <QGuiApplication>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <utility>

QString meetingsStartHint(const MeetingStartCheck& check) {
  using Kind = MeetingStartCheck::Kind;
  switch (check.kind()) {
    case Kind::ok:
      return QStringLiteral("Captures your mic and the meeting audio.");
    case Kind::featureDisabled:
      return QStringLiteral("Meeting Notetaker is not enabled for this account yet.");
    case Kind::unsupportedOS:
      return QStringLiteral("Meeting recording isn't available on this system.");
    case Kind::needsMicPermission:
      return QStringLiteral("Plug in or turn on a microphone in your sound settings to record.");
    case Kind::needsSystemAudioPermission:
      return QStringLiteral("Zoved cannot reach the sound server. Check that PulseAudio or PipeWire is running.");
    case Kind::alreadyActive:
      return QStringLiteral("A meeting is already being recorded.");
    case Kind::diskLow:
      // Plain decimal digits, no grouping, whatever the locale.
      return QStringLiteral("Only ") + QString::number(check.freeMegabytes()) +
             QStringLiteral(" MB free. Free up some space to record.");
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a hint; a value
  // outside the listed kinds ends here with an empty line.
  return {};
}

// With one queued, one mixing and one finished row, this gives 1 while the session is mixing and 2
// once it is not.
int meetingsInFlightCount(const QList<MeetItem>& rows, const MeetingSessionState& sessionState) {
  const bool sessionMixing = sessionState.kind() == MeetingSessionState::Kind::mixing;
  int count = 0;
  for (const MeetItem& item : rows) {
    switch (item.status) {
      case MeetItemStatus::queued:
      case MeetItemStatus::uploading:
      case MeetItemStatus::processing:
      case MeetItemStatus::waitingForNetwork:
        ++count;
        break;
      case MeetItemStatus::mixing:
        if (!sessionMixing) ++count;
        break;
      default:
        break;
    }
  }
  return count;
}

// Only 1 has its own wording: 3 gives "We've got your 3 recordings", and 0 would read "your 0
// recordings".
QString meetingsProcessingTitle(int count) {
  if (count == 1) return QStringLiteral("We've got your recording");
  return QStringLiteral("We've got your %1 recordings").arg(count);
}

MeetingsTabModel::Sources MeetingsTabModel::controllerSources() {
  return {[] { return MeetingSessionController::shared().state(); },
          [] { return MeetingSessionController::shared().canStartMeeting(); }};
}

// The initialisers rely on declaration order in the class: sources_ is filled before sessionState_
// calls through it, and the parameter has been moved from by then. The start check is not read
// here; it stays at featureDisabled until the first refresh.
MeetingsTabModel::MeetingsTabModel(Sources sources, QObject* parent)
    : QObject(parent),
      sources_(std::move(sources)),
      // The first count of recordings in flight leaves out the session's own
      // mix, as every later one does: no banner that shows only to fade.
      sessionState_(sources_.sessionState()),
      mcpAvailable_(MeetConfig::isMeetingMCPEnabled()) {
  connect(&MeetingStore::shared(), &MeetingStore::meetingRowsChanged, this, &MeetingsTabModel::rowsChanged);

  NotificationCenter& center = NotificationCenter::defaultCenter();
  // A queued delivery can run after the model is destroyed, so the QPointer is tested before the
  // action, which may capture a bare this.
  const auto observe = [&](const QString& name, std::function<void()> action) {
    QPointer<MeetingsTabModel> self(this);
    return ObserverToken(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                    [self, action = std::move(action)](const Notification&) {
                                                      if (self) action();
                                                    }));
  };
  // The returned task is dropped, and the coroutine carries on by itself. It therefore gets a
  // QPointer by value, which it can test after each wait.
  QPointer<MeetingsTabModel> self(this);
  // In both modes: a deep link, and the session's state.
  deepLinkObserver_ = observe(NotificationName::dashboardDeepLinkApplied, [self] { runDeepLink(self); });
  sessionObserver_ = observe(NotificationName::meetingSessionStateChanged, [this] { refreshSession(); });
  // Only while the list shows.
  const auto listCheck = [this] {
    if (listShown_) refreshStartCheck();
  };
  permissionObserver_ = observe(NotificationName::permissionStateChanged, listCheck);
  historyObserver_ = observe(NotificationName::meetingHistoryDidChange, listCheck);
  configObserver_ = observe(NotificationName::meetConfigDidChange, [this] {
    if (!listShown_) return;
    const bool available = MeetConfig::isMeetingMCPEnabled();
    // Signals only a real change, so a config notice about something else does not make listeners
    // rebuild.
    if (available == mcpAvailable_) return;
    mcpAvailable_ = available;
    Q_EMIT mcpAvailableChanged();
  });
  // The cast gives null under a plain QCoreApplication or with no application, and the model then
  // works without activation checks.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [listCheck](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) listCheck();
    });
  }
}

// An empty list still makes the model fixed, because the optional holds a value. sources_ stays
// empty here, and calling an empty std::function throws, so the isFixed() checks in the refresh
// methods must come first.
MeetingsTabModel::MeetingsTabModel(QList<MeetItem> rows, MeetingSessionState sessionState,
                                   MeetingStartCheck startCheck, bool mcpAvailable, QObject* parent)
    : QObject(parent),
      fixedRows_(std::move(rows)),
      sessionState_(std::move(sessionState)),
      startCheck_(startCheck),
      mcpAvailable_(mcpAvailable) {}

MeetingsTabModel::~MeetingsTabModel() = default;

const QList<MeetItem>& MeetingsTabModel::rows() const {
  return fixedRows_ ? *fixedRows_ : MeetingStore::shared().meetingRows();
}

// Both values are replaced before the one signal, so listeners never see a new state beside an old
// check.
void MeetingsTabModel::refreshSession() {
  if (isFixed()) return;
  sessionState_ = sources_.sessionState();
  startCheck_ = sources_.startCheck();
  Q_EMIT sessionChanged();
}

void MeetingsTabModel::refreshStartCheck() {
  if (isFixed()) return;
  startCheck_ = sources_.startCheck();
  Q_EMIT sessionChanged();
}

QCoro::Task<> MeetingsTabModel::listAppeared() {
  if (isFixed()) co_return;
  QPointer<MeetingsTabModel> self(this);
  refreshSession();
  MeetBalanceStore::shared().refreshInBackground(false);
  co_await MeetingStore::shared().loadPage(MeetJobKind::meeting, true);
  // The model may have been destroyed while the page loaded; no member may be touched before this
  // check.
  if (!self) co_return;
  co_await runDeepLink(self);
}

void MeetingsTabModel::open(const MeetItem& item) {
  openItem_ = item;
  Q_EMIT openItemChanged();
}

void MeetingsTabModel::closePage() {
  if (!openItem_) return;
  openItem_.reset();
  Q_EMIT openItemChanged();
}

QCoro::Task<> MeetingsTabModel::openDeepLinkedItem() { return runDeepLink(this); }

QCoro::Task<> MeetingsTabModel::runDeepLink(QPointer<MeetingsTabModel> self) {
  if (!self || self->isFixed()) co_return;
  // The link is taken before the fetch and not put back: if the fetch fails or the item is of
  // another kind, the open page stays as it was.
  const std::optional<QUuid> id = DashboardDeepLink::consumeItemID(DashboardTab::meetings);
  if (!id) co_return;
  // Noted before open() overwrites openItem_, for the log line below.
  const QString replaced = self->openItem_ ? upperUuidText(self->openItem_->id) : QStringLiteral("none");
  // Read whole, as a row's open does: the listed rows lack the page's texts.
  auto fetched = co_await MeetingDatabase::shared().fetchItem(*id);
  // Two layers are tested, the fetch result and the item inside it, after making sure the model
  // outlived the wait.
  if (!self || !fetched || !*fetched) co_return;
  if ((**fetched).kind != MeetJobKind::meeting) co_return;
  const std::optional<MeetItem> found = **fetched;
  self->open(*found);
  DiagnosticsLog::event(QStringLiteral("MEET_PAGE_OPEN id=") + upperUuidText(found->id) +
                            QStringLiteral(" source=deep_link replaced=") + replaced,
                        DiagnosticsLog::Level::info);
}

void MeetingsTabModel::requestDelete(const MeetItem& item) {
  itemPendingDelete_ = item;
  Q_EMIT pendingDeleteChanged();
}

void MeetingsTabModel::cancelDelete() {
  if (!itemPendingDelete_) return;
  itemPendingDelete_.reset();
  Q_EMIT pendingDeleteChanged();
}

QCoro::Task<> MeetingsTabModel::confirmDelete() {
  // Emptied before the signal, so a dialog that answers it by calling cancelDelete() finds nothing
  // pending and sends no second signal. The local copy keeps the item for the deletion.
  std::optional<MeetItem> pending = std::exchange(itemPendingDelete_, std::nullopt);
  if (!pending) co_return;
  Q_EMIT pendingDeleteChanged();
  // Fixed rows still go through the dialog's flow and skip only the store. Nothing after the wait
  // below uses the model, so no QPointer is needed.
  if (isFixed()) co_return;
  // The store reloads after a deletion; a failed one leaves the row.
  co_await MeetingStore::shared().deleteItem(*pending);
}

void MeetingsTabModel::retry(const MeetItem& item) {
  if (isFixed()) return;
  MeetingSessionController::shared().retry(item.id);
}

// Leaves sessionState_ alone; the new state comes in with the session notice, through
// refreshSession().
void MeetingsTabModel::startMeeting() {
  if (isFixed()) return;
  MeetingSessionController::shared().startMeeting(std::nullopt, QStringLiteral("meetings_tab_start"), std::nullopt);
}

void MeetingsTabModel::stopMeeting() {
  if (isFixed()) return;
  MeetingSessionController::shared().stopMeeting(std::nullopt);
}

void MeetingsTabModel::chooseTemplate(const QString& id) {
  if (isFixed()) return;
  MeetTemplateStore::shared().setDefault(id, MeetJobKind::meeting);
}

void MeetingsTabModel::requestSystemAudioAccess() {
  if (isFixed()) return;
  // The answer may arrive after the model is gone.
  QPointer<MeetingsTabModel> self(this);
  PermissionCoordinator::shared().requestSystemAudioRecordingPermission([self](bool) {
    if (self) self->refreshStartCheck();
  });
}

void MeetingsTabModel::setShowingSettings(bool showing) {
  // Setting the same value sends nothing. Both sheet flags share one signal, so a listener has to
  // read both.
  if (showing == showingSettings_) return;
  showingSettings_ = showing;
  Q_EMIT sheetsChanged();
}

void MeetingsTabModel::setShowingMCP(bool showing) {
  if (showing == showingMCP_) return;
  showingMCP_ = showing;
  Q_EMIT sheetsChanged();
}

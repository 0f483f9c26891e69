/*
 * Turns the current sign-in, permission, meeting, microphone and shortcut state into a list of
 * plain entries, then draws that list as a QMenu on the tray item. Notifications and the portal's
 * or compositor's signals lead to a new list. A click carries the entry's action name and value
 * into perform, which picks the handler. Handlers reach other subsystems through the optional
 * callbacks in services_ or through shared objects. Several debug handlers write made-up usage
 * figures into the shared stores, and those figures stay there afterwards.
 */
#include "app/status_bar_controller.h"

#include "keyboard/hotkey_settings.h"
#include "account/usage_stats_store.h"
#include "account/user_session_manager.h"
#include "core/date_utils.h"
#include "core/meet_cache_settings.h"
#include "core/notification_names.h"
#include "audio/microphone_routing_manager.h"
#include "keyboard/key_display_name.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "platform/wayland/compositor_bindings.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/base/clock.h"
#include "platform/desktop/user_notifications.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/status_item.h"
#include "app/app_settings.h"
#include "app/pending_subsystem_settings.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>

namespace {

// Other fields keep the struct's defaults: enabled, no key, Command as the modifier. With an empty
// action, render shows a plain entry disabled and connects nothing to it.
StatusMenuItem item(const QString& title, const QString& action) {
  StatusMenuItem entry;
  entry.title = title;
  entry.action = action;
  return entry;
}

// Linux menus have no Command key: it and Control both show as Ctrl.
QKeySequence keySequence(const StatusMenuItem& entry) {
  // Without a key the mask is ignored, which matters because the mask is Command by default.
  if (entry.keyEquivalent.isEmpty()) return {};
  QStringList parts;
  // For example, key "v" with mask 0x120000 (Command and Shift) gives "Ctrl+Shift+V". Command and
  // Control together still add a single Ctrl.
  const std::uint64_t mask = entry.keyEquivalentModifierMask;
  if (mask & (StatusMenuItem::controlMask | StatusMenuItem::commandMask)) parts << QStringLiteral("Ctrl");
  if (mask & StatusMenuItem::optionMask) parts << QStringLiteral("Alt");
  if (mask & StatusMenuItem::shiftMask) parts << QStringLiteral("Shift");
  parts << entry.keyEquivalent.toUpper();
  return QKeySequence(parts.join(QLatin1Char('+')));
}

}  // namespace

// Callbacks may also be filled in later through services(). The first menu then shows the
// defaults, and setting a callback redraws nothing by itself: buildItems reads it at the next
// rebuild.
StatusBarController::StatusBarController(Services services)
    : log_(QStringLiteral("StatusBarController")),
      statusItem_(std::make_unique<StatusItem>()),
      sessionManager_(UserSessionManager::shared()),
      services_(std::move(services)),
      menu_(std::make_unique<QMenu>()) {
  showInformationalAlert = [](QString message, QString informativeText) {
    QMessageBox box(QMessageBox::Information, message, message, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    box.exec();
  };

  statusItem_->setImage({});
  statusItem_->setTitle(QString::fromUtf8("🔄"));
  // The menu is attached before the first rebuild because rebuildMenu returns at once while the
  // tray item has no menu.
  statusItem_->setMenu(menu_.get());
  rebuildMenu();

  // Delivered on the main queue, so a post from any thread only queues the
  // work; the tokens go with the controller.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The guarded pointer covers a delivery that was already queued when the controller was
  // destroyed.
  QPointer<StatusBarController> self(this);
  const auto observe = [&](const QString& name, void (StatusBarController::*handler)()) {
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                       [self, handler](const Notification&) {
                                                         if (self) (self.data()->*handler)();
                                                       }));
  };
  // These go through refresh, which also redoes the tooltip, since that depends on sign-in. When
  // buildItems starts to show a new state, its notification belongs in this list, or the menu
  // keeps the old entry until something else rebuilds it.
  for (const QString& name :
       {NotificationName::transcriptHistoryDidChange, NotificationName::transcriptHistoryMenuRefreshNeeded,
        NotificationName::pasteLastTranscriptShortcutDidChange, NotificationName::microphoneRoutingStateDidChange,
        NotificationName::authenticationStateChanged, NotificationName::permissionStateChanged,
        NotificationName::meetingSessionStateChanged, NotificationName::appSettingsDidChange}) {
    observe(name, &StatusBarController::refresh);
  }
  observe(NotificationName::supportChatUnreadChanged, &StatusBarController::updateSupportDot);
  // These two can change the key shown on the paste entry but not the tooltip, so a menu rebuild
  // is enough.
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this, &StatusBarController::rebuildMenu);
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, &StatusBarController::rebuildMenu);

  updateTooltip();
}

StatusBarController::~StatusBarController() {
  // Observers go first, so no new notification reaches a controller that is being torn down. The
  // tray item must then let go of the menu: menu_ is declared after statusItem_ and is therefore
  // destroyed before it, which would leave the item with a dangling pointer.
  observers_.clear();
  statusItem_->setMenu(nullptr);
}

void StatusBarController::refresh() {
  rebuildMenu();
  updateTooltip();
}

// Defers the refresh to a later turn of the main queue and drops it if the controller is gone by
// then. Calls are not merged: three calls queue three refreshes.
void StatusBarController::scheduleRebuild() {
  QPointer<StatusBarController> self(this);
  MainQueue::async([self] {
    if (self) self->refresh();
  });
}

// Defers the dot's update in the same way as scheduleRebuild. The notification of the same name
// calls updateSupportDot directly, because its delivery is already on the main queue.
void StatusBarController::supportChatUnreadChanged() {
  QPointer<StatusBarController> self(this);
  MainQueue::async([self] {
    if (self) self->updateSupportDot();
  });
}

void StatusBarController::updateSupportDot() {
  // The state is asked for anew at each call; without a callback the dot is hidden.
  statusItem_->setDotVisible(services_.hasUnreadSupportReply && services_.hasUnreadSupportReply());
}

void StatusBarController::updateTooltip() {
  statusItem_->setToolTip(sessionManager_.isAuthenticated()
                              ? QStringLiteral("Zoved - The private & fast voice dictation for Linux")
                              : QStringLiteral("Zoved - Please sign in to use the app"));
}

// The list is replaced before it is drawn, so menuItems() and the QMenu show the same entries.
// References into the earlier list are invalid after this.
void StatusBarController::rebuildMenu() {
  if (!statusItem_->menu()) return;
  menuItems_ = buildItems();
  render(menu_.get(), menuItems_);
}

// The order of the pushes is the order in the menu. A new entry with an action also needs a
// matching name in perform.
std::vector<StatusMenuItem> StatusBarController::buildItems() const {
  std::vector<StatusMenuItem> items;
  StatusMenuItem title = item(QStringLiteral("Zoved"), {});
  title.enabled = false;
  items.push_back(title);
  items.push_back(StatusMenuItem::separator());

  // A missing callback counts as granted, so the entry appears only when a callback exists and
  // answers no.
  const bool accessibilityGranted =
      !services_.isAccessibilityAuthorized || services_.isAccessibilityAuthorized();
  if (!accessibilityGranted) {
    items.push_back(item(QString::fromUtf8("Enable Accessibility…"), QStringLiteral("enableAccessibility")));
    items.push_back(StatusMenuItem::separator());
  }

  if (sessionManager_.isAuthenticated()) {
    items.push_back(item(QStringLiteral("Show Dashboard"), QStringLiteral("showDashboard")));
    items.push_back(item(QString::fromUtf8("Install IDE Extension…"), QStringLiteral("installIDEExtension")));
    items.push_back(pasteLastTranscriptItem());
    if (MeetCacheSettings::meetingsEnabled()) {
      // Both labels send the same action, so the label only reports the state at the last rebuild;
      // the toggle callback does the switching.
      const bool active = services_.isMeetingActive && services_.isMeetingActive();
      items.push_back(item(active ? QStringLiteral("Stop Meeting Notes") : QStringLiteral("Start Meeting Notes"),
                           QStringLiteral("toggleMeetingNotes")));
    }
    // The parent needs no action: render opens the submenu before it looks at the action, so the
    // empty name does not disable it.
    StatusMenuItem microphone = item(QStringLiteral("Microphone"), {});
    microphone.hasSubmenu = true;
    microphone.submenu = microphoneItems();
    items.push_back(microphone);
  } else {
    // Signing in starts from the dashboard, so this runs the same action as Show Dashboard.
    items.push_back(item(QStringLiteral("Sign In"), QStringLiteral("showDashboard")));
  }
  items.push_back(StatusMenuItem::separator());

  // Read at each rebuild, so a change of this setting shows after appSettingsDidChange has led to
  // a refresh.
  if (AppSettings::shared().debugNotificationsMenuEnabled()) {
    StatusMenuItem debug = item(QString::fromUtf8("Debug ▸ Notifications"), {});
    debug.hasSubmenu = true;
    debug.submenu = debugNotificationItems();
    items.push_back(debug);
    items.push_back(StatusMenuItem::separator());
  }

  items.push_back(item(QStringLiteral("Check for Updates"), QStringLiteral("checkForUpdates")));
  items.push_back(StatusMenuItem::separator());
  StatusMenuItem quitItem = item(QStringLiteral("Quit"), QStringLiteral("quit"));
  // The mask stays at its Command default, which keySequence turns into Ctrl+Q.
  quitItem.keyEquivalent = QStringLiteral("q");
  items.push_back(quitItem);
  return items;
}

StatusMenuItem StatusBarController::pasteLastTranscriptItem() const {
  StatusMenuItem paste = item(QStringLiteral("Paste Last Transcript"), QStringLiteral("pasteLastTranscript"));
  paste.enabled = true;
  // Where the desktop or the compositor binds our shortcuts, its key is the
  // one that works; a menu shows none where the compositor named none.
  const std::optional<QString> desktop = KeyDisplayName::desktopPasteLastTrigger();
  // This branch never falls back to the saved shortcut. When the portal is in use but names no
  // trigger, or the trigger is just boundKeysWords, the entry has no shortcut text at all, since
  // the saved key may not be the one that is bound.
  if (GlobalShortcutsPortal::shared().isInUse() || desktop) {
    paste.shortcutText = desktop.value_or(QString());
    if (paste.shortcutText == KeyDisplayName::boundKeysWords) paste.shortcutText.clear();
    return paste;
  }
  const PasteLastShortcut shortcut = HotkeySettings::pasteLastShortcut();
  if (shortcut.enabled) {
    // A character that fails the test below leaves keyEquivalent empty, and keySequence then gives
    // no shortcut although the mask is set. "v" (0x76) passes, "é" (0xE9) does not.
    const QString& character = shortcut.menuKeyCharacter;
    // One character, counted as the user sees it, and plain ASCII.
    if (character.size() == 1 && character.at(0).unicode() < 0x80) paste.keyEquivalent = character;
    paste.keyEquivalentModifierMask =
        PasteLastCarbonModifiers::nsMenuMask(shortcut.carbonModifiers);
  }
  return paste;
}

std::vector<StatusMenuItem> StatusBarController::microphoneItems() const {
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  // Read once, so all rows are compared with the same choice. The row's id travels as
  // representedObject and comes back to selectMicrophone on a click.
  const MicrophoneSelection saved = routing.savedSelection();
  std::vector<StatusMenuItem> rows;
  for (const auto& [id, title] : routing.menuOptionRows()) {
    StatusMenuItem row = item(title, QStringLiteral("selectMicrophone:"));
    row.representedObject = id;
    row.isOn = MicrophoneRoutingManager::selectionMatches(id, saved);
    rows.push_back(row);
  }
  return rows;
}

// These names are matched as text in perform, so a rename has to be made in both places. The
// milestone names end in the number that perform's loop tries.
std::vector<StatusMenuItem> StatusBarController::debugNotificationItems() {
  return {
      item(QStringLiteral("Run Daily Evaluation Now"), QStringLiteral("debugRunDailyEval")),
      item(QStringLiteral("Run Weekly Evaluation Now"), QStringLiteral("debugRunWeeklyEval")),
      StatusMenuItem::separator(),
      item(QStringLiteral("Send Nudge: No Usage"), QStringLiteral("debugNudgeNoUsage")),
      item(QStringLiteral("Send Nudge: Low Usage"), QStringLiteral("debugNudgeLowUsage")),
      StatusMenuItem::separator(),
      item(QStringLiteral("Send Milestone 100"), QStringLiteral("debugMilestone100")),
      item(QStringLiteral("Send Milestone 200"), QStringLiteral("debugMilestone200")),
      item(QStringLiteral("Send Milestone 500"), QStringLiteral("debugMilestone500")),
      item(QStringLiteral("Send Milestone 1000"), QStringLiteral("debugMilestone1000")),
      StatusMenuItem::separator(),
      item(QStringLiteral("Send Daily Summary (fabricate)"), QStringLiteral("debugDailySummary")),
      item(QStringLiteral("Send Weekly Summary (fabricate)"), QStringLiteral("debugWeeklySummary")),
      StatusMenuItem::separator(),
      item(QStringLiteral("Request Notification Permission"), QStringLiteral("debugRequestNotifPermission")),
      item(QStringLiteral("Open Notification Settings"), QStringLiteral("debugOpenNotifSettings")),
  };
}

// Clearing first deletes the old actions the menu owns, and their click connections go with them.
// Each entry is then treated as a separator, a submenu or a plain item, in that order; a submenu
// is drawn by calling this method again on its own list.
void StatusBarController::render(QMenu* menu, const std::vector<StatusMenuItem>& items) {
  menu->clear();
  for (const StatusMenuItem& entry : items) {
    if (entry.isSeparator) {
      menu->addSeparator();
      continue;
    }
    if (entry.hasSubmenu) {
      QMenu* submenu = menu->addMenu(entry.title);
      render(submenu, entry.submenu);
      continue;
    }
    QAction* action = menu->addAction(entry.title);
    action->setEnabled(entry.enabled && !entry.action.isEmpty());
    // Only the chosen row is made checkable, so the others do not show an empty check mark.
    if (entry.isOn) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (!entry.shortcutText.isEmpty()) {
      // Qt shows what follows the tab where a menu shows shortcuts.
      action->setText(entry.title + QLatin1Char('\t') + entry.shortcutText);
    }
    // An entry with shortcutText comes from pasteLastTranscriptItem without a key equivalent, so
    // this sequence is empty and does not compete with the text after the tab.
    action->setShortcut(keySequence(entry));
    action->setShortcutVisibleInContextMenu(true);
    if (entry.action.isEmpty()) continue;
    QPointer<StatusBarController> self(this);
    // The name and value are copied because the entry belongs to a list that the next rebuild
    // replaces, while the action may still be clicked.
    connect(action, &QAction::triggered, this, [self, name = entry.action, object = entry.representedObject] {
      if (self) self->perform(name, object);
    });
  }
}

// The table holds handlers that take no argument. The microphone choice needs the entry's value
// and the milestones need their number, so both are matched before the table is searched.
void StatusBarController::perform(const QString& action, const QVariant& representedObject) {
  using Handler = void (StatusBarController::*)();
  static const std::map<QString, Handler> handlers{
      {QStringLiteral("showDashboard"), &StatusBarController::showDashboard},
      {QStringLiteral("installIDEExtension"), &StatusBarController::installIDEExtension},
      {QStringLiteral("pasteLastTranscript"), &StatusBarController::pasteLastTranscript},
      {QStringLiteral("toggleMeetingNotes"), &StatusBarController::toggleMeetingNotes},
      {QStringLiteral("enableAccessibility"), &StatusBarController::enableAccessibility},
      {QStringLiteral("checkForUpdates"), &StatusBarController::checkForUpdates},
      {QStringLiteral("quit"), &StatusBarController::quit},
      {QStringLiteral("debugRunDailyEval"), &StatusBarController::debugRunDailyEval},
      {QStringLiteral("debugRunWeeklyEval"), &StatusBarController::debugRunWeeklyEval},
      {QStringLiteral("debugNudgeNoUsage"), &StatusBarController::debugNudgeNoUsage},
      {QStringLiteral("debugNudgeLowUsage"), &StatusBarController::debugNudgeLowUsage},
      {QStringLiteral("debugDailySummary"), &StatusBarController::debugDailySummary},
      {QStringLiteral("debugWeeklySummary"), &StatusBarController::debugWeeklySummary},
      {QStringLiteral("debugRequestNotifPermission"), &StatusBarController::debugRequestNotifPermission},
      {QStringLiteral("debugOpenNotifSettings"), &StatusBarController::debugOpenNotifSettings},
  };
  if (action == QStringLiteral("selectMicrophone:")) {
    selectMicrophone(representedObject);
    return;
  }
  for (const qint64 milestone : {100, 200, 500, 1000}) {
    // For 200 the name compared is "debugMilestone200", and debugMilestone then gets 200.
    if (action == QStringLiteral("debugMilestone%1").arg(milestone)) {
      debugMilestone(milestone);
      return;
    }
  }
  // An unknown name is ignored without a log line, so a misspelt action gives an enabled entry
  // that does nothing.
  if (const auto found = handlers.find(action); found != handlers.end()) (this->*found->second)();
}

void StatusBarController::showDashboard() {
  if (services_.showDashboard) services_.showDashboard();
}

void StatusBarController::installIDEExtension() {
  if (onInstallIDEExtension) onInstallIDEExtension();
}

void StatusBarController::pasteLastTranscript() {
  if (!services_.pasteLatestTranscript) return;
  QPointer<StatusBarController> self(this);
  services_.pasteLatestTranscript(QStringLiteral("menu_bar"), [self](PasteLatestTranscriptOutcome outcome) {
    // The answer may arrive after the controller is gone, hence the guard. Only an empty history
    // brings up the alert; the other outcomes, failure included, show nothing here.
    if (!self || outcome != PasteLatestTranscriptOutcome::noTranscripts) return;
    self->showInformationalAlert(
        QStringLiteral("Nothing to paste yet"),
        QStringLiteral("Dictate something first. Zoved saves each transcript on this computer automatically."));
  });
}

void StatusBarController::toggleMeetingNotes() {
  if (!services_.toggleMeeting) return;
  QPointer<StatusBarController> self(this);
  // Queued so that the menu's click handler can return before the meeting is toggled. The callback
  // is tested again inside because it can be replaced, and the controller destroyed, before that
  // turn comes.
  MainQueue::async([self] {
    if (self && self->services_.toggleMeeting) self->services_.toggleMeeting(QStringLiteral("meeting_menu_bar"));
  });
}

void StatusBarController::selectMicrophone(const QVariant& representedObject) {
  // Only a text id goes on; the empty variant that perform passes by default stops here.
  if (representedObject.typeId() != QMetaType::QString) return;
  MicrophoneRoutingManager::shared().setSelectionFromMenu(representedObject.toString(), QStringLiteral("menu_bar"));
}

void StatusBarController::enableAccessibility() {
  if (services_.requestAccessibilityPermission) services_.requestAccessibilityPermission();
}

void StatusBarController::checkForUpdates() {
  if (services_.checkForUpdates) services_.checkForUpdates();
}

void StatusBarController::quit() { QApplication::quit(); }

void StatusBarController::debugRunDailyEval() {
  // The remembered day is cleared before the evaluation, so this run does not start from the mark
  // of an earlier one. The weekly version does the same with its key.
  if (services_.clearLastNotificationDay) services_.clearLastNotificationDay();
  if (services_.runDailyEvaluation) services_.runDailyEvaluation(Clock::shared().now());
}

void StatusBarController::debugRunWeeklyEval() {
  if (services_.clearLastWeeklyKey) services_.clearLastWeeklyKey();
  if (services_.runWeeklyEvaluation) services_.runWeeklyEvaluation(Clock::shared().now());
}

void StatusBarController::debugNudgeNoUsage() {
  // Sets up an install two days old with no dictated words, and must do so before the evaluation
  // reads them.
  const QDateTime twoDaysBack = Clock::shared().now().addDays(-2);
  UsageStatsStore::shared().setInstallDate(twoDaysBack);
  sessionManager_.setDictatedWords(0);
  debugRunDailyEval();
}

void StatusBarController::debugNudgeLowUsage() {
  UsageStatsStore& stats = UsageStatsStore::shared();
  // The whole map is read, changed and written back, so only yesterday's count becomes 10 and the
  // other days keep theirs.
  QMap<QString, qint64> words = stats.dailyWords();
  words[DateUtils::dayKey(DateUtils::yesterday(Clock::shared().now()))] = 10;
  stats.setDailyWords(words);
  debugRunDailyEval();
}

void StatusBarController::debugMilestone(qint64 milestone) {
  if (services_.clearHighestMilestoneNotified) services_.clearHighestMilestoneNotified();
  // For milestone 500 the total is set to 499 and one more word is then recorded, so the milestone
  // is reached by way of recordDictation, as with a real dictation, and not by setting the total.
  // The remembered highest milestone is cleared before that.
  sessionManager_.setDictatedWords(milestone - 1);
  sessionManager_.recordDictation(1, 10.0);
}

void StatusBarController::debugDailySummary() {
  // Fabricates a total of 1200 words and, for yesterday, 200 words and 12 saved minutes. All three
  // are stored before the evaluation runs.
  sessionManager_.setDictatedWords(1200);
  UsageStatsStore& stats = UsageStatsStore::shared();
  const QString yesterday = DateUtils::dayKey(DateUtils::yesterday(Clock::shared().now()));
  QMap<QString, qint64> words = stats.dailyWords();
  words[yesterday] = 200;
  stats.setDailyWords(words);
  QMap<QString, double> minutes = stats.dailySavedMinutes();
  minutes[yesterday] = 12;
  stats.setDailySavedMinutes(minutes);
  debugRunDailyEval();
}

void StatusBarController::debugWeeklySummary() {
  UsageStatsStore& stats = UsageStatsStore::shared();
  QMap<QString, qint64> words = stats.dailyWords();
  QMap<QString, double> minutes = stats.dailySavedMinutes();
  const QList<QDateTime> days = DateUtils::lastNDates(DateUtils::yesterday(Clock::shared().now()), 7);
  // The first date gets 100 words and 5 minutes, the seventh 700 and 35, so the seven days add up
  // to 2800 words and 140 minutes. Figures already stored for these days are replaced, those of
  // other days are kept.
  for (qsizetype i = 0; i < days.size(); ++i) {
    const QString key = DateUtils::dayKey(days[i]);
    const auto n = static_cast<qint64>(i + 1);
    words[key] = n * 100;
    minutes[key] = static_cast<double>(n * 5);
  }
  stats.setDailyWords(words);
  stats.setDailySavedMinutes(minutes);
  debugRunWeeklyEval();
}

void StatusBarController::debugRequestNotifPermission() {
  const std::optional<bool> served = UserNotifications::serverAvailable();
  // The user is not asked anything; the result follows from whether a notification server is
  // available. An empty answer means there is no session bus and must be handled before the value
  // is read below.
  if (!served) {
    log_.info(QStringLiteral("Notification permission result: Error: no session bus (status=0)"));
    return;
  }
  log_.info(*served ? QStringLiteral("Notification permission result: Granted (status=2)")
                    : QStringLiteral("Notification permission result: Denied (status=1)"));
}

void StatusBarController::debugOpenNotifSettings() {
  if (!UserNotifications::openSettings()) log_.error(QStringLiteral("Could not open the notification settings"));
}

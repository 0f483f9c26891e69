#include "keyboard/key_activity_reporter.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "keyboard/daily_summary.h"
#include "keyboard/key_activity_clock.h"
#include "keyboard/key_activity_engine.h"
#include "keyboard/key_activity_settings.h"
#include "platform/base/app_paths.h"
#include "platform/apps/application_identity.h"
#include "platform/base/bundle.h"
#include "platform/focused_window.h"
#include "platform/desktop/input_method.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/session_events.h"
#include "platform/base/shared_instances.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimeZone>

#include <mutex>
#include <unistd.h>

namespace {

// The running engine for the static entry points, which may run on any
// thread; the lock is held only to copy the reference.
std::mutex& currentLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<KeyActivityEngine>& currentEngine() {
  static std::shared_ptr<KeyActivityEngine> engine;
  return engine;
}
std::shared_ptr<KeyActivityEngine> current() {
  std::lock_guard guard(currentLock());
  return currentEngine();
}
void setCurrent(std::shared_ptr<KeyActivityEngine> engine) {
  std::lock_guard guard(currentLock());
  currentEngine() = std::move(engine);
}

DayStamp today() { return DayStamp::of(Clock::shared().now(), QTimeZone::systemTimeZone()); }

}  // namespace

KeyActivityReporter& KeyActivityReporter::shared() { return SharedInstances::get<KeyActivityReporter>(); }

KeyActivityReporter::KeyActivityReporter() = default;

KeyActivityReporter::~KeyActivityReporter() {
  if (engine_ && current() == engine_) setCurrent(nullptr);
}

QString KeyActivityReporter::fileURL() {
  return QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("key_activity.json"));
}

QString KeyActivityReporter::ownBundleIdentifier() {
  return Bundle::main().bundleIdentifier().value_or(QStringLiteral("com.zoved.radodar"));
}

std::optional<QString> KeyActivityReporter::frontmostApplicationIdentifier() {
  const auto app = FocusedWindow::shared().frontmostApplication();
  if (!app) return std::nullopt;
  if (app->processIdentifier == qint64(::getpid())) return ownBundleIdentifier();
  return ApplicationIdentity::canonicalIdentifier(*app);
}

void KeyActivityReporter::start() {
  if (started_) return;
  started_ = true;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<KeyActivityReporter> self(this);
  for (const QString& name : {NotificationName::remoteConfigUpdated, NotificationName::appSettingsDidChange}) {
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                       [self](const Notification&) {
                                                         if (self) self->reconcile();
                                                       }));
  }
  // The day's counts survive the quit.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
    if (engine_) engine_->stopAndSaveNow();
  });
  reconcile();
}

void KeyActivityReporter::reconcile() {
  const bool enabled =
      RemoteConfig::shared().flag(KeyActivitySettings::flagKey).value_or(KeyActivitySettings::bakedEnabled);
  const bool sharing = Telemetry::isUsageDataSharingEnabled();
  if (!enabled || !sharing) {
    stopEngine(!sharing ? QStringLiteral("usage_off") : QStringLiteral("flag_off"));
    return;
  }
  if (!engine_) {
    startEngine();
    return;
  }
  engine_->updateSettings(settings());
  flush();
}

KeyActivitySettings KeyActivityReporter::settings() const {
  const RemoteConfig& config = RemoteConfig::shared();
  return KeyActivitySettings::resolve(config.settingInt(KeyActivitySettings::sessionGapKey),
                                      config.settingInt(KeyActivitySettings::shortSessionKeysKey),
                                      config.settingInt(KeyActivitySettings::correctionWindowKey),
                                      config.settingInt(KeyActivitySettings::maxAppsKey),
                                      config.settingString(KeyActivitySettings::excludedAppsKey),
                                      Bundle::main().bundleIdentifier());
}

void KeyActivityReporter::startEngine() {
  const QString front = frontApplication ? frontApplication().value_or(QStringLiteral("unknown"))
                                         : QStringLiteral("unknown");
  auto engine = std::make_shared<KeyActivityEngine>(settings(), today(), fileURL(), ownBundleIdentifier(), front);
  if (!engine->startTap()) {
    DiagnosticsLog::event(QStringLiteral("KEYACT_START result=tap_failed"), DiagnosticsLog::Level::warn);
    return;
  }
  engine_ = engine;
  setCurrent(engine);
  lastFrontApp_ = front;
  lastInputMethod_.reset();
  // The watch asks the frameworks off this thread and follows their notices.
  InputMethodWatch& inputMethod = InputMethodWatch::shared();
  connect(&inputMethod, &InputMethodWatch::changed, this, &KeyActivityReporter::checkInputMethod,
          Qt::UniqueConnection);
  inputMethod.start();
  checkInputMethod();

  // Sleep and screen lock are watched only while there are counts to close.
  SessionEvents::shared().start();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<KeyActivityReporter> self(this);
  auto closeAll = [self](const Notification&) {
    if (self && self->engine_) self->engine_->closeAll();
  };
  runningObservers_.emplace_back(
      center, center.addObserver(SessionEvents::willSleepNotification, NotificationCenter::Delivery::MainQueue, closeAll));
  runningObservers_.emplace_back(center, center.addObserver(SessionEvents::screenLockedNotification,
                                                            NotificationCenter::Delivery::MainQueue, closeAll));

  // Switches of the front window as the window manager announces them, so
  // the keys typed right after one count for the new application.
  activeWindowWatch_ = std::make_unique<ActiveWindowWatch>([self] {
    if (self) self->checkFrontApplication();
  });
  activeWindowWatch_->start();

  tickTimer_ = Clock::shared().makeTimer();
  tickTimer_->setTolerance(std::chrono::milliseconds(200));
  tickTimer_->onTimeout = [self] {
    if (self) self->tickNow();
  };
  tickTimer_->start(std::chrono::milliseconds(1000), true);

  setRunning(true);
  DiagnosticsLog::event(QStringLiteral("KEYACT_START result=ok"), DiagnosticsLog::Level::info);
  flush();
}

void KeyActivityReporter::tickNow() {
  if (!engine_) return;
  // Without a window manager nothing announces a switch of the input
  // focus: the front window is looked at every tick.
  if (!activeWindowWatch_ || !activeWindowWatch_->followsWindowManager()) checkFrontApplication();
  // The watch's last answer: no question to a framework here.
  checkInputMethod();
  const double now = KeyActivityClock::now();
  QPointer<KeyActivityReporter> self(this);
  // X11 has no secure keyboard input mode.
  engine_->tick(now, today(), false, [self] {
    MainQueue::async([self] {
      if (self) self->flush();
    });
  });
}

void KeyActivityReporter::checkFrontApplication() {
  if (!engine_ || !frontApplication) return;
  const QString front = frontApplication().value_or(QStringLiteral("unknown"));
  if (front == lastFrontApp_) return;
  lastFrontApp_ = front;
  engine_->appChanged(front, KeyActivityClock::now());
  // Fcitx keeps an input method per window and announces no switch of it.
  InputMethodWatch::shared().refresh();
}

void KeyActivityReporter::checkInputMethod() {
  if (!engine_ || !inputMethodSelected) return;
  const bool selected = inputMethodSelected();
  if (lastInputMethod_ == selected) return;
  lastInputMethod_ = selected;
  engine_->setIME(selected);
}

void KeyActivityReporter::flush() {
  if (!engine_ || flushInFlight_) return;
  flushInFlight_ = true;
  const QString deviceID = Telemetry::deviceID();
  const qint64 maxApps = settings().maxAppsPerDay;
  QPointer<KeyActivityReporter> self(this);
  std::shared_ptr<KeyActivityEngine> engine = engine_;
  engine->finishedDays([self, engine, deviceID, maxApps](std::vector<DayRecord> days) {
    MainQueue::async([self, engine, deviceID, maxApps, days = std::move(days)]() mutable {
      if (self) self->send(std::move(days), engine, deviceID, maxApps);
    });
  });
}

void KeyActivityReporter::send(std::vector<DayRecord> days, std::shared_ptr<KeyActivityEngine> engine,
                               QString deviceID, qint64 maxApps) {
  if (days.empty()) {
    flushInFlight_ = false;
    return;
  }
  struct Flush {
    std::size_t daysLeft = 0;
  };
  struct Day {
    QString date;
    std::size_t rows = 0;
    std::size_t pending = 0;
    bool ok = true;
  };
  auto flushState = std::make_shared<Flush>(Flush{days.size()});
  QPointer<KeyActivityReporter> self(this);
  std::weak_ptr<KeyActivityEngine> weakEngine = engine;

  auto finishDay = [self, weakEngine, flushState](std::shared_ptr<Day> day) {
    MainQueue::async([self, weakEngine, flushState, day] {
      if (!self) return;
      const auto flushEngine = weakEngine.lock();
      if (day->ok && flushEngine && self->engine_ == flushEngine) flushEngine->removeDay(day->date);
      const QString line =
          QStringLiteral("KEYACT_FLUSH date=%1 rows=%2 result=%3").arg(day->date).arg(day->rows).arg(day->ok ? "ok" : "failed");
      DiagnosticsLog::event(line, day->ok ? DiagnosticsLog::Level::info : DiagnosticsLog::Level::warn);
      if (--flushState->daysLeft == 0) self->flushInFlight_ = false;
    });
  };

  for (const DayRecord& record : days) {
    const std::vector<QVariantMap> rows = DailySummary::rows(record, deviceID, maxApps);
    auto day = std::make_shared<Day>(Day{record.day.date, rows.size(), rows.size(), true});
    if (rows.empty()) {
      finishDay(day);
      continue;
    }
    for (const QVariantMap& row : rows) {
      Telemetry::sendEvent(EventType::typingDictationDaily, row, [day, finishDay](bool accepted) {
        if (!accepted) day->ok = false;
        if (--day->pending == 0) finishDay(day);
      });
    }
  }
}

void KeyActivityReporter::stopEngine(const QString& reason) {
  tickTimer_.reset();
  activeWindowWatch_.reset();
  runningObservers_.clear();
  setCurrent(nullptr);
  if (engine_) {
    engine_->stopAndWipe();
    engine_.reset();
    DiagnosticsLog::event(QStringLiteral("KEYACT_STOP reason=%1 wiped=true").arg(reason), DiagnosticsLog::Level::info);
  } else {
    KeyActivityEngine::deleteFile(fileURL());
  }
  setRunning(false);
}

void KeyActivityReporter::setRunning(bool running) {
  if (!KeyActivitySettings::setRunningCached(running)) return;
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

bool KeyActivityReporter::isInputMethodSelected() { return InputMethodWatch::shared().isInputMethodSelected(); }

void KeyActivityReporter::noteDictationStarted() {
  const double now = KeyActivityClock::now();
  if (auto engine = current()) engine->dictationStarted(now);
}

void KeyActivityReporter::notePaste(const std::optional<QString>& app, const QString& sessionId, bool sent) {
  const double now = KeyActivityClock::now();
  if (!app || app->isEmpty()) return;
  if (auto engine = current()) engine->paste(*app, sessionId, sent, now);
}

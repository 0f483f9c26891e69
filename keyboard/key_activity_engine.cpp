#include "keyboard/key_activity_engine.h"

#include "core/diagnostics_log.h"
#include "platform/base/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace {
constexpr std::size_t pidCacheLimit = 256;
constexpr qint64 ticksPerSave = 300;
}  // namespace

KeyActivityEngine::KeyActivityEngine(KeyActivitySettings settings, DayStamp day, QString fileURL, QString ownBundleID,
                                     QString frontApp, ApplicationForPID applicationForPID)
    : ring_(std::make_shared<KeyEventRing>(KeyEventRing::defaultCapacity)),
      tap_(ring_),
      fileURL_(std::move(fileURL)),
      ownPID_(::getpid()),
      ownBundleID_(std::move(ownBundleID)),
      applicationForPID_(std::move(applicationForPID)),
      frontApp_(std::move(frontApp)) {
  KeyActivityStore store;
  QFile file(fileURL_);
  if (file.open(QIODevice::ReadOnly)) {
    // A bad file stays until the next save replaces it.
    if (auto loaded = KeyActivityStore::fromJson(file.readAll())) store = std::move(*loaded);
  }
  store.prune();
  counter_ = std::make_unique<KeyActivityCounter>(std::move(settings), std::move(day), std::move(store));
  drained_.reserve(KeyEventRing::defaultCapacity);
}

KeyActivityEngine::~KeyActivityEngine() { tap_.stop(); }

bool KeyActivityEngine::startTap() { return tap_.start(); }

void KeyActivityEngine::drain() {
  drained_.clear();
  const auto [dropped, reenabled] = ring_->drain(drained_);
  for (const KeyEventRecord& record : drained_) {
    QString app;
    if (record.pid <= 0) {
      app = frontApp_;
    } else if (record.pid == ownPID_) {
      app = ownBundleID_;
    } else if (auto it = pidApps_.find(record.pid); it != pidApps_.end()) {
      app = it->second;
    } else if (auto found = applicationForPID_ ? applicationForPID_(record.pid) : std::nullopt; found) {
      if (pidApps_.size() >= pidCacheLimit) pidApps_.clear();
      pidApps_.emplace(record.pid, *found);
      app = *found;
    } else {
      app = frontApp_;
    }
    counter_->key(record.kind, app, record.time);
  }
  if (reenabled > 0) {
    counter_->addTapReenabled(static_cast<qint64>(reenabled), frontApp_);
    DiagnosticsLog::event(QStringLiteral("KEYACT_TAP_REENABLED count=%1").arg(reenabled), DiagnosticsLog::Level::warn);
  }
  if (dropped > 0) {
    DiagnosticsLog::event(QStringLiteral("KEYACT_DROPPED count=%1").arg(dropped), DiagnosticsLog::Level::warn);
  }
}

void KeyActivityEngine::appChanged(const QString& app, double at) {
  queue_.async([this, app, at] {
    drain();
    frontApp_ = app;
    counter_->appChanged(app, at);
  });
}

void KeyActivityEngine::dictationStarted(double at) {
  queue_.async([this, at] {
    drain();
    counter_->dictationStarted(at);
  });
}

void KeyActivityEngine::paste(const QString& app, const QString& sessionID, bool sent, double at) {
  queue_.async([this, app, sessionID, sent, at] {
    drain();
    counter_->paste(app, sessionID, sent, at);
  });
}

void KeyActivityEngine::setIME(bool active) {
  queue_.async([this, active] {
    drain();
    counter_->imeActive = active;
  });
}

void KeyActivityEngine::updateSettings(const KeyActivitySettings& settings) {
  queue_.async([this, settings] { counter_->settings = settings; });
}

void KeyActivityEngine::closeAll() {
  queue_.async([this] {
    drain();
    counter_->closeAll();
    save();
  });
}

void KeyActivityEngine::tick(double at, const DayStamp& day, bool secureInput, std::function<void()> dayRolled) {
  queue_.async([this, at, day, secureInput, dayRolled = std::move(dayRolled)] {
    drain();
    counter_->tick(at);
    if (counter_->currentDay.date != day.date) {
      counter_->rollDay(day);
      save();
      if (dayRolled) dayRolled();
    }
    if (secureInput) counter_->addSecureInputSeconds(1, frontApp_);
    ++ticks_;
    if (ticks_ % ticksPerSave == 0) save();
  });
}

void KeyActivityEngine::finishedDays(std::function<void(std::vector<DayRecord>)> completion) {
  queue_.async([this, completion = std::move(completion)] {
    const KeyActivityCounter copy = *counter_;
    completion(copy.finishedDays());
  });
}

void KeyActivityEngine::removeDay(const QString& date) {
  queue_.async([this, date] {
    counter_->removeDay(date);
    save();
  });
}

void KeyActivityEngine::save() {
  if (stopped_) return;
  KeyActivityStore copy = counter_->store;
  copy.prune();
  ioQueue_.async([copy = std::move(copy), file = fileURL_] { write(copy, file); });
}

void KeyActivityEngine::write(const KeyActivityStore& store, const QString& fileURL) {
  const char* failure = nullptr;
  // Counts of what the user types, per application: the owner's only, like
  // the settings. The folder may have been made wider by an older version.
  const QString folder = QFileInfo(fileURL).absolutePath();
  constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  if (!AppPaths::ensureDir(folder)) {
    failure = "FileError";
  } else {
    if (QFile::permissions(folder) != ownerOnlyFolder) QFile::setPermissions(folder, ownerOnlyFolder);
    QSaveFile file(fileURL);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(store.toJson()) < 0 || !file.commit()) {
      failure = "FileError";
    }
  }
  // The error's kind only: never a path, a message or the data.
  if (failure) {
    DiagnosticsLog::event(QStringLiteral("KEYACT_SAVE_FAILED error=") + QString::fromLatin1(failure),
                          DiagnosticsLog::Level::warn);
  }
}

void KeyActivityEngine::stopAndSaveNow() {
  tap_.stop();
  queue_.sync([this] {
    if (stopped_) return;
    stopped_ = true;
    drain();
    counter_->closeAll();
    const KeyActivityStore store = counter_->store;
    ioQueue_.sync([&] { write(store, fileURL_); });
  });
}

void KeyActivityEngine::stopAndWipe() {
  tap_.stop();
  queue_.sync([this] {
    stopped_ = true;
    counter_ = std::make_unique<KeyActivityCounter>(counter_->settings, counter_->currentDay, KeyActivityStore{});
    ioQueue_.sync([this] { deleteFile(fileURL_); });
  });
}

void KeyActivityEngine::deleteFile(const QString& fileURL) { QFile::remove(fileURL); }

KeyActivityStore KeyActivityEngine::storeSnapshot() {
  KeyActivityStore copy;
  queue_.sync([&] { copy = counter_->store; });
  return copy;
}

void KeyActivityEngine::waitUntilIdle() {
  queue_.sync([] {});
  ioQueue_.sync([] {});
}

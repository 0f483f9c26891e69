#include "keyboard/key_activity_counter.h"

#include <cmath>

KeyActivityCounter::KeyActivityCounter(KeyActivitySettings settings, DayStamp day, KeyActivityStore store)
    : settings(std::move(settings)), store(std::move(store)), currentDay(std::move(day)) {}

QString KeyActivityCounter::bucket(const QString& app) const {
  return settings.excludedApps.contains(app) ? excludedBucket : app;
}

void KeyActivityCounter::count(const DayStamp& day, const QString& app, qint64 DailyAppCounts::*member,
                               qint64 amount) {
  store.update(day, app, [&](DailyAppCounts& c) { c.*member = saturatingAdd(c.*member, amount); });
}

void KeyActivityCounter::closeSession() {
  if (!session_) return;
  const Session s = *session_;
  session_.reset();
  const bool enough = s.keys >= settings.shortSessionKeys;
  store.update(s.day, s.app, [&](DailyAppCounts& c) {
    if (enough) {
      c.typingSessions = saturatingAdd(c.typingSessions, 1);
      c.typingKeys = saturatingAdd(c.typingKeys, s.keys);
      // halves away from zero
      c.typingSeconds = saturatingAdd(c.typingSeconds, static_cast<qint64>(std::round(s.last - s.start)));
    } else {
      c.shortTypingSessions = saturatingAdd(c.shortTypingSessions, 1);
    }
  });
}

void KeyActivityCounter::closeWatch() {
  if (!watch_) return;
  const Watch w = *watch_;
  watch_.reset();
  qint64 DailyAppCounts::*outcome = &DailyAppCounts::dictationsUntouched;
  if (w.firstKind == KeyKind::undo) {
    outcome = &DailyAppCounts::dictationsUndone;
  } else if (w.sawDelete || w.sawUndo || w.movedThenTyped) {
    outcome = &DailyAppCounts::dictationsCorrected;
  } else if (w.sawTyped) {
    outcome = &DailyAppCounts::dictationsKeptTyping;
  }
  count(w.day, w.app, outcome);
}

void KeyActivityCounter::expire(double at) {
  if (session_ && at - session_->last >= settings.sessionGapSeconds) closeSession();
  if (watch_ && at - watch_->openedAt >= settings.correctionWindowSeconds) closeWatch();
}

void KeyActivityCounter::switchApp(const QString& b) {
  if (lastApp_ == b) return;
  lastApp_ = b;
  if (session_ && session_->app != b) closeSession();
  if (watch_ && watch_->app != b) closeWatch();
}

void KeyActivityCounter::key(KeyKind kind, const QString& app, double at) {
  const QString b = bucket(app);
  expire(at);
  switchApp(b);
  if (b == excludedBucket) return;
  if ((kind == KeyKind::typed || kind == KeyKind::deleteKey || kind == KeyKind::enter) && imeActive) {
    count(currentDay, b, &DailyAppCounts::imeKeys);
  }
  if (watch_ && watch_->app == b) {
    Watch& w = *watch_;
    if (!w.firstKind && kind != KeyKind::ignored) w.firstKind = kind;
    switch (kind) {
      case KeyKind::typed:
        count(w.day, b, &DailyAppCounts::afterPasteTypedKeys);
        if (w.sawMove) w.movedThenTyped = true;
        w.sawTyped = true;
        break;
      case KeyKind::deleteKey:
        count(w.day, b, &DailyAppCounts::correctionDeleteKeys);
        w.sawDelete = true;
        break;
      case KeyKind::undo:
        count(w.day, b, &DailyAppCounts::undoAfterPaste);
        w.sawUndo = true;
        break;
      case KeyKind::move:
        count(w.day, b, &DailyAppCounts::afterPasteMoves);
        w.sawMove = true;
        break;
      case KeyKind::enter:
        closeWatch();
        break;
      case KeyKind::ignored:
        break;
    }
    return;
  }
  if (kind == KeyKind::undo || kind == KeyKind::move || kind == KeyKind::ignored) return;
  if (session_) {
    session_->last = at;
    session_->keys += 1;
  } else {
    session_ = Session{b, currentDay, at, at, 1};
  }
}

void KeyActivityCounter::appChanged(const QString& app, double at) {
  expire(at);
  switchApp(bucket(app));
}

void KeyActivityCounter::dictationStarted(double at) {
  expire(at);
  closeWatch();
}

void KeyActivityCounter::paste(const QString& app, const QString& sessionID, bool sent, double at) {
  const QString b = bucket(app);
  expire(at);
  closeSession();
  if (watch_) {
    if (watch_->sessionID == sessionID && watch_->app == b && !sent) {
      watch_->openedAt = at;
      lastApp_ = b;
      return;
    }
    closeWatch();
  }
  lastApp_ = b;
  count(currentDay, b, &DailyAppCounts::dictations);
  if (sent) {
    count(currentDay, b, &DailyAppCounts::dictationsSent);
    return;
  }
  if (b != excludedBucket) {
    watch_ = Watch{b, sessionID, currentDay, at, std::nullopt};
  } else {
    count(currentDay, excludedBucket, &DailyAppCounts::dictationsUntouched);
  }
}

void KeyActivityCounter::tick(double at) { expire(at); }

void KeyActivityCounter::rollDay(const DayStamp& day) {
  if (day.date == currentDay.date) return;
  closeAll();
  currentDay = day;
}

void KeyActivityCounter::addSecureInputSeconds(qint64 seconds, const QString& app) {
  if (seconds <= 0) return;
  count(currentDay, bucket(app), &DailyAppCounts::secureInputSeconds, seconds);
}

void KeyActivityCounter::addTapReenabled(qint64 count_, const QString& app) {
  if (count_ <= 0) return;
  count(currentDay, bucket(app), &DailyAppCounts::tapReenabled, count_);
}

void KeyActivityCounter::closeAll() {
  closeSession();
  closeWatch();
  lastApp_.reset();
}

std::vector<DayRecord> KeyActivityCounter::finishedDays() const {
  std::vector<DayRecord> out;
  for (const DayRecord& r : store.days) {
    if (r.day.date < currentDay.date) out.push_back(r);
  }
  return out;
}

void KeyActivityCounter::removeDay(const QString& date) { store.remove(date); }

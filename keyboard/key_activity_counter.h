#pragma once

#include "keyboard/key_activity_settings.h"
#include "keyboard/key_activity_store.h"
#include "keyboard/key_kind.h"

#include <QString>

#include <optional>
#include <vector>

// Turns classified keys, application switches, dictation starts, pastes and
// ticks into per-application, per-day counts: typing sessions, and what the
// user does in the correction window right after a paste. A plain value,
// used only on the engine's counter queue.
class KeyActivityCounter {
 public:
  static inline const QString excludedBucket = QStringLiteral("excluded");
  static inline const QString otherBucket = QStringLiteral("other");

  KeyActivityCounter(KeyActivitySettings settings, DayStamp day, KeyActivityStore store);

  KeyActivitySettings settings;
  KeyActivityStore store;
  DayStamp currentDay;
  bool imeActive = false;

  QString bucket(const QString& app) const;
  void key(KeyKind kind, const QString& app, double at);
  void appChanged(const QString& app, double at);
  void dictationStarted(double at);
  void paste(const QString& app, const QString& sessionID, bool sent, double at);
  void tick(double at);
  void rollDay(const DayStamp& day);
  void addSecureInputSeconds(qint64 seconds, const QString& app);
  void addTapReenabled(qint64 count, const QString& app);
  void closeAll();
  std::vector<DayRecord> finishedDays() const;
  void removeDay(const QString& date);

  bool hasOpenSession() const { return session_.has_value(); }
  bool hasOpenWatch() const { return watch_.has_value(); }

 private:
  struct Session {
    QString app;
    DayStamp day;
    double start = 0;
    double last = 0;
    qint64 keys = 0;
  };
  struct Watch {
    QString app;
    QString sessionID;
    DayStamp day;
    double openedAt = 0;
    std::optional<KeyKind> firstKind;
    bool sawDelete = false, sawUndo = false, sawTyped = false, sawMove = false, movedThenTyped = false;
  };

  void expire(double at);
  void switchApp(const QString& bucket);
  void closeSession();
  void closeWatch();
  void count(const DayStamp& day, const QString& app, qint64 DailyAppCounts::*member, qint64 amount = 1);

  std::optional<Session> session_;
  std::optional<Watch> watch_;
  std::optional<QString> lastApp_;
};

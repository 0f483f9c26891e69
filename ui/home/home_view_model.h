#pragma once

#include "platform/base/notification_center.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

// What the Home tab shows besides the transcripts: the greeting, the
// lifetime dictation statistics and the two permission flags. It owns no
// data: it copies the account session's counters and first name (again on
// every change the session announces) and the permission coordinator's flags
// (again on every `permissionStateChanged`). Each property announces itself
// only when its value changes. Main thread only.
class HomeViewModel : public QObject {
  Q_OBJECT

 public:
  struct Values {
    qint64 dictatedWords = 0;
    int savedMinutes = 0;
    qint64 wpm = 0;
    QString userFirstName;
    bool isMicrophoneAuthorized = false;
    bool isAccessibilityAuthorized = false;
  };

  // Follows the session and the permission coordinator.
  explicit HomeViewModel(QObject* parent = nullptr);
  // Fixed values that follow nothing (the snapshot scenes' fixtures).
  explicit HomeViewModel(Values fixed, QObject* parent = nullptr);
  ~HomeViewModel() override;

  qint64 dictatedWords() const { return values_.dictatedWords; }
  int savedMinutes() const { return values_.savedMinutes; }
  qint64 wpm() const { return values_.wpm; }
  const QString& userFirstName() const { return values_.userFirstName; }
  bool isMicrophoneAuthorized() const { return values_.isMicrophoneAuthorized; }
  bool isAccessibilityAuthorized() const { return values_.isAccessibilityAuthorized; }

  // Copies the session's counters and first name.
  void refresh();

  // "Good morning, Ada" by the clock's hour in local time.
  QString greeting() const;
  QString formattedWords() const;
  QString formattedTimeSaved() const;
  QString formattedWPM() const;

  // Each sends its telemetry event and asks the coordinator; the flag itself
  // changes later, through the coordinator's notice.
  void requestMicrophoneAccess();
  void requestAccessibilityAccess();

  static QString greeting(const QDateTime& now, const QString& firstName, const QLocale& locale = QLocale());
  // Each word's first letter upper-case and the rest lower-case.
  static QString capitalized(const QString& name, const QLocale& locale = QLocale());
  static QString formatTimeSaved(int minutes);
  // The session's fractional minutes, rounded half away from zero.
  static int wholeMinutes(double minutes);

 Q_SIGNALS:
  void dictatedWordsChanged();
  void savedMinutesChanged();
  void wpmChanged();
  void userFirstNameChanged();
  void isMicrophoneAuthorizedChanged();
  void isAccessibilityAuthorizedChanged();

 private:
  void syncPermissionsFromCoordinator();

  Values values_;
  ObserverToken permissionObserver_;
};

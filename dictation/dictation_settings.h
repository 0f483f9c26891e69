#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The dictation controller's own user-defaults keys: the dictation queue's
// counters, the mirror of its switch for the app-state report, and the
// stages of dictations lost at quit. Getters may be called from any thread.
class DictationSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool queueEnabledMirror READ queueEnabledMirror NOTIFY queueEnabledMirrorChanged)
  Q_PROPERTY(qint64 queuedCount READ queuedCount WRITE setQueuedCount NOTIFY queuedCountChanged)
  Q_PROPERTY(qint64 queueMaxDepth READ queueMaxDepth WRITE setQueueMaxDepth NOTIFY queueMaxDepthChanged)

 public:
  DictationSettings();
  static DictationSettings& shared();

  // The queue switch as last mirrored; false before the first mirror.
  bool queueEnabledMirror() const;
  std::optional<bool> storedQueueEnabledMirror() const;
  void setQueueEnabledMirror(bool enabled);

  // Dictations that had to wait in the queue, and the deepest it got.
  qint64 queuedCount() const;
  void setQueuedCount(qint64 count);
  qint64 queueMaxDepth() const;
  void setQueueMaxDepth(qint64 depth);

  // The comma-separated stages of the dictations lost at the last quit;
  // none unless a text is stored.
  std::optional<QString> lostOnQuit() const;
  void setLostOnQuit(const QString& stages);
  void clearLostOnQuit();

 Q_SIGNALS:
  void queueEnabledMirrorChanged();
  void queuedCountChanged();
  void queueMaxDepthChanged();
  void lostOnQuitChanged();
};

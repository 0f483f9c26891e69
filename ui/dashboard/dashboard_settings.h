#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

// The dashboard's own user-defaults key: the window's saved frame, under
// the name the window autosaves with. Main thread.
class DashboardSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowFrame READ windowFrameText WRITE setWindowFrameText NOTIFY windowFrameChanged)

 public:
  static DashboardSettings& shared();
  DashboardSettings();

  // The stored text ("x y width height", then the screen's "x y width
  // height"); empty when none is stored.
  QString windowFrameText() const;
  bool hasWindowFrame() const;
  void setWindowFrameText(const QString& text);

  // The window part of the stored text; none when absent or unreadable.
  std::optional<QRect> windowFrame() const;
  void setWindowFrame(const QRect& frame, const QRect& screen);

  static QString frameText(const QRect& frame, const QRect& screen);
  static std::optional<QRect> parseFrame(const QString& text);

 Q_SIGNALS:
  void windowFrameChanged();
};

#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// The desktop's light or dark preference. Read from the desktop portal's
// Settings interface ("org.freedesktop.appearance" "color-scheme") on the
// session bus and followed through its SettingChanged signal; when no portal
// answers, or it states no preference, the application palette's window
// colour decides. The bus is only ever called asynchronously.
class ColorScheme : public QObject {
  Q_OBJECT

 public:
  enum class Scheme { Light, Dark };
  // The portal's own values of "color-scheme".
  enum class Preference : uint { NoPreference = 0, Dark = 1, Light = 2 };

  static ColorScheme& shared();

  // Starts reading at once.
  ColorScheme();
  ~ColorScheme() override;

  Scheme scheme() const { return scheme_; }
  bool isDark() const { return scheme_ == Scheme::Dark; }
  // True once the first portal read has answered or failed.
  bool isSettled() const { return settled_; }
  // True while the portal has given a light or dark preference.
  bool followsPortal() const { return portalPreference_ != Preference::NoPreference; }

  // Dark when the palette's window colour is darker than mid-grey.
  static Scheme paletteScheme();

 Q_SIGNALS:
  void schemeChanged();
  void settled();

 public Q_SLOTS:
  // The portal's SettingChanged, taken as the whole message.
  void onSettingChanged(const QDBusMessage& message);

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void read(bool readOne);
  void onReadFinished(QDBusPendingCallWatcher* watcher, bool readOne);
  void applyPreference(Preference preference);
  void update();
  void settle();

  Preference portalPreference_ = Preference::NoPreference;
  Scheme scheme_ = Scheme::Light;
  bool settled_ = false;
};

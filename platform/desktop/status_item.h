#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSystemTrayIcon;

// Whether the desktop shows tray items at all: a status-notifier host or an
// XEmbed tray (GNOME has neither unless an extension adds one). Tests
// install an answer of their own.
class TrayHost {
 public:
  static TrayHost& shared();

  virtual ~TrayHost() = default;
  virtual bool isAvailable() const;
};

// The application's item in the desktop's tray: an icon (an image, or a
// short title drawn as text when there is none), a tooltip, a menu that
// opens on either click, and an unread dot painted into the icon's top-right
// corner. Without a tray host (a bare X server, GNOME) it still keeps its
// state.
// Main thread only.
class StatusItem : public QObject {
  Q_OBJECT

 public:
  static constexpr int iconSize = 22;
  static constexpr int dotSize = 6;
  static constexpr int dotInset = 1;

  StatusItem();
  ~StatusItem() override;

  void setTitle(const QString& title);
  const QString& title() const { return title_; }
  void setImage(const QIcon& image);
  const QIcon& image() const { return image_; }
  void setToolTip(const QString& toolTip);
  QString toolTip() const;
  void setMenu(QMenu* menu);
  QMenu* menu() const { return menu_; }
  void setDotVisible(bool visible);
  bool isDotVisible() const { return dotVisible_; }

  // The icon as the tray shows it, at `size` pixels square.
  QImage renderedIcon(int size = iconSize) const;

 private:
  void refreshIcon();

  QSystemTrayIcon* tray_;
  QString title_;
  QIcon image_;
  QPointer<QMenu> menu_;
  bool dotVisible_ = false;
};

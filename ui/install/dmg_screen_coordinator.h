#pragma once

#include "install/app_mover.h"
#include "install/install_location.h"
#include "install/move_policy.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class DMGScreenModel;
class QCloseEvent;
class QKeyEvent;
class DMGScreenView;

// The move screen's window: a title bar without close or minimise, and
// Control+Q runs the screen's Quit. Only the coordinator closes it.
class DMGScreenWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DMGScreenWindow(QWidget* parent = nullptr);

  std::function<void()> onQuitShortcut;
  DMGScreenView* view() const;

  // Whether `event` is Control+Q (Shift left out: that is another chord).
  static bool isQuitShortcut(const QKeyEvent* event);
  // Closes for good; the desktop's own close requests are refused, not the
  // application's quit.
  void dismiss();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool dismissing_ = false;
  bool quitting_ = false;
};

// Runs the move screen: decides at launch and for an update check whether
// it shows, builds it, binds its buttons, runs the mover and acts on its
// outcome, records skips, closes on a remote switch-off, and in the moved
// copy reports the move and ejects the medium it came from. Raises
// `DMGScreenGate` while the screen is up. Main thread only.
class DMGScreenCoordinator {
 public:
  DMGScreenCoordinator() = delete;

  // What the flow reaches outside itself; tests put their own in place.
  struct Services {
    std::function<InstallLocationProbe::Result()> probe;
    std::function<QCoro::Task<AppMover::Outcome>(int waitSeconds, std::optional<QString> mountPoint)> move;
    std::function<std::optional<MoveHandoff>(const QDateTime& now)> takeHandoff;
    std::function<void(const QString& mountPoint, std::function<void(bool)> completion)> eject;
    // Whether the running tree is a release the mover may copy; a shared
    // prefix or a build folder is pointed to the product site instead.
    std::function<bool()> runningTreeIsRelease;
    // Whether a medium holds this application: a handoff record's mount
    // point is ejected only then.
    std::function<bool(const QString& mountPoint)> holdsThisApplication;
    // Ends the application (after Quit or a relaunching move).
    std::function<void()> terminate;
    // Where the diagnostics trace lines go.
    std::function<void(const QString& line)> traceLine;
    // The system-wide folder of an installed copy, examined for telemetry.
    QString systemApplicationsFolder;
    // The user's ~/Applications: where the screen sends a move by hand when
    // the mover has no folder to go to.
    QString userApplicationsFolder;
    // The folder the mover will put the tree in, none when it has none: the
    // screen's words and "Open both folders" name it.
    std::function<std::optional<QString>()> destination;
  };
  static Services defaultServices();
  // The services of this process (the defaults until a test replaces them).
  static Services& services();

  struct DefaultsKey {
    static inline const QString timesShown = QStringLiteral("zoved.dmg_screen.times_shown");
    static inline const QString timesSkipped = QStringLiteral("zoved.dmg_screen.times_skipped");
    static inline const QString lastSkipAt = QStringLiteral("zoved.dmg_screen.last_skip_at");
  };

  // Resolved anew at every call from the remote configuration (the keys
  // and built-in texts are `DMGScreenSettings`').
  static DMGScreenPolicy policy() { return DMGScreenSettings::policy(); }
  static QString text(const QString& key, const QString& baked) { return DMGScreenSettings::text(key, baked); }
  static std::optional<QUrl> helpURL() { return DMGScreenSettings::helpURL(); }

  // True when the screen was shown; `onContinue` then runs when it closes
  // by a skip or a remote switch-off (never after a quit or a move).
  static bool presentAtLaunchIfNeeded(std::function<void()> onContinue);
  // True when the screen is shown (or brought forward) instead of an
  // update check.
  static bool presentForUpdateCheckIfNeeded();
  // A dictation or meeting start was refused while the screen is up.
  static void noteBlockedAction(const QString& source);
  // At every launch: the first launch of a moved copy reports the move.
  static void reportMoveAtLaunch();

  // The open screen, for tests and the windows that need to know.
  static DMGScreenWindow* window();
  static DMGScreenModel* model();
  // The folder the mover would put the tree in, else the user's Applications.
  static QString moveDestination();
  // The installed copy in the system-wide place against ours.
  static ExistingCopy existingCopyAtApplications();

 private:
  static bool runningTreeIsMovable();
  static void present(const QString& source, std::function<void()> onContinue);
  static void moveForMe(std::optional<QString> mountPoint, DMGScreenMode mode);
  static void openHelp();
  static void quit();
  static void skip();
  static void openApplicationsFolder();
  static void close(bool thenContinue);
  static void remoteConfigChanged();
  static void finishMove(const AppMover::Outcome& outcome);
  friend struct DMGScreenMoveRun;
};

#pragma once

#include "platform/portal/global_shortcuts_portal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Dictation;
class Timer;

// What a start of the program may ask of the running instance besides
// links: the hotkeys' actions, so that a desktop's own shortcut settings can
// drive Zoved where its key listener hears nothing.
enum class CommandLineAction { dictationStart, dictationStop, dictationToggle, handsFreeToggle, pasteLast, meetingToggle };

struct CommandLine {
  std::vector<CommandLineAction> actions;
  QStringList links;
  // What a running instance is given: the arguments without Qt's own
  // options (-session <id>, -platform <name>...), which are this process's.
  QStringList handedOver;
  // Why the arguments were refused; nothing is handed over then.
  std::optional<QString> problem;
  // --help or --version: this start prints it and exits; nothing is handed over.
  enum class Print { nothing, usage, version };
  Print print = Print::nothing;

  // `schemes`: the lower-cased URL schemes whose links are taken.
  static CommandLine parse(const QStringList& arguments, const QStringList& schemes);
  // Why a running instance does not run `handedOver`, a later start's
  // arguments; none when it runs them.
  static std::optional<QString> refusal(const QStringList& handedOver, const QStringList& schemes);
  // The one line shown beside a refusal.
  static QString usage();
  // What --help prints: the usage and each action.
  static QString help();
  static QString name(CommandLineAction action);
};

// Runs command-line actions against the dictation controller. Until the
// controller's engine has left loading they wait (a start that launched
// Zoved acts once it is ready), at most `readyWait`, after which they run
// anyway so that the controller says why it cannot start. Main thread only.
class CommandLineActions : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds readyWait{30000};

  // `toggleMeeting` runs the meeting key's action.
  explicit CommandLineActions(std::function<void()> toggleMeeting, QObject* parent = nullptr);
  ~CommandLineActions() override;

  // The controller the actions drive; none until it is made.
  void attach(Dictation* dictation);
  void perform(const std::vector<CommandLineAction>& actions);

 private:
  bool ready() const;
  void runPending();
  void run(CommandLineAction action);

  std::function<void()> toggleMeeting_;
  QPointer<Dictation> dictation_;
  std::vector<CommandLineAction> pending_;
  std::unique_ptr<Timer> readyTimer_;
  // The push-to-talk press these actions made and have not released.
  bool held_ = false;
};

// The desktop's global shortcuts (GlobalShortcutsPortal) as the same
// actions: push-to-talk's activation and deactivation are its press and
// release, the others act on activation.
namespace PortalShortcutActions {
// Our shortcuts with their descriptions and preferred triggers.
QList<GlobalShortcutsPortal::Shortcut> shortcuts();
// Routes `portal`'s presses and releases to `actions` while both live.
void connect(GlobalShortcutsPortal& portal, CommandLineActions& actions);
}  // namespace PortalShortcutActions

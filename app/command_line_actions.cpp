/*
 * Reads a start's arguments into actions and links, and runs the actions on the dictation
 * controller. One table of spellings drives the parsing, the per-action lines of the help text and
 * the names in the log. Parsed actions and the desktop portal's shortcuts both go through
 * perform(), which queues them until the controller's engine has left loading. The queue is
 * emptied, in order, by whichever comes first: a state change of the controller, a new perform()
 * or attach() that finds it ready, or the timer that ends the wait.
 */
#include "app/command_line_actions.h"

#include "dictation/dictation.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <QApplication>
#include <QUrl>

namespace {

const Log& commandLineLog() {
  static const Log l(QStringLiteral("CommandLine"));
  return l;
}

// An option with several values has one row for each. Rows that share an option must agree on
// whether they have a value, since takesValue() answers from the first match.
struct Spelling {
  const char* option;
  const char* value;  // none: the option takes no value
  CommandLineAction action;
  const char* help;
};

// The rows' order is the order of the lines in --help. usage() spells the options out by hand, so
// a new row needs its text there as well.
constexpr Spelling spellings[] = {
    {"--dictation", "start", CommandLineAction::dictationStart, "start dictating, as holding the push-to-talk key does"},
    {"--dictation", "stop", CommandLineAction::dictationStop, "stop dictating and insert the text"},
    {"--dictation", "toggle", CommandLineAction::dictationToggle, "start dictating, or stop if dictating"},
    {"--hands-free", "toggle", CommandLineAction::handsFreeToggle, "start or stop hands-free dictation"},
    {"--paste-last", nullptr, CommandLineAction::pasteLast, "paste the last transcript"},
    {"--meeting", "toggle", CommandLineAction::meetingToggle, "start or stop a meeting recording"},
};

// False for an unknown option too, so parse() asks isOption() first.
bool takesValue(const QString& option) {
  for (const Spelling& s : spellings) {
    if (option == QLatin1String(s.option)) return s.value != nullptr;
  }
  return false;
}

bool isOption(const QString& option) {
  for (const Spelling& s : spellings) {
    if (option == QLatin1String(s.option)) return true;
  }
  return false;
}

// Qt's own options (QGuiApplication and QApplication take them out of argv
// themselves), as a session manager restoring the desktop adds `-session
// <id>`. Qt also takes each with a doubled dash. -name, -title, -icon,
// -visual, -sync, -nograb and -dograb are the X11 platform's.
constexpr const char* qtOptionsWithValue[] = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-style", "-stylesheet", "-name", "-title", "-icon",
    "-visual",
};
constexpr const char* qtFlags[] = {"-reverse", "-widgetcount", "-sync", "-nograb", "-dograb"};
// The "=" belongs to the prefix: "-style=fusion" is one argument, while "-style fusion" matches
// the table of separate values and counts as two.
constexpr const char* qtOptionsWithJoinedValue[] = {"-style=", "-stylesheet=", "-qmljsdebugger=", "-dialogs=",
                                                    "-fontengine="};

// How many arguments from `i` on are one of Qt's options: 0 for none.
qsizetype qtOptionLength(const QStringList& arguments, qsizetype i) {
  QString option = arguments[i];
  // Only one dash is dropped: "--session" is looked up as "-session", but "---session" becomes
  // "--session" and matches nothing.
  if (option.startsWith(QLatin1String("--"))) option.remove(0, 1);
  for (const char* name : qtOptionsWithValue) {
    // Two even when the list ends at the option; parse() checks that the value is there.
    if (option == QLatin1String(name)) return 2;
  }
  for (const char* name : qtFlags) {
    if (option == QLatin1String(name)) return 1;
  }
  for (const char* prefix : qtOptionsWithJoinedValue) {
    if (option.startsWith(QLatin1String(prefix))) return 1;
  }
  return 0;
}

}  // namespace

// Goes left to right and takes each argument as Qt's option, a request to print, an option of the
// table or a link, in that order, and refuses the rest. For example, "-session abc --dictation
// start" gives the action dictationStart and hands over only "--dictation" and "start".
CommandLine CommandLine::parse(const QStringList& arguments, const QStringList& schemes) {
  CommandLine out;
  // Drops what earlier arguments gave, so a refused command line has no partial effect:
  // "--paste-last --bogus" pastes nothing.
  const auto refuse = [&out](const QString& why) {
    out.actions.clear();
    out.links.clear();
    out.handedOver.clear();
    out.problem = why;
    return out;
  };
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (const qsizetype length = qtOptionLength(arguments, i); length > 0) {
      if (i + length > arguments.size()) return refuse(argument + QStringLiteral(" needs a value"));
      // The loop's own ++i makes the last step, so an option with a separate value moves i by one
      // here.
      i += length - 1;
      continue;
    }
    // Answered by this start alone, whatever follows; -h as programs take it.
    const bool help = argument == QLatin1String("--help") || argument == QLatin1String("-h");
    // The scan stops here, so "--help --bogus" prints the help, while "--bogus --help" is refused
    // at its first argument.
    if (help || argument == QLatin1String("--version")) {
      out.actions.clear();
      out.links.clear();
      out.handedOver.clear();
      out.print = help ? Print::usage : Print::version;
      return out;
    }
    // Added before it is judged, so options and links share this line; refuse() empties the list
    // again if the argument turns out bad.
    out.handedOver.append(argument);
    if (isOption(argument)) {
      const bool withValue = takesValue(argument);
      if (withValue && i + 1 >= arguments.size()) return refuse(argument + QStringLiteral(" needs a value"));
      // The next argument is the value whatever it looks like: "--dictation --paste-last" is
      // refused for its value and pastes nothing. `argument` still refers to the option after i
      // moves on.
      const QString value = withValue ? arguments[++i] : QString();
      if (withValue) out.handedOver.append(value);
      bool found = false;
      for (const Spelling& s : spellings) {
        if (argument == QLatin1String(s.option) && (!withValue || value == QLatin1String(s.value))) {
          out.actions.push_back(s.action);
          found = true;
          break;
        }
      }
      // Reached only with a wrong value, as an option without one matches its row. The
      // two-argument arg() fills both places in one pass, so a "%2" typed by the user is not
      // replaced.
      if (!found) return refuse(QStringLiteral("%1 does not take \"%2\"").arg(argument, value));
      continue;
    }
    const QUrl url(argument, QUrl::StrictMode);
    // A bare word can be a valid URL with an empty scheme, so validity alone is not enough: the
    // scheme must be in the list.
    if (!argument.startsWith('-') && url.isValid() && schemes.contains(url.scheme().toLower())) {
      out.links.append(argument);
      continue;
    }
    return refuse(QStringLiteral("unknown argument \"%1\"").arg(argument));
  }
  return out;
}

// Uses the same parse() as the sending start, so both ends judge arguments by the same rules. A
// request to print has to be turned down separately, because parse() does not count it as a
// problem.
std::optional<QString> CommandLine::refusal(const QStringList& handedOver, const QStringList& schemes) {
  const CommandLine parsed = parse(handedOver, schemes);
  if (parsed.problem) return parsed.problem;
  if (parsed.print != Print::nothing) return QStringLiteral("--help and --version are answered by the start itself");
  return std::nullopt;
}

QString CommandLine::usage() {
  return QStringLiteral(
      "usage: zoved [--dictation start|stop|toggle] [--hands-free toggle] [--paste-last] [--meeting toggle] "
      "[zoved:// link] [-h|--help] [--version] [Qt's own options, such as -session <id>]");
}

QString CommandLine::help() {
  QString text = usage() + QStringLiteral("\n\nStarts Zoved, or hands the command to the Zoved already running.\n\n");
  const auto line = [&text](const QString& spelling, const QString& what) {
    // The negative width pads on the right: "--dictation start" has 17 characters and gets three
    // spaces. A spelling over 20 is not cut; it pushes its description to the right.
    text += QStringLiteral("  %1  %2\n").arg(spelling, -20).arg(what);
  };
  for (const Spelling& s : spellings) line(name(s.action), QLatin1String(s.help));
  line(QStringLiteral("zoved://…"), QStringLiteral("open a Zoved link, such as the sign-in's"));
  line(QStringLiteral("-h, --help"), QStringLiteral("print this and exit"));
  line(QStringLiteral("--version"), QStringLiteral("print the version and exit"));
  text += QStringLiteral(
      "\nQt's own options (-session <id>, -platform <name>, -display <name>, -name <name>...)\n"
      "stay with this start and are not handed over.\n");
  return text;
}

// Gives the words a user would type, for the help and the log; empty for an action without a row.
QString CommandLine::name(CommandLineAction action) {
  for (const Spelling& s : spellings) {
    if (s.action == action) {
      return s.value ? QStringLiteral("%1 %2").arg(QLatin1String(s.option), QLatin1String(s.value))
                     : QString::fromLatin1(s.option);
    }
  }
  return {};
}

CommandLineActions::CommandLineActions(std::function<void()> toggleMeeting, QObject* parent)
    : QObject(parent), toggleMeeting_(std::move(toggleMeeting)) {}

// Defined here because the header only declares Timer, and deleting one through the unique_ptr
// needs its full type.
CommandLineActions::~CommandLineActions() = default;

void CommandLineActions::attach(Dictation* dictation) {
  // Without this, a replaced controller that still lives would go on triggering the queue, and
  // attaching the same one twice would connect it twice.
  if (dictation_) disconnect(dictation_, nullptr, this, nullptr);
  dictation_ = dictation;
  if (dictation) connect(dictation, &Dictation::appStateChanged, this, [this] { runPending(); });
  // The engine may have left loading before the connection was made, and then no further change
  // need come to start the queue.
  runPending();
}

void CommandLineActions::perform(const std::vector<CommandLineAction>& actions) {
  for (CommandLineAction action : actions) {
    commandLineLog().info(QStringLiteral("Command-line action: %1").arg(CommandLine::name(action)));
    // The meeting key does not wait for the speech engine.
    if (action == CommandLineAction::meetingToggle && pending_.empty()) {
      // Only with nothing queued ahead of it. In "--paste-last --meeting toggle" the paste is
      // already in the queue, so the meeting toggle lines up behind it and the order is kept.
      run(action);
      continue;
    }
    pending_.push_back(action);
  }
  // One timer serves the whole queue: actions added during the wait do not prolong it, so the
  // limit counts from the first that had to wait.
  if (!ready() && !pending_.empty() && !readyTimer_) {
    commandLineLog().info(QStringLiteral("Command-line actions wait for dictation to be ready"));
    readyTimer_ = Clock::shared().after(readyWait, [this] {
      commandLineLog().notice(QStringLiteral("Dictation still not ready: running the command-line actions anyway"));
      readyTimer_.reset();
      // The queue is emptied before anything runs, so an action added meanwhile goes into a new
      // list and does not disturb this loop.
      const std::vector<CommandLineAction> actions = std::exchange(pending_, {});
      for (CommandLineAction action : actions) run(action);
    });
  }
  runPending();
}

// Each state other than loading counts as ready, so true does not promise that the engine can
// dictate. A destroyed controller reads as none, through the QPointer.
bool CommandLineActions::ready() const {
  return dictation_ && dictation_->engineState() != DictationEngineState::loading;
}

void CommandLineActions::runPending() {
  if (!ready() || pending_.empty()) return;
  // A timer left set would keep perform() from starting a new one for the next actions that have
  // to wait.
  readyTimer_.reset();
  const std::vector<CommandLineAction> actions = std::exchange(pending_, {});
  for (CommandLineAction action : actions) run(action);
}

void CommandLineActions::run(CommandLineAction action) {
  if (action == CommandLineAction::meetingToggle) {
    if (toggleMeeting_) toggleMeeting_();
    return;
  }
  Dictation* dictation = dictation_.data();
  if (!dictation) {
    // Reached when the wait ends with no controller attached; the action is dropped, not queued
    // again.
    commandLineLog().error(QStringLiteral("No dictation to run %1").arg(CommandLine::name(action)));
    return;
  }
  switch (action) {
    case CommandLineAction::dictationToggle:
      // held_ covers a press whose recording has not begun yet, isRecording() a dictation begun by
      // other means. Two quick toggles are thus a press and a release.
      if (held_ || dictation->isRecording()) {
        held_ = false;
        dictation->releasePushToTalk();
      } else {
        held_ = true;
        dictation->pressPushToTalk();
      }
      break;
    case CommandLineAction::dictationStart:
      // Start and stop do not look at held_; they set it so that a later toggle knows which way to
      // go.
      held_ = true;
      dictation->pressPushToTalk();
      break;
    case CommandLineAction::dictationStop:
      held_ = false;
      dictation->releasePushToTalk();
      break;
    case CommandLineAction::handsFreeToggle: dictation->toggleHandsFree(); break;
    case CommandLineAction::pasteLast:
      // The portal's paste shortcut comes through here too and so carries the same "command_line"
      // label.
      dictation->pasteLatestTranscript(QStringLiteral("command_line"), [](PasteLatestTranscriptOutcome outcome) {
        if (outcome == PasteLatestTranscriptOutcome::noTranscripts) QApplication::beep();
      });
      break;
    case CommandLineAction::meetingToggle: break;
  }
}

// connect() compares these ids as text, so an id must be changed in both places. An empty last
// member states no preferred trigger.
QList<GlobalShortcutsPortal::Shortcut> PortalShortcutActions::shortcuts() {
  // Right Control alone, push-to-talk's key elsewhere, is no trigger the
  // portal can name: the desktop chooses, or asks.
  return {
      {QStringLiteral("push-to-talk"), QStringLiteral("Dictate while held"), QString()},
      {QStringLiteral("hands-free"), QStringLiteral("Start or stop hands-free dictation"), QStringLiteral("CTRL+space")},
      {QStringLiteral("paste-last"), QStringLiteral("Paste the last transcript"), QString()},
      {QStringLiteral("meeting"), QStringLiteral("Start or stop a meeting recording"), QString()},
  };
}

void PortalShortcutActions::connect(GlobalShortcutsPortal& portal, CommandLineActions& actions) {
  // With `actions` as the context object, Qt ends the connection when either side is destroyed, so
  // the captured reference is not used after that. An unknown id does nothing.
  QObject::connect(&portal, &GlobalShortcutsPortal::pressed, &actions, [&actions](const QString& id) {
    if (id == QLatin1String("push-to-talk")) actions.perform({CommandLineAction::dictationStart});
    if (id == QLatin1String("hands-free")) actions.perform({CommandLineAction::handsFreeToggle});
    if (id == QLatin1String("paste-last")) actions.perform({CommandLineAction::pasteLast});
    if (id == QLatin1String("meeting")) actions.perform({CommandLineAction::meetingToggle});
  });
  QObject::connect(&portal, &GlobalShortcutsPortal::released, &actions, [&actions](const QString& id) {
    // A key pressed and let go while the engine loads leaves a start and a stop in the queue,
    // which later run one right after the other.
    if (id == QLatin1String("push-to-talk")) actions.perform({CommandLineAction::dictationStop});
  });
}

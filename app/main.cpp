#include "account/account_telemetry.h"
#include "app/app_delegate.h"
#include "app/command_line_actions.h"
#include "core/error_message_catalog.h"
#include "platform/base/bundle.h"
#include "platform/base/leak_check.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop_session.h"
#include "platform/process/single_instance.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QIcon>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <optional>
#include <vector>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (log-out, shutdown), SIGINT and SIGHUP end the event loop the
// ordinary way, so the termination order runs.
void quitOnTerminationSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
    QApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// The exit code of a start that a running instance answered (or should
// have); none when this start is to be the instance.
std::optional<int> handOff(const QStringList& arguments) {
  using Outcome = SingleInstance::HandOff::Outcome;
  const SingleInstance::HandOff handOff = SingleInstance::handOff(arguments);
  if (handOff.outcome == Outcome::taken) return 0;
  if (handOff.outcome == Outcome::noInstance) return std::nullopt;
  // Before the application exists: the built-in words.
  QString message = ErrorMessageCatalog::bakedDefaults().value(
      handOff.outcome == Outcome::noAnswer ? QStringLiteral("instance_no_answer") : QStringLiteral("instance_refused"));
  message.replace(QStringLiteral("{why}"), handOff.reason);
  std::fprintf(stderr, "zoved: %s\n", qPrintable(message));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Log logger(QStringLiteral("main"));

  // Before anything can load a speech model.
  qputenv("GGML_METAL_NO_RESIDENCY", "1");

  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  // A bad argument is refused here, before anything reaches a running instance.
  const CommandLine commandLine = CommandLine::parse(arguments, AppDelegate::acceptedURLSchemes());
  if (commandLine.problem) {
    std::fprintf(stderr, "zoved: %s\n%s\n", qPrintable(*commandLine.problem), qPrintable(CommandLine::usage()));
    return 2;
  }
  // Answered here: neither the application nor a running instance is needed.
  if (commandLine.print == CommandLine::Print::usage) {
    std::fputs(qPrintable(CommandLine::help()), stdout);
    return 0;
  }
  if (commandLine.print == CommandLine::Print::version) {
    const QString version = Bundle::main().shortVersion();
    std::printf("Zoved %s\n", qPrintable(version.isEmpty() ? QStringLiteral("(version unknown)") : version));
    return 0;
  }
  // Qt's own options (a restored session's -session <id>) stay with this process.
  if (const std::optional<int> exitCode = handOff(commandLine.handedOver)) return *exitCode;

  installAccountTelemetry();
  // The support chat's web engine (loaded when the chat first opens, with
  // the GL context it shares) cannot run its sandbox as root.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  keepGLDriverLoadedForLeakCheck();
  // Left to itself Qt takes Wayland whenever WAYLAND_DISPLAY is set. Our
  // windows stay on XWayland where there is one: the capsule's placement,
  // the panels' focus rules and the X11 clipboard that compositors bridge.
  // Told through Qt's arguments, not the environment that the programs we
  // start (wtype, a file manager, the user's editor) inherit.
  const DesktopSession session = DesktopSession::detect();
  std::vector<QByteArray> platform;
  for (const QString& argument : session.qtPlatformArguments(QProcessEnvironment::systemEnvironment(), arguments)) {
    platform.push_back(argument.toLocal8Bit());
  }
  std::vector<char*> qtArguments(argv, argv + argc);
  for (QByteArray& argument : platform) qtArguments.push_back(argument.data());
  qtArguments.push_back(nullptr);
  int qtArgumentCount = int(qtArguments.size()) - 1;
  logger.notice(session.description());
  if (session.isWayland() && !session.xwayland) {
    logger.notice(QStringLiteral("No XWayland: Zoved's windows are native Wayland windows, which the desktop "
                                 "places; the capsule may not stay at the bottom of the screen"));
  }
  QApplication app(qtArgumentCount, qtArguments.data());
  QApplication::setApplicationName(QStringLiteral("Zoved"));
  // Wayland desktops find the icon and name through the desktop entry the
  // app_id names; X11 taskbars read the window's own icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zoved"));
  QIcon icon = QIcon::fromTheme(QStringLiteral("zoved"));
  const std::optional<QString> mark =
      Bundle::main().pathForResource(QStringLiteral("ZovedLogoMark"), QStringLiteral("png"));
  if (icon.isNull() && mark) icon = QIcon(*mark);
  QApplication::setWindowIcon(icon);
  // The application lives in the tray; closing its last window never quits it.
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnTerminationSignals(app);
  Theme::shared().followInApplicationPalette();

  int exitCode = 0;
  {
    SingleInstance instance;
    // What the delegate would refuse is answered as an error, not taken.
    instance.setCheck([](const QStringList& handedOver) {
      return CommandLine::refusal(handedOver, AppDelegate::acceptedURLSchemes());
    });
    std::optional<int> handedOff;
    // Another start that became the instance meanwhile is given the arguments.
    if (!instance.listen()) handedOff = handOff(commandLine.handedOver);
    if (handedOff) {
      exitCode = *handedOff;
    } else {
      AppDelegate delegate;
      QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate, &AppDelegate::handleArguments);
      QObject::connect(&app, &QApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
      // Also when the desktop session ends with us still running.
      QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [] { QApplication::quit(); });

      QTimer::singleShot(0, &delegate, [&delegate, &commandLine] {
        delegate.applicationDidFinishLaunching();
        delegate.handleLaunchArguments(commandLine.handedOver);
      });
      app.exec();
      // The delegate goes first: its controllers still use the services.
    }
  }
  // Then the services, newest first, while the application object that
  // their windows and sockets need still exists; static destruction finds
  // none of them left.
  SharedInstances::reset();
  return exitCode;
}

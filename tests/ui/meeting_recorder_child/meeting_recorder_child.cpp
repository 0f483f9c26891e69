// Records a meeting with the application's own session controller, in the
// HOME, bundle and services the test set up, prints "started <item id>"
// once it records and goes on until it is killed.
#include "app/meeting_sessions.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_session_controller.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/record/allowing_presenter.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SharedInstances::install(std::make_unique<Bundle>(QDir::home().filePath(QStringLiteral("resources"))));
  MeetConfigStore::shared().loadCache();
  MeetingSessions::connectSeams();
  MeetingSessionController& controller = MeetingSessionController::shared();
  auto presenter = std::make_shared<AllowingMeetPresenter>();
  controller.setPresenter(presenter);
  QTimer::singleShot(0, [&] {
    controller.startMeeting(std::nullopt, QStringLiteral("meetings_tab_start"), std::nullopt);
    if (controller.state().kind() != MeetingSessionState::Kind::recording || !controller.activeItem()) {
      std::fprintf(stderr, "not recording: %s\n", qPrintable(presenter->errors.join(u'|')));
      std::exit(1);
    }
    std::printf("started %s\n", qPrintable(controller.activeItem()->id.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
  });
  return QApplication::exec();
}

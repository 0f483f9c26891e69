#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include "platform/base/bundle.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/secret_store.h"
#include "tests/support/test_service.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace {

struct Current {
  std::unique_ptr<QTemporaryDir> dir;
};

Current& current() {
  static Current c;
  return c;
}

void setEnv(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

// Every test starts without items of the application's service, as it
// starts with a HOME of its own: a restore token one test was given is no
// later test's. Only a batch without the keyring lock (tests/CMakeLists.txt)
// leaves the shared keyring alone, since a test holding it may be using it
// meanwhile; a program run on its own holds the session's keyring alone.
void clearApplicationSecrets() {
  if (!TestEnvironment::privateKeyringAvailable() || !qEnvironmentVariableIsEmpty("ZOVED_TEST_SHARES_KEYRING")) return;
  LibsecretStore().clearService(QStringLiteral("com.zoved.radodar"));
}

// Gives every test its own HOME, folders, bundle and services.
class PerTestEnvironment : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    SharedInstances::reset();
    clearApplicationSecrets();
    auto& c = current();
    c.dir = std::make_unique<QTemporaryDir>();
    const QString home = c.dir->path();
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", home + "/.config");
    setEnv("XDG_DATA_HOME", home + "/.local/share");
    setEnv("XDG_CACHE_HOME", home + "/.cache");
    setEnv("XDG_STATE_HOME", home + "/.local/state");
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("XDG_RUNTIME_DIR", home + "/run");

    const QString resources = home + "/resources";
    QDir().mkpath(resources);
    QFile::copy(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/Info.plist"), resources + "/Info.plist");
    // The meeting configuration's defaults, a copy a test may break.
    QFile::copy(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/MeetConfigDefaults.json"),
                resources + "/MeetConfigDefaults.json");
    // The windows' symbols are drawn by every screen a test shows.
    QFile::link(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/symbols"), resources + "/symbols");
    // So are the onboarding photo and logo (links: a test may remove them).
    for (const char* artwork : {"background.jpg", "ZovedLogoMark.png"}) {
      QFile::link(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/") + QLatin1String(artwork), resources + "/" + artwork);
    }
    // And the onboarding illustrations.
    const QDir built(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR));
    for (const QString& svg : built.entryList({QStringLiteral("*.svg")}, QDir::Files)) {
      QFile::link(built.filePath(svg), resources + "/" + svg);
    }
    SharedInstances::install(std::make_unique<Bundle>(resources));
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    TestEnvironment::processEvents();
    // What this process put on the clipboard would outlive the test, as it
    // does not when the process exits; another client's is left alone.
    if (auto* clipboard = QGuiApplication::clipboard()) {
      for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        const bool ours = mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
        if (ours) clipboard->clear(mode);
      }
    }
    SharedInstances::reset();
    TestEnvironment::processEvents();
    // An alert left open would outlive the test, as it cannot when the
    // process exits (and be reported as leaked at its exit).
    QList<QPointer<QDialog>> strays;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && !dialog->parentWidget()) strays << dialog;
    }
    for (const QPointer<QDialog>& dialog : strays) delete dialog.data();
    // Windows deleted late may have reached services again while going;
    // those must not outlive the test either.
    SharedInstances::reset();
    current().dir.reset();
  }
};

}  // namespace

namespace TestEnvironment {

void installPerTestEnvironment() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new PerTestEnvironment);
}

QString homeDir() { return current().dir ? current().dir->path() : QString(); }

QString resourcesDir() { return homeDir() + "/resources"; }

bool privateKeyringAvailable() {
  return !qEnvironmentVariableIsEmpty("ZOVED_TEST_KEYRING") && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

void writeConfigPlist(const QVariantMap& values) {
  QFile file(resourcesDir() + "/Config.plist");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(PropertyList::write(values));
}

void removeConfigPlist() { QFile::remove(resourcesDir() + "/Config.plist"); }

void useTestService(const TestService& service) {
  const QString base = service.baseUrl();
  writeConfigPlist({
      {"API_BASE_URL", base},
      {"TRANSCRIPTION_API_BASE_URL", base},
      {"ZOVED_LLM_ROUTER_URL", base + "/llm"},
      {"ZOVED_STT_ROUTER_URL", base + "/stt"},
  });
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

void processEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace TestEnvironment

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<Log::Record> records;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto state = state_;
  id_ = Log::addSink([state](const Log::Record& r) {
    std::lock_guard lock(state->mutex);
    state->records.push_back(r);
  });
}

LogCapture::~LogCapture() { Log::removeSink(id_); }

std::vector<Log::Record> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

bool LogCapture::contains(const QString& text) const { return allText().contains(text); }

QString LogCapture::allText() const {
  QString out;
  for (const auto& r : records()) out += r.category + ": " + r.message + "\n";
  return out;
}

PostCounter::PostCounter(const QString& name) {
  auto& center = NotificationCenter::defaultCenter();
  token_ = ObserverToken(center, center.addObserver(name, NotificationCenter::Delivery::PostingThread,
                                                    [this](const Notification&) { ++count; }));
}

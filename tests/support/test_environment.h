#pragma once

#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <vector>

class TestService;

// Each test runs in its own temporary HOME with XDG folders under it, a
// bundle over its own copy of the built resources, and fresh shared services.
namespace TestEnvironment {

QString homeDir();
QString resourcesDir();

// True when scripts/test runs a keyring of its own on the session bus
// (ZOVED_TEST_KEYRING): only then may tests store and remove secrets.
bool privateKeyringAvailable();

// Writes the test bundle's Config.plist.
void writeConfigPlist(const QVariantMap& values);
void removeConfigPlist();
// A Config.plist whose service URLs all point at `service`.
void useTestService(const TestService& service);

// Runs the event loop until `done` holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for queued work (main-queue blocks, finished replies).
void processEvents();

}  // namespace TestEnvironment

// Collects every log record while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<Log::Record> records() const;
  bool contains(const QString& text) const;  // in any message
  QString allText() const;

 private:
  int id_;
  struct State;
  std::shared_ptr<State> state_;
};

// Counts the posts of one notification on the default center while it lives.
class PostCounter {
 public:
  explicit PostCounter(const QString& name);
  int count = 0;

 private:
  ObserverToken token_;
};

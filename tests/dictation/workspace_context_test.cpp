#include "dictation/workspace_context.h"

#include "context/context_server.h"
#include "context/context_signal.h"
#include "context/context_store.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(WorkspaceContext, TheBackgroundStartListensAndWritesTheResyncSignalOnce) {
  auto context = std::make_shared<WorkspaceContext>(ContextConfig{.port = 0});
  const QString path = *ContextSignal::signalFilePath();
  ASSERT_FALSE(QFileInfo::exists(path));

  WorkspaceContext::startServerAsync(context);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFileInfo::exists(path); }));
  EXPECT_TRUE(context->server()->isListening());
  EXPECT_EQ(context->server()->serverAddress().toString(), QStringLiteral("127.0.0.1"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray first = file.readAll();
  file.close();
  EXPECT_EQ(QJsonDocument::fromJson(first).object().value(QStringLiteral("event")).toString(), QStringLiteral("resync"));

  // Started again: listening, but the signal is not rewritten.
  std::this_thread::sleep_for(5ms);
  WorkspaceContext::startServerAsync(context);
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), first);
}

TEST(WorkspaceContext, PartsMadeFromSeveralThreadsShareOneStore) {
  auto context = std::make_shared<WorkspaceContext>(ContextConfig{.port = 0});
  std::shared_ptr<ContextQuery> fromThread;
  std::shared_ptr<ContextStore> storeFromThread;
  std::thread worker([&] {
    fromThread = context->query();
    storeFromThread = context->store();
  });
  const std::shared_ptr<ContextStore> store = context->store();
  worker.join();
  EXPECT_EQ(store, storeFromThread);
  EXPECT_EQ(context->query(), fromThread);
  EXPECT_EQ(context->server(), context->server());

  store->setActiveWorkspace(QStringLiteral("/some/root"));
  store->waitUntilIdle();
  EXPECT_EQ(fromThread->storeActiveRootId(), store->workspaceId(QStringLiteral("/some/root")));
}

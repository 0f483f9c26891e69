/*
 * Checks both outcomes of asking the desktop's file manager to show a file. The first request
 * finds no owner of the D-Bus name and must end in the fallback. Then a fake object takes the name
 * on a second session bus connection, and the same call must reach its slot with one file URI and
 * leave the fallback count at 1.
 */
#include "platform/desktop/file_manager.h"

#include "tests/support/test_environment.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// A file manager on the session bus that records what it was asked to show.
class FileManagerFake : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> shown;
  QStringList startupIds;

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    shown << uris;
    startupIds << startupId;
  }
};

TEST(FileManager, ShowsItemsThroughTheSessionBusElseRunsTheFallback) {
  int fallbacks = 0;
  // Nobody owns the name: the fallback runs once the bus says so.
  FileManager::shared().showItems({QUrl::fromLocalFile("/tmp/x")}, [&] { ++fallbacks; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fallbacks == 1; }));

  // A random suffix keeps the connection name unique within the process.
  const QString connection = QStringLiteral("fake-file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  FileManagerFake fake;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  }
  // The space, apostrophe and dollar sign must survive the trip into a URI and back.
  const QString path = TestEnvironment::homeDir() + QStringLiteral("/Down loads/It's $Zoved");
  FileManager::shared().showItems({QUrl::fromLocalFile(path)}, [&] { ++fallbacks; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !fake.shown.isEmpty(); }));
  ASSERT_EQ(fake.shown.size(), 1);
  ASSERT_EQ(fake.shown.front().size(), 1);
  EXPECT_EQ(QUrl(fake.shown.front().front()).toLocalFile(), path);
  EXPECT_TRUE(fake.shown.front().front().startsWith("file:///"));
  // Lets a late fallback run before the count is checked, so showing the item and falling back
  // together would give 2.
  TestEnvironment::processEvents();
  EXPECT_EQ(fallbacks, 1);

  {
    QDBusConnection bus(connection);
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  }
  QDBusConnection::disconnectFromBus(connection);
}

}  // namespace

#include "file_manager_test.moc"

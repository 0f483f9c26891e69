/*
 * Exercises saving, reading and removing keychain items in two settings. The fixture tests work
 * against a real Secret Service and are skipped without a private test keyring; they also look at
 * the stored items from outside, through LibsecretStore or the secret-tool program. The failure
 * tests install an in-memory store instead, which can be told to refuse with a chosen status. An
 * item is addressed by service and account. A missing or undecodable item is a plain result
 * without a log line, while a refusal by the store is logged with its status.
 */
#include "account/keychain_manager.h"

#include "platform/desktop/secret_store.h"
#include "tests/support/in_memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using KeychainError = KeychainManager::KeychainError;

// GoogleTest finds this by argument-dependent lookup, which is why it stands outside the anonymous
// namespace below.
void PrintTo(const KeychainError& error, std::ostream* out) {
  *out << "KeychainError(" << static_cast<int>(error.kind) << ", " << error.status << ')';
}

namespace {

const QString kService = QStringLiteral("com.zoved.radodar");

const KeychainError kNotFound{KeychainError::Kind::itemNotFound};
const KeychainError kInvalidFormat{KeychainError::Kind::invalidItemFormat};

// Runs secret-tool on the test session bus; returns its standard output.
QByteArray secretTool(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), arguments);
  // A marker instead of an empty result, so that a comparison with expected output fails and shows
  // the reason.
  if (!tool.waitForStarted(5000)) return "<secret-tool did not start>";
  tool.write(input);
  // The store command reads the secret up to the end of its input; with the channel left open it
  // would keep waiting.
  tool.closeWriteChannel();
  tool.waitForFinished(10000);
  return tool.readAllStandardOutput();
}

// Against the Secret Service that scripts/test runs; every test starts with
// no items of kService.
class KeychainManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests of this fixture need no check
    // of their own.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  }

  KeychainManager& keychain = KeychainManager::shared();
};

TEST_F(KeychainManagerTest, StoresTheUtf8BytesAndReadsBackTheSameText) {
  // A null QString compares equal to an empty one, so the first case accepts either coming back.
  // The last case gives its length, 6 + 1 + 5 = 12 bytes, because the text would otherwise end at
  // the zero byte.
  const QString cases[] = {
      QString(),
      QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.signature"),
      QStringLiteral("Grüße aus Köln — 東京 🎙"),
      QStringLiteral("\uFEFFkept byte-order mark"),
      QString::fromUtf8("before\0after", 12),
  };
  for (const QString& value : cases) {
    SCOPED_TRACE(value.toStdString());
    ASSERT_TRUE(keychain.save(value, kService, "access_token"));
    // Reads the raw bytes past the manager; a wrong encoding that get undoes again would not show
    // in the round trip below.
    EXPECT_EQ(LibsecretStore().lookup(kService, "access_token").secret, value.toUtf8());
    EXPECT_EQ(keychain.get(kService, "access_token"), value);
  }
}

TEST_F(KeychainManagerTest, SavingAgainReplacesTheOneItem) {
  ASSERT_TRUE(keychain.save("first", kService, "access_token"));
  ASSERT_TRUE(keychain.save("second", kService, "access_token"));

  EXPECT_EQ(keychain.get(kService, "access_token"), "second");
  // In the tool's listing an item begins with its path in brackets. The first one has no line
  // break before it, so the count of "\n[/" is the number of further items.
  const QByteArray found = secretTool({"search", "--all", "service", kService, "account", "access_token"});
  EXPECT_EQ(found.count("\n[/"), 0) << found.toStdString();  // one item only, listed first
  EXPECT_TRUE(found.startsWith("[/")) << found.toStdString();
}

TEST_F(KeychainManagerTest, MissingItemsAreNotFoundAndRemovingThemSucceedsWithoutLogLines) {
  LogCapture logs;

  EXPECT_EQ(keychain.get(kService, "refresh_token"), std::unexpected(kNotFound));
  EXPECT_TRUE(keychain.remove(kService, "refresh_token"));

  ASSERT_TRUE(keychain.save("refresh-1", kService, "refresh_token"));
  EXPECT_TRUE(keychain.remove(kService, "refresh_token"));
  EXPECT_TRUE(keychain.remove(kService, "refresh_token"));
  EXPECT_EQ(keychain.get(kService, "refresh_token"), std::unexpected(kNotFound));

  EXPECT_TRUE(logs.records().empty()) << logs.allText().toStdString();
}

TEST_F(KeychainManagerTest, ItemsAreKeptPerServiceAndAccount) {
  ASSERT_TRUE(keychain.save("access-1", kService, "access_token"));
  ASSERT_TRUE(keychain.save("refresh-1", kService, "refresh_token"));
  ASSERT_TRUE(keychain.save("other-app", "com.zoved.radodar.other", "access_token"));

  ASSERT_TRUE(keychain.remove(kService, "access_token"));

  EXPECT_EQ(keychain.get(kService, "access_token"), std::unexpected(kNotFound));
  EXPECT_EQ(keychain.get(kService, "refresh_token"), "refresh-1");
  EXPECT_EQ(keychain.get("com.zoved.radodar.other", "access_token"), "other-app");
  // The fixture's promise of an empty start covers kService only, so the item of the other service
  // is removed here.
  ASSERT_TRUE(keychain.remove("com.zoved.radodar.other", "access_token"));
}

TEST_F(KeychainManagerTest, TheSecretServiceHoldsTheTokenAndNoFileOrLogLineDoes) {
  LogCapture logs;
  const QString token = QStringLiteral("tök-9f8e7d-ünïcode");

  ASSERT_TRUE(keychain.save(token, kService, "access_token"));

  EXPECT_EQ(secretTool({"lookup", "service", kService, "account", "access_token"}), token.toUtf8());
  // Not the user defaults, nor any other file of the user's.
  QDirIterator files(TestEnvironment::homeDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(token.toUtf8())) << file.fileName().toStdString();
  }
  EXPECT_FALSE(logs.contains(token));
}

TEST_F(KeychainManagerTest, AnotherProgramsItemWithTheSameNamesIsLeftAlone) {
  const QStringList names = {"service", kService, "account", "access_token"};
  secretTool(QStringList{"store", "--label=written elsewhere"} + names, "from-tool");

  EXPECT_EQ(keychain.get(kService, "access_token"), std::unexpected(kNotFound));
  ASSERT_TRUE(keychain.save("ours", kService, "access_token"));
  EXPECT_EQ(keychain.get(kService, "access_token"), "ours");
  ASSERT_TRUE(keychain.remove(kService, "access_token"));

  // Looked up after our own item is gone, since with both present the tool could have returned
  // either.
  EXPECT_EQ(secretTool(QStringList{"lookup"} + names), "from-tool");
  // The manager leaves this item alone, so the tool that stored it has to clear it.
  secretTool(QStringList{"clear"} + names);
}

TEST_F(KeychainManagerTest, BytesThatAreNotUtf8AreAnInvalidItemWithoutLogLine) {
  const QByteArray cases[] = {
      QByteArray("\xff\xfe", 2),
      QByteArray("token\xe2\x82", 7),  // cut off inside a character
      QByteArray("\xc0\xaf", 2),       // overlong "/"
      QByteArray("\xed\xa0\x80", 3),   // a UTF-16 surrogate
  };
  LogCapture logs;
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    // Written through the store because save takes a QString and encodes it as UTF-8, which could
    // not produce these bytes.
    ASSERT_TRUE(LibsecretStore().store(kService, "access_token", bytes).ok());
    EXPECT_EQ(keychain.get(kService, "access_token"), std::unexpected(kInvalidFormat));
  }
  EXPECT_TRUE(logs.records().empty()) << logs.allText().toStdString();
}

TEST_F(KeychainManagerTest, CallsFromSeveralThreadsAtOnceKeepTheirOwnItems) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value, as the loop changes it while the threads already run.
    threads.emplace_back([&, t] {
      const QString account = QStringLiteral("thread_%1").arg(t);
      for (int round = 0; round < kRounds; ++round) {
        const QString value = QStringLiteral("value-%1-%2").arg(t).arg(round);
        // A thread rewrites its own account in each round, so thread 2 in round 3 must read back
        // "value-2-3" and nothing older or from another thread. Failures are counted here and
        // checked once after the joins.
        if (!keychain.save(value, kService, account) || keychain.get(kService, account) != value) ++failures;
      }
      if (!keychain.remove(kService, account)) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures, 0);
}

// What the Secret Service cannot be made to do: refuse.
TEST(KeychainManagerFailures, RefusedSaveIsUnknownWithTheStatusAndOneErrorLine) {
  InMemorySecretStore& store = installInMemorySecretStore();
  store.refuseSaves(-25308);
  LogCapture logs;

  EXPECT_EQ(KeychainManager::shared().save("secret-token", kService, "access_token"),
            std::unexpected(KeychainError::unknown(-25308)));

  EXPECT_FALSE(store.secret(kService, "access_token"));
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Log::Level::Error);
  EXPECT_EQ(records[0].subsystem, "com.zoved.radodar");
  EXPECT_EQ(records[0].category, "KeychainManager");
  EXPECT_EQ(records[0].message, "Failed to save keychain item: -25308");
}

TEST(KeychainManagerFailures, RefusedReadOrRemovalIsUnknownWithItsErrorLine) {
  InMemorySecretStore& store = installInMemorySecretStore();
  // Stored before the refusals are switched on, so there is an item that the failed removal must
  // leave in place.
  ASSERT_TRUE(store.store(kService, "access_token", "secret-token").ok());
  store.refuseLookups(5);
  // The status differs from that of the lookups, so a mix-up between the two would show in the
  // results and log lines.
  store.refuseClears(7);
  LogCapture logs;

  EXPECT_EQ(KeychainManager::shared().get(kService, "access_token"), std::unexpected(KeychainError::unknown(5)));
  EXPECT_EQ(KeychainManager::shared().remove(kService, "access_token"), std::unexpected(KeychainError::unknown(7)));

  EXPECT_EQ(logs.allText(),
            "KeychainManager: Failed to retrieve keychain item: 5\n"
            "KeychainManager: Failed to delete keychain item: 7\n");
  EXPECT_EQ(store.secret(kService, "access_token"), "secret-token");
}

}  // namespace

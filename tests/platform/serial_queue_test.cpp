/*
 * Checks the order, threading and lifetime of SerialQueue. Work is handed over with async, submit
 * or sync, and the tests use promises as gates to hold the queue's thread at a known point, so the
 * outcomes do not depend on timing. Results come back through futures, through captured variables
 * or by a hop to the main queue.
 */
#include "platform/base/serial_queue.h"

#include "platform/base/main_queue.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnOneThreadOfItsOwn) {
  // These four are plain variables without a lock: the queue's thread writes them, and the test
  // reads them after the queue's destructor has returned.
  std::vector<int> order;
  std::set<std::thread::id> threads;
  bool anyOnMain = false;
  bool allCurrent = true;
  {
    SerialQueue queue("com.zoved.test.fifo");
    EXPECT_EQ(queue.label(), "com.zoved.test.fifo");
    EXPECT_FALSE(queue.isCurrent());
    for (int i = 0; i < 200; ++i) {
      queue.async([&, i] {
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        anyOnMain = anyOnMain || MainQueue::isMainThread();
        allCurrent = allCurrent && queue.isCurrent();
      });
    }
  }  // the destructor lets all 200 run first
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(anyOnMain);
  EXPECT_TRUE(allCurrent);
}

TEST(SerialQueue, SubmitCarriesTheResultInAFuture) {
  SerialQueue queue("com.zoved.test.submit");
  std::promise<void> release;
  // A shared_future can be copied, so the work keeps its own handle on the gate.
  std::shared_future<void> gate = release.get_future().share();
  QFuture<QString> text = queue.submit([gate] {
    gate.wait();
    return QStringLiteral("done");
  });
  // Queued behind the gated work, so it also shows that a result type of void is carried through.
  QFuture<void> nothing = queue.submit([] {});
  EXPECT_FALSE(text.isFinished());  // still waiting at the gate

  release.set_value();
  EXPECT_EQ(text.result(), "done");
  nothing.waitForFinished();
  EXPECT_TRUE(nothing.isFinished());
}

TEST(SerialQueue, SyncBlocksUntilTheWorkRan) {
  SerialQueue queue("com.zoved.test.sync");
  std::atomic<int> value = 0;
  queue.async([&] {
    std::this_thread::yield();
    value = 1;
  });
  std::thread::id ranOn;
  queue.sync([&] {
    // The digits record the order: 0 becomes 1, then 1 * 10 + 2 = 12. Had this run first, the
    // value would have ended as 1.
    value = value * 10 + 2;  // after the earlier work
    ranOn = std::this_thread::get_id();
  });
  EXPECT_EQ(value, 12);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(SerialQueue, ResultsHopBackToTheMainThread) {
  SerialQueue queue("com.zoved.test.hop");
  bool delivered = false;
  bool onMain = false;
  queue.async([&] {
    MainQueue::async([&] {
      // Set before delivered, which is what the wait below looks at.
      onMain = MainQueue::isMainThread();
      delivered = true;
    });
  });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delivered; }));
  EXPECT_TRUE(onMain);
}

// An owner held by its own work items (rule three's shared_ptr) may be
// released last on the queue's thread.
TEST(SerialQueue, MayBeDestroyedFromItsOwnWork) {
  struct Store {
    SerialQueue queue{"com.zoved.test.store"};
  };
  auto store = std::make_shared<Store>();
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The lambda is mutable so that it can reset its own copy of the pointer.
  store->queue.async([keep = store, gate, &finished]() mutable {
    gate.wait();
    keep.reset();  // the last owner: destroys the store and its queue here
    finished.set_value();
  });
  // The test gives up its reference while the work is still held at the gate, which makes the
  // captured one the last.
  store.reset();
  release.set_value();
  // The bounded wait turns a queue that blocks on its own thread into a failed test instead of a
  // hang.
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

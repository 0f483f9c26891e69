/*
 * Checks when, on which thread and to whom NotificationCenter delivers a posted notification.
 * PostingThread handlers run inside post, so their effects can be checked right after it;
 * MainQueue handlers wait until the test lets the event loop run. The tests use that gap to remove
 * an observer, or destroy the whole center, between the post and its delivery. Handlers write to
 * locals captured by reference, so these must outlive each delivery.
 */
#include "platform/base/notification_center.h"

#include "platform/base/main_queue.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Delivery = NotificationCenter::Delivery;

const QString kName = QStringLiteral("TestNotification");

}  // namespace

TEST(NotificationCenter, PostingThreadDeliveryRunsInsidePost) {
  NotificationCenter center;
  int sender = 0;
  std::vector<Notification> received;
  std::thread::id ranOn;
  center.addObserver(kName, Delivery::PostingThread, [&](const Notification& n) {
    received.push_back(n);
    ranOn = std::this_thread::get_id();
  });

  std::thread poster([&] { center.post(kName, &sender, {{"count", 3}}); });
  poster.join();
  // The handler wrote these plain variables on the poster thread; join makes the writes visible
  // here, so no lock is needed.
  ASSERT_EQ(received.size(), 1u);  // delivered before post returned
  EXPECT_NE(ranOn, std::this_thread::get_id());

  center.post(kName, &sender, {{"count", 4}});
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(received[1].name, kName);
  EXPECT_EQ(received[1].object, &sender);
  EXPECT_EQ(received[1].userInfo.value("count").toInt(), 4);
}

TEST(NotificationCenter, MainQueueDeliveryComesLaterOnTheMainThread) {
  NotificationCenter center;
  std::atomic<int> calls = 0;
  std::atomic<bool> onMainThread = false;
  QVariantMap info;
  center.addObserver(kName, Delivery::MainQueue, [&](const Notification& n) {
    onMainThread = MainQueue::isMainThread();
    info = n.userInfo;
    // Raised last, so once the wait below sees calls above 0, the thread flag and the info are
    // already set.
    ++calls;
  });

  std::thread poster([&] { center.post(kName, nullptr, {{"from", "worker"}}); });
  poster.join();
  // The post has returned, but this thread hasn't run its event loop since, so the delivery must
  // still be waiting.
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return calls > 0; }));
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(info.value("from").toString(), "worker");

  // Posted on the main thread too, it waits for the event loop.
  center.post(kName);
  EXPECT_EQ(calls, 1);
  TestEnvironment::processEvents();
  EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, ObserversSeeOnlyTheirNameAndSender) {
  NotificationCenter center;
  int a = 0;
  int b = 0;
  int fromA = 0;
  int fromAnyone = 0;
  center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) { ++fromA; }, &a);
  center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) { ++fromAnyone; });

  // The sender filter compares addresses, and the values of a and b play no part. The first post
  // reaches both observers, the second and the senderless third only the unfiltered one, and the
  // fourth has another name: 1 call for fromA, 3 for fromAnyone.
  center.post(kName, &a);
  center.post(kName, &b);
  center.post(kName);
  center.post("OtherNotification", &a);

  EXPECT_EQ(fromA, 1);
  EXPECT_EQ(fromAnyone, 3);
  EXPECT_EQ(center.observerCount(kName), 2u);
  EXPECT_EQ(center.observerCount("OtherNotification"), 0u);
}

TEST(NotificationCenter, RemovedObserversAreNotCalled) {
  NotificationCenter center;
  int posting = 0;
  int queued = 0;
  auto postingToken = center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) { ++posting; });
  auto queuedToken = center.addObserver(kName, Delivery::MainQueue, [&](const Notification&) { ++queued; });

  center.post(kName);  // the queued delivery is now waiting for the main queue
  // Removal comes after the post but before the event loop runs, so a delivery has to check again
  // that its observer is still registered when its turn comes.
  center.removeObserver(queuedToken);
  TestEnvironment::processEvents();
  EXPECT_EQ(queued, 0);

  center.removeObserver(postingToken);
  center.post(kName);
  TestEnvironment::processEvents();
  EXPECT_EQ(posting, 1);
  EXPECT_EQ(center.observerCount(kName), 0u);
}

TEST(NotificationCenter, ObserverRemovedByAnEarlierHandlerOfTheSamePostIsNotCalled) {
  NotificationCenter center;
  // The second observer's owner goes away when the first one runs.
  auto owner = std::make_unique<int>(7);
  int seen = 0;
  // Captured by reference because the token exists only after the second addObserver below. It
  // must be set before post, or the first handler would remove nothing.
  NotificationCenter::Token second = 0;
  center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) {
    center.removeObserver(second);
    owner.reset();
  });
  // If this ran after the removal, it would dereference the emptied owner. The center therefore
  // can't just walk a list copied at the start of post without checking each entry again.
  second = center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) { seen = *owner; });

  center.post(kName);

  EXPECT_EQ(seen, 0);
}

TEST(NotificationCenter, ObserverTokenRemovesWhenDestroyed) {
  NotificationCenter center;
  int calls = 0;
  {
    ObserverToken token(center, center.addObserver(kName, Delivery::PostingThread, [&](const Notification&) { ++calls; }));
    ObserverToken moved = std::move(token);  // the moved-from token removes nothing
    // Resetting the moved-from token must leave the observer in place; the post below still
    // reaches it. It is removed when `moved` goes out of scope at the end of the block.
    token.reset();
    center.post(kName);
    EXPECT_EQ(calls, 1);
  }
  center.post(kName);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(kName), 0u);
}

TEST(NotificationCenter, ObserverTokenMayOutliveItsCenter) {
  auto center = std::make_unique<NotificationCenter>();
  int calls = 0;
  ObserverToken token(*center, center->addObserver(kName, Delivery::MainQueue, [&](const Notification&) { ++calls; }));
  center->post(kName);
  center.reset();

  // The token was made from a reference to a center that is now destroyed, so reset must notice
  // that and not touch it.
  token.reset();
  TestEnvironment::processEvents();  // the queued delivery finds its center gone
  EXPECT_EQ(calls, 0);
}

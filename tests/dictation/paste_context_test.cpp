/*
 * Checks that the paste context hands out one shared queue, running blocks in order and away from
 * the main thread.
 */
#include "dictation/paste_context.h"
#include "platform/base/serial_queue.h"
#include "tests/support/qt_printers.h"

#include "platform/base/main_queue.h"

#include <gtest/gtest.h>

TEST(PasteContext, IsOneSerialQueueOffTheMainThread) {
  SerialQueue& queue = PasteContext::queue();
  EXPECT_EQ(&queue, &PasteContext::queue());
  EXPECT_EQ(queue.label(), "zoved.paste.context");
  bool onMain = true;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) queue.async([&, i] { order.push_back(i); });
  // Returns after the three blocks queued before it, so order is complete when read.
  queue.sync([&] { onMain = MainQueue::isMainThread(); });
  EXPECT_FALSE(onMain);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

#include "platform/base/shared_instances.h"

#include "platform/base/serial_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::vector<std::string>& events() {
  static std::vector<std::string> e;
  return e;
}

struct Older {
  Older() { events().push_back("older+"); }
  ~Older() {
    alive = false;
    events().push_back("older-");
  }
  bool alive = true;
};

// Reaches the older service while it is being destroyed, as a service that
// unregisters itself somewhere would.
struct Newer {
  Newer() {
    older = &SharedInstances::get<Older>();
    events().push_back("newer+");
  }
  ~Newer() {
    Older& now = SharedInstances::get<Older>();
    sameOlderAtDestruction = &now == older && now.alive;
    events().push_back("newer-");
  }
  Older* older;
  static inline bool sameOlderAtDestruction = false;
};

// Its constructor waits for a worker thread that reaches another service,
// like a store that opens its database on its own queue.
struct WaitsForWorker {
  WaitsForWorker() {
    SerialQueue queue("test.worker");
    QFuture<Older*> reached = queue.submit([] { return &SharedInstances::get<Older>(); });
    workerFinished = reached.result() != nullptr;
  }
  static inline bool workerFinished = false;
};

}  // namespace

TEST(SharedInstances, ResetDestroysNewestFirstWhileOlderOnesStayReachable) {
  events().clear();
  Newer::sameOlderAtDestruction = false;
  SharedInstances::get<Newer>();  // creates Older first, inside its constructor
  ASSERT_EQ(events(), (std::vector<std::string>{"older+", "newer+"}));

  SharedInstances::reset();

  EXPECT_EQ(events(), (std::vector<std::string>{"older+", "newer+", "newer-", "older-"}));
  EXPECT_TRUE(Newer::sameOlderAtDestruction);
  // Nothing created during the reset survives it.
  EXPECT_FALSE(SharedInstances::exists<Older>());
  EXPECT_FALSE(SharedInstances::exists<Newer>());
}

TEST(SharedInstances, InstallReplacesAndDestroysThePreviousInstance) {
  events().clear();
  Older& first = SharedInstances::get<Older>();
  EXPECT_EQ(&SharedInstances::get<Older>(), &first);

  Older& second = SharedInstances::install(std::make_unique<Older>());

  EXPECT_EQ(&SharedInstances::get<Older>(), &second);
  EXPECT_EQ(events(), (std::vector<std::string>{"older+", "older+", "older-"}));
}

TEST(SharedInstances, ConstructorMayWaitForAThreadThatReachesOtherServices) {
  SharedInstances::get<Older>();
  WaitsForWorker::workerFinished = false;

  // Create it on a helper thread so that a deadlock is reported before the
  // stuck threads hang the program.
  std::promise<void> created;
  std::future<void> done = created.get_future();
  std::thread([&created] {
    SharedInstances::get<WaitsForWorker>();
    created.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "construction deadlocked with its worker";
  EXPECT_TRUE(WaitsForWorker::workerFinished);
}

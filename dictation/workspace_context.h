#pragma once

#include "context/context_config.h"

#include <memory>
#include <mutex>

class ContextQuery;
class ContextServer;
class ContextStore;

// The controller's workspace-context objects: the store, the endpoint and
// the query adapter, each made on its first use from whichever thread asks
// first, all sharing one store. Kept apart from the controller so the
// background start holds only these.
class WorkspaceContext {
 public:
  explicit WorkspaceContext(ContextConfig config);
  ~WorkspaceContext();

  const ContextConfig& config() const { return config_; }
  std::shared_ptr<ContextStore> store();
  std::shared_ptr<ContextServer> server();
  std::shared_ptr<ContextQuery> query();

  // Queues the endpoint's start on the thread pool and returns; once it
  // listens, the resync signal is written.
  static void startServerAsync(const std::shared_ptr<WorkspaceContext>& context);

 private:
  const ContextConfig config_;
  std::mutex mutex_;
  std::shared_ptr<ContextStore> store_;
  std::shared_ptr<ContextServer> server_;
  std::shared_ptr<ContextQuery> query_;
};

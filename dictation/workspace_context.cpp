/*
 * Creates the store, server and query adapter on demand under one mutex, so concurrent first
 * callers share the same objects.
 */
#include "dictation/workspace_context.h"

#include "context/context_server.h"
#include "context/context_signal.h"
#include "context/context_store.h"

#include <QThreadPool>

WorkspaceContext::WorkspaceContext(ContextConfig config) : config_(std::move(config)) {}

WorkspaceContext::~WorkspaceContext() = default;

std::shared_ptr<ContextStore> WorkspaceContext::store() {
  std::scoped_lock lock(mutex_);
  if (!store_) store_ = ContextStore::create(config_);
  return store_;
}

std::shared_ptr<ContextServer> WorkspaceContext::server() {
  // Fetched before locking, because store() takes the same non-recursive mutex and would deadlock
  // if called under it.
  std::shared_ptr<ContextStore> shared = store();
  std::scoped_lock lock(mutex_);
  if (!server_) server_ = ContextServer::create(config_, std::move(shared));
  return server_;
}

std::shared_ptr<ContextQuery> WorkspaceContext::query() {
  std::shared_ptr<ContextStore> shared = store();
  std::scoped_lock lock(mutex_);
  if (!query_) query_ = std::make_shared<ContextQuery>(std::move(shared), config_);
  return query_;
}

void WorkspaceContext::startServerAsync(const std::shared_ptr<WorkspaceContext>& context) {
  // The queued task holds only a weak reference, so it doesn't keep a dropped context alive and
  // starts nothing for one already gone.
  std::weak_ptr<WorkspaceContext> weak = context;
  QThreadPool::globalInstance()->start([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->server()->start([] { ContextSignal::writeResyncSignal(); });
  });
}

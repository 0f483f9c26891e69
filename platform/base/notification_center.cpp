/*
 * Delivers named notifications to registered handlers, either at once on the posting thread or
 * later through the main queue. Registrations live in a shared state behind a mutex. post copies
 * the matching ones under the lock and calls handlers after releasing it, so a handler may add,
 * remove or post without deadlock. ObserverToken refers to that state weakly, so it can outlive
 * the center.
 */
#include "platform/base/notification_center.h"

#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
  return SharedInstances::get<NotificationCenter>();
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Delivery delivery,
                                                          Handler handler, const void* object) {
  std::lock_guard lock(state_->mutex);
  Token token = state_->nextToken++;
  // The handler is held by a shared pointer, so the copies that post takes share one function,
  // which survives its removal in the middle of a call.
  state_->entries.push_back({token, name, object, delivery, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(Token token) { remove(*state_, token); }

void NotificationCenter::remove(State& state, Token token) {
  std::lock_guard lock(state.mutex);
  std::erase_if(state.entries, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const QString& name, const void* object, QVariantMap userInfo) {
  // Held here: a handler may destroy this center.
  std::shared_ptr<State> state = state_;
  // A snapshot: an observer added by a handler during this post is not called for it.
  std::vector<Entry> targets;
  {
    std::lock_guard lock(state->mutex);
    for (const Entry& e : state->entries) {
      // A registration with a null object hears every sender; one made for A ignores a post from B
      // or from null.
      if (e.name == name && (e.object == nullptr || e.object == object)) targets.push_back(e);
    }
  }
  // An observer removed by the time its turn comes (by an earlier handler,
  // or before the main queue gets to it) is not called: its owner may be gone.
  auto observing = [](State& s, Token token) {
    std::lock_guard lock(s.mutex);
    return std::any_of(s.entries.begin(), s.entries.end(), [token](const Entry& x) { return x.token == token; });
  };
  Notification note{name, object, std::move(userInfo)};
  for (const Entry& e : targets) {
    if (e.delivery == Delivery::PostingThread) {
      if (observing(*state, e.token)) (*e.handler)(note);
    } else {
      Token token = e.token;
      std::shared_ptr<Handler> handler = e.handler;
      // Weak, so that a queued delivery does not keep a destroyed center's state alive; it finds
      // the state gone and does nothing.
      std::weak_ptr<State> weakState = state;
      MainQueue::async([weakState, token, handler, note, observing] {
        auto alive = weakState.lock();
        if (!alive || !observing(*alive, token)) return;
        (*handler)(note);
      });
    }
  }
}

std::size_t NotificationCenter::observerCount(const QString& name) const {
  std::lock_guard lock(state_->mutex);
  return std::count_if(state_->entries.begin(), state_->entries.end(),
                       [&](const Entry& e) { return e.name == name; });
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    // The registration held so far is removed first, or nothing would be left to remove it.
    reset();
    state_ = std::move(other.state_);
    token_ = other.token_;
    other.state_.reset();
    // Leaves the source holding nothing, so its own reset cannot remove the registration that
    // moved here.
    other.token_ = 0;
  }
  return *this;
}

void ObserverToken::reset() {
  // Does nothing when the center is gone or the token is zero, so a second reset is harmless.
  if (auto state = state_.lock(); state && token_) NotificationCenter::remove(*state, token_);
  state_.reset();
  token_ = 0;
}

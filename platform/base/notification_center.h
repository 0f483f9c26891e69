#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct Notification {
  QString name;
  const void* object = nullptr;  // the sender, compared by identity only
  QVariantMap userInfo;
};

// Named notifications between subsystems. Observers run either on the
// posting thread (synchronously, inside post) or on the main queue.
class NotificationCenter {
 public:
  enum class Delivery { PostingThread, MainQueue };
  using Token = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // `object` filters by sender; nullptr observes every sender.
  Token addObserver(const QString& name, Delivery delivery, Handler handler,
                    const void* object = nullptr);
  void removeObserver(Token token);

  void post(const QString& name, const void* object = nullptr, QVariantMap userInfo = {});

  std::size_t observerCount(const QString& name) const;

 private:
  friend class ObserverToken;

  struct Entry {
    Token token;
    QString name;
    const void* object;
    Delivery delivery;
    std::shared_ptr<Handler> handler;
  };

  struct State {
    std::mutex mutex;
    std::vector<Entry> entries;
    Token nextToken = 1;
  };
  static void remove(State& state, Token token);

  // Shared with main-queue deliveries still in flight, which may outlive us.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Removes its observer when it goes out of scope; safe to outlive the center.
class ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(NotificationCenter& center, NotificationCenter::Token token)
      : state_(center.state_), token_(token) {}
  ObserverToken(ObserverToken&& other) noexcept { *this = std::move(other); }
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ~ObserverToken() { reset(); }
  void reset();

 private:
  std::weak_ptr<NotificationCenter::State> state_;
  NotificationCenter::Token token_ = 0;
};

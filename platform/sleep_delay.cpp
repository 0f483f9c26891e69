#include "platform/sleep_delay.h"

namespace {

class NoSleepDelay : public SleepDelay {
 public:
  std::unique_ptr<Token> hold(const QString&) override { return std::make_unique<Token>(); }
};

std::unique_ptr<SleepDelay>& sleepDelayInstance() {
  static std::unique_ptr<SleepDelay> instance;
  return instance;
}

}  // namespace

SleepDelay& SleepDelay::shared() {
  std::unique_ptr<SleepDelay>& instance = sleepDelayInstance();
  if (!instance) instance = std::make_unique<NoSleepDelay>();
  return *instance;
}

void SleepDelay::setShared(std::unique_ptr<SleepDelay> delay) { sleepDelayInstance() = std::move(delay); }

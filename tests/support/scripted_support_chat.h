#pragma once

#include "ui/dashboard/support_chat_controller.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>

// A support chat whose loading ends when the test says, with the answer it
// says.
class ScriptedChat : public SupportChatLoader {
 public:
  QCoro::Task<bool> load() override {
    ++loads;
    QTimer timer;
    timer.start(std::chrono::milliseconds(5));
    while (!answer) co_await timer;
    co_return *answer;
  }
  void openPage() override { ++pageOpens; }
  void closePage() override { ++pageCloses; }

  std::optional<bool> answer;
  int loads = 0;
  int pageOpens = 0;
  int pageCloses = 0;
};

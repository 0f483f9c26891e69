// A meeting chat of 200 messages gaining one answer: the time the
// conversation takes to show it, laid out and painted. The rows already
// there are kept and keep their measured heights, so the time is that of
// one answer's row, not of 200: the chats of 50 and 800 messages beside it
// show it does not grow with the conversation.

#include "bench/fresh_home_main.h"
#include "ui/meetings/meet_chat_pane.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

MeetChatMessage chatBenchMessage(const QUuid& thread, int index) {
  const bool asked = index % 2 == 0;
  return MeetChatMessage{
      .id = QUuid::createUuid(),
      .threadID = thread,
      .role = asked ? MeetChatTurn::Role::user : MeetChatTurn::Role::assistant,
      .content = asked ? QStringLiteral("What did we decide about item %1?").arg(index)
                       : QStringLiteral("## Item %1\n- **Ada** owns it\n- Due on *Friday*, see [the plan](https://x.example)")
                             .arg(index),
      .createdAt = QDateTime::currentDateTimeUtc(),
      .isPersisted = true};
}

void BM_ChatGainsAnAnswer(benchmark::State& state) {
  MeetChatConversation conversation;
  conversation.resize(600, 520);
  conversation.show();
  const QUuid thread = QUuid::createUuid();
  MeetChatState chat;
  chat.selectedThreadID = thread;
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) chat.messages << chatBenchMessage(thread, i);
  conversation.setState(chat, {}, true);
  QApplication::processEvents();
  QWidget* firstRow = conversation.messageRows().front();
  MeetChatState grown = chat;
  grown.messages << chatBenchMessage(thread, count);
  double settingMs = 0;
  for (auto _ : state) {
    QElapsedTimer setting;
    setting.start();
    conversation.setState(grown, {});
    settingMs = std::max(settingMs, double(setting.nsecsElapsed()) / 1e6);
    QApplication::processEvents();
    state.PauseTiming();
    conversation.setState(chat, {});
    QApplication::processEvents();
    state.ResumeTiming();
  }
  // The rows' own making, without the layout and painting that follow.
  state.counters["set_state_ms"] = settingMs;
  state.counters["first_row_kept"] = conversation.messageRows().front() == firstRow ? 1 : 0;
  state.counters["rows"] = double(conversation.messageRows().size());
}
// The argument is the number of messages.
BENCHMARK(BM_ChatGainsAnAnswer)->Arg(200)->Arg(50)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }

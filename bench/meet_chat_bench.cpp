// A meeting chat on screen, as the user waits for it: a stored conversation
// of 5, 20 or 40 answers of about 3 kB shown when its thread opens, and a
// conversation of 50, 200 or 800 messages gaining one such answer. The goal
// is that the window never stalls: a 1 ms timer on the window's thread
// records the longest gap between its runs while the event loop shows the
// conversation, laid out and painted ("gap_worst_ms", the worst iteration,
// beside "gap_median_ms"), under 50 ms ("goal_ms"). The iteration time is
// from the new state to the conversation shown in full.

#include "bench/fresh_home_main.h"
#include "ui/meetings/meet_chat_pane.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr double kGoalMs = 50;

// An ordinary answer of about 3 kB: a heading, paragraphs with inline
// markdown and short lists. `version` keeps each text one never seen.
QString chatBenchAnswer(int index, int version) {
  QString text = QStringLiteral("## Item %1, as discussed (%2)\n").arg(index).arg(version);
  for (int part = 1; text.size() < 3 * 1024; ++part) {
    text += QStringLiteral("The group agreed that **Ada** owns the rollout of `service-%1`, with *Ben* as her "
                           "backup; the staged plan and its checkpoints are in [the doc](https://docs.example.com/%1).\n")
                .arg(part);
    text += QStringLiteral("- Draft the checklist by **Thursday**\n- Review it with support\n  - ask whether "
                           "they need a macro for the new replies\n");
  }
  return text;
}

// Message `index` of a thread: questions at even places, answers at odd
// ones (`answer`, or a short one by default).
MeetChatMessage chatBenchMessage(const QUuid& thread, int index, const QString& answer = {}) {
  const bool asked = index % 2 == 0;
  const QString shortAnswer =
      QStringLiteral("## Item %1\n- **Ada** owns it\n- Due on *Friday*, see [the plan](https://x.example)").arg(index);
  return MeetChatMessage{.id = QUuid::createUuid(),
                         .threadID = thread,
                         .role = asked ? MeetChatTurn::Role::user : MeetChatTurn::Role::assistant,
                         .content = asked ? QStringLiteral("What did we decide about item %1?").arg(index)
                                          : answer.isEmpty() ? shortAnswer : answer,
                         .createdAt = QDateTime::currentDateTimeUtc(),
                         .isPersisted = true};
}

// Runs `change` from the event loop, then the loop until the conversation
// is shown in full (styled, laid out, painted); the longest gap between two
// runs of a 1 ms timer meanwhile, in ms, and the time to the end. A negative
// gap: not shown within a minute.
template <class Change>
std::pair<double, double> chatBenchTimed(MeetChatConversation& conversation, Change change) {
  QEventLoop loop;
  QElapsedTimer since;
  QElapsedTimer total;
  qint64 longest = 0;
  qint64 shownAt = 0;
  bool changed = false;
  int quietPasses = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    longest = std::max(longest, since.nsecsElapsed());
    since.restart();
    if (!changed) return;
    if (conversation.isBuilding()) {
      quietPasses = 0;
      return;
    }
    if (quietPasses++ == 0) shownAt = total.nsecsElapsed();
    // A few passes more: the last rows' layout and painting.
    if (quietPasses == 4) loop.quit();
  });
  QTimer::singleShot(0, &loop, [&] {
    total.start();
    change();
    changed = true;
  });
  bool late = false;
  QTimer::singleShot(60000, &loop, [&] {
    late = true;
    loop.quit();
  });
  since.start();
  tick.start();
  loop.exec();
  if (late) return {-1, 0};
  return {double(longest) / 1e6, double(shownAt) / 1e6};
}

void chatBenchReport(benchmark::State& state, std::vector<double> gaps) {
  if (gaps.empty()) return;
  std::sort(gaps.begin(), gaps.end());
  state.counters["gap_worst_ms"] = gaps.back();
  state.counters["gap_median_ms"] = gaps[gaps.size() / 2];
  state.counters["goal_ms"] = kGoalMs;
}

// A stored conversation shown as its thread opens. The argument is the
// number of answers (each after its question).
void BM_ChatShowsStoredConversation(benchmark::State& state) {
  MeetChatConversation conversation;
  conversation.resize(600, 520);
  conversation.show();
  QApplication::processEvents();
  const int answers = static_cast<int>(state.range(0));
  std::vector<double> gaps;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QUuid thread = QUuid::createUuid();
    MeetChatState chat;
    chat.selectedThreadID = thread;
    ++version;
    for (int i = 0; i < 2 * answers; ++i) chat.messages << chatBenchMessage(thread, i, chatBenchAnswer(i, version));
    state.ResumeTiming();
    const auto [gap, ms] = chatBenchTimed(conversation, [&] { conversation.setState(chat, {}, true); });
    if (gap < 0) {
      state.SkipWithError("the conversation was not shown within a minute");
      return;
    }
    state.SetIterationTime(ms / 1e3);
    gaps.push_back(gap);
  }
  chatBenchReport(state, gaps);
  state.counters["rows"] = double(conversation.messageRows().size());
}
BENCHMARK(BM_ChatShowsStoredConversation)
    ->Arg(40)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A conversation gaining one answer of 3 kB. The rows already there are kept and
// keep their measured heights, so the time is that of one answer's row,
// not of the whole conversation: the chats of 50 and 800 messages beside
// 200 show it does not grow with the conversation. The argument is the
// number of messages.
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
  chatBenchTimed(conversation, [] {});
  QWidget* firstRow = conversation.messageRows().front();
  std::vector<double> gaps;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MeetChatState grown = chat;
    grown.messages << chatBenchMessage(thread, count | 1, chatBenchAnswer(count, ++version));
    state.ResumeTiming();
    const auto [gap, ms] = chatBenchTimed(conversation, [&] { conversation.setState(grown, {}); });
    if (gap < 0) {
      state.SkipWithError("the answer was not shown within a minute");
      return;
    }
    state.SetIterationTime(ms / 1e3);
    gaps.push_back(gap);
    state.PauseTiming();
    conversation.setState(chat, {});
    chatBenchTimed(conversation, [] {});
    state.ResumeTiming();
  }
  chatBenchReport(state, gaps);
  state.counters["first_row_kept"] = conversation.messageRows().front() == firstRow ? 1 : 0;
  state.counters["rows"] = double(conversation.messageRows().size());
}
BENCHMARK(BM_ChatGainsAnAnswer)->Arg(200)->Arg(50)->Arg(800)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome<QApplication>(argc, argv); }

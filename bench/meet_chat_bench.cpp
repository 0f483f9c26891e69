// A meeting chat on screen, as the user waits for it: a stored conversation
// shown when its thread opens, of 5, 20 or 40 answers of about 3 kB, and in
// the shapes a language model and a user give it: over 40 answers (200 of
// 1 kB with an emoji on every line), long answers (5 of 30 kB), a long
// question (32,000 letters without a space; 2,000 characters of emoji
// text) and answers of character references (`&#10;` in table cells,
// `&#xFDD0;`, emoji written as references); and a conversation of 50, 200
// or 800 messages gaining one 3 kB answer. The goal is that the window
// never stalls: a 1 ms timer on the window's thread records the longest gap
// between its runs while the event loop shows the conversation, every row
// built and every answer's view done with its own worker's build
// (MeetMarkdownView::isBuilding), laid out and painted ("gap_worst_ms", the
// worst iteration, beside "gap_median_ms"), under 50 ms ("goal_ms"). The
// iteration time is from the new state to the conversation shown in full.

#include "bench/fresh_home_main.h"
#include "bench/language_model_texts.h"
#include "ui/meetings/meet_chat_pane.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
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
MeetChatMessage chatBenchMessage(const QUuid& thread, int index, const QString& answer = {},
                                 const QString& question = {}) {
  const bool asked = index % 2 == 0;
  const QString shortAnswer =
      QStringLiteral("## Item %1\n- **Ada** owns it\n- Due on *Friday*, see [the plan](https://x.example)").arg(index);
  return MeetChatMessage{.id = QUuid::createUuid(),
                         .threadID = thread,
                         .role = asked ? MeetChatTurn::Role::user : MeetChatTurn::Role::assistant,
                         .content = asked ? (question.isEmpty() ? QStringLiteral("What did we decide about item %1?").arg(index) : question)
                                          : answer.isEmpty() ? shortAnswer : answer,
                         .createdAt = QDateTime::currentDateTimeUtc(),
                         .isPersisted = true};
}

// Every row is there and every answer's view holds its text, built (a
// long answer's view styles it on a worker of its own after the row came).
bool chatBenchBuilt(const MeetChatConversation& conversation, QList<MeetMarkdownView*>& views) {
  if (conversation.isBuilding()) {
    views.clear();
    return false;
  }
  if (views.isEmpty()) views = conversation.findChildren<MeetMarkdownView*>();
  return std::ranges::none_of(views, [](const MeetMarkdownView* view) {
    return view->isBuilding() || view->markdown().isEmpty();
  });
}

// Runs `change` from the event loop, then the loop until the conversation
// is shown in full (every row built and styled, laid out, painted); the
// longest gap between two runs of a 1 ms timer meanwhile, in ms, and the
// time to the end. A negative gap: not shown within a minute.
template <class Change>
std::pair<double, double> chatBenchTimed(MeetChatConversation& conversation, Change change) {
  QEventLoop loop;
  QElapsedTimer since;
  QElapsedTimer total;
  qint64 longest = 0;
  qint64 shownAt = 0;
  bool changed = false;
  int quietPasses = 0;
  QList<MeetMarkdownView*> views;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    longest = std::max(longest, since.nsecsElapsed());
    since.restart();
    if (!changed) return;
    const bool built = chatBenchBuilt(conversation, views);
    // The time of finding the views is the benchmark's, not the window's.
    since.restart();
    if (!built) {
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

enum ChatShape {
  kOrdinaryAnswers,   // answers of 3 kB
  kEmojiAnswers,      // answers of 1 kB, an emoji on every line
  kLongAnswers,       // answers of 30 kB, an emoji on every line
  kLongWord,          // one question of 32,000 letters without a space
  kEmojiQuestion,     // one question of 2,000 characters of emoji text
  kReferenceAnswers,  // answers of 3 kB of character references
};

const char* const kChatShapeNames[] = {"3 kB answers",  "1 kB emoji answers",      "30 kB emoji answers",
                                       "a 32,000-letter question", "a 2,000-character emoji question",
                                       "3 kB answers of character references"};

// The messages of a stored thread in the shape: `answers` answers, each
// after its question.
QList<MeetChatMessage> chatBenchThread(const QUuid& thread, int shape, int answers, int version) {
  QList<MeetChatMessage> messages;
  for (int i = 0; i < 2 * answers; ++i) {
    QString answer;
    QString question;
    switch (shape) {
      case kEmojiAnswers: answer = LanguageModelTexts::answer(1024, i, version); break;
      case kLongAnswers: answer = LanguageModelTexts::answer(30 * 1024, i, version); break;
      case kLongWord: question = LanguageModelTexts::longWord(32000, version); break;
      case kEmojiQuestion: question = LanguageModelTexts::emojiQuestion(2000, version); break;
      case kReferenceAnswers: answer = LanguageModelTexts::characterReferences(3 * 1024, version); break;
      default: answer = chatBenchAnswer(i, version); break;
    }
    messages << chatBenchMessage(thread, i, answer, question);
  }
  return messages;
}

// A stored conversation shown as its thread opens. The arguments are the
// shape and the number of answers (each after its question).
void BM_ChatShowsStoredConversation(benchmark::State& state) {
  MeetChatConversation conversation;
  conversation.resize(600, 520);
  conversation.show();
  QApplication::processEvents();
  const int shape = static_cast<int>(state.range(0));
  const int answers = static_cast<int>(state.range(1));
  std::vector<double> gaps;
  int version = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QUuid thread = QUuid::createUuid();
    MeetChatState chat;
    chat.selectedThreadID = thread;
    chat.messages = chatBenchThread(thread, shape, answers, ++version);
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
  state.SetLabel(std::to_string(answers) + " × " + kChatShapeNames[shape]);
}
BENCHMARK(BM_ChatShowsStoredConversation)
    ->Args({kOrdinaryAnswers, 40})
    ->Args({kOrdinaryAnswers, 5})
    ->Args({kOrdinaryAnswers, 20})
    ->Args({kEmojiAnswers, 200})
    ->Args({kLongAnswers, 5})
    ->Args({kLongWord, 1})
    ->Args({kEmojiQuestion, 1})
    ->Args({kReferenceAnswers, 20})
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

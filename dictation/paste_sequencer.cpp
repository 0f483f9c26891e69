/*
 * Keeps the entries in start order and lets next() pick what happens now: a turn to paste, ids
 * newly moved aside, or a time to ask again. Handing out a turn removes its entries and sets
 * doorBusy; no further turn comes until turnFinished clears it and starts the gap. The times
 * passed in are compared with each other, so they must come from one clock.
 */
#include "dictation/paste_sequencer.h"

#include <algorithm>

PasteSequencer::PasteSequencer(double waitLimit, double pasteGap, bool combine)
    : waitLimit(waitLimit), pasteGap(pasteGap), combine(combine) {}

int PasteSequencer::comingCount() const {
  return static_cast<int>(std::ranges::count_if(
      entries, [](const Entry& e) { return !e.isPasteLast && e.stage != Stage::recording; }));
}

bool PasteSequencer::contains(const QString& id) const {
  return std::ranges::any_of(entries, [&](const Entry& e) { return e.id == id; });
}

PasteSequencer::Entry* PasteSequencer::find(const QString& id) {
  auto it = std::ranges::find_if(entries, [&](const Entry& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

bool PasteSequencer::gapPassed(double now) const {
  return !lastTurnEndedAt || now >= *lastTurnEndedAt + pasteGap;
}

void PasteSequencer::start(const QString& id) {
  if (contains(id)) return;
  entries.push_back(Entry{.id = id});
}

void PasteSequencer::stopped(const QString& id, double at) {
  if (Entry* e = find(id)) {
    e->stage = Stage::processing;
    e->stoppedAt = at;
  }
}

PasteSequencer::Step PasteSequencer::ready(const QString& id, double at) {
  Entry* e = find(id);
  if (!e) return {};
  // A text can become ready without a reported stop; its ready time then stands in.
  if (!e->stoppedAt) e->stoppedAt = at;
  e->stage = Stage::ready;
  e->readyAt = at;
  return next(at);
}

PasteSequencer::Step PasteSequencer::addPasteLast(const QString& id, double at) {
  entries.push_back(Entry{.id = id, .stage = Stage::ready, .stoppedAt = at, .readyAt = at, .isPasteLast = true});
  return next(at);
}

PasteSequencer::Step PasteSequencer::dropped(const QString& id, double at) {
  std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  return next(at);
}

PasteSequencer::Step PasteSequencer::turnFinished(double at) {
  doorBusy = false;
  lastTurnEndedAt = at;
  return next(at);
}

// Only marks the entry and returns no step: the effect shows when next() runs again.
void PasteSequencer::forceAside(const QString& id) {
  if (Entry* e = find(id)) e->movedAside = true;
}

PasteSequencer::Step PasteSequencer::next(double now) {
  if (doorBusy) return {};

  // A moved-aside entry that has become ready goes first, alone and late.
  if (auto late = std::ranges::find_if(entries, [](const Entry& e) { return e.movedAside && e.stage == Stage::ready; });
      late != entries.end()) {
    if (!gapPassed(now)) return Step{.wakeAt = *lastTurnEndedAt + pasteGap};
    Turn turn{.ids = {late->id}, .late = true};
    entries.erase(late);
    doorBusy = true;
    return Step{.turn = std::move(turn)};
  }

  QStringList moved;
  // A pass either returns or moves one more head aside, so the loop ends.
  while (true) {
    auto head = std::ranges::find_if(entries, [](const Entry& e) { return !e.movedAside; });
    if (head == entries.end() || head->stage == Stage::recording) return Step{.movedAside = moved};

    if (head->stage == Stage::processing) {
      const bool laterReady = std::any_of(std::next(head), entries.end(),
                                          [](const Entry& e) { return !e.movedAside && e.stage == Stage::ready; });
      if (!laterReady || !head->stoppedAt) return Step{.movedAside = moved};
      // The limit counts from the stop, and only once something behind is ready. Stopped at 10
      // with a waitLimit of 8, a call at 15 asks to be woken at 18; at 18 the head moves aside and
      // the next entry is looked at.
      const double limit = *head->stoppedAt + waitLimit;
      if (now < limit) return Step{.movedAside = moved, .wakeAt = limit};
      head->movedAside = true;
      moved.append(head->id);
      continue;
    }

    if (!gapPassed(now)) return Step{.movedAside = moved, .wakeAt = *lastTurnEndedAt + pasteGap};

    Turn turn{.ids = {head->id}};
    std::vector<QString> taken{head->id};
    if (combine && !head->isPasteLast) {
      for (auto it = std::next(head); it != entries.end(); ++it) {
        // Still processing, or it would have gone first as a late turn. With A ready, B moved
        // aside, C ready and D recording, the turn is A and C.
        if (it->movedAside) continue;
        if (it->stage != Stage::ready || it->isPasteLast) break;
        turn.ids.append(it->id);
        taken.push_back(it->id);
      }
    }
    std::erase_if(entries,
                  [&](const Entry& e) { return !e.movedAside && std::ranges::find(taken, e.id) != taken.end(); });
    doorBusy = true;
    return Step{.turn = std::move(turn), .movedAside = moved};
  }
}

QString PasteSequencer::joinTexts(const QStringList& texts) {
  QString joined;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QString& text = texts[i];
    joined += text;
    // A text that is empty, last or already ends in a space gets none added: "a", "b " and "c"
    // give "a b c".
    if (i + 1 < texts.size() && !text.isEmpty() && !text.back().isSpace()) joined += u' ';
  }
  return joined;
}

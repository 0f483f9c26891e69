#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_transcript_document.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QSignalSpy>

#include <memory>
#include <utility>
#include <vector>

// Utterances from (speaker, text) pairs, ten seconds apart.
inline MeetTranscript transcriptOf(const std::vector<std::pair<const char*, QString>>& lines) {
  MeetTranscript transcript;
  qint64 id = 1;
  for (const auto& [speaker, text] : lines) {
    MeetUtterance utterance;
    utterance.id = id;
    if (speaker) utterance.speaker = QString::fromUtf8(speaker);
    utterance.text = text;
    utterance.start = double(id - 1) * 10;
    utterance.end = utterance.start + 9;
    transcript.utterances.append(utterance);
    ++id;
  }
  return transcript;
}

// The page of a stored meeting with `transcript` prepared as its saved
// transcript (unless `saved` is false: a live one).
inline std::unique_ptr<MeetItemPageModel> pageOn(const MeetItem& item, const MeetTranscript& transcript,
                                                 bool saved = true) {
  auto model = std::make_unique<MeetItemPageModel>(item, [] {});
  model->setTranscriptDocumentForTesting(MeetTranscriptDocument(transcript, saved));
  return model;
}

// Runs one reload of the corrections to its end.
inline void reloadAndWait(MeetItemPageModel& model) {
  QSignalSpy reloaded(&model, &MeetItemPageModel::correctionsReloaded);
  model.reloadCorrections();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !reloaded.isEmpty(); }));
}

// Waits for the reload that a commit or revert ends with.
inline bool waitForReload(QSignalSpy& reloaded, qsizetype count = 1) {
  return TestEnvironment::waitUntil([&] { return reloaded.size() >= count; });
}

#pragma once

#include <QWidget>

#include <memory>

// The summary status views: progress bars, the partial-result banner, the
// summary-missing cards and the voice notice.
std::unique_ptr<QWidget> makeMeetStatusViews();
// The live summary card's faces: waiting, slow, placeholder, streaming.
std::unique_ptr<QWidget> makeMeetLiveSummaryCards();
// The chat pane: the thread list (first row under the pointer), a
// conversation with an unsaved answer and a failure, a new chat with
// openers, an answer being written, and no transcript.
std::unique_ptr<QWidget> makeMeetChatList();
std::unique_ptr<QWidget> makeMeetChatConversation();
std::unique_ptr<QWidget> makeMeetChatNew();
std::unique_ptr<QWidget> makeMeetChatThinking();
std::unique_ptr<QWidget> makeMeetChatNothingToAsk();

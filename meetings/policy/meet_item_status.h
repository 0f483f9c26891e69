#pragma once

// Where a meeting or transcriber item stands. Below the store so that the
// rules can judge a status; the store keeps its stored texts.
enum class MeetItemStatus { recording, mixing, queued, uploading, processing, waitingForNetwork, ready, failed, cancelled };

// ready, failed and cancelled.
bool isTerminal(MeetItemStatus status);

#pragma once

#include <QWidget>

#include <memory>

// The meeting page's playback row (paused at the start, playing, an hour-long
// recording, one of under a tenth of a second) and its speaker labels, plain
// and as rename buttons (in a speaker's colour and in the default one).
std::unique_ptr<QWidget> makeMeetPagePlayer();

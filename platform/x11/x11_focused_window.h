#pragma once

#include "platform/focused_window.h"

#include <memory>

// The front window from EWMH (_NET_ACTIVE_WINDOW, else the input focus
// when no window manager runs), one display connection per call.
std::unique_ptr<FocusedWindow> makeX11FocusedWindow();

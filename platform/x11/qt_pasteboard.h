#pragma once

#include "platform/pasteboard.h"

#include <memory>

// The clipboard through Qt: on X11 the CLIPBOARD selection, whose owner the
// server names is checked against our own claim; elsewhere whatever Qt's
// platform offers.
std::unique_ptr<Pasteboard> makeQtPasteboard();

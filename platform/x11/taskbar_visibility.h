#pragma once

class QWindow;

// Whether the desktop's taskbar and pager list a window: the EWMH states
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on X11. Off X11
// (the offscreen platform of tests, Wayland) there is nothing to set.
namespace TaskbarVisibility {

// Applies to `window` now: a window not yet shown carries the states into
// its first mapping; a shown one asks the window manager to change them
// (and, with no window manager to ask, sets them itself).
void setSkipped(QWindow* window, bool skipped);

}  // namespace TaskbarVisibility

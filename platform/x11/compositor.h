#pragma once

// Whether a compositing manager runs on the display (it owns the
// _NET_WM_CM_S<screen> selection), so translucent window corners show what
// lies below. Outside X11, and without a reachable display, assumed true.
bool desktopCompositorRunning();

/*
 * Fetches the process-wide FocusedWindow from SharedInstances, the registry for such objects.
 */
#include "platform/focused_window.h"

#include "platform/base/shared_instances.h"

FocusedWindow& FocusedWindow::shared() { return SharedInstances::get<FocusedWindow>(); }

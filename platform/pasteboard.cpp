#include "platform/pasteboard.h"

#include "platform/base/shared_instances.h"

Pasteboard& Pasteboard::shared() { return SharedInstances::get<Pasteboard>(); }

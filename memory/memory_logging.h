#pragma once

#include "platform/base/log.h"

// The memory and dictionary loggers: the expansion step and the storage
// ("memory.engine"), the tabs' view models ("memory.vm").
const Log& memoryEngineLogger();
const Log& memoryViewModelLogger();

/*
 * Fetches the shared SyntheticKeys through SharedInstances, which is keyed by type.
 */
#include "platform/synthetic_keys.h"

#include "platform/base/shared_instances.h"

SyntheticKeys& SyntheticKeys::shared() { return SharedInstances::get<SyntheticKeys>(); }

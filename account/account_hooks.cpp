/*
 * Gives access to the shared hooks through SharedInstances, by mutable reference.
 */
#include "account/account_hooks.h"

#include "platform/base/shared_instances.h"

AccountHooks& AccountHooks::shared() { return SharedInstances::get<AccountHooks>(); }

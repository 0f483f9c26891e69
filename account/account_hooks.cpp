#include "account/account_hooks.h"

#include "platform/shared_instances.h"

AccountHooks& AccountHooks::shared() { return SharedInstances::get<AccountHooks>(); }

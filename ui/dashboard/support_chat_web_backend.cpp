#include "ui/dashboard/support_chat_backend.h"

// Filled in with the support chat's page.
std::shared_ptr<SupportChatBackend> makeWebSupportChatBackend() { return nullptr; }

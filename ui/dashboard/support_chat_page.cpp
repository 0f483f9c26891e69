#include "ui/dashboard/support_chat_page.h"

// Filled in with the support chat's page.
namespace SupportChatPage {

std::optional<Built> build(const QString&, const QString&, const QString&, const QString&) { return std::nullopt; }
QString colorMode() { return QStringLiteral("light"); }
QString tellStatement(const QString&) { return {}; }
QString themeStatement(const QString&) { return {}; }
bool isChatOrigin(const QUrl&, const QUrl&) { return false; }
bool leavesPage(const QUrl&, const QUrl&, bool, bool) { return false; }
bool openInBrowser(const QUrl&) { return false; }

}  // namespace SupportChatPage

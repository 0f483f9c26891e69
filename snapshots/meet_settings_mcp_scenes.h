#pragma once

#include <QWidget>

#include <memory>

// The AI-app connection sheet: the switch off; on, on the Claude tab.
std::unique_ptr<QWidget> makeMeetSettingsMCPSheetOff();
std::unique_ptr<QWidget> makeMeetSettingsMCPSheetOn();
// The card at the sheet's width with the switch on: each tab (Cursor after
// its link opened, ChatGPT with Codex found), the More list, the helper
// missing and the moved warning.
std::unique_ptr<QWidget> makeMeetSettingsMCPClaude();
std::unique_ptr<QWidget> makeMeetSettingsMCPCursor();
std::unique_ptr<QWidget> makeMeetSettingsMCPChatGPT();
std::unique_ptr<QWidget> makeMeetSettingsMCPClaudeCode();
std::unique_ptr<QWidget> makeMeetSettingsMCPMore();
std::unique_ptr<QWidget> makeMeetSettingsMCPMissing();
std::unique_ptr<QWidget> makeMeetSettingsMCPMoved();

/*
 * Builds the MCP settings card and sheet for a set of states, most of which live outside the
 * widgets: the switch and the remembered paths in UserDefaults, the card's static helper path
 * source, and stub programs on disk. mcpSceneCard and mcpSceneSheet apply that state first, then
 * construct the view, and tie the reset to the destroyed signal of the widget they return. As the
 * state is shared by the whole process, only one of these scenes should be alive at a time:
 * building a second replaces the state under the first, and destroying either one resets it for
 * both.
 */
#include "snapshots/meet_settings_mcp_scenes.h"

#include "meetings/mcp/meet_mcp_helper_verifier.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "platform/base/user_defaults.h"
#include "ui/kit/theme.h"
#include "ui/meetsettings/meet_mcp_settings_card.h"
#include "ui/meetsettings/meet_mcp_settings_view.h"
#include "ui/meetsettings/meet_mcp_setup_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace {

using McpSceneTab = MeetMCPSettingsCard::Tab;

// The scenes run under a temporary HOME: the switch, the remembered paths
// and a helper file (executable or not) are set there for one scene and put
// back when it goes.
struct McpSceneState {
  bool on = true;
  // Decides the execute bit only. The helper file is written in both cases, so a missing helper
  // here is a file that cannot be run.
  bool helperPresent = true;
  // Remembers, for two apps, a helper path other than the one the scene installs.
  bool moved = false;
  bool codex = false;
};

QString mcpSceneFile(const QString& relative) { return QDir::homePath() + QStringLiteral("/mcp-scenes/") + relative; }

// Sets the permissions explicitly each time, because truncating an existing file keeps its old
// mode: a helper left executable by an earlier scene would otherwise stay so.
void mcpSceneWriteProgram(const QString& path, bool executable) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("#!/bin/sh\nexit 0\n");
  file.close();
  QFile::setPermissions(
      path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner : QFile::ReadOwner | QFile::WriteOwner);
}

// Sits directly under the home directory, not in the scene folder, so the temporary HOME matters:
// these scenes overwrite and delete whatever is at this path.
QString mcpSceneCodexPath() { return QDir::homePath() + QStringLiteral("/.local/bin/codex"); }

// Removes the keys instead of writing back earlier values. The helper stub stays on disk, and the
// next mcpSceneApply rewrites it.
void mcpSceneRestore() {
  UserDefaults::standard().remove(MeetMCPSettings::enabledKey);
  UserDefaults::standard().remove(MeetMCPSetupMemory::key);
  QFile::remove(mcpSceneCodexPath());
  MeetMCPSettingsCard::helperPathSource() = [] { return MeetMCPHelperVerifier::installedHelperPath(); };
}

void mcpSceneApply(const McpSceneState& state) {
  const QString helper = mcpSceneFile(QStringLiteral("Zoved/zoved-mcp"));
  mcpSceneWriteProgram(helper, state.helperPresent);
  // Captures the path by value, since the source is called after this function has returned.
  MeetMCPSettingsCard::helperPathSource() = [helper] { return helper; };
  UserDefaults::standard().setBool(MeetMCPSettings::enabledKey, state.on);
  // Cleared before the moved case adds its entries, so paths from an earlier scene cannot mix with
  // them.
  UserDefaults::standard().remove(MeetMCPSetupMemory::key);
  if (state.moved) {
    MeetMCPSetupMemory::remember(QStringLiteral("cursor"), QStringLiteral("/opt/Zoved old/zoved-mcp"));
    MeetMCPSetupMemory::remember(QStringLiteral("claude_code"), QStringLiteral("/opt/Zoved old/zoved-mcp"));
  }
  if (state.codex) {
    mcpSceneWriteProgram(mcpSceneCodexPath(), true);
  } else {
    QFile::remove(mcpSceneCodexPath());
  }
}

// The card on the sheet's background at the sheet's width, as tall as it is.
class McpSceneCardPage : public QWidget {
 public:
  McpSceneCardPage() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }
};

std::unique_ptr<QWidget> mcpSceneCard(const McpSceneState& state, McpSceneTab tab,
                                      const std::function<void(MeetMCPSettingsCard&)>& adjust = {}) {
  // Comes before the card is constructed, so whatever the card reads while being built already
  // belongs to this scene.
  mcpSceneApply(state);
  auto page = std::make_unique<McpSceneCardPage>();
  auto* layout = new QVBoxLayout(page.get());
  layout->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  auto* card = new MeetMCPSettingsCard;
  card->setTab(tab);
  if (adjust) adjust(*card);
  layout->addWidget(card);
  page->setFixedWidth(MeetMCPSettingsView::kWidth);
  // A layout whose items do not trade height for width answers -1 here, and the size hint is used
  // instead.
  page->setFixedHeight(layout->heightForWidth(MeetMCPSettingsView::kWidth) > 0
                           ? layout->heightForWidth(MeetMCPSettingsView::kWidth)
                           : page->sizeHint().height());
  QObject::connect(page.get(), &QObject::destroyed, [] { mcpSceneRestore(); });
  return page;
}

std::unique_ptr<QWidget> mcpSceneSheet(const McpSceneState& state) {
  mcpSceneApply(state);
  auto sheet = std::make_unique<MeetMCPSettingsView>();
  // The unique_ptr owns the sheet; deletion on close would free it a second time.
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet->card()->setTab(McpSceneTab::claudeDesktop);
  QObject::connect(sheet.get(), &QObject::destroyed, [] { mcpSceneRestore(); });
  return sheet;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetSettingsMCPSheetOff() { return mcpSceneSheet({.on = false}); }
std::unique_ptr<QWidget> makeMeetSettingsMCPSheetOn() { return mcpSceneSheet({}); }

std::unique_ptr<QWidget> makeMeetSettingsMCPClaude() { return mcpSceneCard({}, McpSceneTab::claudeDesktop); }
std::unique_ptr<QWidget> makeMeetSettingsMCPCursor() {
  return mcpSceneCard({}, McpSceneTab::cursor,
                      [](MeetMCPSettingsCard& card) { card.markOpened(MeetMCPSettingsCard::Row::cursor); });
}
std::unique_ptr<QWidget> makeMeetSettingsMCPChatGPT() { return mcpSceneCard({.codex = true}, McpSceneTab::chatgpt); }
std::unique_ptr<QWidget> makeMeetSettingsMCPClaudeCode() { return mcpSceneCard({}, McpSceneTab::claudeCode); }
std::unique_ptr<QWidget> makeMeetSettingsMCPMore() {
  return mcpSceneCard({}, McpSceneTab::more,
                      [](MeetMCPSettingsCard& card) { card.markOpened(MeetMCPSettingsCard::Row::raycast); });
}
std::unique_ptr<QWidget> makeMeetSettingsMCPMissing() {
  return mcpSceneCard({.helperPresent = false}, McpSceneTab::claudeDesktop);
}
std::unique_ptr<QWidget> makeMeetSettingsMCPMoved() { return mcpSceneCard({.moved = true}, McpSceneTab::claudeCode); }

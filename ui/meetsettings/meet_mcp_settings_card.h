#pragma once

#include "meetings/mcp/meet_mcp_setup.h"
#include "platform/base/notification_center.h"
#include "ui/kit/symbols.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class Timer;
class ZovedSwitch;
template <typename T>
class ZovedSegmented;

// The card with which the user lets AI applications on this computer read
// their meetings through the helper zoved-mcp: the switch (after a consent
// question), the warnings for a missing helper or a moved copy, one setup
// panel per AI application, the privacy note and the last use. It hands
// the helper over only by the clipboard, an install link or package the
// application opens itself, or Codex's own tool; it never writes another
// application's settings. Nothing is cached: every redraw reads the disk
// and the settings again. Main thread.
class MeetMCPSettingsCard : public QWidget {
  Q_OBJECT

 public:
  enum class Tab { claudeDesktop, cursor, chatgpt, claudeCode, more };
  enum class Row { claudeDesktop, cursor, raycast, chatgpt, perplexity, claudeCode, gemini, other };

  // What a row's panel says and does.
  struct Setup {
    QString subtitle;
    QStringList steps;
    QString action;
    QString hint;  // what the button does, for its accessible name
    std::optional<QString> opened;
    QString disconnect;
    QString example;
    std::function<void()> perform;
  };

  static const std::vector<Tab>& tabs();
  static QString rawValue(Tab tab);
  static QString title(Tab tab);
  static std::optional<Row> row(Tab tab);
  // The first of Claude Desktop, Cursor, ChatGPT and Claude Code present on
  // this computer; Claude Desktop when none is. Never `more`.
  static Tab firstInstalled();

  static const std::vector<Row>& rows();
  // The row's id: the key of its remembered path and the "app" of its events.
  static QString rawValue(Row row);
  static std::optional<Row> rowFromRawValue(const QString& id);
  static QString title(Row row);
  static SymbolName icon(Row row);
  static std::optional<MeetMCPSetup::App> app(Row row);
  // Raycast, Gemini CLI and any other AI app.
  static const std::vector<Row>& moreRows();
  static QString moreDetail(Row row, const QString& serverName);

  // The helper of this copy: the program beside zoved unless a test points
  // it elsewhere.
  static std::function<QString()>& helperPathSource();
  static MeetMCPSetup::Strings currentStrings();
  // The helper of this copy is an executable file.
  static bool helperExists();
  // The titles of the moved rows, ", "-joined; unknown ids add nothing.
  static QString movedNames();
  static QString lastUsedLine(const QDateTime& now);
  // "5 minutes ago", "in 2 days": the largest whole unit between the two.
  static QString relativeTime(const QDateTime& date, const QDateTime& now);

  explicit MeetMCPSettingsCard(QWidget* parent = nullptr);
  ~MeetMCPSettingsCard() override;

  bool switchOn() const { return enabled_; }
  bool askingConsent() const { return askingConsent_; }
  Tab tab() const { return tab_; }
  std::optional<Row> copiedRow() const { return copiedRow_; }
  std::optional<Row> openedRow() const { return openedRow_; }

  // The switch as the user moves it: off at once, on only after consent.
  void setToggle(bool on);
  // Stores the switch, which the MCP controller follows, and reports it.
  void apply(bool on);
  void setTab(Tab tab);
  Setup setup(Row row);

  void copy(const QString& text, Row row);
  void addToCodex(const QString& toolPath);
  // The row whose link, package or command ran last.
  void markOpened(Row row);

  // Parts, for keyboard and tests; none while not shown.
  ZovedSwitch* toggle() const { return toggle_; }
  QMessageBox* consentAlert() const { return consent_; }
  ZovedSegmented<Tab>* tabPicker() const;
  QAbstractButton* actionButton() const;
  QAbstractButton* codexButton() const;
  QAbstractButton* moreButton(Row row) const;
  // A part below the switch by its object name ("appTitle", "panel.<row
  // id>", ...), or none; and every label of that name there.
  QWidget* part(const QString& name) const;
  QList<QLabel*> labels(const QString& name) const;
  // The text of a shown part by its object name ("missing", "moved",
  // "privacy", "lastUsed", "opened", "detail.<row id>"), or none.
  std::optional<QString> shownText(const QString& part) const;

  // How long "Copied" stays; how long Codex may take.
  static constexpr std::chrono::milliseconds copiedFor{2000};
  static constexpr std::chrono::milliseconds codexTimeout{30000};

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void askConsent();
  void remember(Row row);
  void track(Row row);
  void announce(const QString& text);
  void openLink(Row row, const std::optional<QUrl>& url);
  void openWithClaude(const QString& package, const QString& entry);

  QWidget* makeTabs();
  QWidget* makePanel(Row row, bool installed, const Setup& setup);
  QWidget* makeMoreList();
  QAbstractButton* makeActionButton(const Setup& setup, Row row);
  QString accessibleAction(const Setup& setup, Row row) const;

  bool enabled_ = false;
  bool askingConsent_ = false;
  std::optional<Row> copiedRow_;
  std::optional<Row> openedRow_;
  Tab tab_ = Tab::claudeDesktop;

  ZovedSwitch* toggle_ = nullptr;
  QLabel* switchDescription_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QMessageBox> consent_;
  std::vector<std::unique_ptr<Timer>> copiedResets_;
  std::vector<ObserverToken> observers_;
};

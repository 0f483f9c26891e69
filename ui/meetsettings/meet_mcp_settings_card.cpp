/*
 * Shows a switch that lets AI apps read the user's meetings and, while it is on, a body with
 * set-up help. Two tables hold the tabs and the apps, and the static look-ups read them. State
 * sits in enabled_, tab_, openedRow_ and copiedRow_; the methods that change it then call
 * refresh(), which drops the body and builds a new one. setup() turns an app into texts and a
 * perform callback that leads back to copy(), openLink() or openWithClaude(). Turning on passes
 * through a consent dialog, turning off does not. A Codex run lives apart from the card.
 */
#include "ui/meetsettings/meet_mcp_settings_card.h"

#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/mcp/meet_mcp_helper_verifier.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "platform/apps/application_registry.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/desktop/announcer.h"
#include "platform/pasteboard_queue.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/meetsettings/meet_mcp_setup_memory.h"
#include "ui/meetsettings/meet_mcp_setup_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

#include <unistd.h>

namespace {

using McpCardTab = MeetMCPSettingsCard::Tab;
using McpCardRow = MeetMCPSettingsCard::Row;

const QString kMcpCodexFailed = QStringLiteral("Codex couldn't add Zoved. Use \u201cCopy path\u201d instead.");
const QString kMcpCodexAdded = QStringLiteral("Added to Codex. Quit and reopen ChatGPT or Codex.");
// Used both in the consent dialog and in the callout under the tabs, so the user agrees to the
// same words the card goes on showing.
const QString kMcpPrivacy = QStringLiteral(
    "Apps you connect can read your meeting titles, summaries and transcripts. Your dictation is never shared. What "
    "an app reads goes to the company behind its AI, for example Anthropic for Claude. None of it goes through "
    "Zoved's servers.");

// One run of `codex mcp add`: started without a shell, its output thrown
// away, killed when it outlasts the time-out. It outlives the card, so a
// run whose sheet was closed still remembers the path and is announced.
class McpCodexRun : public QObject {
 public:
  McpCodexRun(MeetMCPSettingsCard* card, const QString& toolPath, MeetMCPSetup::Strings strings)
      : card_(card), strings_(std::move(strings)) {
    process_.setProgram(toolPath);
    // The arguments go over as a list, so a helper path with spaces needs no quoting. The "--"
    // ends the options: what follows it is the command to register, even if it began with a dash.
    process_.setArguments(
        {QStringLiteral("mcp"), QStringLiteral("add"), strings_.serverName, QStringLiteral("--"), strings_.helperPath});
    // With the null device as input, a tool that stops to ask a question reads end-of-file instead
    // of waiting for an answer nobody can give.
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    // FailedToStart is the one error that finished() does not follow. Other errors, such as the
    // crash reported after kill(), are left to exited(), so that the outcome is announced once.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) notStarted();
    });
    connect(&process_, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { exited(status == QProcess::NormalExit && code == 0); });
  }

  void start() {
    // Armed before process_.start(), because a failed start can be reported from inside that call.
    // notStarted() then finds a timer to drop; armed afterwards, the timer would outlast the run's
    // end.
    timeout_ = Clock::shared().after(MeetMCPSettingsCard::codexTimeout, [this] {
      timedOut_ = true;
      process_.kill();
    });
    process_.start();
  }

  // Set by the card when it goes first.
  QPointer<MeetMCPSettingsCard> card_;

 private:
  void notStarted() {
    // Both endings set done_ and return early when it is already set, so a second signal can
    // neither announce twice nor schedule a second deletion.
    if (done_) return;
    done_ = true;
    timeout_.reset();
    Announcer::shared().announce(kMcpCodexFailed, card_ ? card_->window() : nullptr);
    // Deferred, since this runs inside a signal of process_, which is a member: deleting at once
    // would destroy the sender while it is still emitting.
    deleteLater();
  }

  void exited(bool succeeded) {
    if (done_) return;
    done_ = true;
    timeout_.reset();
    MeetMCPSetupMemory::remember(MeetMCPSettingsCard::rawValue(McpCardRow::chatgpt), strings_.helperPath);
    // The card may have been closed while the tool ran; the QPointer is then null, and only the
    // mark on the card is skipped.
    if (card_) card_->markOpened(McpCardRow::chatgpt);
    // timedOut_ counts as well as the exit state. A tool that ends with code 0 just as the
    // time-out fires would look like a success, yet it is announced as failed because the flag was
    // set before kill().
    Announcer::shared().announce(succeeded && !timedOut_ ? kMcpCodexAdded : kMcpCodexFailed,
                                 card_ ? card_->window() : nullptr);
    deleteLater();
  }

  MeetMCPSetup::Strings strings_;
  QProcess process_;
  // Declared after process_ and so destroyed before it, as its callback calls process_.kill().
  std::unique_ptr<Timer> timeout_;
  bool timedOut_ = false;
  bool done_ = false;
};

}  // namespace

// ---- Tabs and rows ---------------------------------------------------------

namespace {

// The picker's entries and the known applications, in their order: one
// line each, read by the look-ups below.
struct McpCardTabInfo {
  McpCardTab tab;
  // Read as Latin-1, so it has to stay plain ASCII; the title is read as UTF-8.
  const char* rawValue;
  const char* title;
  // Empty for a tab that stands for several apps instead of one.
  std::optional<McpCardRow> row;
};

// The order matters twice: tabs() hands it on as the display order, and firstInstalled() takes the
// first match. With both Cursor and Claude Code installed but not Claude Desktop, Cursor wins
// because it comes earlier.
constexpr McpCardTabInfo kMcpCardTabs[] = {
    {McpCardTab::claudeDesktop, "claudeDesktop", "Claude", McpCardRow::claudeDesktop},
    {McpCardTab::cursor, "cursor", "Cursor", McpCardRow::cursor},
    {McpCardTab::chatgpt, "chatgpt", "ChatGPT", McpCardRow::chatgpt},
    {McpCardTab::claudeCode, "claudeCode", "Claude Code", McpCardRow::claudeCode},
    {McpCardTab::more, "more", "More", std::nullopt},
};

struct McpCardRowInfo {
  McpCardRow row;
  const char* rawValue;  // also the remembered location's id and the telemetry's "app"
  const char* title;
  SymbolName icon;
  // Empty when there is no particular application to look for, as for "Any other AI app".
  std::optional<MeetMCPSetup::App> app;
};

// The "other" entry has to stay last: the look-up by row falls back to the last entry. The raw
// values are stored in the setup memory, so renaming one makes rowFromRawValue() miss the ids
// saved under the old name.
constexpr McpCardRowInfo kMcpCardRows[] = {
    {McpCardRow::claudeDesktop, "claude_desktop", "Claude Desktop", "bubble.left.and.text.bubble.right",
     MeetMCPSetup::App::claudeDesktop},
    {McpCardRow::cursor, "cursor", "Cursor", "cursorarrow.rays", MeetMCPSetup::App::cursor},
    {McpCardRow::raycast, "raycast", "Raycast", "command", MeetMCPSetup::App::raycast},
    {McpCardRow::chatgpt, "chatgpt", "ChatGPT desktop and Codex", "message", MeetMCPSetup::App::chatgpt},
    {McpCardRow::perplexity, "perplexity", "Perplexity", "magnifyingglass.circle", MeetMCPSetup::App::perplexity},
    {McpCardRow::claudeCode, "claude_code", "Claude Code", "terminal", MeetMCPSetup::App::claudeCode},
    {McpCardRow::gemini, "gemini", "Gemini CLI", "terminal", MeetMCPSetup::App::gemini},
    {McpCardRow::other, "other", "Any other AI app", "puzzlepiece.extension", std::nullopt},
};

// Returns a reference into the constant table, so it stays valid for the whole run. A value
// without an entry gets the first tab, which means a new tab left out of the table would silently
// pass for Claude.
const McpCardTabInfo& mcpCardInfo(McpCardTab tab) {
  for (const McpCardTabInfo& info : kMcpCardTabs) {
    if (info.tab == tab) return info;
  }
  return kMcpCardTabs[0];
}

const McpCardRowInfo& mcpCardInfo(McpCardRow row) {
  for (const McpCardRowInfo& info : kMcpCardRows) {
    if (info.row == row) return info;
  }
  // Reached only by a row that has no entry; it is then treated as "Any other AI app".
  return kMcpCardRows[std::size(kMcpCardRows) - 1];
}

}  // namespace

// Built from the table on the first call and kept, so the returned reference can be held for as
// long as the program runs. rows() works the same way.
const std::vector<McpCardTab>& MeetMCPSettingsCard::tabs() {
  static const std::vector<McpCardTab> all = [] {
    std::vector<McpCardTab> tabs;
    for (const McpCardTabInfo& info : kMcpCardTabs) tabs.push_back(info.tab);
    return tabs;
  }();
  return all;
}

QString MeetMCPSettingsCard::rawValue(McpCardTab tab) { return QString::fromLatin1(mcpCardInfo(tab).rawValue); }

QString MeetMCPSettingsCard::title(McpCardTab tab) { return QString::fromUtf8(mcpCardInfo(tab).title); }

std::optional<McpCardRow> MeetMCPSettingsCard::row(McpCardTab tab) { return mcpCardInfo(tab).row; }

// Walks the tabs in table order, skipping "More", which has no row, and returns the first whose
// application is installed. When none is found the answer is still a real tab, Claude Desktop, so
// the card has something to show.
McpCardTab MeetMCPSettingsCard::firstInstalled() {
  for (const McpCardTabInfo& info : kMcpCardTabs) {
    if (!info.row) continue;
    const std::optional<MeetMCPSetup::App> application = app(*info.row);
    if (application && MeetMCPSetup::isInstalled(*application)) return info.tab;
  }
  return McpCardTab::claudeDesktop;
}

const std::vector<McpCardRow>& MeetMCPSettingsCard::rows() {
  static const std::vector<McpCardRow> all = [] {
    std::vector<McpCardRow> rows;
    for (const McpCardRowInfo& info : kMcpCardRows) rows.push_back(info.row);
    return rows;
  }();
  return all;
}

QString MeetMCPSettingsCard::rawValue(McpCardRow row) { return QString::fromLatin1(mcpCardInfo(row).rawValue); }

// The way back from rawValue(row), with an exact, case-sensitive match. "claude_code" gives the
// Claude Code row, while the tab's own raw value "claudeCode" gives nothing: tab and row ids are
// separate sets and must not be mixed.
std::optional<McpCardRow> MeetMCPSettingsCard::rowFromRawValue(const QString& id) {
  for (const McpCardRowInfo& info : kMcpCardRows) {
    if (QLatin1String(info.rawValue) == id) return info.row;
  }
  return std::nullopt;
}

QString MeetMCPSettingsCard::title(McpCardRow row) { return QString::fromUtf8(mcpCardInfo(row).title); }

SymbolName MeetMCPSettingsCard::icon(McpCardRow row) { return mcpCardInfo(row).icon; }

std::optional<MeetMCPSetup::App> MeetMCPSettingsCard::app(McpCardRow row) { return mcpCardInfo(row).app; }

const std::vector<McpCardRow>& MeetMCPSettingsCard::moreRows() {
  static const std::vector<McpCardRow> more{McpCardRow::raycast, McpCardRow::gemini, McpCardRow::other};
  return more;
}

// Only the last text uses serverName, and it is also the answer for any row besides Gemini and
// Raycast.
QString MeetMCPSettingsCard::moreDetail(McpCardRow row, const QString& serverName) {
  if (row == McpCardRow::gemini)
    return QStringLiteral("For developers. Copy the command, then paste it into a terminal.");
  if (row == McpCardRow::raycast) return QStringLiteral("Opens Raycast, which asks you to install Zoved.");
  return QStringLiteral(
             "For apps that support local MCP servers. Add a server named %1, with this path as its command.")
      .arg(serverName);
}

// ---- This copy's helper ----------------------------------------------------

std::function<QString()>& MeetMCPSettingsCard::helperPathSource() {
  static std::function<QString()> source = [] { return MeetMCPHelperVerifier::installedHelperPath(); };
  return source;
}

MeetMCPSetup::Strings MeetMCPSettingsCard::currentStrings() {
  return MeetMCPSetup::strings(helperPathSource()(), MeetMCPController::bundleID());
}

bool MeetMCPSettingsCard::helperExists() {
  const QString path = currentStrings().helperPath;
  // Both tests are needed: a directory usually has its execute bit set too, so access() alone
  // would accept one. encodeName() turns the path into the bytes the file system uses.
  return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString MeetMCPSettingsCard::movedNames() {
  QStringList names;
  // Stored ids that no longer match a row are left out, so the result can be empty even if
  // movedRows() is not.
  for (const QString& id : MeetMCPSetupMemory::movedRows(currentStrings().helperPath)) {
    if (const std::optional<McpCardRow> known = rowFromRawValue(id)) names << title(*known);
  }
  return names.join(QStringLiteral(", "));
}

// Picks the largest unit that fits and drops the remainder, without rounding. 5400 seconds is
// below a day but at least 3600, and 5400 / 3600 gives 1, so the text is "1 hour ago". Thirteen
// days give "1 week ago". A date two hours after now gives "in 2 hours", and equal times give "0
// seconds ago".
QString MeetMCPSettingsCard::relativeTime(const QDateTime& date, const QDateTime& now) {
  const qint64 seconds = date.secsTo(now);
  const bool past = seconds >= 0;
  // The size of the gap without its sign, so that one unit table serves past and future.
  const qint64 span = past ? seconds : -seconds;
  struct Unit {
    qint64 seconds;
    const char* name;
  };
  // Has to run from largest to smallest, as the loop stops at the first unit that fits. Months
  // count as 30 days and years as 365, so 364 days come out as 12 months.
  static const Unit units[] = {{365 * 86400, "year"}, {30 * 86400, "month"}, {7 * 86400, "week"},
                               {86400, "day"},        {3600, "hour"},        {60, "minute"}};
  // Stands when no unit fits, that is for gaps under 60 seconds.
  qint64 count = span;
  QString name = QStringLiteral("second");
  for (const Unit& unit : units) {
    if (span >= unit.seconds) {
      count = span / unit.seconds;
      name = QString::fromLatin1(unit.name);
      break;
    }
  }
  const QString amount = QStringLiteral("%1 %2%3").arg(count).arg(name, count == 1 ? QString() : QStringLiteral("s"));
  return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

QString MeetMCPSettingsCard::lastUsedLine(const QDateTime& now) {
  const std::optional<QDateTime> last = MeetMCPSettings::lastUsedAt();
  if (!last) return QStringLiteral("No AI app has read your meetings yet.");
  return QStringLiteral("An AI app last read your meetings %1.").arg(relativeTime(*last, now));
}

// ---- The card ----------------------------------------------------------------

MeetMCPSettingsCard::MeetMCPSettingsCard(QWidget* parent) : QWidget(parent) {
  // Read before the widgets are made, since the switch is created in this state.
  enabled_ = MeetMCPSettings::isEnabled();
  // Chosen once, when the card is made; later only setTab() changes it, so an app installed
  // meanwhile does not move the user to another tab.
  tab_ = firstInstalled();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::xl);

  // Header.
  auto* hero = new QHBoxLayout;
  hero->setSpacing(Spacing::lg);
  hero->addWidget(new SymbolView("point.3.connected.trianglepath.dotted", 20, colorSpec(ColorToken::brandText),
                                 SymbolView::Tile{QSizeF(48, 48), Radius::lg, colorSpec(ColorToken::brandTint)}),
                  0, Qt::AlignVCenter);
  auto* heroText = new QVBoxLayout;
  heroText->setSpacing(Spacing::xxs);
  heroText->addWidget(new TokenLabel(QStringLiteral("Zoved Meeting MCP"), TypeToken::sectionHeading,
                                     colorSpec(ColorToken::textPrimary)));
  auto* lead = new TokenLabel(QStringLiteral("Give Claude, ChatGPT and other AI apps you use access to all your "
                                             "meetings, so they can use them in your work."),
                              TypeToken::caption, colorSpec(ColorToken::textSecondary));
  lead->setWordWrap(true);
  heroText->addWidget(lead);
  hero->addLayout(heroText, 1);
  column->addLayout(hero);

  // The switch.
  toggle_ = new ZovedSwitch(enabled_);
  auto* switchCard = new ZovedCard;
  auto* switchColumn = new QVBoxLayout(switchCard);
  switchColumn->setContentsMargins(0, 0, 0, 0);
  auto* switchRow =
      new ZovedSettingsRow("power", 0, QStringLiteral("Let AI apps use your meetings"),
                           QStringLiteral("Turn this on to connect your AI apps."), std::nullopt, toggle_);
  switchColumn->addWidget(switchRow);
  switchDescription_ = switchRow->descriptionText();
  toggle_->setAccessibleName(QStringLiteral("Let AI apps use your meetings"));
  // Bound to clicked and not toggled: refresh() and setToggle() call setChecked() themselves,
  // which emits toggled but never clicked, so they cannot start the consent dialog or write the
  // setting.
  connect(toggle_, &QAbstractButton::clicked, this, [this](bool checked) { setToggle(checked); });
  column->addWidget(switchCard);

  // Takes up the space left below. refresh() inserts the body in front of it, so it stays the last
  // item.
  column->addStretch(1);

  QPointer<MeetMCPSettingsCard> self(this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const QString& name : {NotificationName::meetingSettingsDidChange, NotificationName::meetConfigDidChange}) {
    // The calls arrive through the main queue, possibly after the card has gone, hence the check
    // of self. The setting is read again instead of being taken from the notification, so a change
    // made elsewhere also moves the switch.
    observers_.emplace_back(
        center, center.addObserver(name, NotificationCenter::Delivery::MainQueue, [self](const Notification&) {
          if (!self) return;
          self->enabled_ = MeetMCPSettings::isEnabled();
          self->refresh();
        }));
  }
  refresh();
}

MeetMCPSettingsCard::~MeetMCPSettingsCard() = default;

void MeetMCPSettingsCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Builds again each time the card is shown, because the last-used time and the presence of the
  // helper file may have changed while it was hidden.
  refresh();
}

// By the time this runs the click has already flipped the switch. Turning off takes effect at
// once; turning on first puts the switch back, and only apply(true) moves it for good.
void MeetMCPSettingsCard::setToggle(bool on) {
  if (!on) {
    apply(false);
    return;
  }
  // The switch stays off until the user agrees.
  toggle_->setChecked(enabled_);
  askConsent();
}

// Returns before the user has answered: open() does not block, and the answer arrives in the
// finished handler. While consent_ still points to a dialog, another request does nothing, so
// there are never two questions on screen.
void MeetMCPSettingsCard::askConsent() {
  if (consent_) return;
  askingConsent_ = true;
  auto* alert = new QMessageBox(window());
  consent_ = alert;
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(QMessageBox::NoIcon);
  alert->setWindowTitle(QStringLiteral("Turn on Zoved Meeting MCP?"));
  alert->setText(QStringLiteral("Turn on Zoved Meeting MCP?"));
  // Linux wording for "this Mac login".
  alert->setInformativeText(kMcpPrivacy +
                            QStringLiteral(" Anyone who uses this login on this computer can use this too."));
  QPushButton* turnOn = alert->addButton(QStringLiteral("Turn on"), QMessageBox::AcceptRole);
  QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  turnOn->setObjectName(QStringLiteral("turnOn"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Cancel is both the default and the Escape button, so neither Enter on the fresh dialog nor
  // closing it turns the feature on.
  alert->setDefaultButton(cancel);
  alert->setEscapeButton(cancel);
  QPointer<MeetMCPSettingsCard> self(this);
  connect(alert, &QMessageBox::finished, this, [self, alert, turnOn] {
    if (!self) return;
    self->askingConsent_ = false;
    // With custom buttons the result code of finished() does not tell which was pressed, so the
    // button itself is compared. The dialog still exists here, as it is deleted only after it has
    // closed.
    if (alert->clickedButton() == turnOn) self->apply(true);
  });
  alert->open();
}

// The setting is stored first, so a notification handler that reads it again finds the same value
// that enabled_ takes here.
void MeetMCPSettingsCard::apply(bool on) {
  MeetMCPSettings::setEnabled(on);
  enabled_ = on;
  Telemetry::trackEvent(EventType::meetingMcpToggled, {{QStringLiteral("enabled"), on}});
  refresh();
}

// Moving to another tab forgets which app was opened, so its "finish in…" state does not carry
// over. Picking the current tab again keeps that state and merely rebuilds.
void MeetMCPSettingsCard::setTab(McpCardTab tab) {
  if (tab != tab_) {
    tab_ = tab;
    openedRow_.reset();
  }
  refresh();
}

void MeetMCPSettingsCard::markOpened(McpCardRow row) {
  openedRow_ = row;
  refresh();
}

void MeetMCPSettingsCard::remember(McpCardRow row) {
  MeetMCPSetupMemory::remember(rawValue(row), currentStrings().helperPath);
}

void MeetMCPSettingsCard::track(McpCardRow row) {
  Telemetry::trackEvent(EventType::meetingMcpSetup, {{QStringLiteral("app"), rawValue(row)}});
}

void MeetMCPSettingsCard::announce(const QString& text) { Announcer::shared().announce(text, window()); }

// The steps before refresh() have to stay there: the rebuild asks the setup memory which apps have
// an outdated path and takes the new state from copiedRow_.
void MeetMCPSettingsCard::copy(const QString& text, McpCardRow row) {
  // The window does not wait for the clipboard.
  (void)PasteboardQueue::shared().writeString(text);
  remember(row);
  track(row);
  copiedRow_ = row;
  refresh();
  announce(QStringLiteral("Copied"));
  // Each copy clears only its own mark; a later copy's mark stays.
  std::erase_if(copiedResets_, [](const std::unique_ptr<Timer>& timer) { return !timer->isActive(); });
  // Say the user copies for Cursor and then for Gemini before the first timer ends. That timer
  // finds copiedRow_ at Gemini, not Cursor, and returns, so the newer mark stays until its own
  // timer fires.
  copiedResets_.push_back(Clock::shared().after(copiedFor, [this, row] {
    if (copiedRow_ != row) return;
    copiedRow_.reset();
    refresh();
  }));
}

// Without a URL nothing happens at all: no mark, no remembered path, no telemetry. Otherwise the
// card is updated before the other app is called, since that app may take the focus.
void MeetMCPSettingsCard::openLink(McpCardRow row, const std::optional<QUrl>& url) {
  if (!url) return;
  openedRow_ = row;
  remember(row);
  track(row);
  refresh();
  QDesktopServices::openUrl(*url);
}

// Hands the package file to Claude's desktop entry. Unlike openLink() and copy(), it does not
// remember the helper path, so this way leaves the setup memory as it was.
void MeetMCPSettingsCard::openWithClaude(const QString& package, const QString& entry) {
  openedRow_ = McpCardRow::claudeDesktop;
  track(McpCardRow::claudeDesktop);
  refresh();
  ApplicationRegistry::launchDesktopEntry(entry, package);
}

void MeetMCPSettingsCard::addToCodex(const QString& toolPath) {
  track(McpCardRow::chatgpt);
  // Has no parent and deletes itself when the run ends, so closing the card does not stop it. The
  // strings are passed by value, which keeps the server name and path the same for the whole run.
  auto* run = new McpCodexRun(this, toolPath, currentStrings());
  run->start();
}

// Builds everything the card shows for one app. Texts and URLs are worked out now and captured in
// perform, so a helper path inside them dates from this call; a rebuild gets new ones. The
// callbacks hold a QPointer and do nothing once the card is gone.
MeetMCPSettingsCard::Setup MeetMCPSettingsCard::setup(McpCardRow row) {
  const MeetMCPSetup::Strings strings = currentStrings();
  const QString server = strings.serverName;
  const QString helper = strings.helperPath;
  const QString workExample =
      QStringLiteral("Go through this month's customer calls and write up the feature requests.");
  const QString buildExample = QStringLiteral("Build the changes we agreed in yesterday's design meeting.");
  QPointer<MeetMCPSettingsCard> self(this);
  // Makes the perform callback for the apps that are set up by pasting. The target row decides
  // under which id copy() remembers the path and where the copied mark goes.
  const auto copying = [self](QString text, McpCardRow target) {
    return [self, text = std::move(text), target] {
      if (self) self->copy(text, target);
    };
  };
  Setup s;
  switch (row) {
    case McpCardRow::claudeDesktop: {
      const std::optional<QString> package = MeetMCPSetup::bundleURL(Bundle::main().resourcesDir(), strings.bundleID);
      const std::optional<QString> claude = MeetMCPSetup::claudeDesktopURL();
      s.example = workExample;
      // One click needs both the package shipped with Zoved and an installed Claude. With one of
      // them missing, the code goes on to the copy-and-paste way below.
      if (package && claude) {
        s.subtitle = QStringLiteral("Connects in one click.");
        s.steps = {QStringLiteral("Click \u201cAdd to Claude\u201d. Claude opens."),
                   QStringLiteral("Claude shows Zoved Meeting MCP. Click \u201cInstall\u201d."),
                   QStringLiteral("Done. Claude can now use your meetings.")};
        s.action = QStringLiteral("Add to Claude");
        s.hint = QStringLiteral("opens Claude");
        s.opened = QStringLiteral(
            "Finish in Claude by clicking \u201cInstall\u201d. If nothing opened, open Claude yourself, then click "
            "\u201cAdd to Claude\u201d again.");
        s.disconnect =
            QStringLiteral("To disconnect, open Settings in Claude, then Extensions, and remove Zoved Meeting MCP.");
        s.perform = [self, package = *package, claude = *claude] {
          if (self) self->openWithClaude(package, claude);
        };
        return s;
      }
      s.subtitle = QStringLiteral("Copy the setup and paste it into Claude's settings file.");
      // Here a package means that Claude is what is missing, so the steps begin with getting it.
      // Without a package the steps describe editing the settings file, whether Claude is
      // installed or not.
      if (package) {
        s.steps = {
            QStringLiteral("Claude Desktop is not on this computer. Get it from https://claude.ai/download, "
                           "then come back here."),
            QStringLiteral("Or click \u201cCopy setup\u201d now and paste it into Claude's settings file later.")};
      } else {
        s.steps = {
            QStringLiteral("Click \u201cCopy setup\u201d."),
            QStringLiteral("In Claude, open Settings, then Developer, then \u201cEdit Config\u201d, and paste it in."),
            QStringLiteral("Save the file, then quit and reopen Claude.")};
      }
      s.action = QStringLiteral("Copy setup");
      s.hint = QStringLiteral("copies the Claude config");
      s.disconnect = QStringLiteral(
                         "To disconnect, delete the %1 entry from Claude's settings file, then quit and "
                         "reopen Claude.")
                         .arg(server);
      s.perform = copying(strings.claudeDesktopSnippet(), McpCardRow::claudeDesktop);
      return s;
    }
    case McpCardRow::cursor:
      s.subtitle = QStringLiteral("Connects in one click.");
      s.steps = {QStringLiteral("Click \u201cAdd to Cursor\u201d. Cursor opens."),
                 QStringLiteral("Cursor asks to install Zoved. Click \u201cInstall\u201d."),
                 QStringLiteral("Done. Cursor can now use your meetings.")};
      s.action = QStringLiteral("Add to Cursor");
      s.hint = QStringLiteral("opens Cursor");
      s.opened = QStringLiteral("Finish in Cursor by clicking \u201cInstall\u201d.");
      s.disconnect = QStringLiteral("To disconnect, remove %1 in Cursor's MCP settings.").arg(server);
      s.example = buildExample;
      s.perform = [self, url = strings.cursorInstallURL()] {
        if (self) self->openLink(McpCardRow::cursor, url);
      };
      return s;
    case McpCardRow::chatgpt:
      s.subtitle = QStringLiteral("Works in ChatGPT's Work mode and in Codex.");
      s.steps = {QStringLiteral("Click \u201cCopy path\u201d."),
                 QStringLiteral("In ChatGPT, open Settings, then \u201cMCP servers\u201d, then \u201cAdd server\u201d. "
                                "Choose \u201cSTDIO\u201d and paste the path as the command."),
                 QStringLiteral("Save, then quit and reopen ChatGPT. Use Work mode to work with your meetings.")};
      s.action = QStringLiteral("Copy path");
      s.hint = QStringLiteral("copies the helper path");
      s.disconnect =
          QStringLiteral("To disconnect, open Settings in ChatGPT, then \u201cMCP servers\u201d, and remove %1.")
              .arg(server);
      s.example = workExample;
      s.perform = copying(helper, McpCardRow::chatgpt);
      return s;
    case McpCardRow::claudeCode:
      s.subtitle = QStringLiteral("For developers. Run one command in a terminal.");
      s.steps = {QStringLiteral("Click \u201cCopy command\u201d."),
                 QStringLiteral("Paste it into a terminal and press Enter."),
                 QStringLiteral("Done. Claude Code can now use your meetings in every session.")};
      s.action = QStringLiteral("Copy command");
      s.hint = QStringLiteral("copies the command");
      s.disconnect = QStringLiteral("To disconnect, run claude mcp remove %1 in a terminal.").arg(server);
      s.example = buildExample;
      s.perform = copying(strings.claudeCodeCommand(), McpCardRow::claudeCode);
      return s;
    // Raycast and Gemini set no steps, subtitle or example; their explanation is the single line
    // from moreDetail().
    case McpCardRow::raycast:
      s.action = QStringLiteral("Add to Raycast");
      s.hint = QStringLiteral("opens Raycast");
      s.opened = QStringLiteral("Finish in Raycast by confirming the install.");
      s.perform = [self, url = strings.raycastInstallURL()] {
        if (self) self->openLink(McpCardRow::raycast, url);
      };
      return s;
    case McpCardRow::gemini:
      s.action = QStringLiteral("Copy command");
      s.hint = QStringLiteral("copies the command");
      s.perform = copying(strings.geminiCommand(), McpCardRow::gemini);
      return s;
    case McpCardRow::perplexity:
    case McpCardRow::other:
      s.action = QStringLiteral("Copy path");
      s.hint = QStringLiteral("copies the helper path");
      // Passes row on instead of a fixed value, so two apps can share this branch and still be
      // remembered and tracked under their own ids.
      s.perform = copying(helper, row);
      return s;
  }
  // Each row returns inside the switch, so only a value outside the enum gets here, and it yields
  // an empty setup. Having no default branch lets the compiler warn when a new row is not handled.
  return s;
}

// ---- Drawing -----------------------------------------------------------------

void MeetMCPSettingsCard::refresh() {
  if (toggle_->isChecked() != enabled_) toggle_->setChecked(enabled_);
  // The cast is unchecked, so the description that the settings row hands to the constructor has
  // to be a LearnMoreLabel.
  static_cast<LearnMoreLabel*>(switchDescription_)
      ->setPlainText(enabled_ ? QStringLiteral("Turn this off to stop every AI app at once.")
                              : QStringLiteral("Turn this on to connect your AI apps."));

  // The parts below the switch are built afresh; keyboard focus returns to
  // the control of the same name.
  QString focused;
  // The name is noted before the old body is hidden, because hiding a focused widget takes its
  // focus away. A control without an object name cannot be found again and loses it.
  if (body_ && body_->isAncestorOf(QApplication::focusWidget())) focused = QApplication::focusWidget()->objectName();
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (body_) {
    // Deleted later: the button whose click got here is still in its handler.
    body_->hide();
    column->removeWidget(body_);
    body_->deleteLater();
    // Cleared right away, although the old body lives on until the event loop deletes it. The
    // finders search from body_, so they cannot return a control of the outgoing body that has the
    // same name.
    body_ = nullptr;
  }
  // Switched off, the card ends at the switch: body_ stays null, and the finders below answer with
  // null, an empty list or nullopt.
  if (!enabled_) return;

  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("body"));
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(Spacing::xl);
  const QString helperPath = currentStrings().helperPath;
  // Without a runnable helper no app could connect, so the tabs are left out altogether. The
  // privacy note and the last-used line are still shown.
  if (!helperExists()) {
    bodyLayout_->addWidget(new MeetMCPCallout(
        "exclamationmark.triangle",
        QStringLiteral("This copy of Zoved is missing a file AI apps need. Reinstall Zoved to fix it."),
        colorSpec(ColorToken::semanticError), QStringLiteral("missing")));
  } else {
    if (!MeetMCPSetupMemory::movedRows(helperPath).isEmpty()) {
      bodyLayout_->addWidget(new MeetMCPCallout(
          "exclamationmark.triangle",
          QStringLiteral(
              "Zoved has moved since you connected it to %1. Connect it again below so those apps can find it.")
              .arg(movedNames()),
          colorSpec(ColorToken::semanticError), QStringLiteral("moved")));
    }
    bodyLayout_->addWidget(makeTabs());
  }
  bodyLayout_->addWidget(
      new MeetMCPCallout("lock.shield", kMcpPrivacy, colorSpec(ColorToken::textSecondary), QStringLiteral("privacy")));
  auto* small = new QVBoxLayout;
  small->setSpacing(Spacing::sm);
  auto* lastUsed =
      new TokenLabel(lastUsedLine(Clock::shared().now()), TypeToken::micro, colorSpec(ColorToken::textTertiary));
  lastUsed->setObjectName(QStringLiteral("lastUsed"));
  lastUsed->setWordWrap(true);
  small->addWidget(lastUsed);
  auto* keepOpen = new TokenLabel(QStringLiteral("Keep Zoved open while you use this."), TypeToken::micro,
                                  colorSpec(ColorToken::textTertiary));
  keepOpen->setWordWrap(true);
  small->addWidget(keepOpen);
  bodyLayout_->addLayout(small);
  // The header is item 0 and the switch card item 1, so the body goes in at 2 and pushes the
  // stretch to 3. Adding a part above the body means changing this number.
  column->insertWidget(2, body_);
  body_->show();

  if (!focused.isEmpty()) {
    // The same name may have no counterpart in the new body, for instance after a change of tab;
    // the focus is then not restored.
    if (auto* again = body_->findChild<QWidget*>(focused)) again->setFocus(Qt::OtherFocusReason);
  }
}

ZovedSegmented<McpCardTab>* MeetMCPSettingsCard::tabPicker() const {
  // The template adds no meta-object of its own, so it is found by its base.
  auto* picker = body_ ? body_->findChild<SegmentedControl*>(QStringLiteral("tabs")) : nullptr;
  // Unchecked as well: it holds only while the control named "tabs" is created as a ZovedSegmented
  // of this tab type. A null picker stays null.
  return static_cast<ZovedSegmented<McpCardTab>*>(picker);
}

QAbstractButton* MeetMCPSettingsCard::actionButton() const {
  return body_ ? body_->findChild<QAbstractButton*>(QStringLiteral("action")) : nullptr;
}

QAbstractButton* MeetMCPSettingsCard::codexButton() const {
  return body_ ? body_->findChild<QAbstractButton*>(QStringLiteral("codex")) : nullptr;
}

QAbstractButton* MeetMCPSettingsCard::moreButton(McpCardRow row) const {
  // The name is "more." followed by the row's raw value, for example "more.raycast"; the button
  // has to be named in the same way when it is built.
  return body_ ? body_->findChild<QAbstractButton*>(QStringLiteral("more.") + rawValue(row)) : nullptr;
}

QWidget* MeetMCPSettingsCard::part(const QString& name) const {
  return body_ ? body_->findChild<QWidget*>(name) : nullptr;
}

// Several labels may share a name, so all matches are returned, including nested ones.
QList<QLabel*> MeetMCPSettingsCard::labels(const QString& name) const {
  return body_ ? body_->findChildren<QLabel*>(name) : QList<QLabel*>();
}

// Tries a plain label first and then a callout. "lastUsed" is found as a label, while names such
// as "missing" or "moved" belong to callouts. The answer is nullopt when nothing by that name is
// shown, which is different from a part with empty text.
std::optional<QString> MeetMCPSettingsCard::shownText(const QString& part) const {
  if (!body_) return std::nullopt;
  if (auto* label = body_->findChild<QLabel*>(part)) return label->text();
  if (auto* callout = body_->findChild<MeetMCPCallout*>(part)) return callout->text();
  return std::nullopt;
}

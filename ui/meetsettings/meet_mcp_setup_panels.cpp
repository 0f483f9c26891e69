// The application tabs of the AI-app connection card: one setup panel per
// application and the More list.
#include "ui/meetsettings/meet_mcp_settings_card.h"

#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/rows.h"
#include "ui/meetsettings/meet_mcp_setup_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A non-empty name becomes the object name, by which the card's lookups (part, labels, shownText)
// find the text. Without one the label stays anonymous.
TokenLabel* mcpPanelText(const QString& text, TypeToken type, ColorToken color, const QString& name = {}) {
  auto* label = new TokenLabel(text, type, colorSpec(color));
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

}  // namespace

// Built from setup.action and not from the shown text, so the accessible name stays the same while
// the button reads "Copied". Action "Copy" with hint "copies the link" on the Cursor row would
// give "Copy, copies the link, for " and then that row's title.
QString MeetMCPSettingsCard::accessibleAction(const Setup& setup, Row row) const {
  return setup.action + QStringLiteral(", ") + setup.hint + QStringLiteral(", for ") + title(row);
}

QAbstractButton* MeetMCPSettingsCard::makeActionButton(const Setup& setup, Row row) {
  // "Copied" is decided once, when the button is built. To show or drop it later the button has to
  // be built again with a changed copiedRow_.
  auto* button = new MeetMCPActionButton(copiedRow_ == row ? QStringLiteral("Copied") : setup.action);
  button->setObjectName(QStringLiteral("action"));
  button->setAccessibleName(accessibleAction(setup, row));
  // The closure keeps its own copy of perform, since the Setup passed in by makeTabs is a
  // temporary that is gone before any click. The test matters because calling an empty
  // std::function throws.
  connect(button, &QAbstractButton::clicked, this, [perform = setup.perform] {
    if (perform) perform();
  });
  return button;
}

// Returns a widget without a parent; the caller has to put it in a layout or it leaks. It is built
// for the current tab_, so another tab means a new call.
QWidget* MeetMCPSettingsCard::makeTabs() {
  auto* tabs = new QWidget;
  auto* column = new QVBoxLayout(tabs);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::md);
  column->addWidget(new ZovedFormSectionLabel(QStringLiteral("Connect an AI app")));

  // The picker starts on tab_, and a choice goes to setTab, which owns the change of state.
  auto* picker = new ZovedSegmented<Tab>(
      MeetMCPSettingsCard::tabs(), [](const Tab& tab) { return title(tab); }, tab_, true);
  picker->setObjectName(QStringLiteral("tabs"));
  picker->setAccessibleName(QStringLiteral("AI app"));
  picker->onSelect = [this](const Tab& tab) { setTab(tab); };
  column->addWidget(picker);

  auto* card = new ZovedCard;
  auto* content = new QVBoxLayout(card);
  content->setContentsMargins(Spacing::xl, Spacing::xl, Spacing::xl, Spacing::xl);
  // A tab with a row of its own gets that row's panel. A tab without one falls through to the list
  // of the remaining applications.
  if (const std::optional<Row> shown = row(tab_)) {
    const std::optional<MeetMCPSetup::App> application = app(*shown);
    // A row with no known application counts as not installed. This changes the panel's look and
    // its presence text, not whether the action button is offered.
    const bool installed = application && MeetMCPSetup::isInstalled(*application);
    content->addWidget(makePanel(*shown, installed, setup(*shown)));
  } else {
    content->addWidget(makeMoreList());
  }
  column->addWidget(card);
  return tabs;
}

// Lays out from top to bottom: header, steps, the note after opening, the Codex offer, the example
// and the disconnect hint. Everything below the header is left out when its text is empty or its
// condition fails, so a bare Setup yields just the header.
QWidget* MeetMCPSettingsCard::makePanel(Row row, bool installed, const Setup& setup) {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("panel.") + rawValue(row));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::xl);

  // Header: the application's tile, name and subtitle, and the action.
  auto* header = new QHBoxLayout;
  header->setSpacing(Spacing::lg);
  // Colour alone tells the two states apart here: brand colours when the application is present,
  // muted ones when it is not. The presence text set further down says the same in words.
  header->addWidget(
      new SymbolView(icon(row), 18, colorSpec(installed ? ColorToken::brandText : ColorToken::textTertiary),
                     SymbolView::Tile{QSizeF(44, 44), Radius::md,
                                      colorSpec(installed ? ColorToken::brandTint : ColorToken::surfaceRaised)}),
      0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(Spacing::xxs);
  auto* name = mcpPanelText(title(row), TypeToken::bodyMedium,
                            installed ? ColorToken::textPrimary : ColorToken::textTertiary, QStringLiteral("appTitle"));
  if (installed) {
    QFont font = name->font();
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
  }
  // Linux wording for "On this Mac".
  const QString presence = installed ? QStringLiteral("On this computer") : QStringLiteral("Not on this computer");
  // The tooltip gives the presence to mouse users and the accessible description gives it to
  // screen readers; no visible label spells it out.
  name->setToolTip(presence);
  name->setAccessibleName(title(row));
  name->setAccessibleDescription(presence);
  names->addWidget(name);
  if (!setup.subtitle.isEmpty()) {
    names->addWidget(mcpPanelText(setup.subtitle, TypeToken::caption, ColorToken::textSecondary));
  }
  header->addLayout(names, 1);
  header->addSpacing(Spacing::md);
  header->addWidget(makeActionButton(setup, row), 0, Qt::AlignVCenter);
  column->addLayout(header);

  // Steps, side by side, sharing the width and the tallest one's height.
  if (!setup.steps.isEmpty()) {
    auto* steps = new QHBoxLayout;
    steps->setSpacing(Spacing::md);
    for (int i = 0; i < setup.steps.size(); ++i) {
      auto* box = new MeetMCPFilledBox(ColorToken::surfaceRaised, Radius::md);
      box->setObjectName(QStringLiteral("step"));
      // The number is filled in first and the step's text last, so a "%1" inside a step is not
      // replaced. For i = 0 and a step "Open Settings" the name is "1. Open Settings".
      box->setAccessibleName(QStringLiteral("%1. %2").arg(i + 1).arg(setup.steps[i]));
      auto* inside = new QVBoxLayout(box);
      inside->setContentsMargins(Spacing::lg, Spacing::lg, Spacing::lg, Spacing::lg);
      inside->setSpacing(Spacing::md);
      inside->addWidget(new MeetMCPStepNumber(i + 1), 0, Qt::AlignLeft);
      auto* text =
          mcpPanelText(setup.steps[i], TypeToken::caption, ColorToken::textPrimary, QStringLiteral("stepText"));
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      inside->addWidget(text);
      // Takes up the spare height, which keeps number and text at the top when a neighbouring step
      // is taller.
      inside->addStretch(1);
      // The equal stretch of 1 shares the width: with three steps each box gets about a third.
      steps->addWidget(box, 1);
    }
    column->addLayout(steps);
  }

  // openedRow_ holds a single row, so the note moves on when another row is opened. A row whose
  // Setup has no opened text shows nothing here even when it is the current one.
  if (openedRow_ == row && setup.opened) {
    column->addWidget(
        mcpPanelText(*setup.opened, TypeToken::micro, ColorToken::textSecondary, QStringLiteral("opened")));
  }

  // Codex can add Zoved itself when its tool is here.
  if (row == Row::chatgpt) {
    // The tool is looked up each time the panel is built, so one installed in the meantime is
    // offered at the next rebuild.
    if (const std::optional<QString> codex = MeetMCPSetup::cliPath(QStringLiteral("codex"))) {
      auto* offer = new QHBoxLayout;
      offer->setSpacing(Spacing::md);
      offer->addWidget(
          mcpPanelText(QStringLiteral("Found the Codex command line tool on this computer. Zoved can add itself to "
                                      "Codex for you."),
                       TypeToken::micro, ColorToken::textTertiary, QStringLiteral("codexOffer")),
          1);
      auto* add =
          new OutlinedTextButton(QStringLiteral("Add to Codex"), TypeToken::micro, QSizeF(Spacing::md, Spacing::xxs));
      add->setObjectName(QStringLiteral("codex"));
      add->setAccessibleName(QStringLiteral("Add to Codex, runs codex mcp add"));
      makeClickable(add);
      // The click uses the path found when the panel was built, copied into the closure; it does
      // not search again.
      connect(add, &QAbstractButton::clicked, this, [this, tool = *codex] { addToCodex(tool); });
      offer->addWidget(add, 0, Qt::AlignVCenter);
      column->addLayout(offer);
    }
  }

  if (!setup.example.isEmpty()) {
    auto* example = new MeetMCPFilledBox(ColorToken::surfaceRaised, Radius::md);
    auto* line = new QHBoxLayout(example);
    line->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
    line->setSpacing(Spacing::sm);
    line->addWidget(new SymbolView("sparkles", 13, colorSpec(ColorToken::brandText)), 0, Qt::AlignVCenter);
    auto* ask = new TokenLabel(QStringLiteral("Try asking:"), TypeToken::caption, colorSpec(ColorToken::textPrimary));
    QFont font = ask->font();
    font.setWeight(QFont::DemiBold);
    ask->setFont(font);
    line->addWidget(ask, 0);
    auto* prompt = mcpPanelText(QStringLiteral("\u201c%1\u201d").arg(setup.example), TypeToken::caption,
                                ColorToken::textSecondary, QStringLiteral("example"));
    line->addWidget(prompt, 1);
    column->addWidget(example);
  }

  if (!setup.disconnect.isEmpty()) {
    column->addWidget(
        mcpPanelText(setup.disconnect, TypeToken::micro, ColorToken::textTertiary, QStringLiteral("disconnect")));
  }
  return panel;
}

// One compact line per row of moreRows(). Of each Setup it uses the action, the hint, the opened
// text and perform; subtitle, steps, example and disconnect are not shown in this list.
QWidget* MeetMCPSettingsCard::makeMoreList() {
  // Read once, so the detail lines and the footer name the same server.
  const QString server = currentStrings().serverName;
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("moreList"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bool first = true;
  for (const Row row : moreRows()) {
    // The divider goes before every row but the first: three rows get two dividers and none is
    // left hanging above the footer.
    if (!first) column->addWidget(new ZovedSettingsRowDivider);
    first = false;
    const Setup rowSetup = setup(row);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, Spacing::sm, 0, Spacing::sm);
    line->setSpacing(Spacing::md);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Spacing::xxs);
    texts->addWidget(mcpPanelText(title(row), TypeToken::bodyMedium, ColorToken::textPrimary));
    // After the row's action has opened something, the opened text takes the place of the usual
    // detail, so the line count does not change. Without an opened text the detail stays.
    const QString detail = openedRow_ == row && rowSetup.opened ? *rowSetup.opened : moreDetail(row, server);
    texts->addWidget(
        mcpPanelText(detail, TypeToken::micro, ColorToken::textTertiary, QStringLiteral("detail.") + rawValue(row)));
    line->addLayout(texts, 1);
    auto* button = new OutlinedTextButton(copiedRow_ == row ? QStringLiteral("Copied") : rowSetup.action,
                                          TypeToken::micro, QSizeF(Spacing::md, Spacing::xxs));
    // The row id makes each button's object name distinct; makePanel's button can use a plain
    // "action" because a panel has just one.
    button->setObjectName(QStringLiteral("more.") + rawValue(row));
    button->setAccessibleName(accessibleAction(rowSetup, row));
    makeClickable(button);
    // Same rule as in makeActionButton: rowSetup ends with this loop pass, so the closure holds a
    // copy of perform and tests it before the call.
    connect(button, &QAbstractButton::clicked, this, [perform = rowSetup.perform] {
      if (perform) perform();
    });
    line->addWidget(button, 0, Qt::AlignVCenter);
    column->addLayout(line);
  }
  // One footer covers all the rows, in place of the per-application disconnect text that makePanel
  // shows.
  auto* footer = mcpPanelText(QStringLiteral("To disconnect, remove %1 in that app's MCP settings.").arg(server),
                              TypeToken::micro, ColorToken::textTertiary, QStringLiteral("moreDisconnect"));
  footer->setContentsMargins(0, Spacing::md, 0, 0);
  column->addWidget(footer);
  return list;
}

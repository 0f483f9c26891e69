/*
 * Builds the notetaker settings sheet and the style editor from fixtures, so what they show is
 * written out here. The sheet scenes fill the model's fixture fully or hardly at all, while the
 * editor scenes pass the style being edited apart from the text in its fields. One built-in style
 * is shared: it heads the sheet's list and is the source of the duplicate.
 */
#include "snapshots/meet_settings_notetaker_scenes.h"

#include "ui/meetsettings/meet_notetaker_settings_view.h"
#include "ui/meetsettings/meet_style_editor.h"

namespace {

const MeetPromptTemplate kNotetakerSceneBuiltin{QStringLiteral("meeting-notes"), QStringLiteral("Meeting notes"),
                                                QStringLiteral("Summarise the decisions, owners and next steps."),
                                                true};

// The id A1 is also the default style chosen in makeMeetSettingsNotetaker, so the two have to
// change together.
QList<MeetPromptTemplate> notetakerSceneStyles() {
  return {
      kNotetakerSceneBuiltin,
      {QStringLiteral("standup"), QStringLiteral("Standup"), QStringLiteral("Yesterday, today, blockers."), true},
      {QStringLiteral("A1"), QStringLiteral("Customer call"), QStringLiteral("Pains, budget, next meeting."), false},
      {QStringLiteral("B2"), QStringLiteral("One-to-one with a rather long name that needs room"),
       QStringLiteral("Feedback and goals."), false},
  };
}

}  // namespace

std::unique_ptr<QWidget> makeMeetSettingsNotetaker() {
  MeetNotetakerSettingsModel::Fixture fixture;
  fixture.templates = notetakerSceneStyles();
  fixture.defaultTemplateID = QStringLiteral("A1");
  fixture.hotkeyLabel = QStringLiteral("Ctrl + Shift + M");
  fixture.detectionEnabled = true;
  // A fractional value on purpose: 72.5 hours is three days and 30 minutes.
  fixture.retentionHours = 72.5;
  auto sheet = std::make_unique<MeetNotetakerSettingsView>(fixture);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  return sheet;
}

std::unique_ptr<QWidget> makeMeetSettingsNotetakerEmpty() {
  MeetNotetakerSettingsModel::Fixture fixture;
  fixture.retentionHours = 0;
  auto sheet = std::make_unique<MeetNotetakerSettingsView>(fixture);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  return sheet;
}

std::unique_ptr<QWidget> makeMeetSettingsNotetakerEditorMessage() {
  MeetTemplateEditor::Fixture fixture;
  // The style's own prompt is empty while the fixture's prompt holds the long text, so the editor
  // starts with text that differs from the style.
  fixture.style = MeetPromptTemplate{QStringLiteral("A1"), QStringLiteral("Customer call"), QString(), false};
  fixture.name = QStringLiteral("Customer call");
  fixture.prompt = QStringLiteral(
      "List the customer's pains in their own words, the budget they named, who decides, the competitors they "
      "mentioned and the date of the next meeting.");
  // The first line of the prompt alone is already longer than 80 characters. The message below is
  // fixed text that repeats the number, so change both together.
  fixture.maxPromptChars = 80;
  fixture.problem = QStringLiteral("That is longer than 80 characters, which is more than the summariser accepts.");
  return std::make_unique<MeetTemplateEditor>(fixture);
}

std::unique_ptr<QWidget> makeMeetSettingsNotetakerEditorDuplicate() {
  const MeetPromptTemplate copy = MeetNotetakerSettingsModel::duplicateOf(kNotetakerSceneBuiltin);
  MeetTemplateEditor::Fixture fixture;
  fixture.style = copy;
  // Name and prompt are read back from the copy, so the fields follow whatever duplicateOf
  // produced.
  fixture.name = copy.name;
  fixture.prompt = copy.prompt;
  fixture.maxPromptChars = 4000;
  return std::make_unique<MeetTemplateEditor>(fixture);
}

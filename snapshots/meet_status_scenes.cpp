/*
 * Builds the summary status views, the live summary cards and the chat pane on content backgrounds
 * of one width. statusColumn stacks several views and takes the height they need, while chatScene
 * gives a single pane a fixed size and fills it from a fixture. The status views get times counted
 * back from the present, so the elapsed time stays about the same whenever a scene is built; the
 * chat threads carry fixed UTC dates.
 */
#include "snapshots/meet_status_scenes.h"

#include "ui/kit/tab_page.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/meet_chat_pane.h"
#include "ui/meetings/meet_live_summary_card.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

constexpr int kStatusSceneWidth = 600;

// A column of views on the content background, as tall as they need.
std::unique_ptr<QWidget> statusColumn(const std::function<void(QWidget*, QVBoxLayout*)>& fill) {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->setSpacing(Spacing::lg);
  fill(scene.get(), column);
  // Measured only after the callback has run, because the height depends on the widgets in the
  // column at this width.
  scene->setFixedWidth(kStatusSceneWidth);
  scene->setFixedHeight(column->totalHeightForWidth(kStatusSceneWidth));
  return scene;
}

QDateTime secondsAgo(int seconds) { return QDateTime::currentDateTimeUtc().addSecs(-seconds); }

// Ends without a full stop or a line break, like text that is still arriving.
const char* const kStreamed = R"(## Decisions
- Ship the beta on **Friday**
- Keep the old importer for one more release
## Next steps
Ada writes the release notes; Ben checks the upgrade tests)";

QDateTime chatAt(int day, int hour, int minute) {
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
}

// The id must be a well-formed UUID string: QUuid turns anything else into a null id, and threads
// would then share it. The second QUuid is left null.
MeetChatThread chatThread(const char* id, const QString& title, QDateTime createdAt) {
  return {QUuid(QString::fromLatin1(id)), QUuid(), std::move(createdAt), title};
}

// Derives the id from the text, so it is the same on every run. Two messages with the same text
// would get the same id, so keep the texts within one conversation distinct.
MeetChatMessage chatMessage(MeetChatTurn::Role role, const QString& content, bool persisted = true) {
  MeetChatMessage message;
  message.id = QUuid::createUuidV5(QUuid(), content);
  message.role = role;
  message.content = content;
  message.isPersisted = persisted;
  return message;
}

// Newest first: 9 March 16:40, 9 March 11:05, 8 March 9:30. The conversation scene selects index 0
// and the thinking scene index 2, and their first questions repeat those titles, so reordering the
// list breaks the match.
QList<MeetChatThread> chatThreads() {
  return {chatThread("{0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D}", QStringLiteral("When do we ship the beta?"),
                     chatAt(9, 16, 40)),
          chatThread("{1B2C3D4E-5F6A-4B7C-9D8E-9F0A1B2C3D4E}",
                     QStringLiteral("Who owns the follow-up on pricing, and what did the team say about the "
                                    "numbers from March and April?"),
                     chatAt(9, 11, 5)),
          chatThread("{2C3D4E5F-6A7B-4C8D-AE9F-0A1B2C3D4E5F}", QStringLiteral("Summarise the open questions"),
                     chatAt(8, 9, 30))};
}

QStringList chatOpeners() {
  return {QStringLiteral("Summarise this meeting"), QStringLiteral("What was decided?"),
          QStringLiteral("List the action items")};
}

// The height is fixed, unlike in statusColumn, so the pane has the same room whether it holds a
// long conversation or nothing.
std::unique_ptr<QWidget> chatScene(MeetChatPane::Fixture fixture, bool hasTranscript = true) {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new MeetChatPane(std::move(fixture), hasTranscript));
  scene->setFixedSize(kStatusSceneWidth, 520);
  return scene;
}

}  // namespace

std::unique_ptr<QWidget> makeMeetStatusViews() {
  return statusColumn([](QWidget*, QVBoxLayout* column) {
    // The three bars share the figure 60 and start 30, 600 and 80 seconds ago; the second and
    // third also turn on one flag each.
    column->addWidget(new MeetSummaryProgressBar(secondsAgo(30), 60, false, false, true));
    column->addWidget(new MeetSummaryProgressBar(secondsAgo(600), 60, true, false, true));
    column->addWidget(new MeetSummaryProgressBar(secondsAgo(80), 60, false, true, true));
    // One banner with two ranges and one with an empty list, to show both forms. The callbacks do
    // nothing, so pressing a button in the scene has no effect.
    column->addWidget(new MeetPartialResultBanner(
        {{65, 130, QStringLiteral("upload_failed")}, {3600, 3725, QStringLiteral("upload_failed")}}, [] {}));
    column->addWidget(new MeetPartialResultBanner({}, [] {}));
    column->addWidget(new MeetSummaryMissingCard(true, [] {}));
    column->addWidget(new MeetSummaryMissingCard(false, {}));
    column->addWidget(new MeetLiveVoiceNotice(
        QStringLiteral("Your voice goes to the service while the meeting runs, so the summary is ready moments after "
                       "you stop. The audio is deleted once the summary is written.")));
  });
}

std::unique_ptr<QWidget> makeMeetLiveSummaryCards() {
  return statusColumn([](QWidget*, QVBoxLayout* column) {
    // Read once, so the offsets below are all measured from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    column->addWidget(new MeetLiveSummaryCard({std::nullopt, 1, now, false}, 45, 480, true));
    // Differs from the card above only in its time, 120 seconds earlier, which gives the slow
    // face.
    column->addWidget(new MeetLiveSummaryCard({std::nullopt, 1, now.addSecs(-120), false}, 45, 480, true));
    column->addWidget(new MeetLiveSummaryCard({std::nullopt, 2, now, true}, 45, 480, true));
    column->addWidget(new MeetLiveSummaryCard({std::nullopt, 1, now, false}, 45, 480, false));
    auto* streaming =
        new MeetLiveSummaryCard({QString::fromUtf8(kStreamed), 1, now.addSecs(-20), false}, 45, 480, true);
    // Asks for the whole text at once, so the scene does not depend on how far a gradual reveal
    // has got.
    streaming->streamingText()->showAll();
    column->addWidget(streaming);
  });
}

std::unique_ptr<QWidget> makeMeetChatList() {
  MeetChatPane::Fixture fixture;
  fixture.state.threads = chatThreads();
  // Stands in for the pointer, so no mouse event has to be sent.
  fixture.hoverFirstRow = true;
  return chatScene(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetChatConversation() {
  MeetChatPane::Fixture fixture;
  fixture.state.threads = chatThreads();
  // Taken from the list just stored, so the selected id is sure to belong to one of its threads.
  fixture.state.selectedThreadID = fixture.state.threads[0].id;
  fixture.screen = MeetChatPane::Screen::thread;
  // The last answer alone is passed as not persisted; the others take the default of true.
  fixture.state.messages = {
      chatMessage(MeetChatTurn::Role::user, QStringLiteral("When do we ship the beta?")),
      chatMessage(MeetChatTurn::Role::assistant,
                  QStringLiteral("The team agreed to **ship the beta on Friday**.\n- Ada writes the release notes\n"
                                 "- Ben runs the upgrade tests")),
      chatMessage(MeetChatTurn::Role::user, QStringLiteral("And the *old importer*?")),
      chatMessage(MeetChatTurn::Role::assistant, QStringLiteral("It stays for one more release."), false),
  };
  fixture.state.lastFailure = QStringLiteral("network");
  fixture.typed = QStringLiteral("Who raised the pricing question?");
  return chatScene(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetChatNew() {
  MeetChatPane::Fixture fixture;
  fixture.openers = chatOpeners();
  return chatScene(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetChatThinking() {
  MeetChatPane::Fixture fixture;
  fixture.state.threads = chatThreads();
  fixture.state.selectedThreadID = fixture.state.threads[2].id;
  fixture.screen = MeetChatPane::Screen::thread;
  // The list ends with the user's question and holds no answer yet, which fits the answering flag
  // set below.
  fixture.state.messages = {chatMessage(MeetChatTurn::Role::user, QStringLiteral("Summarise the open questions"))};
  fixture.state.isAnswering = true;
  return chatScene(std::move(fixture));
}

std::unique_ptr<QWidget> makeMeetChatNothingToAsk() { return chatScene(MeetChatPane::Fixture{}, false); }

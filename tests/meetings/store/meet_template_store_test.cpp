/*
 * Checks the validation and default rules as plain functions, then the shared store that joins the
 * configuration's built-in templates with the user's own from the database. The fixture lays the
 * configuration and takes over telemetry before the store is first asked for. A test then waits
 * for the first reload to fill the list, and creates, picks or removes templates through tasks it
 * runs to their end. The list may follow a finished task later, so tests wait for that separately.
 * Settings, log and kept events show what a step recorded.
 */
#include "meetings/store/meet_template_store.h"

#include "core/notification_names.h"
#include "meetings/store/meetstore_settings.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

namespace {

// Two built-in templates, the second the configured default of both kinds;
// meeting notes on, so the store reads the user's templates too.
const QByteArray kTwoBuiltins = R"({"feature":{"enabled":true},"templates":{"maxPromptChars":10,"defaultMeetingId":"notes",
  "defaultTranscriberId":"notes","builtin":[
    {"id":"summary","name":"Summary","prompt":"Summarise."},
    {"id":"notes","name":"Notes","prompt":"Write notes."}]}})";

// Keeps the order of the list, because order is what the callers compare.
QStringList names(const QList<MeetPromptTemplate>& templates) {
  QStringList out;
  for (const MeetPromptTemplate& item : templates) out << item.name;
  return out;
}

class MeetTemplateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { useMeetConfig(service, kTwoBuiltins); }

  // The store once its first reload has set the list.
  static MeetTemplateStore& loadedStore() {
    // Waiting for a non-empty list is enough: the configuration has two built-ins, so a finished
    // reload cannot leave it empty. If the wait runs out, the failure is recorded but the store is
    // still returned, and the test goes on with an empty list.
    MeetTemplateStore& store = MeetTemplateStore::shared();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !store.templates().isEmpty(); }));
    return store;
  }

  // Builds the id in the form the store gives its own templates, an upper-case UUID, here without
  // braces.
  static MeetPromptTemplate userTemplate(const QString& name) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, QStringLiteral("Prompt"), false};
  }

  // Members are destroyed in reverse order, so the kept telemetry puts the account telemetry back
  // while the service still exists.
  TestService service;
  KeptTelemetry telemetry;
};

}  // namespace

TEST(MeetTemplatePolicyTest, ValidationChecksTheTrimmedNameThenPromptThenLength) {
  struct Case {
    const char* name;
    QString templateName;
    QString prompt;
    MeetTemplateValidation expected;
  };
  // The limit is 10. Eleven digits fail and the result carries the limit, while ten digits with
  // two spaces on either side are fourteen characters as typed and pass, because the length is
  // taken after trimming. In the first row both texts are blank, which proves that the name is
  // checked first.
  const Case cases[] = {
      {"a blank name wins over a blank prompt", QStringLiteral("   "), QString(), MeetTemplateValidation::emptyName()},
      {"a prompt of newlines", QStringLiteral("N"), QStringLiteral("\n\n"), MeetTemplateValidation::emptyPrompt()},
      {"one over the limit", QStringLiteral("N"), QStringLiteral("12345678901"),
       MeetTemplateValidation::promptTooLong(10)},
      {"exactly the limit once trimmed", QStringLiteral("N"), QStringLiteral("  1234567890  "),
       MeetTemplateValidation::valid()},
      // Characters as the user sees them: ten flags are ten, not forty units.
      {"perceived characters", QStringLiteral("N"), QString::fromUtf8("🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷🇫🇷"),
       MeetTemplateValidation::valid()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetTemplatePolicy::validate(c.templateName, c.prompt, 10), c.expected) << c.name;
  }
}

TEST(MeetTemplatePolicyTest, DefaultsResolveFromThePickThenTheConfigurationThenTheFirst) {
  const QList<MeetPromptTemplate> available{{"a", "A", "p", true}, {"b", "B", "p", true}};
  using MeetTemplatePolicy::resolveDefault;
  // The pick and the configured id are both in the list here, so this shows that the pick wins. In
  // the next call "gone" is not in the list and the configured "b" is taken; after that neither id
  // is found and the first entry is. An empty list gives no value, even though pick and
  // configuration agree.
  EXPECT_EQ(resolveDefault(QStringLiteral("b"), available, QStringLiteral("a"))->id, QStringLiteral("b"));
  EXPECT_EQ(resolveDefault(QStringLiteral("gone"), available, QStringLiteral("b"))->id, QStringLiteral("b"));
  EXPECT_EQ(resolveDefault(std::nullopt, available, QStringLiteral("unknown"))->id, QStringLiteral("a"));
  EXPECT_FALSE(resolveDefault(QStringLiteral("a"), {}, QStringLiteral("a")).has_value());
}

TEST_F(MeetTemplateStoreTest, BuiltInsComeFirstInConfigurationOrderThenTheUsersByNameStably) {
  // The rows go in before the store is first used, so its first reload already finds them. "b" is
  // inserted first but has to come out last.
  for (const char* name : {"b", "A", "a"}) {
    ASSERT_TRUE(finished(MeetingDatabase::shared().upsertTemplate(userTemplate(QString::fromLatin1(name)))));
  }
  // A and a compare equal: they keep the order the database gives them.
  QStringList fromDatabase = names(finished(MeetingDatabase::shared().fetchTemplates()).value());
  // What remains is the order of A and a as the database returned it, which the store's sort must
  // leave alone.
  fromDatabase.removeAll(QStringLiteral("b"));

  const QList<MeetPromptTemplate> templates = loadedStore().templates();
  ASSERT_EQ(templates.size(), 5);
  // Summary before Notes is not alphabetical, so sorting the built-ins by name would fail here.
  EXPECT_EQ(names(templates.mid(0, 2)), (QStringList{QStringLiteral("Summary"), QStringLiteral("Notes")}));
  EXPECT_EQ(names(templates.mid(2, 2)), fromDatabase);
  EXPECT_EQ(templates[4].name, QStringLiteral("b"));
  EXPECT_TRUE(templates[0].isBuiltin);
  EXPECT_FALSE(templates[4].isBuiltin);
}

TEST_F(MeetTemplateStoreTest, APickIsRecordedOnceAndTelemetryNeverNamesAUsersTemplate) {
  const MeetPromptTemplate mine = userTemplate(QStringLiteral("Mine"));
  ASSERT_TRUE(finished(MeetingDatabase::shared().upsertTemplate(mine)));
  MeetTemplateStore& store = loadedStore();
  // "notes" is second in the list, so this is the configured default and not the fall back to the
  // first entry.
  EXPECT_EQ(store.defaultTemplate(MeetJobKind::transcriber)->id, QStringLiteral("notes"));

  LogCapture log;
  PostCounter settings(NotificationName::meetingSettingsDidChange);
  store.setDefault(QStringLiteral("summary"), MeetJobKind::transcriber);
  // Repeats the same pick: it must neither post nor report again, hence one notice and one event
  // for two calls.
  store.setDefault(QStringLiteral("summary"), MeetJobKind::transcriber);
  EXPECT_EQ(settings.count, 1);
  EXPECT_EQ(telemetry.of(EventType::meetingTemplateChanged).size(), 1u);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_TEMPLATE_DEFAULT kind=transcriber template=summary")));
  EXPECT_EQ(store.defaultTemplate(MeetJobKind::transcriber)->id, QStringLiteral("summary"));
  // The pick is kept per kind, so the meeting default has not moved with the transcriber's.
  EXPECT_EQ(store.defaultTemplate(MeetJobKind::meeting)->id, QStringLiteral("notes"));

  store.setDefault(mine.id, MeetJobKind::meeting);
  EXPECT_EQ(telemetry.of(EventType::meetingTemplateChanged).back().value(QStringLiteral("template")),
            QStringLiteral("custom"));
  // An id that is not in the list is reported as "custom" too, so an unknown id never reaches
  // telemetry as it stands.
  EXPECT_EQ(MeetTemplateStore::analyticsID(QStringLiteral("nowhere"), store.templates()), QStringLiteral("custom"));
  EXPECT_EQ(MeetTemplateStore::analyticsID(QStringLiteral("notes"), store.templates()), QStringLiteral("notes"));
}

TEST_F(MeetTemplateStoreTest, DeletingThePickedTemplateFallsBackToTheConfiguredDefault) {
  MeetTemplateStore& store = loadedStore();
  const std::optional<MeetPromptTemplate> created =
      runTask(store.create(QStringLiteral(" Standup "), QStringLiteral(" Keep it short. ")));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, QStringLiteral("Standup"));
  EXPECT_EQ(created->prompt, QStringLiteral("Keep it short."));
  EXPECT_EQ(created->id, created->id.toUpper());
  // The create task may end before the list holds the new template, so the test waits before
  // picking it.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.templateWithID(created->id).has_value(); }));

  // Picked for both kinds, because removing the template has to clear both picks.
  store.setDefault(created->id, MeetJobKind::meeting);
  store.setDefault(created->id, MeetJobKind::transcriber);
  LogCapture log;
  EXPECT_TRUE(runTask(store.remove(created->id)));
  // The picks are read without a wait: they must be gone when the remove task ends, while the list
  // may drop the template later.
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::meeting).has_value());
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber).has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_TEMPLATE_DELETE")));
  EXPECT_EQ(telemetry.of(EventType::meetingTemplateDeleted).size(), 1u);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store.templateWithID(created->id).has_value(); }));
  EXPECT_EQ(store.defaultTemplate(MeetJobKind::meeting)->id, QStringLiteral("notes"));
}

TEST_F(MeetTemplateStoreTest, ADeleteTheDatabaseRefusesReportsNothingAndKeepsThePick) {
  MeetTemplateStore& store = loadedStore();
  const std::optional<MeetPromptTemplate> created = runTask(store.create(QStringLiteral("Mine"), QStringLiteral("P")));
  ASSERT_TRUE(created);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.templateWithID(created->id).has_value(); }));
  store.setDefault(created->id, MeetJobKind::transcriber);
  // RAISE(ABORT) in a BEFORE DELETE trigger makes SQLite fail the statement and keep the row. The
  // trigger is added once the template exists and is picked, so the removal is the step it stops.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER keep_templates BEFORE DELETE ON meet_prompt_templates "
                                    "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));

  LogCapture log;
  // Counting starts after the pick above, whose own notice would otherwise be included.
  PostCounter settings(NotificationName::meetingSettingsDidChange);
  // The task still yields true when the row stays, so its result does not tell whether anything
  // was deleted; the log, the event and the pick do.
  EXPECT_TRUE(runTask(store.remove(created->id)));
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_TEMPLATE_DELETE")));
  EXPECT_TRUE(telemetry.of(EventType::meetingTemplateDeleted).empty());
  EXPECT_EQ(settings.count, 0);
  EXPECT_EQ(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber), created->id);
  EXPECT_EQ(store.defaultTemplate(MeetJobKind::transcriber)->id, created->id);
}

TEST_F(MeetTemplateStoreTest, BuiltInTemplatesCanBeNeitherChangedNorDeleted) {
  MeetTemplateStore& store = loadedStore();
  const QList<MeetPromptTemplate> before = store.templates();
  EXPECT_FALSE(runTask(store.update(QStringLiteral("notes"), QStringLiteral("X"), QStringLiteral("Y"))));
  EXPECT_FALSE(runTask(store.update(QStringLiteral("unknown"), QStringLiteral("X"), QStringLiteral("Y"))));
  // Removing a built-in yields true as well, whereas updating one yields false. The checks below
  // show that it had no effect.
  EXPECT_TRUE(runTask(store.remove(QStringLiteral("notes"))));
  EXPECT_TRUE(telemetry.events.empty());
  EXPECT_EQ(store.templates(), before);
  // Also shows that updating an unknown id did not insert a row.
  EXPECT_TRUE(finished(MeetingDatabase::shared().fetchTemplates()).value().isEmpty());
}

TEST_F(MeetTemplateStoreTest, UntilTheFirstReloadEndsThereIsNoTemplateAndNoDefault) {
  // Takes the store directly, since loadedStore() would wait for the very reload that must not
  // have ended yet.
  MeetTemplateStore& store = MeetTemplateStore::shared();
  EXPECT_TRUE(store.templates().isEmpty());
  EXPECT_FALSE(store.defaultTemplate(MeetJobKind::transcriber).has_value());
}

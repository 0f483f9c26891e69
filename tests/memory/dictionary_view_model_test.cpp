// The dictionary's words, their stored forms and the hot-word text that
// recognition reads.
#include "memory/dictionary_view_model.h"

#include "account/account_telemetry.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "memory/dictionary_entry.h"
#include "memory/dictionary_settings.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The events as sent, kept here: nothing leaves the process.
class RecordingTelemetry : public TelemetryBackend {
 public:
  // One call as received. Tests compare the type and the full property map, so an additional
  // property would fail them.
  struct Event {
    EventType type;
    QVariantMap properties;
  };

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override { events.push_back({event, properties}); }
  // Records into the same list as trackEvent, so tests need not care which of the two was used.
  // The completion may be empty; otherwise it runs before this call returns.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    events.push_back({event, properties});
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  std::vector<Event> events;
};

QDateTime at(const QString& iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); }

// Keeps order and repeats, and drops ids and dates, which tests cannot predict for newly created
// entries.
QStringList words(const QList<DictionaryEntry>& entries) {
  QStringList out;
  for (const DictionaryEntry& entry : entries) out << entry.word;
  return out;
}

// Captures the two side effects of a dictionary change: telemetry events and settings
// notifications. Tests treat one notification as one save, and a count of 0 as proof that nothing
// was written.
class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider captures this fixture, so it must not stay installed once the fixture is gone.
    // TearDown installs the account telemetry for that reason.
    Telemetry::setBackendProvider([this] { return &telemetry_; });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Delivery on the posting thread lets a test read posts_ right after the call that posted,
    // without running an event loop.
    observer_ = ObserverToken(center, center.addObserver(NotificationName::appSettingsDidChange,
                                                         NotificationCenter::Delivery::PostingThread,
                                                         [this](const Notification&) { ++posts_; }));
  }
  void TearDown() override { installAccountTelemetry(); }

  // A stored list that has been seeded already.
  static void storeList(const QList<DictionaryEntry>& entries) {
    // Writes the list directly to the settings and not through a view model, so it adds nothing to
    // posts_ or the events. The hot-word text is left as it was.
    DictionarySettings::setMeta(DictionaryEntry::encodeList(entries));
    // With the flag set, a load does not put the product name into the list, so a test starts with
    // exactly the entries it gave.
    DictionarySettings::setDefaultsSeeded(true);
  }

  // The marker tells a value that was never stored from a stored empty text.
  static QString storedHotwords() { return RecognitionSettings::hotwords().value_or(QStringLiteral("<unset>")); }
  static QList<DictionaryEntry> storedList() {
    // A missing list and one that cannot be decoded both read as empty here. Tests that need the
    // difference compare DictionarySettings::meta() itself.
    return DictionaryEntry::decodeList(DictionarySettings::meta().value_or(QByteArray())).value_or(QList<DictionaryEntry>{});
  }

  RecordingTelemetry telemetry_;
  ObserverToken observer_;
  // Notifications since the fixture was set up or a test last set it to 0.
  int posts_ = 0;
};

// Seeding writes the list, the hot-word text and the flag but posts a single notification, and it
// sends no telemetry because the user added nothing.
TEST_F(DictionaryTest, FirstLoadSeedsTheProductNameOnceAndStoresIt) {
  DictionaryViewModel first;
  ASSERT_EQ(words(first.entries()), QStringList{"Zoved"});
  EXPECT_EQ(storedHotwords(), QStringLiteral("Zoved"));
  EXPECT_EQ(storedList(), first.entries());
  EXPECT_TRUE(DictionarySettings::defaultsSeeded());
  EXPECT_EQ(posts_, 1);
  // The load alone has already refreshed the engine's prompt; no word had to be added first.
  EXPECT_EQ(WhisperBridge::appliedHotwordsPrompt(), WhisperBridge::buildHotwordsPrompt({"Zoved"}));
  EXPECT_TRUE(telemetry_.events.empty());
  EXPECT_EQ(first.newWord(), QString());

  // Later loads read the list as stored and write nothing.
  DictionaryViewModel second;
  EXPECT_EQ(second.entries(), first.entries());
  EXPECT_EQ(posts_, 1);
}

// What a load makes of the stored values.
TEST_F(DictionaryTest, LoadReadsTheListElseRebuildsFromTheHotWordText) {
  // Valid JSON, but without addedDate, so the list is rejected. It holds only p while the text
  // holds p and q, so a result of both words can only come from the text.
  const QByteArray noDate = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","word":"p"}])";
  struct Case {
    const char* name;
    // For this field and the next, an absent value leaves the key unset, which is a different case
    // from storing an empty value.
    std::optional<QString> hotwords;
    std::optional<QByteArray> meta;
    bool seeded;
    QStringList expected;
    QString hotwordsAfter;
    // 1 when the load had to seed and save, 0 when it only read.
    int posts;
  };
  // In the first case the text splits at commas into a, b, an empty piece, c and a. The empty
  // piece is dropped, the repeated a is kept, and Zoved goes in front because the list was never
  // seeded. That save also rewrites the text in tidy form. In the seeded cases nothing is saved,
  // so " r ,\n" keeps its spaces although it yields r.
  const std::vector<Case> cases = {
      {"only the hot-word text, never seeded", "a, b,,c , a", std::nullopt, false, {"Zoved", "a", "b", "c", "a"},
       "Zoved, a, b, c, a", 1},
      {"an empty stored list wins over the text", "x, y", "[]", true, {}, "x, y", 0},
      {"an undecodable list falls back, seeded: nothing written", "p, q", noDate, true, {"p", "q"}, "p, q", 0},
      {"not JSON at all", " r ,\n", "not json", true, {"r"}, " r ,\n", 0},
      {"a listed product name in any case is not added twice", "zoved, k", std::nullopt, false, {"zoved", "k"},
       "zoved, k", 1},
      {"nothing stored after seeding", std::nullopt, std::nullopt, true, {}, "<unset>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults& defaults = UserDefaults::standard();
    // The defaults are shared by all the cases, so the three keys are cleared first. Otherwise an
    // absent value in one case would read what the case before it stored.
    defaults.remove(QStringLiteral("zoved.hotwords"));
    defaults.remove(QStringLiteral("zoved.dictionary.meta"));
    defaults.remove(QStringLiteral("zoved.dictionary.defaultsSeeded"));
    if (c.hotwords) RecognitionSettings::setHotwords(*c.hotwords);
    if (c.meta) DictionarySettings::setMeta(*c.meta);
    if (c.seeded) DictionarySettings::setDefaultsSeeded(true);
    // Counting starts after the setup, so the comparison covers the load alone.
    posts_ = 0;

    DictionaryViewModel vm;
    EXPECT_EQ(words(vm.entries()), c.expected);
    EXPECT_EQ(storedHotwords(), c.hotwordsAfter);
    EXPECT_EQ(posts_, c.posts);
    // Holds for the cases that began without the flag as well, so a second load would not seed
    // again.
    EXPECT_TRUE(DictionarySettings::defaultsSeeded());
    if (c.posts == 0) {
      // When nothing was posted, the stored bytes must be untouched, even those that could not be
      // decoded.
      EXPECT_EQ(DictionarySettings::meta(), c.meta);
    }
  }
}

// Pins the stored format, on which lists that are already saved depend. The id goes in as lower
// case and must come out as upper case. The date is one day and 1.5 seconds after the start of
// 2001 in UTC, so it is stored as 86400 + 1.5 = 86401.5.
TEST_F(DictionaryTest, EntriesStoreTheirIdUpperCaseAndDatesFrom2001) {
  const DictionaryEntry entry(QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")),
                              QStringLiteral("Kestrel"), at(QStringLiteral("2001-01-02T00:00:01.500Z")));
  const QJsonArray array = QJsonDocument::fromJson(DictionaryEntry::encodeList({entry})).array();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject object = array.first().toObject();
  // keys() returns the names sorted, so this is the exact set and not the order of writing.
  EXPECT_EQ(object.keys(), (QStringList{"addedDate", "id", "word"}));
  EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  EXPECT_EQ(object.value("word").toString(), QStringLiteral("Kestrel"));
  EXPECT_DOUBLE_EQ(object.value("addedDate").toDouble(), 86401.5);
  // The round trip must also keep the half second.
  EXPECT_EQ(DictionaryEntry::decodeList(DictionaryEntry::encodeList({entry})), QList<DictionaryEntry>{entry});
  // Dates before the reference are negative numbers.
  EXPECT_EQ(DictionaryEntry::fromJson({{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {"word", "w"}, {"addedDate", -1}})
                ->addedDate,
            at(QStringLiteral("2000-12-31T23:59:59Z")));
}

// Decoding is all or nothing: one bad element rejects the whole list, and a load then falls back
// to the hot-word text.
TEST_F(DictionaryTest, AListDecodesOnlyWhenEveryElementHasAllThreeKeys) {
  // The extra key shows that unknown keys are ignored.
  const QString good = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","word":"a","addedDate":0,"extra":1})";
  // Ids may be in either letter case, and the all-zero id is accepted, but the form with braces is
  // not, although QUuid itself can parse it. Types are strict: a number as the word or a text as
  // the date fails. A single object outside an array fails as well.
  const std::vector<std::pair<QString, bool>> cases = {
      {"[" + good + "]", true},
      {"[]", true},
      {R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","word":"a","addedDate":0}])", true},
      {R"([{"id":"00000000-0000-0000-0000-000000000000","word":"a","addedDate":0}])", true},
      {"[" + good + R"(,{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","word":"a"}])", false},
      {R"([{"word":"a","addedDate":0}])", false},
      {R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","addedDate":0}])", false},
      {R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","word":1,"addedDate":0}])", false},
      {R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","word":"a","addedDate":"0"}])", false},
      {R"([{"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","word":"a","addedDate":0}])", false},
      {R"([{"id":"not-a-uuid","word":"a","addedDate":0}])", false},
      {"[1]", false},
      {good, false},
      {"", false},
  };
  for (const auto& [json, decodes] : cases) {
    // Looks only at whether a list came back, so [] counts as decoded. That is why a stored empty
    // list wins over the hot-word text on load.
    EXPECT_EQ(DictionaryEntry::decodeList(json.toUtf8()).has_value(), decodes) << json.toStdString();
  }
}

TEST_F(DictionaryTest, AddAppendsTheTrimmedWordAndClearsTheField) {
  storeList({DictionaryEntry(QStringLiteral("Zoved"))});
  DictionaryViewModel vm;
  vm.setNewWord(QStringLiteral("  Zephyr \n"));
  EXPECT_TRUE(vm.canAdd());
  const QDateTime before = QDateTime::currentDateTimeUtc();
  vm.addNewWord();
  ASSERT_EQ(words(vm.entries()), (QStringList{"Zoved", "Zephyr"}));
  // The bound is one millisecond early, so a date that was rounded down slightly still passes.
  EXPECT_GE(vm.entries().last().addedDate, before.addMSecs(-1));
  EXPECT_EQ(vm.newWord(), QString());
  EXPECT_EQ(storedHotwords(), QStringLiteral("Zoved, Zephyr"));
  EXPECT_EQ(storedList(), vm.entries());
  EXPECT_EQ(posts_, 1);
  ASSERT_EQ(telemetry_.events.size(), 1u);
  EXPECT_EQ(telemetry_.events[0].type, EventType::dictionaryWordAdded);
  // word_count is the size of the list after the change, Zoved included, and not the number of
  // words added.
  EXPECT_EQ(telemetry_.events[0].properties, (QVariantMap{{"word_count", 2}}));
}

// A blank word or one listed in another case changes nothing, the field
// included.
TEST_F(DictionaryTest, AddRefusesBlanksAndCaseDuplicates) {
  // Lowering STRASSE gives strasse, which differs from straße, so that word counts as new. The
  // other spellings of Zephyr lower to the same text and are refused.
  storeList({DictionaryEntry(QStringLiteral("Zephyr")), DictionaryEntry(QStringLiteral("Straße"))});
  for (const QString& word : {QStringLiteral("zephyr"), QStringLiteral(" ZEPHYR "), QStringLiteral("STRASSE"),
                              QStringLiteral("   \n\t "), QString()}) {
    DictionaryViewModel vm;
    vm.setNewWord(word);
    const bool expectAdd = word == QStringLiteral("STRASSE");  // no case folding beyond letter case
    EXPECT_EQ(vm.canAdd(), expectAdd) << word.toStdString();
    // Stops before adding, so the stored list still has two entries for the words that follow.
    if (expectAdd) continue;
    vm.addNewWord();
    EXPECT_EQ(vm.entries().size(), 2);
    // The field keeps the text as typed, with its spaces, so the user can correct it.
    EXPECT_EQ(vm.newWord(), word);
  }
  EXPECT_EQ(posts_, 0);
  EXPECT_TRUE(telemetry_.events.empty());
}

// A comma typed into the field stays in the word; recognition reads two.
TEST_F(DictionaryTest, AWordWithACommaIsOneEntryAndTwoHotWords) {
  storeList({});
  DictionaryViewModel vm;
  vm.setNewWord(QStringLiteral("a,b"));
  vm.addNewWord();
  EXPECT_EQ(words(vm.entries()), QStringList{"a,b"});
  EXPECT_EQ(words(storedList()), QStringList{"a,b"});
  // The entry is stored in the hot-word text as a,b, and reading that text splits it at the comma
  // into a and b. The list and the recogniser therefore disagree on the number of words.
  EXPECT_EQ(WhisperBridge::persistedHotwords(), (QStringList{"a", "b"}));
}

TEST_F(DictionaryTest, DeleteRemovesByIdAndTheSeededWordStaysDeleted) {
  DictionaryViewModel vm;  // seeds
  vm.setNewWord(QStringLiteral("Kestrel"));
  vm.addNewWord();
  // Seeding and the first add have already posted and the add has sent an event, so both records
  // are reset before the deletions.
  telemetry_.events.clear();
  posts_ = 0;

  vm.deleteEntry(vm.entries().first());
  EXPECT_EQ(words(vm.entries()), QStringList{"Kestrel"});
  EXPECT_EQ(storedHotwords(), QStringLiteral("Kestrel"));
  // An entry that is not listed still stores and reports.
  vm.deleteEntry(DictionaryEntry(QStringLiteral("Kestrel")));
  EXPECT_EQ(words(vm.entries()), QStringList{"Kestrel"});
  EXPECT_EQ(posts_, 2);
  ASSERT_EQ(telemetry_.events.size(), 2u);
  for (const RecordingTelemetry::Event& event : telemetry_.events) {
    EXPECT_EQ(event.type, EventType::dictionaryWordDeleted);
    // Both events carry 1: the first deletion leaves one word, and the second leaves the list as
    // it was.
    EXPECT_EQ(event.properties, (QVariantMap{{"word_count", 1}}));
  }

  // The seeded flag is still set, so a new load does not bring Zoved back.
  DictionaryViewModel reloaded;
  EXPECT_EQ(words(reloaded.entries()), QStringList{"Kestrel"});
}

TEST_F(DictionaryTest, BulkEditKeepsListedEntriesAndTheFirstOfEachWord) {
  // A fixed date in the past, so an entry that was created anew instead of kept would show a
  // different one.
  const DictionaryEntry kestrel(QStringLiteral("Kestrel"), at(QStringLiteral("2024-05-01T10:00:00Z")));
  storeList({DictionaryEntry(QStringLiteral("Zoved")), kestrel});
  DictionaryViewModel vm;
  EXPECT_EQ(vm.bulkCSV(), QStringLiteral("Zoved, Kestrel"));

  const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
  // The text replaces the list and sets its order. kestrel finds the listed entry regardless of
  // case and keeps its spelling, id and date. quorum repeats Quorum and is dropped, as is the
  // empty piece, and Zoved goes because it is not named.
  vm.applyBulkEdit(QStringLiteral("kestrel, Quorum, quorum, , Zephyr"));
  ASSERT_EQ(words(vm.entries()), (QStringList{"Kestrel", "Quorum", "Zephyr"}));
  EXPECT_EQ(vm.entries()[0], kestrel);
  EXPECT_GE(vm.entries()[1].addedDate, before);
  EXPECT_NE(vm.entries()[1].id, vm.entries()[2].id);
  EXPECT_EQ(storedHotwords(), QStringLiteral("Kestrel, Quorum, Zephyr"));
  EXPECT_EQ(storedList(), vm.entries());
  EXPECT_EQ(posts_, 1);
  ASSERT_EQ(telemetry_.events.size(), 1u);
  EXPECT_EQ(telemetry_.events[0].type, EventType::dictionaryBulkEdit);
  // Three words remain and one of them was kept, so 3 - 1 = 2 were added. Words that were removed
  // are not reported separately.
  EXPECT_EQ(telemetry_.events[0].properties, (QVariantMap{{"word_count", 3}, {"added", 2}}));
}

TEST_F(DictionaryTest, BulkEditEdgeCases) {
  struct Case {
    const char* name;
    QStringList before;
    QString csv;
    QStringList after;
    int added;
  };
  // Covers what the saved state and the added count become at the limits. Text that changes
  // nothing is still a full save, with its notification and event.
  const std::vector<Case> cases = {
      {"empty text empties the list", {"Zoved", "Kestrel"}, "", {}, 0},
      {"lines without a comma are one word", {}, "alpha\nbeta", {"alpha\nbeta"}, 1},
      {"unchanged text still saves", {"a", "b"}, "a, b", {"a", "b"}, 0},
      // Two listed words with one lowercase form: the later one is kept, and
      // both count as kept, so the new word is not counted as added.
      {"listed duplicates", {"Dup", "dup"}, "DUP, new", {"dup", "new"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<DictionaryEntry> before;
    for (const QString& word : c.before) before << DictionaryEntry(word);
    storeList(before);
    DictionaryViewModel vm;
    // Reset after the view model has loaded, so that what follows is due to the bulk edit alone.
    telemetry_.events.clear();
    posts_ = 0;
    vm.applyBulkEdit(c.csv);
    EXPECT_EQ(words(vm.entries()), c.after);
    EXPECT_EQ(storedHotwords(), c.after.join(QStringLiteral(", ")));
    // Compares the stored bytes with a fresh encoding, so ids and dates have to agree as well as
    // the words.
    EXPECT_EQ(DictionarySettings::meta(), DictionaryEntry::encodeList(vm.entries()));
    EXPECT_EQ(posts_, 1);
    ASSERT_EQ(telemetry_.events.size(), 1u);
    EXPECT_EQ(telemetry_.events[0].properties,
              (QVariantMap{{"word_count", static_cast<int>(c.after.size())}, {"added", c.added}}));
  }
}

// Emptying the list stores empty values and does not remove the keys. The stored [] still decodes,
// so the next load finds an empty list and does not rebuild one from the text.
TEST_F(DictionaryTest, AnEmptyBulkEditStoresAnEmptyArray) {
  storeList({DictionaryEntry(QStringLiteral("Zoved"))});
  DictionaryViewModel vm;
  vm.applyBulkEdit(QString());
  EXPECT_EQ(RecognitionSettings::hotwords(), QString(""));
  EXPECT_EQ(DictionarySettings::meta(), QByteArray("[]"));
}

// Pieces are trimmed and empty ones dropped, but repeats stay; dropping those is left to the bulk
// edit. In the second case the four pieces are blank once trimmed, so nothing remains. A line
// break inside a piece is kept, and only the spaces at its ends go.
TEST_F(DictionaryTest, SplitWordsSeparatesOnlyAtCommas) {
  EXPECT_EQ(DictionaryViewModel::splitWords(QStringLiteral("a, , b, a")), (QStringList{"a", "b", "a"}));
  EXPECT_EQ(DictionaryViewModel::splitWords(QStringLiteral(",,\n ,")), QStringList{});
  EXPECT_EQ(DictionaryViewModel::splitWords(QStringLiteral(" one\ntwo ")), QStringList{"one\ntwo"});
}

}  // namespace

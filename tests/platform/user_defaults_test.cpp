/*
 * Exercises UserDefaults against a JSON file under the test home, and slows this program's own
 * sync and rename calls to show which thread waits for the disk. Round-trip tests write through
 * one object and read through another built on the same path, so the value checked has come
 * through the file. Further groups cover unreadable files, which are kept under another name
 * before the first write, and changes that must outlive the object or the process. SlowSyncs turns
 * on shared atomics that the replaced C functions read through slowSync, which notes the inodes of
 * synced files for the tests to look up afterwards.
 */
#include "platform/base/user_defaults.h"

#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_gap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// A disk slow to put writes on it: while a test asks (SlowSyncs), every
// fdatasync and fsync of this program (and, asked, every rename) waits that
// long first, as a busy disk held them for seconds, and the files whose
// data were synced are noted.
namespace {

// Zero lets the replaced calls straight through. These are atomics because syncs may run on a
// thread other than the test's.
std::atomic<int> syncDelayMs{0};
std::atomic<bool> renamesToo{false};
std::atomic<int> dataSyncCount{0};
std::mutex syncedFilesMutex;
// Inodes rather than paths: a file synced under a temporary name keeps its inode when renamed, so
// it can still be recognised at its final path.
std::vector<ino_t> syncedFiles;

// Sleeps on the calling thread, which is how a sync made on the window's thread shows up as a gap
// there. With `data` false it returns before touching `fd`, so a rename can pass -1.
void slowSync(int fd, bool data) {
  const int delay = syncDelayMs.load();
  // Without a delay nothing is counted or noted, so a sync made outside the life of a SlowSyncs
  // leaves no trace.
  if (delay <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (!data) return;
  ++dataSyncCount;
  struct stat st {};
  // Runs ahead of the real call, so a noted inode means that a data sync was asked for on that
  // file. The descriptor is still open here, whatever name the file has by now.
  if (::fstat(fd, &st) != 0) return;
  const std::lock_guard lock(syncedFilesMutex);
  syncedFiles.push_back(st.st_ino);
}

// Scope guard around the globals above. They are shared, so have one alive at a time: the end of a
// second would switch off the delay of the first. Declare it before the UserDefaults under test,
// so that syncs made while that object is destroyed are slowed and noted too.
class SlowSyncs {
 public:
  explicit SlowSyncs(std::chrono::milliseconds delay, bool renames = false) {
    dataSyncCount = 0;
    renamesToo = renames;
    {
      const std::lock_guard lock(syncedFilesMutex);
      syncedFiles.clear();
    }
    // Set last, because a positive delay is what makes slowSync act: the count and the list are
    // already cleared when the first slow call arrives.
    syncDelayMs = int(delay.count());
  }
  ~SlowSyncs() {
    // A call already asleep has read its delay and still waits it out; calls that start after this
    // pass at once.
    syncDelayMs = 0;
    renamesToo = false;
  }
  SlowSyncs(const SlowSyncs&) = delete;
  SlowSyncs& operator=(const SlowSyncs&) = delete;

  static int dataSyncs() { return dataSyncCount.load(); }
  // Whether the file now at `path` had its data synced.
  static bool synced(const QString& path) {
    struct stat st {};
    // Looks at the file that holds the name now, so a sync of an older file since replaced does
    // not count. A missing file answers false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    const std::lock_guard lock(syncedFilesMutex);
    return std::ranges::find(syncedFiles, st.st_ino) != syncedFiles.end();
  }
};

using SyncCall = int (*)(int);

}  // namespace

// A definition in the program is found ahead of the C library's, so library code that calls
// fdatasync through the dynamic linker lands here as well. RTLD_NEXT fetches the next definition;
// calling fdatasync by name would recurse. The static keeps the lookup to one.
extern "C" int fdatasync(int fd) {
  static const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, "fdatasync"));
  slowSync(fd, true);
  return real(fd);
}

// Delayed like fdatasync but neither counted nor noted, so dataSyncs() and synced() speak of
// fdatasync alone.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, "fsync"));
  slowSync(fd, false);
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using RenameCall = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<RenameCall>(::dlsym(RTLD_NEXT, "rename"));
  // There is no descriptor to give; -1 is harmless because slowSync returns before fstat when
  // `data` is false.
  if (renamesToo) slowSync(-1, false);
  return real(from, to);
}

namespace {

QString defaultsPath() { return TestEnvironment::homeDir() + "/defaults/user-defaults.json"; }

// The permission bits, as `ls -l` shows them.
int mode(const QString& path) {
  // A path that cannot be examined gives -1, which equals no set of permission bits, so a
  // comparison with 0600 fails instead of passing by chance. The mask also keeps the setuid,
  // setgid and sticky bits.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Returns void because ASSERT_TRUE leaves the function with a bare return; the caller carries on
// after such a failure. The file is closed on return, so a UserDefaults built next sees all the
// bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

}  // namespace

TEST(UserDefaults, EveryTypeRoundTripsThroughTheFile) {
  // The zone is 3600 s east of UTC, so 08:30:15.250 here is 07:30:15.250 UTC. QDateTime compares
  // instants, which is why the value read back can be equal and yet be in UTC.
  const QDateTime date(QDate(2026, 3, 1), QTime(8, 30, 15, 250), QTimeZone(3600));
  // The length is given because the first byte is NUL, where a length taken from the C string
  // would stop at 0. Three escaped bytes and five letters make 8.
  const QByteArray bytes("\x00\xff\x10zoved", 8);
  const QVariantList array{QVariant(qint64(1)), QVariant(2.5), QVariant("three"), QVariant(false),
                           QVariant(QVariantList{QVariant("nested")})};
  const QVariantMap dict{{"count", QVariant(qint64(3))},
                         {"ratio", QVariant(0.25)},
                         {"when", QVariant(date)},
                         {"blob", QVariant(bytes)},
                         {"inner", QVariant(QVariantMap{{"on", QVariant(true)}})}};
  {
    // The writer's scope ends before the reader is built, so nothing is read while the writer
    // still has work pending.
    UserDefaults writer(defaultsPath());
    writer.setBool("bool", true);
    writer.setInteger("int", 5);
    writer.set("plainInt", QVariant(7));
    // This is 4611686018427387905. Doubles of this size are 1024 apart, so a detour through one
    // would bring back 4611686018427387904.
    writer.setInteger("big", (qint64(1) << 62) + 1);
    // A whole number on purpose: plain JSON does not tell 5.0 from 5, so the type check on the
    // reader shows that the file records the kind of number.
    writer.setDouble("double", 5.0);
    writer.setDouble("fraction", -0.1);
    writer.setString("string", "grüße \"quoted\"");
    writer.setString("empty", "");
    writer.setData("data", bytes);
    writer.set("date", date);
    writer.set("array", array);
    writer.set("strings", QStringList{"a", "b"});
    writer.set("dict", dict);
    writer.set("emptyDict", QVariantMap());
  }

  UserDefaults reader(defaultsPath());
  EXPECT_EQ(reader.object("bool").typeId(), QMetaType::Bool);
  EXPECT_EQ(reader.storedBool("bool"), true);
  EXPECT_EQ(reader.object("int").typeId(), QMetaType::LongLong);
  EXPECT_EQ(reader.integer("int"), 5);
  EXPECT_EQ(reader.integer("plainInt"), 7);
  EXPECT_EQ(reader.integer("big"), (qint64(1) << 62) + 1);  // no trip through a double
  EXPECT_EQ(reader.object("double").typeId(), QMetaType::Double);
  EXPECT_EQ(reader.doubleValue("double"), 5.0);
  EXPECT_EQ(reader.doubleValue("fraction"), -0.1);
  EXPECT_EQ(reader.string("string"), "grüße \"quoted\"");
  EXPECT_EQ(reader.string("empty"), "");
  EXPECT_EQ(reader.data("data"), bytes);
  ASSERT_TRUE(reader.date("date"));
  EXPECT_EQ(*reader.date("date"), date);
  EXPECT_EQ(reader.date("date")->timeSpec(), Qt::UTC);
  EXPECT_EQ(reader.array("array"), array);
  // A QStringList comes back as a list of variants; the file does not keep the two kinds of list
  // apart.
  EXPECT_EQ(reader.array("strings"), (QVariantList{"a", "b"}));
  EXPECT_EQ(reader.dictionary("dict"), dict);
  // Type checks of their own, since QVariant compares numbers by value: an int 3 would equal the
  // qint64 3 in the map comparison above.
  EXPECT_EQ(reader.dictionary("dict")->value("count").typeId(), QMetaType::LongLong);
  EXPECT_EQ(reader.dictionary("dict")->value("blob").typeId(), QMetaType::QByteArray);
  EXPECT_EQ(reader.dictionary("emptyDict"), QVariantMap());
}

// All rows go through the same key, so each set must also fully replace the value and type of the
// row before.
TEST(UserDefaults, ReadsOfAnotherTypeFollowTheConversions) {
  struct Case {
    const char* name;
    QVariant stored;
    bool asBool;
    qint64 asInteger;
    double asDouble;
    // Empty optional means that no string can be had, as for booleans, data, dates and containers;
    // numbers do have a text form.
    std::optional<QString> asString;
  };
  // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2, while 0.1 is true as a bool
  // though 0 as an integer. 1e300 does not fit a qint64 and gives 0. Text follows rules of its
  // own: " 42 " reads as 42 but is false as a bool, where "YES", "True" and "1" are true.
  const Case cases[] = {
      {"unset", QVariant(), false, 0, 0, std::nullopt},
      {"true", QVariant(true), true, 1, 1, std::nullopt},
      {"false", QVariant(false), false, 0, 0, std::nullopt},
      {"zero", QVariant(qint64(0)), false, 0, 0, "0"},
      {"negative", QVariant(qint64(-7)), true, -7, -7, "-7"},
      {"fraction", QVariant(2.9), true, 2, 2.9, "2.9"},
      {"negative fraction", QVariant(-2.9), true, -2, -2.9, "-2.9"},
      {"tenth", QVariant(0.1), true, 0, 0.1, "0.1"},
      {"whole double", QVariant(5.0), true, 5, 5, "5"},
      {"huge double", QVariant(1e300), true, 0, 1e300, "1e+300"},
      {"YES", QVariant("YES"), true, 0, 0, "YES"},
      {"true text", QVariant("True"), true, 0, 0, "True"},
      {"one", QVariant("1"), true, 1, 1, "1"},
      {"numeric text", QVariant(" 42 "), false, 42, 42, " 42 "},
      {"decimal text", QVariant("3.7"), false, 3, 3.7, "3.7"},
      {"word", QVariant("abc"), false, 0, 0, "abc"},
      {"data", QVariant(QByteArray("1")), false, 0, 0, std::nullopt},
      {"date", QVariant(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)), false, 0, 0, std::nullopt},
      {"array", QVariant(QVariantList{QVariant(1)}), false, 0, 0, std::nullopt},
      {"dict", QVariant(QVariantMap{{"a", QVariant(1)}}), false, 0, 0, std::nullopt},
  };
  UserDefaults defaults(defaultsPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.set("key", c.stored);
    EXPECT_EQ(defaults.boolValue("key"), c.asBool);
    EXPECT_EQ(defaults.integer("key"), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("key"), c.asDouble);
    EXPECT_EQ(defaults.string("key"), c.asString);
    const bool isBool = c.stored.typeId() == QMetaType::Bool;
    // storedBool does not convert: 1 and "YES" are true through boolValue but have no stored bool.
    EXPECT_EQ(defaults.storedBool("key"), isBool ? std::optional<bool>(c.asBool) : std::nullopt);
    // These four kinds have no conversions either. The text "1" is not data, and the data "1" is
    // not a string.
    EXPECT_EQ(defaults.data("key").has_value(), c.stored.typeId() == QMetaType::QByteArray);
    EXPECT_EQ(defaults.date("key").has_value(), c.stored.typeId() == QMetaType::QDateTime);
    EXPECT_EQ(defaults.array("key").has_value(), c.stored.typeId() == QMetaType::QVariantList);
    EXPECT_EQ(defaults.dictionary("key").has_value(), c.stored.typeId() == QMetaType::QVariantMap);
  }
}

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNeverWritten) {
  UserDefaults defaults(defaultsPath());
  defaults.registerDefaults({{"volume", QVariant(qint64(3))}, {"enabled", QVariant(true)}});
  EXPECT_EQ(defaults.integer("volume"), 3);
  EXPECT_EQ(defaults.storedBool("enabled"), true);
  // A registered default counts as contained, although nothing has been stored under the key.
  EXPECT_TRUE(defaults.contains("volume"));

  defaults.setInteger("volume", 8);
  EXPECT_EQ(defaults.integer("volume"), 8);
  // Takes away the stored 8 alone; the registration lies beneath it and answers again.
  defaults.remove("volume");
  EXPECT_EQ(defaults.integer("volume"), 3);  // the registered value again

  // Forces a write while both defaults are registered, which is when they could slip into the
  // file.
  defaults.setString("name", "x");
  UserDefaults other(defaultsPath());
  EXPECT_FALSE(other.contains("volume"));
  EXPECT_FALSE(other.contains("enabled"));
  EXPECT_EQ(other.string("name"), "x");
  QFile file(defaultsPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Looks at the raw JSON, since a second object would also miss an entry that was written but
  // could not be decoded.
  EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().keys(), QStringList{"name"});
}

TEST(UserDefaults, RemovingAndSettingNothingForgetTheKey) {
  UserDefaults defaults(defaultsPath());
  defaults.setString("a", "1");
  defaults.setString("b", "2");
  defaults.remove("a");
  // Setting an invalid QVariant is the same as removing the key. The line after it shows that
  // removing a key that was never set does no harm.
  defaults.set("b", QVariant());
  defaults.remove("never-set");
  EXPECT_FALSE(defaults.contains("a"));
  EXPECT_FALSE(defaults.contains("b"));
  UserDefaults other(defaultsPath());
  EXPECT_FALSE(other.contains("a"));
  EXPECT_FALSE(other.contains("b"));
}

TEST(UserDefaults, UnsupportedValuesAreRefusedAndLeaveTheOldValue) {
  LogCapture log;
  UserDefaults defaults(defaultsPath());
  defaults.setString("spot", "kept");
  // Three ways to be refused: a type with no stored form, a list spoilt by one such element, and
  // NaN, which JSON cannot express. Each must leave "kept" in place, so a refused set is not the
  // same as a removal.
  defaults.set("spot", QPoint(1, 2));
  defaults.set("spot", QVariantList{QVariant(QPoint(1, 2))});
  defaults.set("spot", QVariant(std::nan("")));
  EXPECT_EQ(defaults.string("spot"), "kept");
  EXPECT_TRUE(log.contains("USER_DEFAULTS_UNSUPPORTED"));
}

TEST(UserDefaults, WritesAtomicallyForTheOwnerOnly) {
  UserDefaults defaults(defaultsPath());
  // Twenty rewrites give a leftover temporary file plenty of chances to appear. The listing
  // includes hidden files, so a dotfile would be seen as well.
  for (int i = 0; i < 20; ++i) defaults.setInteger(QStringLiteral("k%1").arg(i), i);

  const QDir dir(QFileInfo(defaultsPath()).absolutePath());
  EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"user-defaults.json"});
  EXPECT_EQ(mode(defaultsPath()), 0600);
  // Still the owner's only after a rewrite over a wider file.
  QFile::setPermissions(defaultsPath(), QFile::permissions(defaultsPath()) | QFile::ReadOther);
  // The file stands at 0604 now, so this shows that a rewrite does not take over the mode of the
  // file it replaces.
  defaults.setInteger("k0", 100);
  EXPECT_EQ(mode(defaultsPath()), 0600);
}

TEST(UserDefaults, UnreadableFileReadsAsEmpty) {
  struct Case {
    const char* name;
    QByteArray contents;
  };
  // The truncated text holds a complete entry "a" before the cut, yet "a" must be absent: a file
  // that does not parse is dropped whole, not read up to the error.
  const Case cases[] = {
      {"truncated", R"({"a": {"int": "5"}, "b)"},
      {"not an object", "[1, 2]"},
      {"binary", QByteArray("\x00\x01\x02", 3)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(defaultsPath(), c.contents);
    UserDefaults defaults(defaultsPath());
    EXPECT_FALSE(defaults.contains("a"));
    defaults.setInteger("a", 1);  // and it is usable again
    EXPECT_EQ(UserDefaults(defaultsPath()).integer("a"), 1);
  }
}

TEST(UserDefaults, UnreadableFileIsKeptBesideTheNewOneBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    QByteArray contents;
  };
  // The last case is valid JSON. One entry that does not decode is enough for a copy, because the
  // next write would otherwise lose it.
  const Case cases[] = {
      {"truncated", R"({"a": {"int": "5"}, "b)"},
      {"not an object", "[1, 2]"},
      {"an entry that does not decode", R"({"a": {"int": "5"}, "b": {"colour": "red"}})"},
  };
  const QDir dir(QFileInfo(defaultsPath()).absolutePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(defaultsPath(), c.contents);
    // Copies left by the case before would break the count of exactly one below.
    for (const QString& old : dir.entryList({"*.unreadable-*"}, QDir::Files)) QFile::remove(dir.filePath(old));
    // Set up before the object is built, so that lines logged while it loads are captured too.
    LogCapture logs;
    UserDefaults defaults(defaultsPath());
    defaults.setInteger("x", 1);
    // The second write must add neither another copy nor another log line; the file is the
    // object's own by then.
    defaults.setInteger("x", 2);
    const QStringList kept = dir.entryList({"user-defaults.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    QFile copy(dir.filePath(kept.front()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), c.contents);
    EXPECT_EQ(mode(copy.fileName()), 0600);
    EXPECT_EQ(UserDefaults(defaultsPath()).integer("x"), 2);
    int lines = 0;
    for (const Log::Record& r : logs.records()) lines += r.message.contains("USER_DEFAULTS_UNREADABLE");
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(logs.contains("kept=" + kept.front()));
  }
  // A readable file is never copied.
  for (const QString& old : dir.entryList({"*.unreadable-*"}, QDir::Files)) QFile::remove(dir.filePath(old));
  // The last case ended with a good file holding "x", so this object loads without trouble and has
  // no reason to keep a copy.
  UserDefaults(defaultsPath()).setInteger("y", 3);
  EXPECT_TRUE(dir.entryList({"*.unreadable-*"}, QDir::Files).isEmpty());
}

// What cannot even be opened cannot be copied: it reads as empty and moves
// aside, as it is, before the first write puts a new file in its place.
TEST(UserDefaults, AFileThatCannotBeOpenedIsMovedAsideBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    // `make` puts the obstacle at the given path; `expectKept` gets the path it was moved to and
    // checks that it arrived unchanged.
    std::function<void(const QString&)> make;
    std::function<void(const QString& kept)> expectKept;
  };
  std::vector<Case> cases = {
      {"a folder in its place",
       [](const QString& path) { writeFile(path + "/inside.json", R"({"a": {"int": "5"}})"); },
       [](const QString& kept) {
         EXPECT_TRUE(QFileInfo(kept).isDir());
         EXPECT_TRUE(QFileInfo::exists(kept + "/inside.json"));
       }},
      {"a link to itself",
       [](const QString& path) {
         QDir().mkpath(QFileInfo(path).absolutePath());
         // The target is the link's own name, relative to its folder, so opening it fails with too
         // many levels of links. Moved aside within the same folder, it still points at the
         // defaults path, which is what the check looks for.
         ASSERT_EQ(::symlink("user-defaults.json", QFile::encodeName(path).constData()), 0);
       },
       [](const QString& kept) { EXPECT_EQ(QFileInfo(kept).symLinkTarget(), QFileInfo(defaultsPath()).absoluteFilePath()); }},
  };
  // Root reads whatever the permission bits say.
  if (::geteuid() != 0) {
    cases.push_back({"no permission to read",
                     [](const QString& path) {
                       writeFile(path, R"({"a": {"int": "5"}})");
                       // Leaves 0200. Finding the same bits on the kept file shows that it was
                       // moved; read permission is added back there just to compare the contents.
                       ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
                     },
                     [](const QString& kept) {
                       EXPECT_EQ(mode(kept), 0200);
                       QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner);
                       QFile file(kept);
                       ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                       EXPECT_EQ(file.readAll(), QByteArray(R"({"a": {"int": "5"}})"));
                     }});
  }
  const QDir dir(QFileInfo(defaultsPath()).absolutePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the whole folder, kept files included, and `make` builds it again. The temporary QDir
    // is needed because `dir` is const and removeRecursively is not.
    QDir(dir.path()).removeRecursively();
    c.make(defaultsPath());
    LogCapture logs;
    UserDefaults defaults(defaultsPath());
    EXPECT_FALSE(defaults.contains("a"));
    defaults.setInteger("x", 1);
    defaults.setInteger("x", 2);
    // QDir::System is what makes Qt list links that do not resolve; without it the link case would
    // find nothing.
    const QStringList kept =
        dir.entryList({"user-defaults.json.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    c.expectKept(dir.filePath(kept.front()));
    EXPECT_EQ(UserDefaults(defaultsPath()).integer("x"), 2);
    int lines = 0;
    for (const Log::Record& r : logs.records()) lines += r.message.contains("USER_DEFAULTS_UNREADABLE");
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(logs.contains("kept=" + kept.front() + " moved"));
  }
}

TEST(UserDefaults, MalformedEntriesAreSkippedAndTheRestRead) {
  // An entry is an object with exactly one type tag, and "int" holds its number as text. In
  // "badNested" the bare 2 makes the whole array unreadable; it is not shortened to its good
  // element.
  writeFile(defaultsPath(), R"({
    "good": {"int": "5"},
    "untagged": 5,
    "wrongTag": {"int": 5},
    "twoTags": {"int": "1", "bool": true},
    "badNested": {"array": [{"int": "1"}, 2]},
    "text": {"string": "ok"}
  })");
  UserDefaults defaults(defaultsPath());
  EXPECT_EQ(defaults.integer("good"), 5);
  EXPECT_EQ(defaults.string("text"), "ok");
  for (const char* key : {"untagged", "wrongTag", "twoTags", "badNested"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(defaults.contains(key));
  }
}

TEST(UserDefaults, ReloadSeesWhatAnotherWriterStored) {
  UserDefaults first(defaultsPath());
  first.setString("shared", "old");
  UserDefaults second(defaultsPath());
  second.setString("shared", "new");
  // An object answers from what it has loaded, so the other writer's value shows up only after
  // reload().
  EXPECT_EQ(first.string("shared"), "old");
  first.reload();
  EXPECT_EQ(first.string("shared"), "new");
}

TEST(UserDefaults, StandardLivesInTheConfigFolderOfTheBundle) {
  UserDefaults& standard = UserDefaults::standard();
  EXPECT_EQ(&UserDefaults::standard(), &standard);
  EXPECT_EQ(standard.filePath(), TestEnvironment::homeDir() + "/.config/com.zoved.radodar/user-defaults.json");
  standard.setBool("onboarded", true);
  EXPECT_TRUE(QFileInfo::exists(standard.filePath()));
  EXPECT_EQ(mode(standard.filePath()), 0600);
  EXPECT_EQ(mode(QFileInfo(standard.filePath()).absolutePath()), 0700);
}

// The usage counters are saved at every dictation, six writes in a row:
// each waited on the window's thread for its sync (1.25 s and 2.98 s seen on
// a busy disk). The values are in the file, and read here, at once; the
// disk's syncs come after, on a thread of their own, one for a burst.
TEST(UserDefaults, ASlowDiskHoldsNoWriteOnTheWindowsThreadAndTheSyncsOfABurstCoalesce) {
  UserDefaults defaults(defaultsPath());
  // Creates the file and gets its sync done before the disk turns slow, so the burst alone is
  // measured and counted.
  defaults.setInteger("first", 1);
  defaults.flush();
  const SlowSyncs slow(300ms);
  const WindowGap gaps;
  bool written = false;
  // The burst runs from a timer inside the event loop that waitUntil turns, as it would on the
  // window's thread.
  QTimer::singleShot(5ms, [&] {
    for (int i = 0; i < 6; ++i) defaults.setInteger(QStringLiteral("counter%1").arg(i), i + 10);
    written = true;
  });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written; }, 10s));
  // The condition is never met, so this just keeps the loop turning for 50 ms more, in which a
  // late stall would still show in the gaps.
  TestEnvironment::waitUntil([] { return false; }, 50ms);
  EXPECT_LE(gaps.longest(), WindowGap::bound) << "the window's thread waited for the disk";
  EXPECT_EQ(defaults.integer("counter5"), 15);
  // In the file before the disk has it: another process reads it now.
  EXPECT_EQ(UserDefaults(defaultsPath()).integer("counter5"), 15);
  // Waits for the pending sync, so the file now at the path must be one whose data was synced.
  defaults.flush();
  EXPECT_TRUE(SlowSyncs::synced(defaultsPath()));
  // Two allows for a sync already under way at the first write and one more for what came after
  // it. Synced one by one, six writes would take 1.8 s.
  EXPECT_LE(SlowSyncs::dataSyncs(), 2) << "six writes, one sync each";
}

// The counters of a dictation go through setLater: on a disk that holds
// each rename and sync 300 ms, the window's thread never waits, the values
// read at once, a burst is written once or twice, and the file has the last
// of them by the time the object goes.
TEST(UserDefaults, ValuesSetForLaterWaitNeitherOnTheDiskNorForEachOther) {
  // Renames are held as well, so a write made on the calling thread would be caught even if its
  // sync were left to another.
  const SlowSyncs slow(300ms, true);
  {
    UserDefaults defaults(defaultsPath());
    const WindowGap gaps;
    bool written = false;
    QTimer::singleShot(5ms, [&] {
      for (int i = 0; i < 6; ++i) defaults.setLater({{QStringLiteral("counter%1").arg(i), QVariant(qint64(i + 10))}});
      written = true;
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written; }, 10s));
    TestEnvironment::waitUntil([] { return false; }, 50ms);
    EXPECT_LE(gaps.longest(), WindowGap::bound) << "the window's thread waited for the disk";
    EXPECT_EQ(defaults.integer("counter5"), 15);
    // Set just before the scope ends, so the destructor has to write it out. With at most two
    // writes for the burst, this makes the limit of three below.
    defaults.setLater({{QStringLiteral("last"), QVariant(qint64(7))}});
  }
  EXPECT_TRUE(SlowSyncs::synced(defaultsPath()));
  EXPECT_LE(SlowSyncs::dataSyncs(), 3) << "seven changes, one write each";
  const UserDefaults read(defaultsPath());
  EXPECT_EQ(read.integer("counter5"), 15);
  EXPECT_EQ(read.integer("last"), 7);
}

// At quit (SIGTERM ends the event loop, then the shared instances go) the
// last change is put on the disk before the object is gone.
TEST(UserDefaults, TheLastChangeIsOnTheDiskWhenTheObjectGoes) {
  const SlowSyncs slow(300ms);
  {
    UserDefaults defaults(defaultsPath());
    defaults.setInteger("value", 1);
    defaults.setInteger("value", 2);
  }
  EXPECT_TRUE(SlowSyncs::synced(defaultsPath()));
  EXPECT_EQ(UserDefaults(defaultsPath()).integer("value"), 2);
}

// A process killed right after the call returned, its sync not even begun
// (the disk holds every sync 10 s): the next start reads the value.
TEST(UserDefaults, AChangeIsKeptThroughAKillRightAfterTheCall) {
  // Neither signal is handled in the child, so both end it without running destructors, and no
  // last flush can help.
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Otherwise the value stored in the first round would satisfy the check of the second.
    QFile::remove(defaultsPath());
    // Made before the fork, so the child inherits the delay along with the rest of the memory.
    const SlowSyncs slow(10s);
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Built after the fork, because threads do not carry over into a child: one started by an
      // object made earlier would be missing here.
      UserDefaults defaults(defaultsPath());
      defaults.setString("survives", "yes");
      (void)::write(ready[1], "x", 1);
      // Keeps the child from leaving this block, where the destructor would flush and the test
      // would prove nothing.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child reports that setString has returned. If the child dies first, the
    // pipe closes and read gives 0, so the test fails instead of hanging. The result is checked
    // after waitpid, so the child is reaped either way.
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(told);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Written data stays in the kernel's cache when a process dies, so the value can be read
    // without any sync; a sync guards against the loss of the whole system.
    EXPECT_EQ(UserDefaults(defaultsPath()).string("survives"), "yes");
  }
}

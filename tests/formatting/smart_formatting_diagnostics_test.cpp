/*
 * Covers three parts of the formatting diagnostics. The last values (backend description, outcome,
 * chunk report) are kept once for the process and optionally in a FormattingRun, and the tests
 * check which of the two a call reads or writes. The trace file is tested at its real path,
 * including links, pipes and files of other owners found there. The token summary is compared word
 * for word under a manual clock, with a check that it repeats no piece of the token.
 */
#include "formatting/smart_formatting_diagnostics.h"

#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"

#include "tests/support/test_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Diagnostics = SmartFormattingDiagnostics;
using Outcome = SmartFormattingDiagnostics::FormattingOutcome;

namespace {

// The tests tell reports apart by sourceText alone; the other fields are just filled in.
SmartFormattingChunkDebugReport reportWithSource(const QString& source) {
  SmartFormattingChunkDebugReport report;
  report.sourceText = source;
  report.mergedText = source;
  report.chunks = {SmartFormattingChunkDebugItem{0, source, source, 1, 1, true}};
  return report;
}

}  // namespace

TEST(SmartFormattingLastValues, StartAsNotRun) {
  // The defaults as seen before any setter has run. Having no chunk report is a state of its own
  // and not an empty report.
  EXPECT_EQ(Diagnostics::lastBackendDescription(), "Not run");
  EXPECT_EQ(Diagnostics::lastOutcome(), (Outcome{"skipped", "none", QStringLiteral("not_run")}));
  EXPECT_EQ(Diagnostics::lastChunkDebugReport(), std::nullopt);
}

TEST(SmartFormattingLastValues, WithoutARunTheProcessWideValuesRoundTrip) {
  Diagnostics::setLastBackendDescription("Cloud (router)");
  Diagnostics::setLastOutcome(Outcome{"cloud", "cerebras-proxy", std::nullopt});
  Diagnostics::setLastChunkDebugReport(reportWithSource("one"));
  EXPECT_EQ(Diagnostics::lastBackendDescription(), "Cloud (router)");
  EXPECT_EQ(Diagnostics::lastOutcome(), (Outcome{"cloud", "cerebras-proxy", std::nullopt}));
  EXPECT_EQ(Diagnostics::lastChunkDebugReport()->sourceText, "one");
}

TEST(SmartFormattingLastValues, ARunKeepsItsOwnValuesWhileAnotherCallWritesTheProcessWideOnes) {
  FormattingRun run;
  // With a run passed in, a setter stores into that run, as the direct reads of its fields below
  // confirm.
  Diagnostics::setLastBackendDescription("Local", &run);
  Diagnostics::setLastOutcome(Outcome{"local", "llama", std::nullopt}, &run);
  Diagnostics::setLastChunkDebugReport(reportWithSource("mine"), &run);
  EXPECT_EQ(run.backendDescription, "Local");
  EXPECT_EQ(run.outcome, (Outcome{"local", "llama", std::nullopt}));

  // An overlapping call without this run.
  Diagnostics::setLastBackendDescription("Cloud");
  Diagnostics::setLastOutcome(Outcome{"raw", "none", QStringLiteral("timeout")});
  Diagnostics::setLastChunkDebugReport(std::nullopt);

  // Reading with the run still gives its own values, and reading without it gives those of the
  // overlapping call. Mixing them up would label one dictation with the outcome of another.
  EXPECT_EQ(Diagnostics::lastBackendDescription(&run), "Local");
  EXPECT_EQ(Diagnostics::lastOutcome(&run), (Outcome{"local", "llama", std::nullopt}));
  EXPECT_EQ(Diagnostics::lastChunkDebugReport(&run)->sourceText, "mine");
  EXPECT_EQ(Diagnostics::lastBackendDescription(), "Cloud");
  EXPECT_EQ(Diagnostics::lastOutcome().reason, "timeout");
  EXPECT_EQ(Diagnostics::lastChunkDebugReport(), std::nullopt);
}

TEST(SmartFormattingLastValues, UnsetFieldsOfARunReadThroughToTheProcessWideValues) {
  Diagnostics::setLastBackendDescription("Cloud");
  Diagnostics::setLastOutcome(Outcome{"cloud", "openai", std::nullopt});
  Diagnostics::setLastChunkDebugReport(reportWithSource("process"));
  FormattingRun run;
  // Nothing was stored in this run, so each getter falls back to the process-wide value.
  EXPECT_EQ(Diagnostics::lastBackendDescription(&run), "Cloud");
  EXPECT_EQ(Diagnostics::lastOutcome(&run).provider, "openai");
  EXPECT_EQ(Diagnostics::lastChunkDebugReport(&run)->sourceText, "process");
}

TEST(SmartFormattingLastValues, RecordingNoChunkReportInARunHidesTheProcessWideOne) {
  Diagnostics::setLastChunkDebugReport(reportWithSource("earlier"));
  FormattingRun run;
  // An empty optional could mean either "never recorded" or "recorded as none". The
  // didSetChunkDebugReport flag separates the two, so an earlier report is not shown for a run
  // that had no chunks.
  Diagnostics::setLastChunkDebugReport(std::nullopt, &run);
  EXPECT_TRUE(run.didSetChunkDebugReport);
  EXPECT_EQ(Diagnostics::lastChunkDebugReport(&run), std::nullopt);
}

// The trace file is the real /tmp path; each test removes what it made.
class SmartFormattingDebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Presence is stored apart from the value, because qgetenv gives an empty array both for an
    // unset variable and for an empty one, and an empty one still switches the trace on.
    hadVariable_ = qEnvironmentVariableIsSet("ZOVED_FORMAT_DEBUG");
    savedVariable_ = qgetenv("ZOVED_FORMAT_DEBUG");
    qunsetenv("ZOVED_FORMAT_DEBUG");
    removeTraceIfOurs();
  }
  void TearDown() override {
    removeTraceIfOurs();
    // A variable that was not set before has to be removed again; putting back an empty value
    // would leave the trace on for later tests.
    if (hadVariable_) qputenv("ZOVED_FORMAT_DEBUG", savedVariable_);
    else qunsetenv("ZOVED_FORMAT_DEBUG");
  }

  static QString path() { return Diagnostics::debugLogPath(); }
  static QString marker() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
  // A missing file reads as empty, so callers can compare content without checking for existence.
  static QByteArray trace() {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static void removeTraceIfOurs() {
    struct stat status {};
    const QByteArray name = QFile::encodeName(path());
    // lstat looks at the entry itself, so a link left by a test is judged by its own owner, and
    // unlink removes the link but not its target. Entries of other users stay where they are.
    if (::lstat(name.constData(), &status) == 0 && status.st_uid == ::geteuid()) ::unlink(name.constData());
  }
  static bool traceExistsAndIsNotOurs() {
    struct stat status {};
    return ::lstat(QFile::encodeName(path()).constData(), &status) == 0 && status.st_uid != ::geteuid();
  }

 private:
  bool hadVariable_ = false;
  QByteArray savedVariable_;
};

TEST_F(SmartFormattingDebugLog, WritesOnlyWhileASwitchIsOn) {
  if (traceExistsAndIsNotOurs()) GTEST_SKIP() << "another user owns " << path().toStdString();
  // Each message is a fresh UUID, so finding it in the file proves which call wrote it.
  const QString quiet = marker();
  Diagnostics::debugLog(quiet);
  EXPECT_FALSE(QFileInfo::exists(path())) << "nothing is written with both switches off";
  EXPECT_FALSE(Diagnostics::isDebugLogEnabled());

  qputenv("ZOVED_FORMAT_DEBUG", "");  // present but empty still counts
  const QString first = marker();
  Diagnostics::debugLog(first);
  ASSERT_TRUE(QFileInfo::exists(path())) << "the first line creates the file";
  // Clears the owner's read and write bits and expects nothing to remain: no access for group or
  // others, and no execute bit. QFile also reports the current user's rights, which are the
  // owner's here, so those are cleared too.
  EXPECT_EQ(QFileInfo(path()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions());
  // Switched off again so that the second line can come only from the stored default.
  qunsetenv("ZOVED_FORMAT_DEBUG");

  UserDefaults::standard().setBool("zoved.formatDebugLog", true);
  const QString second = marker();
  Diagnostics::debugLog(second);

  const QByteArray written = trace();
  EXPECT_TRUE(written.contains("[ZOVED_FORMAT] " + first.toUtf8() + "\n"));
  EXPECT_TRUE(written.contains("[ZOVED_FORMAT] " + second.toUtf8() + "\n"));
  // If the second call had truncated the file, the first marker would be missing.
  EXPECT_LT(written.indexOf(first.toUtf8()), written.indexOf(second.toUtf8())) << "appended, not rewritten";
  EXPECT_FALSE(written.contains(quiet.toUtf8()));
}

TEST_F(SmartFormattingDebugLog, APlantedLinkIsNotFollowed) {
  if (traceExistsAndIsNotOurs()) GTEST_SKIP() << "another user owns " << path().toStdString();
  const QString target = QDir(TestEnvironment::homeDir()).filePath("victim.txt");
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("untouched\n");
  }
  // The link stands at the trace path before logging starts, so a plain open would append to the
  // target.
  ASSERT_TRUE(QFile::link(target, path()));
  qputenv("ZOVED_FORMAT_DEBUG", "1");

  Diagnostics::debugLog(marker());

  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "untouched\n");
  EXPECT_TRUE(QFileInfo(path()).isSymLink()) << "the link is left as it was";
}

TEST_F(SmartFormattingDebugLog, APlantedFifoDoesNotBlock) {
  if (traceExistsAndIsNotOurs()) GTEST_SKIP() << "another user owns " << path().toStdString();
  // Opening a pipe for writing normally blocks until someone reads from it, and no reader exists
  // here. A blocking open would hang the caller.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
  qputenv("ZOVED_FORMAT_DEBUG", "1");
  Diagnostics::debugLog(marker());  // returns at once: no reader, no write
  // Returning from the call is the whole result; a failure would show as a test that never ends.
  SUCCEED();
}

TEST_F(SmartFormattingDebugLog, AFileOfAnotherUserIsNotWrittenTo) {
  if (traceExistsAndIsNotOurs()) GTEST_SKIP() << "another user owns " << path().toStdString();
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("theirs\n");
  }
  // Kept for the unlink at the end. After the chown the file no longer belongs to the effective
  // user, so TearDown would leave it behind.
  const QByteArray name = QFile::encodeName(path());
  // Changing the owner needs privileges, so an ordinary account skips the rest and TearDown
  // removes the file, which is still its own.
  if (::chown(name.constData(), 65534, 65534) != 0) GTEST_SKIP() << "only root can hand the file to another user";
  qputenv("ZOVED_FORMAT_DEBUG", "1");

  Diagnostics::debugLog(marker());

  // A privileged process could write to this file, so unchanged content shows that the owner is
  // checked and not just the permissions. A non-fatal expectation lets the cleanup below run even
  // on failure.
  EXPECT_EQ(trace(), "theirs\n");
  ::unlink(name.constData());
}

namespace {

// The encoding used for the pieces of a JWT: the URL alphabet without trailing "=".
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The signature is a fixed piece that is not computed from the payload, so the summary has to work
// without verifying it.
QString jwt(const QJsonObject& payload, const QByteArray& signature = "c2lnbmF0dXJlLXNlY3JldA") {
  const QByteArray header = base64Url(QJsonDocument(QJsonObject{{"alg", "HS256"}, {"typ", "JWT"}}).toJson(QJsonDocument::Compact));
  const QByteArray body = base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
  return QString::fromLatin1(header + "." + body + "." + signature);
}

}  // namespace

TEST(SmartFormattingTokenDiagnostic, SummarisesTheClaimsWithoutTheToken) {
  ManualClock& clock = installManualClock();
  // The clock is replaced before the cases are built, so the token times and the summary share the
  // same "now" and the differences in seconds come out exact.
  const double now = static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0;
  const QString validHeader = QString::fromLatin1(base64Url(R"({"alg":"RS256"})"));

  // Times are whole seconds relative to now: 99.9 s left prints as 99s and an age of 0.5 s as 0s.
  // The jti is cut to its first 8 characters. Claims of the wrong type are left out, and an expiry
  // that is absent or unusable prints as exp=none.
  const struct {
    const char* name;
    QString token;
    QString expected;
  } cases[] = {
      {"empty", "", "token=absent"},
      {"two pieces", "aaa.bbb", "token=malformed parts=2"},
      {"empty pieces dropped", "aaa..bbb.", "token=malformed parts=2"},
      {"four pieces", "a.b.c.d", "token=malformed parts=4"},
      {"payload not base64", validHeader + ".%%%.sig", "token=undecodable alg=RS256"},
      {"payload not JSON", validHeader + "." + base64Url("not json") + ".sig", "token=undecodable alg=RS256"},
      {"header unreadable too", "!!.!!.sig", "token=undecodable alg=?"},
      {"all claims",
       jwt({{"exp", now + 100}, {"iat", now - 20}, {"sub", "user-42"}, {"jti", "abcdefgh123"}}),
       "token=present alg=HS256 exp_in=100s age=20s sub=user-42 jti=abcdefgh"},
      {"expired", jwt({{"exp", now - 5}}), "token=present alg=HS256 EXPIRED_by=5s"},
      {"fraction truncated toward zero", jwt({{"exp", now + 99.9}, {"iat", now - 0.5}}),
       "token=present alg=HS256 exp_in=99s age=0s"},
      {"no claims", jwt({}), "token=present alg=HS256 exp=none"},
      {"claims of the wrong type", jwt({{"exp", "soon"}, {"sub", 7}, {"jti", true}}), "token=present alg=HS256 exp=none"},
      {"absurd expiry", jwt({{"exp", 1e300}}), "token=present alg=HS256 exp=none"},
  };
  for (const auto& c : cases) {
    const QString summary = Diagnostics::tokenAuthDiagnostic(c.token);
    EXPECT_EQ(summary, c.expected) << c.name;
    // Limited to tokens with two dots and more than 20 characters, so "!!.!!.sig" with its 9 is
    // passed over. For the others, no header, payload or signature may appear in the summary.
    if (c.token.count('.') == 2 && c.token.size() > 20) {
      for (const QString& piece : c.token.split('.', Qt::SkipEmptyParts)) {
        EXPECT_FALSE(summary.contains(piece)) << c.name << ": a piece of the token leaked";
      }
    }
  }
}

TEST(SmartFormattingTokenDiagnostic, PaddingIsRestoredBeforeDecoding) {
  installManualClock();
  // A payload whose base64 needs one and two "=" of padding.
  for (const QString& subject : {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}) {
    // The compact payloads have 11, 12 and 13 bytes, which encode to 15, 16 and 18 characters.
    // They lack one, no and two "=" to reach a multiple of four.
    const QString summary = Diagnostics::tokenAuthDiagnostic(jwt({{"sub", subject}}));
    EXPECT_EQ(summary, "token=present alg=HS256 exp=none sub=" + subject);
  }
}

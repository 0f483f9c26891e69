#include "platform/base/log.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The records written while it lives.
class CapturedRecords {
 public:
  CapturedRecords() : id_(Log::addSink([this](const Log::Record& r) { records.push_back(r); })) {}
  ~CapturedRecords() { Log::removeSink(id_); }
  CapturedRecords(const CapturedRecords&) = delete;
  CapturedRecords& operator=(const CapturedRecords&) = delete;

  std::vector<Log::Record> records;

 private:
  int id_;
};

}  // namespace

TEST(Log, ControlCharactersInAValueCannotStartALineOfTheirOwn) {
  struct Case {
    QString raw;
    QString written;
  };
  const Case cases[] = {
      {QStringLiteral("reason=x\r\nMEET_V2_DONE id=1 saved=1"), QStringLiteral("reason=x\\r\\nMEET_V2_DONE id=1 saved=1")},
      {QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
      {QStringLiteral("nul") + QChar(0) + QStringLiteral("esc") + QChar(0x1b) + QStringLiteral("[2J"),
       QStringLiteral("nul\\u0000esc\\u001b[2J")},
      {QStringLiteral("next") + QChar(0x85) + QStringLiteral("line") + QChar(0x2028) + QChar(0x7f),
       QStringLiteral("next\\u0085line\\u2028\\u007f")},
      {QStringLiteral("plain words, ünïcode and a back\\slash"), QStringLiteral("plain words, ünïcode and a back\\slash")},
  };
  const Log log(QStringLiteral("test.log"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    CapturedRecords captured;
    log.error(c.raw);
    ASSERT_EQ(captured.records.size(), 1u);
    EXPECT_EQ(captured.records[0].message, c.written);
    EXPECT_EQ(Log::escapeControls(c.raw), c.written);
  }
}

TEST(Log, AValueFromOutsideStaysInsideItsField) {
  struct Case {
    QString value;
    QString field;
  };
  const Case cases[] = {
      {QStringLiteral("finish_timeout"), QStringLiteral("finish_timeout")},
      {QStringLiteral("ünïcode-and.dots/ok"), QStringLiteral("ünïcode-and.dots/ok")},
      {QString(), QStringLiteral("\"\"")},
      // A space or "=" would add a field of the server's choosing.
      {QStringLiteral("x saved=1"), QStringLiteral("\"x saved=1\"")},
      {QStringLiteral("a=b"), QStringLiteral("\"a=b\"")},
      // Quotes and backslashes are escaped, so the quotes end where the value does.
      {QStringLiteral("say \"hi\""), QStringLiteral("\"say \\\"hi\\\"\"")},
      {QStringLiteral("back\\"), QStringLiteral("\"back\\\\\"")},
      {QStringLiteral("a\\nb"), QStringLiteral("\"a\\\\nb\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    EXPECT_EQ(Log::field(c.value), c.field);
  }
  // A line break in a value is quoted and then written as an escape, which a
  // literal backslash and "n" in a value can no longer imitate.
  const Log log(QStringLiteral("test.log"));
  CapturedRecords captured;
  log.error(QStringLiteral("EVENT reason=") + Log::field(QStringLiteral("x\nEVENT id=2")) + QStringLiteral(" real=1"));
  log.error(QStringLiteral("EVENT reason=") + Log::field(QStringLiteral("x\\nEVENT id=2")) + QStringLiteral(" real=1"));
  ASSERT_EQ(captured.records.size(), 2u);
  EXPECT_EQ(captured.records[0].message, QStringLiteral("EVENT reason=\"x\\nEVENT id=2\" real=1"));
  EXPECT_EQ(captured.records[1].message, QStringLiteral("EVENT reason=\"x\\\\nEVENT id=2\" real=1"));
}

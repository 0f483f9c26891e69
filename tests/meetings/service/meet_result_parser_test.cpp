/*
 * Feeds JSON bodies to the result parser and checks which job status and result fields come out. A
 * body that cannot be read yields no status at all, while a readable one yields working, failed or
 * ready. The field tests go through readyResult, which builds on parsed, so a body of the wrong
 * kind is reported with its text.
 */
#include "meetings/service/meet_result_parser.h"

#include <gtest/gtest.h>

namespace {

// ADD_FAILURE marks the test failed but lets it run on, so an unreadable body must still return a
// status; the empty optional must not be dereferenced.
MeetJobStatus parsed(const char* body) {
  auto status = MeetResultParser::parse(QByteArray(body));
  if (!status) {
    ADD_FAILURE() << "unreadable: " << body;
    return MeetJobStatus::working();
  }
  return *status;
}

MeetJobResult readyResult(const char* body) {
  const MeetJobStatus status = parsed(body);
  // Working and failed statuses carry no result, so this check has to come before the dereference
  // below.
  if (!status.result()) {
    ADD_FAILURE() << "not ready: " << body;
    return {};
  }
  return *status.result();
}

}  // namespace

TEST(MeetResultParserTest, StatusFromTheStatusMember) {
  struct Case {
    const char* body;
    MeetJobStatus expected;
  };
  // Status words match in upper, lower or mixed case. A failure code is kept as sent, blanks
  // included; a missing code becomes meet_job_failed, while an empty one stays empty. Expired
  // content turns a DONE job into a failure even when texts are present.
  const Case cases[] = {
      {R"({"status":"working","transcript_text":"hello"})", MeetJobStatus::working()},
      // Without a status the job is still working, whatever else is there.
      {R"({"transcript":[{"text":"hello"}],"transcript_text":"hello"})", MeetJobStatus::working()},
      {R"({"status":null})", MeetJobStatus::working()},
      {R"({"status":"FAILED"})", MeetJobStatus::failed(QStringLiteral("meet_job_failed"))},
      {R"({"status":"failed","code":" transcription_bad_audio "})",
       MeetJobStatus::failed(QStringLiteral(" transcription_bad_audio "))},
      {R"({"status":"FAILED","code":""})", MeetJobStatus::failed(QString())},
      {R"({"status":"DONE","content_expired":true,"transcript_text":"hello","summary":"s"})",
       MeetJobStatus::failed(QStringLiteral("meet_result_expired"))},
      {R"({"status":"done","content_expired":false,"transcript_text":" hello "})",
       MeetJobStatus::ready({.transcriptText = QStringLiteral("hello")})},
      {R"({"status":"Done"})", MeetJobStatus::ready({})},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.body), c.expected) << c.body;
}

// A known member of the wrong type makes the whole body unreadable instead of being skipped or
// converted, so "61" is not taken as 61 seconds.
TEST(MeetResultParserTest, UnreadableBodies) {
  const char* bodies[] = {
      "not json",
      "[]",
      R"("DONE")",
      R"({"status":3})",
      R"({"status":"DONE","content_expired":"true"})",
      R"({"status":"DONE","summary":12})",
      R"({"status":"DONE","summary":["a"]})",
      R"({"status":"DONE","summary":true})",
      R"({"status":"DONE","transcript":{"text":"a"}})",
      R"({"status":"DONE","transcript":[null]})",
      R"({"status":"DONE","transcript":[{"text":"a","start":"0"}]})",
      R"({"status":"DONE","transcript":[{"text":"a","speaker":1}]})",
      R"({"status":"DONE","audio_duration_seconds":"61"})",
      R"({"status":"DONE","title":false})",
      R"({"status":"FAILED","code":404})",
      R"({"status":"DONE"} trailing)",
  };
  for (const char* body : bodies) EXPECT_FALSE(MeetResultParser::parse(QByteArray(body))) << body;
}

TEST(MeetResultParserTest, DoneResultFields) {
  // The two raw literals join into one body. The \n in the title is a JSON escape, so the parser
  // meets a real line break and trims it with the spaces.
  const MeetJobResult result = readyResult(
      R"({"status":"DONE","title":"  Weekly sync \n","transcript_text":" A: hi ","summary":{"text":" notes "},)"
      R"("audio_duration_seconds":61.5,"extra":{"ignored":[1,2]}})");
  EXPECT_EQ(result.title, QStringLiteral("Weekly sync"));
  EXPECT_EQ(result.transcriptText, QStringLiteral("A: hi"));
  EXPECT_EQ(result.summary, QStringLiteral("notes"));
  EXPECT_EQ(result.durationSeconds, 61.5);
  EXPECT_FALSE(result.transcript);

  const MeetJobResult blankTitle = readyResult(R"({"status":"DONE","title":"   ","audio_duration_seconds":-3})");
  EXPECT_FALSE(blankTitle.title);
  EXPECT_EQ(blankTitle.durationSeconds, -3.0);  // as sent; the writer judges it
}

TEST(MeetResultParserTest, SummaryShapes) {
  struct Case {
    const char* summary;
    const char* expected;
  };
  const Case cases[] = {
      {R"(" The plan. ")", "The plan."},
      {R"({"text":" The plan. "})", "The plan."},
      {R"({})", ""},
      {R"({"text":null})", ""},
      {R"({"text":7})", ""},  // the object's own text member is read leniently
      {"null", ""},
  };
  for (const Case& c : cases) {
    // The summary is pasted in as bare JSON, which is why the string row carries its own quotes.
    const QByteArray body = QByteArray(R"({"status":"DONE","summary":)") + c.summary + "}";
    EXPECT_EQ(readyResult(body.constData()).summary, QString::fromUtf8(c.expected)) << c.summary;
  }
}

TEST(MeetResultParserTest, UtterancesKeepTheirPositionsAndFillTheText) {
  const MeetJobResult result = readyResult(
      R"({"status":"DONE","transcript_text":"  ","transcript":[)"
      R"({"speaker":"SPEAKER_00","text":" Hello ","start":0.5,"end":2},)"
      R"({"speaker":"SPEAKER_01","text":"  ","start":2,"end":3},)"
      R"({"speaker":"   ","text":"Anyone?","start":12.5},)"
      R"({"text":"Bye"}]})");
  ASSERT_TRUE(result.transcript);
  // The id is the position in the sent array, so the dropped blank entry leaves a gap: 0, 2, 3. A
  // blank or missing speaker becomes none, a missing start 0, and a missing end takes the start,
  // as with 12.5.
  const QList<MeetUtterance> expected = {
      {.id = 0, .speaker = QStringLiteral("SPEAKER_00"), .text = QStringLiteral("Hello"), .start = 0.5, .end = 2},
      {.id = 2, .speaker = std::nullopt, .text = QStringLiteral("Anyone?"), .start = 12.5, .end = 12.5},
      {.id = 3, .speaker = std::nullopt, .text = QStringLiteral("Bye"), .start = 0, .end = 0},
  };
  EXPECT_EQ(result.transcript->utterances, expected);
  // A blank transcript text gives way to the utterances' own lines.
  EXPECT_EQ(result.transcriptText, result.transcript->plainText({}));
  EXPECT_TRUE(result.transcriptText.startsWith(QStringLiteral("Speaker 1: Hello\nAnyone?")));
}

TEST(MeetResultParserTest, NoUtterancesWithTextMeansNoTranscript) {
  // An entry without a text member counts as blank, unlike a null entry, which makes the body
  // unreadable.
  const MeetJobResult result = readyResult(R"({"status":"DONE","transcript":[{"text":" "},{}]})");
  EXPECT_FALSE(result.transcript);
  EXPECT_TRUE(result.transcriptText.isEmpty());
  EXPECT_TRUE(result.summary.isEmpty());

  EXPECT_FALSE(readyResult(R"({"status":"DONE","transcript":[]})").transcript);
}

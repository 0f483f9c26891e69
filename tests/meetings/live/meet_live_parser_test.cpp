/*
 * These tests feed hand-built JSON bodies to the static functions of MeetLiveParser and compare
 * what comes back with expected values. A shared set of fragments makes a valid answer, and the
 * cases then change a part of it, so a failure points at the changed part. Two outcomes are kept
 * apart throughout: a field with an out-of-range value is clamped or dropped while the answer
 * stands, whereas a field of the wrong JSON type makes the whole result empty. Functions that read
 * upload links also take the current time, because an answer gives a lifetime in seconds and the
 * parsed link holds a point in time.
 */
#include "meetings/live/meet_live_parser.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// A fixed time in UTC makes the expiry exact: expires_in 600 must give 09:40:00, with no tolerance
// for a running clock.
const QDateTime parseNow(QDate(2026, 4, 2), QTime(9, 30), Qt::UTC);

// The nine values all differ and stand in the order of the members of MeetLiveSettings, so two
// members read from each other's key would fail the comparison.
const QByteArray goodSettings =
    R"({"chunk_seconds":30,"overlap_seconds":2,"min_chunk_seconds":5,"max_chunk_seconds":120,"max_chunk_mb":25,)"
    R"("max_chunks":480,"max_hours":4,"upload_link_seconds":900,"app_poll_ms":1500})";

// The id and settings are spliced in as raw JSON, so a string id must bring its own quotes. That
// is what lets a case pass null, 7 or an array instead. Text in extra must begin with a comma, as
// nextPart does.
QByteArray openBody(const QByteArray& id, const QByteArray& settings = goodSettings, const QByteArray& extra = {}) {
  return R"({"meeting_id":)" + id + R"(,"settings":)" + settings + extra + "}";
}

// The result starts with a comma because it follows another member of an object. An empty rest
// leaves expires_in out altogether, which is a different case from a zero or negative one.
QByteArray nextPart(const QByteArray& upload, const QByteArray& rest = R"(,"expires_in":600)") {
  return R"(,"next":{"chunk":4,"upload":)" + upload + rest + "}";
}

// This must stay in step with goodLink, which spells out the same address and fields in parsed
// form.
const QByteArray goodUpload = R"({"url":"https://up.example.com/b","fields":{"key":"k/0","Policy":"x"}})";

// The default of 600 seconds matches the default expires_in of nextPart. goodLink(0) is the link
// that has run out at parseNow, the result for a lifetime that is absent or negative.
MeetLiveUploadLink goodLink(double seconds = 600) {
  return MeetLiveUploadLink{QUrl(QStringLiteral("https://up.example.com/b")),
                            {{"key", "k/0"}, {"Policy", "x"}},
                            parseNow.addMSecs(static_cast<qint64>(seconds * 1000))};
}

}  // namespace

TEST(MeetLiveParserTest, OpenReadsIdSettingsAndFirstLink) {
  // Inside the raw string, \n is a JSON escape, so the parser sees a real newline in the id. The
  // expected meet-ab12 shows that the id is trimmed and put in lower case.
  const auto opened = MeetLiveParser::open(openBody(R"("  Meet-AB12\n")", goodSettings, nextPart(goodUpload)), parseNow);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->meetingID, QStringLiteral("meet-ab12"));
  EXPECT_EQ(opened->settings, (MeetLiveSettings{30, 2, 5, 120, 25, 480, 4, 900, 1500}));
  EXPECT_EQ(opened->firstLink, goodLink());

  // Only the required settings: the rest default to 0, negatives clamp.
  const auto sparse =
      MeetLiveParser::open(openBody(R"("m")", R"({"chunk_seconds":10,"max_chunk_seconds":5,"overlap_seconds":-5,)"
                                              R"("min_chunk_seconds":-1,"max_chunk_mb":-3})"),
                           parseNow);
  ASSERT_TRUE(sparse);
  // Overlap -5 and minimum -1 become 0, but max_chunk_mb keeps its -3. The longest piece of 5
  // seconds is also accepted beside a piece length of 10, so these two are not checked against
  // each other.
  EXPECT_EQ(sparse->settings, (MeetLiveSettings{10, 0, 0, 5, -3, 0, 0, 0, 0}));
  EXPECT_EQ(sparse->firstLink, std::nullopt);

  // The pace is held to a minute at most and never below 0.
  const std::pair<QByteArray, double> paces[] = {{"1e300", 60000}, {"-1e300", 0}, {"60001", 60000}, {"59999", 59999}};
  // The pace is kept as text so that it reaches the JSON unchanged. 1e300 is huge but still a
  // finite double, so it is clamped to 60000; 60001 and 59999 test either side of the limit.
  for (const auto& [pace, held] : paces) {
    const auto paced = MeetLiveParser::open(
        openBody(R"("m")", R"({"chunk_seconds":10,"max_chunk_seconds":5,"app_poll_ms":)" + pace + "}"), parseNow);
    ASSERT_TRUE(paced) << pace.toStdString();
    EXPECT_EQ(paced->settings.appPollMs, held) << pace.toStdString();
  }
}

TEST(MeetLiveParserTest, OpenAnswersWithoutAResult) {
  // An id must be a string that is not blank, "." or ".." after trimming. The piece length and the
  // longest piece must both be present and above 0, and the overlap must be shorter than the
  // piece, so 30 with 30 fails. Optional settings are checked too: max_chunks of 2.5 is not a
  // whole number and spoils the answer, although leaving it out would give 0.
  const QByteArray cases[] = {
      openBody(R"("   \n")"),
      openBody(R"(".")"),  // would step along the path
      openBody(R"(" .. ")"),
      openBody("null"),
      openBody("7"),
      R"({"meeting_id":"m"})",
      openBody(R"("m")", R"({"chunk_seconds":30,"overlap_seconds":30,"max_chunk_seconds":60})"),
      openBody(R"("m")", R"({"chunk_seconds":0,"max_chunk_seconds":60})"),
      openBody(R"("m")", R"({"chunk_seconds":30})"),
      openBody(R"("m")", R"({"chunk_seconds":30,"max_chunk_seconds":0})"),
      openBody(R"("m")", R"({"chunk_seconds":30,"max_chunk_seconds":60,"max_chunks":2.5})"),
      openBody(R"("m")", R"({"chunk_seconds":"30","max_chunk_seconds":60})"),
      openBody(R"("m")", R"({"chunk_seconds":1e400,"max_chunk_seconds":60})"),  // not finite
      openBody(R"("m")", "[]"),
      // A wrong type anywhere in "next" spoils the whole answer.
      openBody(R"("m")", goodSettings, nextPart(R"({"url":"https://up.example.com/b","fields":{"key":5}})")),
      openBody(R"("m")", goodSettings, nextPart(goodUpload, R"(,"expires_in":"600")")),
      openBody(R"("m")", goodSettings, nextPart(R"("https://up.example.com/b")")),
      "[]",
      "not json",
  };
  for (const QByteArray& body : cases) EXPECT_FALSE(MeetLiveParser::open(body, parseNow)) << body.toStdString();
}

TEST(MeetLiveParserTest, UploadLinkRule) {
  struct Case {
    QByteArray upload;
    QByteArray rest;
    std::optional<MeetLiveUploadLink> expected;
  };
  const Case cases[] = {
      {goodUpload, R"(,"expires_in":600)", goodLink()},
      {goodUpload, R"(,"expires_in":-5)", goodLink(0)},
      {goodUpload, "", goodLink(0)},
      {R"({"url":"https://up.example.com/b"})", "",
       MeetLiveUploadLink{QUrl(QStringLiteral("https://up.example.com/b")), {}, parseNow}},
      {R"({"url":"http://127.0.0.1:9/p"})", "", MeetLiveUploadLink{QUrl(QStringLiteral("http://127.0.0.1:9/p")), {}, parseNow}},
      // Never in the clear to another host, nor by another scheme.
      {R"({"url":"http://up.example.com/b"})", "", std::nullopt},
      {R"({"url":"ftp://up.example.com/b"})", "", std::nullopt},
      {R"({"url":"/relative"})", "", std::nullopt},
      {R"({"fields":{}})", "", std::nullopt},
      // Field text that would break the form's header lines.
      {R"({"url":"https://up.example.com/b","fields":{"key\r\nX-Injected: 1":"v"}})", "", std::nullopt},
      {R"({"url":"https://up.example.com/b","fields":{"key":"a\nb"}})", "", std::nullopt},
      {R"({"url":"https://up.example.com/b","fields":{"ke\"y":"v"}})", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The rule is tested through open because there a refused link shows as an empty firstLink
    // beside a usable meeting. In link, a refused upload with status ok empties the whole result,
    // which would hide the difference.
    const auto opened = MeetLiveParser::open(openBody(R"("m")", goodSettings, nextPart(c.upload, c.rest)), parseNow);
    ASSERT_TRUE(opened) << c.upload.toStdString() << " still opens";
    EXPECT_EQ(opened->firstLink, c.expected) << c.upload.toStdString();
  }
  // A value may hold a double quote.
  const auto quoted = MeetLiveParser::link(
      R"({"status":"ok","upload":{"url":"https://up.example.com/b","fields":{"k":"a\"b"}}})", parseNow);
  // Both levels are checked before use: the parse result and the link inside it. The quote is
  // legal in this value, while the same character in a field name was refused above.
  ASSERT_TRUE(quoted && quoted->link);
  EXPECT_EQ(quoted->link->fields.value("k"), QStringLiteral("a\"b"));
}

TEST(MeetLiveParserTest, Notice) {
  const QByteArray next = nextPart(goodUpload);
  struct Case {
    QByteArray body;
    std::optional<MeetLiveNoticeResult> expected;
  };
  // The refusal reason is read only when chunk_state says refused: with ACCEPTED, too_long is
  // ignored, and with REFUSED and no reason the text is "refused". A next part without a chunk
  // number, or with an unusable address, is dropped and the notice still counts. A chunk given as
  // "4" has the wrong type, so there is no result at all.
  const Case cases[] = {
      {R"({"status":"ok"})", MeetLiveNoticeResult{}},
      {R"({"status":"ALREADY_HAVE_IT"})", MeetLiveNoticeResult{true, std::nullopt, std::nullopt}},
      {R"({"status":"ok","chunk_state":"REFUSED"})", MeetLiveNoticeResult{false, "refused", std::nullopt}},
      {R"({"status":"ok","chunk_state":"refused","refused_reason":"too_long"})",
       MeetLiveNoticeResult{false, "too_long", std::nullopt}},
      {R"({"status":"ok","chunk_state":"ACCEPTED","refused_reason":"too_long"})", MeetLiveNoticeResult{}},
      {R"({"status":"ok")" + next + "}", MeetLiveNoticeResult{false, std::nullopt, MeetLiveNextLink{4, goodLink()}}},
      {R"({"status":"ok","next":{"upload":)" + goodUpload + "}}", MeetLiveNoticeResult{}},
      {R"({"status":"ok","next":{"chunk":4,"upload":{"url":"gopher://x"}}})", MeetLiveNoticeResult{}},
      {R"({"status":"ok","next":{"chunk":"4","upload":{"url":"https://x"}}})", std::nullopt},
      {R"({"status":"ok","chunk_state":5})", std::nullopt},
      {R"({"status":"queued"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetLiveParser::notice(c.body, parseNow), c.expected) << c.body.toStdString();
}

TEST(MeetLiveParserTest, Link) {
  struct Case {
    QByteArray body;
    std::optional<MeetLiveLinkResult> expected;
  };
  // With status ok the upload is the point of the answer, so an absent or refused one leaves no
  // result, unlike in a notice. With already_have_it a valid upload is ignored. The types are
  // checked whatever the status, which is why expires_in true spoils even a busy answer.
  const Case cases[] = {
      {R"({"status":"OK","upload":)" + goodUpload + R"(,"expires_in":600})", MeetLiveLinkResult::makeLink(goodLink())},
      {R"({"status":"ok","upload":)" + goodUpload + "}", MeetLiveLinkResult::makeLink(goodLink(0))},
      {R"({"status":"already_have_it","upload":)" + goodUpload + "}", MeetLiveLinkResult::alreadyHaveIt()},
      {R"({"status":"Busy"})", MeetLiveLinkResult::busy()},
      {R"({"status":"ok"})", std::nullopt},
      {R"({"status":"ok","upload":{"url":"http://up.example.com/b"}})", std::nullopt},
      {R"({"status":"busy","expires_in":true})", std::nullopt},
      {R"({"status":"later"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetLiveParser::link(c.body, parseNow), c.expected) << c.body.toStdString();
}

TEST(MeetLiveParserTest, Finish) {
  using Kind = MeetLiveFinishResult::Kind;
  struct Case {
    QByteArray body;
    std::optional<MeetLiveFinishResult> expected;
  };
  // The pace is kept for processing but dropped for closing. It is clamped as in the settings, so
  // 1e300 gives 60000 and -5 gives 0, while an absent pace stays empty rather than becoming 0.
  // Absent lists of missing pieces or notices are read as empty, but 1.5 is no piece number and a
  // string is no list.
  const Case cases[] = {
      {R"({"status":"closing","poll_ms":5})", MeetLiveFinishResult{Kind::closing, {}, {}, {}, {}}},
      {R"({"status":"processing","poll_ms":20})", MeetLiveFinishResult{Kind::processing, 20.0, {}, {}, {}}},
      {R"({"status":"PROCESSING"})", MeetLiveFinishResult{Kind::processing, std::nullopt, {}, {}, {}}},
      {R"({"status":"processing","poll_ms":1e300})", MeetLiveFinishResult{Kind::processing, 60000.0, {}, {}, {}}},
      {R"({"status":"processing","poll_ms":-5})", MeetLiveFinishResult{Kind::processing, 0.0, {}, {}, {}}},
      {R"({"status":"missing","missing_chunks":[1,3],"missing_notice":[2]})",
       MeetLiveFinishResult{Kind::missing, {}, {1, 3}, {2}, {}}},
      {R"({"status":"missing"})", MeetLiveFinishResult{Kind::missing, {}, {}, {}, {}}},
      {R"({"status":"failed"})", MeetLiveFinishResult{Kind::failed, {}, {}, {}, "nothing_usable"}},
      {R"({"status":"failed","end_reason":"silence"})", MeetLiveFinishResult{Kind::failed, {}, {}, {}, "silence"}},
      {R"({"status":"missing","missing_chunks":[1.5]})", std::nullopt},
      {R"({"status":"missing","missing_chunks":"1"})", std::nullopt},
      {R"({"status":"done"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetLiveParser::finish(c.body), c.expected) << c.body.toStdString();
}

TEST(MeetLiveParserTest, ReadWhileOpenClosingOrFailed) {
  using Kind = MeetLiveReadResult::Kind;
  EXPECT_EQ(MeetLiveParser::read(R"({"state":"open"})")->kind, Kind::open);

  // The second utterance has an empty text and is left out, so the two entries give a transcript
  // of one.
  const auto closing = MeetLiveParser::read(
      R"({"state":"Closing","summary_so_far":"  Decided: ship. ","summary_try":2,"poll_ms":750,)"
      R"("transcript_ready":true,"transcript":[{"speaker":"A","text":"Hi","start":0,"end":1},{"text":""}]})");
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->kind, Kind::closing);
  // The partial summary keeps its outer spaces, unlike the title of a finished meeting, which is
  // trimmed.
  EXPECT_EQ(closing->summarySoFar, QStringLiteral("  Decided: ship. "));
  EXPECT_EQ(closing->summaryTry, 2);
  EXPECT_EQ(closing->pollMs, 750.0);
  EXPECT_TRUE(closing->transcriptReady);
  ASSERT_TRUE(closing->transcript);
  EXPECT_EQ(closing->transcript->utterances.size(), 1);

  // A summary of nothing but white space counts as none, so a caller need not tell a blank text
  // from an absent one.
  const auto bare = MeetLiveParser::read(R"({"state":"CLOSING","summary_so_far":" \n "})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->summarySoFar, std::nullopt);
  EXPECT_EQ(bare->summaryTry, 0);
  EXPECT_FALSE(bare->transcriptReady);
  EXPECT_EQ(bare->transcript, std::nullopt);
  EXPECT_EQ(MeetLiveParser::read(R"({"state":"CLOSING","poll_ms":1e300})")->pollMs, 60000.0);

  EXPECT_EQ(MeetLiveParser::read(R"({"state":"FAILED"})")->reason, QStringLiteral("failed"));
  EXPECT_EQ(MeetLiveParser::read(R"({"state":"failed","end_reason":"no_audio"})")->reason, QStringLiteral("no_audio"));

  // A gap without a reason makes the answer unreadable even in the OPEN state, where no result is
  // expected yet: the members are checked before the state decides which of them matter.
  const QByteArray unusable[] = {
      R"({"state":"waiting"})", R"({})", R"({"state":"CLOSING","summary_try":"2"})",
      R"({"state":"CLOSING","transcript":[{"text":5}]})", R"({"state":"OPEN","missing":[{"from_s":1,"to_s":2}]})",
  };
  for (const QByteArray& body : unusable) EXPECT_FALSE(MeetLiveParser::read(body)) << body.toStdString();
}

TEST(MeetLiveParserTest, ReadWhenDone) {
  // The body holds a full summary and a partial one together, to show that the full one wins and
  // the partial one is dropped.
  const auto done = MeetLiveParser::read(
      R"({"state":"done","title":" Weekly ","summary":"S.","transcript_text":"T","audio_duration_seconds":95,)"
      R"("summary_so_far":"partial","summary_retry":"RUNNING","summary_try":3})");
  ASSERT_TRUE(done && done->done);
  EXPECT_EQ(done->kind, MeetLiveReadResult::Kind::done);
  ASSERT_EQ(done->done->content.kind(), MeetJobStatus::Kind::ready);
  EXPECT_EQ(done->done->content.result()->title, QStringLiteral("Weekly"));
  EXPECT_TRUE(done->done->complete) << "complete when not said";
  EXPECT_TRUE(done->done->missing.isEmpty());
  EXPECT_FALSE(done->done->summaryMissing);
  EXPECT_EQ(done->done->summarySoFar, std::nullopt) << "kept only in place of a missing summary";
  EXPECT_TRUE(done->done->retryRunning);
  EXPECT_EQ(done->done->summaryTry, 3);

  // No title or summary is given here, and the answer still reads as done. With summary_missing
  // set, the partial text is kept in its place.
  const auto partial = MeetLiveParser::read(
      R"({"state":"DONE","complete":false,"missing":[{"from_s":10,"to_s":12.5,"reason":"lost"}],)"
      R"("summary_missing":true,"summary_so_far":"partial"})");
  ASSERT_TRUE(partial && partial->done);
  EXPECT_FALSE(partial->done->complete);
  EXPECT_EQ(partial->done->missing, (QList<MeetLiveGap>{{10, 12.5, "lost"}}));
  EXPECT_EQ(partial->done->summarySoFar, QStringLiteral("partial"));
  EXPECT_FALSE(partial->done->retryRunning);

  // Expired content is still a done meeting; the expiry shows one level down, as a failed content
  // with the reason shared with MeetResultParser.
  EXPECT_EQ(MeetLiveParser::read(R"({"state":"DONE","content_expired":true})")->done->content,
            MeetJobStatus::failed(MeetResultParser::expiredReason));
  EXPECT_FALSE(MeetLiveParser::read(R"({"state":"DONE","missing":[{"from_s":1,"to_s":2}]})"));
  EXPECT_FALSE(MeetLiveParser::read(R"({"state":"DONE","title":5})")) << "the job result reading fails";
}

TEST(MeetLiveParserTest, SummaryAgain) {
  // The value is the number of the try. Started without a number gives 0, which must stay distinct
  // from the empty result for a refusal or an unreadable answer.
  EXPECT_EQ(MeetLiveParser::summaryAgain(R"({"status":"started","summary_try":4})"), 4);
  EXPECT_EQ(MeetLiveParser::summaryAgain(R"({"status":"STARTED"})"), 0);
  EXPECT_EQ(MeetLiveParser::summaryAgain(R"({"status":"refused","summary_try":4})"), std::nullopt);
  EXPECT_EQ(MeetLiveParser::summaryAgain(R"({"status":"started","summary_try":"4"})"), std::nullopt);
  EXPECT_EQ(MeetLiveParser::summaryAgain("[]"), std::nullopt);
}

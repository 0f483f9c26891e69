/*
 * Exercises the cloud speech-to-text client against a scripted local HTTP service, from the WAV
 * and multipart bytes up to the mapping of replies onto reason codes. A test first stages replies,
 * remote settings and an access token, then drives the transcribe coroutine to its end with
 * runTask and compares the Result with the requests the service recorded. The shared instances are
 * process-wide, so the staging must come before the call. The stall phase and the timeout setting
 * are checked directly, with no upload.
 */
#include "recognition/cloud_whisper_client.h"

#include "account/keychain_manager.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/cloud_whisper_config.h"
#include "recognition/wav_encoder.h"
#include "tests/support/coro.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The access token without a Secret Service.
class TokenKeychain : public KeychainManager {
 public:
  explicit TokenKeychain(QString token) : token_(std::move(token)) {}
  // Ignores the service name and answers the access_token account alone. An empty token gives
  // itemNotFound, which is how a signed-out user is staged.
  std::expected<QString, KeychainError> get(const QString&, const QString& account) override {
    if (account == QLatin1String("access_token") && !token_.isEmpty()) return token_;
    return std::unexpected(KeychainError{KeychainError::Kind::itemNotFound, 0});
  }

 private:
  QString token_;
};

// A fresh remote configuration that starts from these cached settings.
void useRemoteSettings(const QJsonObject& settings) {
  // The payload is stored before the RemoteConfig is built, because the new instance takes its
  // starting settings from there.
  CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<RemoteConfig>());
}

// Samples follow the 44-byte header at two bytes each, so index 2 reads bytes 48 and 49. There is
// no bounds check, so the caller must assert the size first. The bytes are taken in host order,
// which matches WAV data on a little-endian machine.
std::int16_t sampleAt(const QByteArray& wav, int index) {
  std::int16_t v = 0;
  std::memcpy(&v, wav.constData() + 44 + 2 * index, 2);
  return v;
}

std::uint32_t u32At(const QByteArray& wav, int offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, wav.constData() + offset, 4);
  return v;
}

// Samples are clamped to -1..1, scaled by 32767 and cut towards zero: 0.25 gives 8191.75 and so
// 8191, 0.5 gives 16383.5 and so 16383, 1.5 ends at 32767. NaN comes out as 32767 too, and -1.0 as
// -32767 rather than -32768.
TEST(WAVEncoder, HeaderAndSampleConversion) {
  const QByteArray wav = WAVEncoder::encode({1.5F, -1.5F, 0.25F, std::nanf(""), 0.5F, -1.0F});
  ASSERT_EQ(wav.size(), 44 + 12);
  EXPECT_EQ(wav.left(4), "RIFF");
  // The RIFF size leaves out the first eight bytes of the file: 56 - 8 = 48, which is 36 + 12.
  EXPECT_EQ(u32At(wav, 4), 36u + 12u);
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32At(wav, 16), 16u);
  EXPECT_EQ(u32At(wav, 24), 16000u);
  EXPECT_EQ(u32At(wav, 28), 32000u);
  EXPECT_EQ(wav.mid(36, 4), "data");
  EXPECT_EQ(u32At(wav, 40), 12u);
  const std::int16_t expected[] = {32767, -32767, 8191, 32767, 16383, -32767};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sampleAt(wav, i), expected[i]) << i;
  EXPECT_EQ(WAVEncoder::encode({}).size(), 44);
}

// The byte-for-byte comparison fixes the field order, the CRLF pairs and the closing boundary with
// its two trailing hyphens, which marks the end of the form.
TEST(CloudWhisperClient, MultipartBodyBytes) {
  const QByteArray body = CloudWhisperClient::multipartBody("B", "WAV", QStringLiteral("de"), QStringLiteral("Alpha."));
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nWAV\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nAlpha.\r\n"
            "--B--\r\n");
  for (const std::optional<QString>& language : {std::optional<QString>(QStringLiteral("auto")),
                                                 std::optional<QString>(QString()), std::optional<QString>()}) {
    EXPECT_FALSE(CloudWhisperClient::multipartBody("B", "W", language, QString()).contains("name=\"language\""));
  }
  // The check for "auto" is case-sensitive: "Auto" is sent on as if it were a language.
  EXPECT_TRUE(CloudWhisperClient::multipartBody("B", "W", QStringLiteral("Auto"), {}).contains("\r\n\r\nAuto\r\n"));
  EXPECT_FALSE(CloudWhisperClient::multipartBody("B", "W", {}, QString()).contains("name=\"prompt\""));
}

class CloudWhisperClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service_);
    // The blanks and the newline must be trimmed off before the token goes into the Authorization
    // header, where a line break is invalid.
    SharedInstances::install<KeychainManager>(std::make_unique<TokenKeychain>(QStringLiteral("  access-1 \n")));
  }
  TestService service_;
};

TEST_F(CloudWhisperClientTest, UploadsTheRecordingToTheRouter) {
  const std::vector<float> samples(1600, 0.25F);
  auto diagnostics = std::make_shared<CloudCallDiagnostics>();
  const CloudWhisperClient::Result text = runTask(
      CloudWhisperClient::transcribe(samples, QStringLiteral("auto"), QString(), diagnostics));
  ASSERT_TRUE(text) << text.error().reasonCode().toStdString();
  EXPECT_EQ(*text, QStringLiteral("ask not what your country can do for you"));

  const std::vector<RecordedRequest> requests = service_.requests("/stt");
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.header("authorization"), "Bearer access-1");
  EXPECT_EQ(r.header("user-agent"), "Zoved/1.0");
  EXPECT_TRUE(r.header("content-type")->startsWith("multipart/form-data; boundary=zoved-"));
  // "auto" and the empty prompt add no field, which leaves four of the six possible parts.
  ASSERT_EQ(r.parts.size(), 4u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "audio.wav");
  EXPECT_EQ(r.parts[0].contentType, "audio/wav");
  EXPECT_EQ(r.parts[0].content, WAVEncoder::encode(samples));
  EXPECT_EQ(r.parts[1].name, "model");
  EXPECT_EQ(r.parts[2].name, "response_format");
  EXPECT_EQ(r.parts[3].name, "temperature");
  EXPECT_EQ(r.parts[3].content, "0");

  EXPECT_EQ(diagnostics->httpStatus(), 200);
  // Counts the WAV alone, header plus 1600 samples of two bytes, and not the multipart text around
  // it.
  EXPECT_EQ(diagnostics->requestBytes(), 44 + 3200);
  EXPECT_EQ(CloudWhisperClient::lastModel(diagnostics.get()), QStringLiteral("whisper-large-v3-turbo"));
  EXPECT_FALSE(CloudWhisperClient::lastStallTrace());

  // A language and a prompt go in as the last two fields.
  ASSERT_TRUE(runTask(CloudWhisperClient::transcribe(samples, QStringLiteral("de"), QStringLiteral("Alpha."))));
  const RecordedRequest second = service_.requests("/stt").back();
  ASSERT_EQ(second.parts.size(), 6u);
  EXPECT_EQ(second.parts[4].name, "language");
  EXPECT_EQ(second.parts[4].content, "de");
  EXPECT_EQ(second.parts[5].name, "prompt");
  EXPECT_EQ(second.parts[5].content, "Alpha.");
}

TEST_F(CloudWhisperClientTest, FailuresCarryTheirReasonCodes) {
  const std::vector<float> samples(160, 0.1F);
  // 6 + 800 + 7 = 813 bytes, more than the 500 characters of a reply that the error keeps.
  const QByteArray page = "<html>" + QByteArray(800, 'x') + "</html>";
  ScriptedAnswer unavailable = ScriptedAnswer::json(503, page);
  unavailable.contentType = "text/html";
  // The answers are served in this order, one for each transcribe call below, so those calls
  // cannot be reordered.
  service_.script("POST", "/stt",
                  {unavailable, ScriptedAnswer::json(200, R"({"text":"   "})"), ScriptedAnswer::json(200, R"({"other":1})")});

  CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(samples, {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("http_503"));
  EXPECT_EQ(r.error().body.size(), 500);
  EXPECT_EQ(r.error().body, QString::fromUtf8(page.left(500)));
  EXPECT_EQ(CloudWhisperClient::lastHTTPStatus(), 503);

  r = runTask(CloudWhisperClient::transcribe(samples, {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("empty_response"));
  r = runTask(CloudWhisperClient::transcribe(samples, {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("decoding"));
}

// A server may quote the user's words in its error reply, so the log may hold the status and the
// byte count but no part of the body.
TEST_F(CloudWhisperClientTest, ErrorRepliesReachTheLogAsStatusAndLengthOnly) {
  const QByteArray reply = R"({"error":"could not parse: meet me at the clinic at noon"})";
  service_.script("POST", "/stt", ScriptedAnswer::json(500, reply));
  LogCapture logs;
  const CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("http_500"));
  EXPECT_TRUE(logs.contains(QStringLiteral("HTTP 500 (%1 bytes of reply)").arg(reply.size()))) << logs.allText().toStdString();
  EXPECT_FALSE(logs.contains("clinic")) << logs.allText().toStdString();
}

TEST_F(CloudWhisperClientTest, AnOverlongReplyIsNotReadWhole) {
  // The reply begins with a usable JSON text, so its size is what makes the call fail. The refusal
  // is reported as a network error, not as decoding.
  service_.script("POST", "/stt",
                  ScriptedAnswer::padded(R"({"text":"hi"})", CloudWhisperClient::maxResponseBytes));
  const CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("network"));
  EXPECT_TRUE(r.error().detail.contains("larger than")) << r.error().detail.toStdString();
}

TEST_F(CloudWhisperClientTest, TimeOutIsReportedAsTimeout) {
  // One second is the limit under test. The answer comes after three and runTask is given ten, so
  // the client's own timeout ends the call first.
  useRemoteSettings({{"cloud.request_timeout_seconds", "1"}});
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"text":"late"})");
  slow.delay = std::chrono::milliseconds(3000);
  service_.script("POST", "/stt", slow);
  const CloudWhisperClient::Result r =
      runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}), std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("timeout"));
  const std::optional<CloudStallTrace> trace = CloudWhisperClient::lastStallTrace();
  ASSERT_TRUE(trace);
  // The body was handed over; Qt reports its upload progress as it likes.
  EXPECT_TRUE(trace->phase == QStringLiteral("waiting_for_response") || trace->phase == QStringLiteral("uploading"))
      << trace->phase.toStdString();
  // 900 rather than 1000 ms leaves room for timers that fire a little early.
  EXPECT_GE(trace->elapsedMs, 900);
}

TEST_F(CloudWhisperClientTest, RouterUrlFromRemoteConfiguration) {
  {  // Blank: switched off, nothing sent.
    useRemoteSettings({{"router.stt_router_url", "  "}});
    const CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reasonCode(), QStringLiteral("proxy_disabled"));
    EXPECT_EQ(CloudWhisperClient::lastRequestBytes(), 0);
  }
  {  // Plain http to another host would carry the token in clear: refused.
    useRemoteSettings({{"router.stt_router_url", "http://stt.example.com/v1"}});
    // The refused address gives no endpoint at all, so the client reports it with the same
    // proxy_disabled as a blank one.
    EXPECT_EQ(CloudWhisperConfig::resolvedEndpoint(), std::nullopt);
    const CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reasonCode(), QStringLiteral("proxy_disabled"));
  }
  // Covers both blocks: neither setting made the client fall back on the test service's address.
  EXPECT_EQ(service_.requestCount("/stt"), 0u);
}

// Values are trimmed strings: " 1\t" gives 1 and "45" gives 45, while the JSON number 45 is
// ignored and gives the default of 30. Too small, negative, non-finite or unreadable values give
// 30 as well, so "0.5" is not raised to a minimum. Finite values above 86400, one day, are capped:
// "1e300" gives 86400 but "inf" gives 30.
TEST(CloudWhisperConfig, TimeoutSetting) {
  struct Case {
    QJsonValue value;
    double seconds;
  } cases[] = {{"0.5", 30},      {"abc", 30},     {45, 30},          {"45", 45},
               {" 1\t", 1},      {"", 30},        {"inf", 30},       {"-inf", 30},
               {"nan", 30},       {"-5", 30},      {"1e300", 86400},  {"86401", 86400},
               {"86400", 86400}};
  for (const Case& c : cases) {
    useRemoteSettings({{"cloud.request_timeout_seconds", c.value}});
    EXPECT_EQ(CloudWhisperConfig::resolvedTimeoutSeconds(), c.seconds) << c.value.toVariant().toString().toStdString();
  }
}

// Does without the fixture, whose SetUp would sign the user in. The missing token is noticed
// before anything is sent, hence the count of zero.
TEST(CloudWhisperClient, SignedOutIsNotConfigured) {
  TestService service;
  TestEnvironment::useTestService(service);
  SharedInstances::install<KeychainManager>(std::make_unique<TokenKeychain>(QString()));
  const CloudWhisperClient::Result r = runTask(CloudWhisperClient::transcribe(std::vector<float>(160), {}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reasonCode(), QStringLiteral("not_configured"));
  EXPECT_EQ(service.requestCount("/stt"), 0u);
}

TEST(CloudStallTrace, PhaseAndLine) {
  // A reply that has begun outranks the other inputs. Otherwise no connection means connecting, 5
  // of 10 bytes sent means uploading, and 10 of 10 means waiting for the response.
  EXPECT_EQ(CloudStallTrace::phaseFor(true, 10, 10, true), "reading_response");
  EXPECT_EQ(CloudStallTrace::phaseFor(false, 0, 10, false), "connecting");
  EXPECT_EQ(CloudStallTrace::phaseFor(true, 5, 10, false), "uploading");
  EXPECT_EQ(CloudStallTrace::phaseFor(true, 10, 10, false), "waiting_for_response");
  // With no earlier call the last value is printed as "-" and left out of the properties, so it
  // cannot be mistaken for 0 ms.
  CloudStallTrace t{QStringLiteral("uploading"), 950, 85, 512, 900, std::nullopt};
  EXPECT_EQ(t.logLine(), "phase=uploading elapsed_ms=950 connect_ms=85 sent=512/900 since_last_call_ms=-");
  EXPECT_FALSE(t.properties().contains("ms_since_last_cloud_call"));
  EXPECT_EQ(t.properties().value("connect_ms").toLongLong(), 85);
}

}  // namespace

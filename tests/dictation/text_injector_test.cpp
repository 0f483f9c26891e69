#include "dictation/paste_door.h"
#include "dictation/text_injector.h"
#include "platform/pasteboard.h"
#include "platform/shared_instances.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"

#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString customFormat = QStringLiteral("application/x-zoved-test");
const QByteArray customData = QByteArray("\x00\x01" "binary\xff", 9);

void spin(std::chrono::milliseconds duration) { TestEnvironment::waitUntil([] { return false; }, duration); }

std::optional<QByteArray> formatIn(const std::optional<TextReceiver::Formats>& formats, const QString& format) {
  if (!formats) return std::nullopt;
  for (const auto& [name, data] : *formats) {
    if (name == format) return data;
  }
  return std::nullopt;
}

// The text the receiver reads from the clipboard, none when it holds none.
std::optional<QString> clipboardText(TextReceiver& receiver) {
  const auto data = formatIn(receiver.clipboard(), QStringLiteral("text/plain"));
  if (!data) return std::nullopt;
  return QString::fromUtf8(*data);
}

// A clipboard that takes no text, as when no clipboard of the window
// system's can be had: the injector must type instead.
class RefusingPasteboard : public Pasteboard {
 public:
  PasteboardSnapshot snapshot() override { return {}; }
  bool writeString(const QString&) override {
    ++refusedWrites;
    return false;
  }
  void write(const PasteboardSnapshot&) override { ++writes; }
  quint64 changeCount() const override { return 0; }
  int refusedWrites = 0;
  int writes = 0;
};

class TextInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs the test display (scripts/test)";
    }
    TestEnvironment::useTestService(service);
    ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();
  }

  // The properties of the telemetry events of that name that reached the
  // service, once at least one has.
  std::vector<QJsonObject> sentEvents(const QString& name) {
    std::vector<QJsonObject> found;
    TestEnvironment::waitUntil([&] {
      found.clear();
      for (const RecordedRequest& request : service.requests("/zoved/track-event")) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (body.value("event_type").toString() == name) found.push_back(body.value("properties").toObject());
      }
      return !found.empty();
    });
    return found;
  }

  TestService service;
  TextReceiver receiver;
  TextInjector injector;
};

}  // namespace

TEST_F(TextInjectorTest, PastesIntoTheFocusedApplicationAndRestoresEveryClipboardFormat) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "before"}, {customFormat, customData}}));

  PasteDoor door(injector);
  door.paste("Hello, world.", false);
  ASSERT_TRUE(receiver.waitForText("Hello, world.")) << receiver.transcript().toStdString();
  EXPECT_EQ(clipboardText(receiver), "Hello, world.");

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "before"; }, 3s));
  EXPECT_EQ(formatIn(receiver.clipboard(), customFormat), customData);

  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].value("method").toString(), "pasteboard_cmdv");
  EXPECT_EQ(sent[0].value("char_count").toInt(), 13);
  EXPECT_TRUE(sent[0].contains("duration_ms"));
  EXPECT_EQ(sent[0].value("previous_clipboard_empty").toBool(true), false);
}

TEST_F(TextInjectorTest, ChainedPastesRestoreWhatWasThereBeforeTheFirstOnceAfterTheLast) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "original"}, {customFormat, customData}}));
  injector.insertText("One. ", TextInjector::defaultConfirmDelayMs, true);
  ASSERT_TRUE(receiver.waitForText("One. "));
  spin(500ms);
  injector.insertText("Two.", TextInjector::defaultConfirmDelayMs, true);
  ASSERT_TRUE(receiver.waitForText("One. Two."));
  // 1.3 s after the first paste its restore would have run.
  spin(800ms);
  EXPECT_EQ(clipboardText(receiver), "Two.");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "original"; }, 2s));
  EXPECT_EQ(formatIn(receiver.clipboard(), customFormat), customData);
}

TEST_F(TextInjectorTest, ACopyTheUserMakesBeforeTheRestoreIsKept) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "before"}}));
  injector.insertText("Dictated.");
  ASSERT_TRUE(receiver.waitForText("Dictated."));
  spin(500ms);
  ASSERT_TRUE(receiver.copy("the user's copy"));
  spin(1200ms);
  EXPECT_EQ(clipboardText(receiver), "the user's copy");
}

TEST_F(TextInjectorTest, ACopyBetweenChainedPastesIsWhatTheirRestoreBringsBack) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "original"}}));
  injector.insertText("One. ", TextInjector::defaultConfirmDelayMs, true);
  ASSERT_TRUE(receiver.waitForText("One. "));
  ASSERT_TRUE(receiver.copy("copied between"));
  injector.insertText("Two.", TextInjector::defaultConfirmDelayMs, true);
  ASSERT_TRUE(receiver.waitForText("One. Two."));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "copied between"; }, 3s))
      << clipboardText(receiver).value_or("<none>").toStdString();
}

TEST_F(TextInjectorTest, AnEmptyClipboardKeepsTheDictatedText) {
  injector.insertText("Kept.");
  ASSERT_TRUE(receiver.waitForText("Kept."));
  spin(1500ms);
  EXPECT_EQ(clipboardText(receiver), "Kept.");
  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].value("previous_clipboard_empty").toBool(), true);
}

TEST_F(TextInjectorTest, TypesTheTextWhenTheClipboardRefusesItEvenCharactersTheLayoutLacks) {
  auto& pasteboard = SharedInstances::install<Pasteboard>(std::make_unique<RefusingPasteboard>());
  auto& refusing = static_cast<RefusingPasteboard&>(pasteboard);
  // 65 UTF-16 units: two chunks, the last of one unit.
  const QString text = QStringLiteral("Naïve café → ✓ déjà vu, Ça va? Über façade; señor Ünal: 10% «ok»!");
  ASSERT_EQ(text.size(), 65);
  injector.insertText(text);
  EXPECT_TRUE(receiver.waitForText(text, 10s)) << receiver.text().toStdString();
  EXPECT_EQ(refusing.refusedWrites, 1);
  EXPECT_EQ(refusing.writes, 0);
  const auto sent = sentEvents("text_injection_fallback");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0], (QJsonObject{{"reason", "pasteboard_write_failed"},
                                  {"char_count", 65},
                                  {"fallback_method", "unicode_typing"}}));
}

TEST_F(TextInjectorTest, InsertsStraightIntoOurOwnFocusedTextField) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "untouched"}}));
  QWidget window;
  auto* field = new QLineEdit(&window);
  field->setText("Say: ");
  window.show();
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return window.isActiveWindow() && field->hasFocus() &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
  }));
  injector.insertText("hello");
  EXPECT_EQ(field->text(), "Say: hello");
  spin(200ms);
  EXPECT_EQ(receiver.text(), "");
  EXPECT_EQ(clipboardText(receiver), "untouched");
  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0], (QJsonObject{{"method", "direct_nstextinputclient"}, {"char_count", 5}}));
}

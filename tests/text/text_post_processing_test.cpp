/*
 * Tests small text helpers: the space added at the end of a dictation session, the check for
 * supported code editors, and the tidying of dots and spaces for the overlay. The editor check
 * works on a given identifier or on the frontmost application, which the tests supply through a
 * stub window installed as the shared instance.
 */
#include "text/text_post_processing.h"
#include "text/transcript_cleaner.h"

#include "platform/base/shared_instances.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// Reports a fixed application, or none, as the frontmost one; the title and activation calls are
// there only to satisfy the interface.
class FixedFocusedWindow : public FocusedWindow {
 public:
  explicit FixedFocusedWindow(std::optional<RunningApplication> front) : front_(std::move(front)) {}
  std::optional<RunningApplication> frontmostApplication() override { return front_; }
  std::optional<QString> windowTitle(const RunningApplication&) override { return std::nullopt; }
  bool activate(const RunningApplication&) override { return false; }

 private:
  std::optional<RunningApplication> front_;
};

// Fills in just the names an application can be recognised by; the other fields keep their
// defaults.
RunningApplication app(const QString& instance, const QString& className,
                       std::optional<QString> desktopFileId = std::nullopt) {
  RunningApplication a;
  a.instanceName = instance;
  a.className = className;
  a.desktopFileId = std::move(desktopFileId);
  return a;
}

}  // namespace

// Any whitespace at the end is enough, including a line break, a tab or a no-break space, so
// calling it twice does not add a second space. Empty text stays empty and does not become a lone
// space.
TEST(TextPostProcessing, EndOfSessionSpacingAddsExactlyOneSpace) {
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing("Hello world"), "Hello world ");
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing("Hello world "), "Hello world ");
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing("Hello\n"), "Hello\n");
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing("Hello\t"), "Hello\t");
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing(QStringLiteral("Hello\u00a0")), QStringLiteral("Hello\u00a0"));
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing(""), "");
  EXPECT_EQ(TextPostProcessing::ensureEndOfSessionSpacing(QString::fromUtf8("ok 😀")), QString::fromUtf8("ok 😀 "));
}

TEST(TextPostProcessing, SupportedEditors) {
  EXPECT_TRUE(TextPostProcessing::isSupportedEditor("com.microsoft.VSCode"));
  // Identifiers are compared with their case.
  EXPECT_FALSE(TextPostProcessing::isSupportedEditor("com.microsoft.vscode"));
  for (const QString id : {"com.cursor.Cursor", "com.todesktop.230313mzl4w4u92", "com.microsoft.VSCodeInsiders",
                           "com.vscodium", "app.codem"})
    EXPECT_TRUE(TextPostProcessing::isSupportedEditor(id)) << id.toStdString();

  const struct {
    std::optional<RunningApplication> front;
    bool expected;
  } cases[] = {
      {app("code", "Code"), true},
      {app("cursor", "Cursor"), true},
      {app("VSCodium", "VSCodium"), true},
      // Named like everywhere else: the Flatpak build by its desktop-file id.
      {app("electron", "Electron", "com.visualstudio.code"), true},
      {app("gnome-terminal-server", "Gnome-terminal"), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Replaces the shared window before the question is asked, so each row is answered from its
    // own application. With no frontmost application the answer is false.
    SharedInstances::install<FocusedWindow>(std::make_unique<FixedFocusedWindow>(c.front));
    EXPECT_EQ(TextPostProcessing::isFrontmostAppSupportedEditor(), c.expected)
        << (c.front ? c.front->instanceName.toStdString() : "none");
  }
}

TEST(TranscriptCleaner, NormalizesDotsAndSpaces) {
  // Three or more dots, even with spaces between them, become "..." and the spaces after them go,
  // while one before them stays: "so . . . anyway" gives "so ...anyway". A single full stop keeps
  // its space. Only runs of spaces shrink to one; tabs and line breaks are left in place.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  so . . . anyway  ", "so ...anyway"},
      {"wait.... then", "wait...then"},
      {"end. Next", "end. Next"},
      {"a    b", "a b"},
      {"   ", ""},
      {"tab\tand\nline  stay", "tab\tand\nline stay"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranscriptCleaner::normalizeDotsAndSpacesForOverlay(c.input), QString::fromUtf8(c.expected)) << c.input;
  // An empty optional would mean that the pattern did not compile.
  EXPECT_TRUE(TranscriptCleaner::repeatedDotsPattern().has_value());
}

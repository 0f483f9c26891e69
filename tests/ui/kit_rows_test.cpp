/*
 * Drives the small row widgets as a user would and checks what they then show, copy or call.
 * Transcript rows are built and laid out off screen by one helper, clicked with synthetic mouse
 * events, and judged by their status, their child widgets and the text on the shared pasteboard.
 * How long a row shows that it was copied is timed by the manual clock, so those tests install the
 * clock before they build a row. The settings rows, key chip, section label and change button need
 * no clock and are read through their accessors and geometry.
 */
#include "platform/pasteboard.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Any valid moment would do: rows built from it are only checked for a time text that is not
// empty.
const QDateTime kCreated(QDate(2026, 3, 9), QTime(14, 5), Qt::LocalTime);

// Gives the first plain text found across the pasteboard's items. An empty pasteboard and one
// without plain text both give a null string, which compares equal to an empty one, so a test that
// expects no copy writes a known text first.
QString rowsClipboardText() {
  for (const PasteboardItem& item : Pasteboard::shared().snapshot()) {
    for (const auto& [format, data] : item.formats) {
      if (format == QLatin1String("text/plain")) return QString::fromUtf8(data);
    }
  }
  return {};
}

std::unique_ptr<ZovedTranscriptHistoryRow> shownRow(TranscriptEntry entry, int lineLimit,
                                                    std::function<void()> onDelete = {}) {
  auto row = std::make_unique<ZovedTranscriptHistoryRow>(std::move(entry), lineLimit, std::move(onDelete));
  // The row counts as shown, so layout and visibility behave as in a real window, but nothing
  // appears on the screen.
  row->setAttribute(Qt::WA_DontShowOnScreen);
  // heightForWidth is -1 for a widget whose height does not depend on its width; the size hint's
  // height is used then.
  row->resize(420, row->heightForWidth(420) > 0 ? row->heightForWidth(420) : row->sizeHint().height());
  row->show();
  // Runs the posted layout and show events, so the geometry a test reads next is settled.
  QCoreApplication::processEvents();
  return row;
}

// Sends the click to the text widget itself, at its centre, so copying has to work from the child
// and not just from the row around it.
void clickText(ZovedTranscriptHistoryRow& row) {
  QWidget* text = row.transcriptText();
  QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
}

}  // namespace

TEST(TranscriptHistoryRow, AClickCopiesTheWholeTextEvenPastItsLineLimit) {
  installManualClock();
  // 30 times 37 characters plus the 8 of the ending make 1118, far more than two lines of a 420
  // pixel row can hold. The ending lies in the part that is cut, so a copy of only the visible
  // text would fail.
  const QString text = QStringLiteral("Line after line of a long dictation. ").repeated(30) + QStringLiteral("The end.");
  const auto row = shownRow({.createdAt = kCreated, .text = text, .sourceAppName = QStringLiteral("Mail")}, 2);
  const int width = row->transcriptText()->width();
  EXPECT_EQ(row->transcriptText()->visibleLines(width).size(), 2);
  EXPECT_TRUE(row->transcriptText()->isTruncated(width));
  EXPECT_TRUE(row->transcriptText()->visibleLines(width).back().endsWith(QChar(0x2026)));

  clickText(*row);
  EXPECT_EQ(rowsClipboardText(), text);
  EXPECT_TRUE(row->showsCopied());
  // The empty space beside the time takes the click too.
  Pasteboard::shared().writeString(QStringLiteral("other"));
  // The pasteboard held another text just before, so finding the transcript again proves a second
  // copy and not a leftover of the first.
  QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(row->width() / 2, 14));
  EXPECT_EQ(rowsClipboardText(), text);
}

// The first click at 0 ms sets a reset for 1500 ms, the second at 1000 ms one for 2500 ms. At 1499
// ms the row still shows the copy; at 1500 ms the first reset ends it, although the second click
// is only 500 ms old.
TEST(TranscriptHistoryRow, ShowsCopiedForOneAndAHalfSecondsFromEachClickHidingTheAppName) {
  ManualClock& clock = installManualClock();
  const auto row = shownRow({.createdAt = kCreated, .text = QStringLiteral("Short."), .sourceAppName = QStringLiteral("Slack")}, 3);
  EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::AppName);
  EXPECT_TRUE(row->copiedBadge()->isHidden());

  clickText(*row);
  EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::Copied);
  EXPECT_FALSE(row->copiedBadge()->isHidden());
  EXPECT_TRUE(row->appNameText()->isHidden());

  clock.advance(1000ms);
  clickText(*row);  // the first click's reset stays scheduled
  clock.advance(499ms);
  EXPECT_TRUE(row->showsCopied());
  clock.advance(1ms);  // 1.5 s after the first click
  EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::AppName);
  // The badge fades out, then the name comes back.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return row->copiedBadge()->isHidden(); }));
  EXPECT_FALSE(row->appNameText()->isHidden());
  clock.advance(1000ms);  // the second click's reset changes nothing more
  EXPECT_FALSE(row->showsCopied());
}

TEST(TranscriptHistoryRow, WithoutAnAppNameShowsOnlyTheTimeUntilCopied) {
  ManualClock& clock = installManualClock();
  // A missing name and one that is present but empty have to behave alike.
  for (const std::optional<QString>& name : {std::optional<QString>(), std::optional<QString>(QString())}) {
    const auto row = shownRow({.createdAt = kCreated, .text = QStringLiteral("Hi."), .sourceAppName = name}, 3);
    EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::Nothing);
    // The label is not created at all, rather than hidden, so code that uses it has to check for
    // null.
    EXPECT_EQ(row->appNameText(), nullptr);
    EXPECT_FALSE(row->timeText()->text().isEmpty());
    clickText(*row);
    EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::Copied);
    EXPECT_FALSE(row->copiedBadge()->isHidden());
    clock.advance(1500ms);
    EXPECT_EQ(row->status(), ZovedTranscriptHistoryRow::Status::Nothing);
  }
}

TEST(TranscriptHistoryRow, DeleteRunsItsActionWithoutCopyingAndIsAbsentWithoutOne) {
  installManualClock();
  // A known text, so a copy made by the press on the button would show up as a change.
  Pasteboard::shared().writeString(QStringLiteral("before"));
  int deletes = 0;
  const auto row = shownRow({.createdAt = kCreated, .text = QStringLiteral("Keep me out of the clipboard."), .sourceAppName = QStringLiteral("Notes")}, 3,
                            [&] { ++deletes; });
  ASSERT_NE(row->deleteButton(), nullptr);
  EXPECT_EQ(row->deleteButton()->toolTip(), QStringLiteral("Delete transcript"));
  QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(rowsClipboardText(), QStringLiteral("before"));
  EXPECT_FALSE(row->showsCopied());

  // Without an action there is no button, and the application name ends
  // where the button would have been.
  const auto bare = shownRow({.createdAt = kCreated, .text = QStringLiteral("No delete."), .sourceAppName = QStringLiteral("Notes")}, 3);
  EXPECT_EQ(bare->deleteButton(), nullptr);
  // Geometry is relative to the parent widget, so equal right edges mean alignment as long as both
  // texts share a parent.
  EXPECT_EQ(bare->appNameText()->geometry().right(), bare->transcriptText()->geometry().right());
}

TEST(TranscriptHistoryRow, TimestampIsTheAbbreviatedDateAndShortTime) {
  const QDateTime created(QDate(2026, 1, 5), QTime(16, 42, 31), Qt::LocalTime);
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  // The seconds are dropped: 16:42:31 reads as 16:42. The time part comes from QLocale because the
  // space before AM or PM varies with Qt's locale data.
  EXPECT_EQ(transcriptTimestamp(created, us),
            QStringLiteral("Jan 5, 2026, ") + us.toString(QTime(16, 42), QLocale::ShortFormat));
  EXPECT_EQ(transcriptTimestamp(created, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("5. Jan. 2026, 16:42"));
}

TEST(SettingsRow, PaletteIndexWrapsAroundThePalette) {
  const auto palette = settingsIconPalette();
  ASSERT_EQ(palette.size(), 4U);
  struct Case {
    int index;
    std::size_t entry;
  };
  // With four entries 11 gives 3 and 400 gives 0. Index -1 has to give 3, whereas the % operator
  // alone would leave -1, outside the palette.
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{4, 0}, Case{5, 1}, Case{11, 3}, Case{400, 0}, Case{-1, 3}}) {
    // The first colour fills the icon's tile and the second draws the icon, as the row built below
    // confirms.
    const ColorPair colors = settingsIconColors(c.index);
    EXPECT_EQ(colors.first, palette[c.entry].first) << c.index;
    EXPECT_EQ(colors.second, palette[c.entry].second) << c.index;
    ZovedSettingsRow row("mic", c.index, QStringLiteral("Microphone"), std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(row.icon()->tile());
    EXPECT_EQ(row.icon()->tile()->fill, palette[c.entry].first) << c.index;
    EXPECT_EQ(row.icon()->color(), palette[c.entry].second) << c.index;
  }
}

TEST(SettingsRow, TheLinkLivesOnlyInTheDescription) {
  const QUrl url(QStringLiteral("https://example.com/more"));
  // A link without a description has nowhere to go: the row makes no description label, and no
  // other label may take the link text over.
  ZovedSettingsRow bare("mic", 0, QStringLiteral("Title"), std::nullopt, url, nullptr);
  EXPECT_EQ(bare.descriptionText(), nullptr);
  for (QLabel* label : bare.findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains(QStringLiteral("Learn more")));

  ZovedSettingsRow described("mic", 0, QStringLiteral("Title"), QStringLiteral("Says more."), url, nullptr);
  ASSERT_NE(described.descriptionText(), nullptr);
  EXPECT_EQ(described.descriptionText()->url(), url);
  EXPECT_TRUE(described.descriptionText()->text().contains(QStringLiteral("Learn more")));
}

TEST(SettingsRow, ALongDescriptionWrapsWhileTheControlKeepsItsWidth) {
  auto* control = new ZovedKeyChip(QStringLiteral("Right Option"));
  // Measured before the row lays the chip out, so it is the width the chip asks for and not one
  // the row gave it.
  const int controlWidth = control->sizeHint().width();
  ZovedSettingsRow row("keyboard", 0, QStringLiteral("Push to talk"),
                       QStringLiteral("A description that goes on and on about what this does. ").repeated(6),
                       std::nullopt, control);
  row.setAttribute(Qt::WA_DontShowOnScreen);
  row.resize(420, row.heightForWidth(420) > 0 ? row.heightForWidth(420) : row.sizeHint().height());
  row.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(row.control()->width(), controlWidth);
  // More than three line heights proves that the text wrapped instead of being cut or squeezing
  // the control.
  EXPECT_GT(row.descriptionText()->height(), 3 * QFontMetrics(row.descriptionText()->font()).height());
  EXPECT_LT(row.descriptionText()->geometry().right(), row.control()->geometry().left());
}

TEST(KeyChip, ALabelThatDoesNotFitStaysOnOneLineCutShort) {
  ZovedKeyChip chip(QStringLiteral("Control Option Shift Command F12"));
  chip.setAttribute(Qt::WA_DontShowOnScreen);
  chip.show();
  chip.resize(chip.sizeHint());
  EXPECT_EQ(chip.shownText(), chip.label());
  // Half the wanted width forces the cut, while the height stays that of one line, so wrapping
  // would have no room.
  chip.resize(chip.sizeHint().width() / 2, chip.sizeHint().height());
  EXPECT_TRUE(chip.shownText().endsWith(QChar(0x2026)));
  EXPECT_FALSE(chip.shownText().contains(u'\n'));
  EXPECT_EQ(chip.height(), chip.sizeHint().height());
}

TEST(FormSectionLabel, ShowsTheTextUpperCasedAndKeepsItAsGiven) {
  ZovedFormSectionLabel label(QStringLiteral("Hotkeys & more"));
  EXPECT_EQ(label.text(), QStringLiteral("HOTKEYS & MORE"));
  EXPECT_EQ(label.sourceText(), QStringLiteral("Hotkeys & more"));
  // Plain text keeps characters such as & or < from being read as markup.
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(ChangeButton, RunsItsAction) {
  int runs = 0;
  ZovedChangeButton button([&] { ++runs; });
  EXPECT_EQ(button.text(), QStringLiteral("Change"));
  // click() runs the action before it returns, so the count can be read at once.
  button.click();
  EXPECT_EQ(runs, 1);
}

/*
 * Builds the setup screens in fixed states, with no download or speech model at work. The download
 * scenes all start from one reset sheet and push progress or a failure straight into its progress
 * view. The other scenes allocate parentless widgets, put them in the state to show and pass them
 * to a column, which becomes their parent, so the returned page owns everything on it.
 */
#include "snapshots/setup_scenes.h"

#include "ui/setup/download_progress_view.h"
#include "ui/setup/language_selection_view.h"
#include "ui/setup/model_download_sheet.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/support_view.h"
#include "ui/setup/test_dictation_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// A sheet that was never started: the scenes set its view's state.
std::unique_ptr<ModelDownloadSheet> sheet() {
  auto s = std::make_unique<ModelDownloadSheet>(QStringLiteral("en-small"));
  s->progressView()->reset();
  return s;
}

// A column of widgets on the window background.
std::unique_ptr<QWidget> column(std::initializer_list<QWidget*> items, int width) {
  // Takes over the raw pointers: after setParent the page deletes the items, so a caller must not
  // delete them or pass one widget to two columns. Their order in the list is their order from top
  // to bottom.
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page.get());
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(24);
  for (QWidget* item : items) {
    item->setParent(page.get());
    layout->addWidget(item);
  }
  // The width is fixed before adjustSize, so the page takes its height from the layout at that
  // width; wrapped text would otherwise be measured at some other width.
  page->setFixedWidth(width);
  page->adjustSize();
  return page;
}

// A 16:10 picture for the step card.
QPixmap stepPicture() {
  QPixmap picture(320, 200);
  picture.fill(QColor(0xE8, 0xEE, 0xF8));
  QPainter p(&picture);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x7A, 0x9C, 0xD6));
  // Centred by its numbers: 40 + 240 + 40 fills the 320 width and 60 + 80 + 60 the 200 height.
  p.drawRoundedRect(QRectF(40, 60, 240, 80), 16, 16);
  return picture;
}

}  // namespace

std::unique_ptr<QWidget> makeDownloadSheetStarting() {
  auto s = sheet();
  // The dot stands still where it starts, so the picture is steady.
  s->progressView()->ring()->holdStill();
  return s;
}

std::unique_ptr<QWidget> makeDownloadSheetProgress() {
  auto s = sheet();
  // Progress is a fraction, not a percentage: 0.425 is a little over 42 %, and the completed scene
  // passes 1.0.
  s->progressView()->updateProgress(0.425);
  s->progressView()->ring()->holdStill();
  return s;
}

std::unique_ptr<QWidget> makeDownloadSheetCompleted() {
  auto s = sheet();
  s->progressView()->updateProgress(1.0);
  return s;
}

std::unique_ptr<QWidget> makeDownloadSheetFailed() {
  auto s = sheet();
  // Progress comes first, so the failure arrives on a download that was already 60 % through; the
  // network scene fails straight from the reset state.
  s->progressView()->updateProgress(0.6);
  s->progressView()->showFailed(QStringLiteral("The downloaded file is corrupt and was discarded. Please try again."),
                                true);
  return s;
}

std::unique_ptr<QWidget> makeDownloadSheetNetworkFailed() {
  auto s = sheet();
  s->progressView()->showFailed(QStringLiteral("The network connection was lost."), false);
  return s;
}

std::unique_ptr<QWidget> makeLanguagePicker() {
  auto* picker = new LanguageSelectionView(
      {{"en", "English", "English"}, {"de", "German", "Deutsch"}, {"fr", "French", "Français"}});
  picker->setSelectedLanguage(QStringLiteral("de"));
  auto* typing = new LanguageSelectionView(
      {{"en", "English", "English"}, {"de", "German", "Deutsch"}, {"fr", "French", "Français"}});
  // Sets the text of the edit field without choosing an entry, as if the user had stopped partway
  // through typing "French". The picker above it has a finished choice to compare with.
  typing->comboBox()->setEditText(QStringLiteral("Fren"));
  return column({picker, typing}, 360);
}

std::unique_ptr<QWidget> makeSetupCards() {
  auto* card = new OnboardingCardView(QStringLiteral("1"), stepPicture(),
                                      QStringLiteral("Hold the hotkey and speak; let go to paste the text."));
  auto* empty = new OnboardingCardView(QStringLiteral("2"), std::nullopt,
                                       QStringLiteral("Without a picture the card shows a placeholder."));
  return column({new BrandingHeaderView, card, empty, new CustomWordsView}, 520);
}

std::unique_ptr<QWidget> makeSupportStrip() {
  auto* idle = new SupportView;
  auto* typed = new SupportView;
  typed->feedbackTextField()->setText(QStringLiteral("How do I change the hotkey?"));
  return column({idle, typed}, 640);
}

std::unique_ptr<QWidget> makeTestDictationBoxes() {
  auto* ready = new TestDictationView;
  auto* done = new TestDictationView;
  done->outputTextView()->setPlainText(QStringLiteral("Finally, I can just talk to my computer."));
  auto* loading = new TestDictationView;
  loading->showLoadingState(QStringLiteral("Loading the speech model…"));
  auto* failed = new TestDictationView;
  failed->showErrorState(QStringLiteral("The speech model could not be loaded."));
  return column({ready, done, loading, failed}, 760);
}

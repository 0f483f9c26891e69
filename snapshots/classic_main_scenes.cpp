/*
 * Builds the classic main window, a row of statistic cards and the language sheet for snapshots.
 * The window scene stores a sample account and loads the session before it creates the window,
 * then puts fixed numbers on three cards.
 */
#include "snapshots/classic_main_scenes.h"

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "ui/classic/language_change_sheet.h"
#include "ui/classic/main_view.h"
#include "ui/classic/main_window.h"
#include "ui/classic/stat_card.h"
#include "ui/setup/setup_style.h"

#include <QHBoxLayout>
#include <QScrollArea>

std::unique_ptr<QWidget> makeClassicMainWindow() {
  // Read from the stored account; nobody is signed in, so nothing is sent.
  AccountSettings& settings = AccountSettings::shared();
  settings.setUserEmail(QStringLiteral("ada@example.com"));
  settings.setFirstName(QStringLiteral("Ada"));
  UserSessionManager::shared().loadUserSession();
  auto window = std::make_unique<MainWindowController>();
  MainViewController* view = window->mainViewController();
  view->dictatedWordsCard()->updateValue(QStringLiteral("12480"));
  view->savedMinutesCard()->updateValue(QStringLiteral("312"));
  view->wpmCard()->updateValue(QStringLiteral("142"));
  // The whole page at the window's width, so everything below the fold shows too.
  const int pageHeight = view->scrollView()->widget()->sizeHint().height();
  // The page's height hint decides, with 800 as the floor: a hint of 650 gives 800, one of 1400
  // gives 1400.
  window->resize(900, std::max(800, pageHeight));
  return window;
}

std::unique_ptr<QWidget> makeClassicStatCards() {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(page.get());
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(16);
  auto* words = new StatCard;
  words->configure(QStringLiteral("Dictated Words"), QStringLiteral("12480"), QStringLiteral("doc.text.fill"),
                   SetupStyle::system(SystemColor::Blue));
  auto* minutes = new StatCard;
  minutes->configure(QStringLiteral("Saved Minutes"), QStringLiteral("3"), QStringLiteral("clock.fill"),
                     SetupStyle::system(SystemColor::Green));
  auto* unknown = new StatCard;
  // The stress case: an overlong title, a sixteen-digit value and a symbol name that is not meant
  // to exist.
  unknown->configure(QStringLiteral("A title far too long for a card this narrow"),
                     QStringLiteral("1234567890123456"), QStringLiteral("no.such.symbol"),
                     ColorSpec::pair(qRgb(175, 82, 222), qRgb(191, 90, 242)));
  for (StatCard* card : {words, minutes, unknown}) {
    // Ignored takes the width hints out of the layout, so the long title does not claim more room
    // than its neighbours. With equal stretch the cards share 640 - 2 * 24 - 2 * 16 = 560, about
    // 186 each.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card->setFixedHeight(120);
    row->addWidget(card, 1);
  }
  // The height is exact: 120 for a card plus 24 of margin above and below.
  page->setFixedSize(640, 168);
  return page;
}

std::unique_ptr<QWidget> makeClassicLanguageSheet() { return std::make_unique<LanguageChangeSheet>(); }

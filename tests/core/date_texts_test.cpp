#include "core/date_texts.h"

#include <QTime>

#include <gtest/gtest.h>

namespace {

// Qt's own short format keeps the seconds in the C locale (a desktop
// started without a language), so they are taken off in every locale.
TEST(DateTextsTest, TheShortTimeHasNoSecondsInAnyLocale) {
  struct Case {
    QLocale locale;
    const char* expected;
  };
  const Case cases[] = {
      {QLocale::c(), "16:42"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "4:42\u202fPM"},
      {QLocale(QLocale::German, QLocale::Germany), "16:42"},
      {QLocale(QLocale::Finnish, QLocale::Finland), "16.42"},
  };
  for (const Case& c : cases) {
    const QString text = DateTexts::shortTime(QTime(16, 42, 37), c.locale);
    // Some Qt versions separate "PM" with an ordinary space.
    EXPECT_EQ(QString(text).replace(u' ', u'\u202f'), QString::fromUtf8(c.expected)) << c.locale.name().toStdString();
  }
}

}  // namespace

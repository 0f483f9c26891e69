#include "zoved_test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// Every text of the program's source is read for the words of another
// desktop: the user reads Linux words (Ctrl, tray, taskbar, Files).
namespace {

// Words a user of this desktop would not recognise. Those made of letters
// count only in a text of several words: a lone word is a key or a path
// ("Applications" as the folder's name).
const QRegularExpression& linuxWordsForeign() {
  static const QRegularExpression words(QStringLiteral(
      "(?i:\\bmenu ?bar\\b)|\\bmenu extra\\b|\\bFinder\\b|(?i:\\bapplications folder\\b)|(?<![~/])\\bApplications\\b|"
      "\\bSystem Preferences\\b|\\bSystem Settings\\b|(?i:\\bsystem audio recording\\b)|\\bCmd\\b|"
      "\\bCommand(?:\\s*\\+|\\s+key|-click)|\\bOption(?:\\s*\\+|\\s+key|-click)|\\bDock\\b|(?i:\\bthis Mac\\b)|"
      "\\bmacOS\\b|\\bMac\\b|\\bLaunchpad\\b|\\bSpotlight\\b|\\bKeychain\\b"));
  return words;
}

const QRegularExpression& linuxWordsSymbols() {
  static const QRegularExpression symbols(QString::fromUtf8("[⌘⌥⌃]"));
  return symbols;
}

std::optional<QString> linuxWordsFind(const QString& text) {
  for (const QRegularExpression* pattern : {&linuxWordsForeign(), &linuxWordsSymbols()}) {
    if (pattern == &linuxWordsForeign() && !text.contains(u' ')) continue;
    if (const QRegularExpressionMatch match = pattern->match(text); match.hasMatch()) return match.captured();
  }
  return std::nullopt;
}

struct LinuxWordsText {
  int line = 0;
  QString text;
};

// The string literals of a C++ source, comments and character literals left
// out; literals that follow one another ("a " "b") are read as one text.
std::vector<LinuxWordsText> linuxWordsLiterals(const QString& source) {
  std::vector<LinuxWordsText> texts;
  int line = 1;
  bool joining = false;  // only blanks since the last literal
  const qsizetype n = source.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = source[i];
    if (c == u'\n') ++line;
    const QStringView two = QStringView(source).mid(i, 2);
    if (two == QLatin1String("//")) {
      while (i < n && source[i] != u'\n') ++i;
      continue;
    }
    if (two == QLatin1String("/*")) {
      const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      line += static_cast<int>(QStringView(source).mid(i, stop - i).count(u'\n'));
      i = stop;
      continue;
    }
    // A raw string: R"delimiter( ... )delimiter".
    if (c == u'"' && i > 0 && source[i - 1] == u'R') {
      const qsizetype open = source.indexOf(u'(', i);
      const QString close = u')' + source.mid(i + 1, open - i - 1) + u'"';
      const qsizetype end = open < 0 ? -1 : source.indexOf(close, open);
      const qsizetype stop = end < 0 ? n : end + close.size();
      const QString text = end < 0 ? QString() : source.mid(open + 1, end - open - 1);
      texts.push_back({line, text});
      line += static_cast<int>(QStringView(source).mid(i, stop - i).count(u'\n'));
      joining = false;
      i = stop;
      continue;
    }
    // A quote after a digit separates digits (1'000).
    const bool quote = c == u'\'' && !(i > 0 && source[i - 1].isLetterOrNumber());
    if (c == u'"' || quote) {
      QString text;
      qsizetype j = i + 1;
      while (j < n && source[j] != c && source[j] != u'\n') {
        if (source[j] == u'\\' && j + 1 < n) ++j;
        text += source[j++];
      }
      if (c == u'"') {
        if (joining && !texts.empty()) {
          texts.back().text += text;
        } else {
          texts.push_back({line, text});
        }
        joining = true;
      }
      i = j + 1;
      continue;
    }
    if (!c.isSpace()) joining = false;
    ++i;
  }
  return texts;
}

// Files that name another desktop's words on purpose.
bool linuxWordsAllowed(const QString& file, const QString& text) {
  // Reads the key names that earlier versions stored in Mac symbols.
  if (file == QLatin1String("keyboard/hotkey_descriptions.cpp")) return true;
  // KDE Plasma's own settings program is named "System Settings".
  return file == QLatin1String("ui/settings/settings_view_model.cpp") &&
         text.startsWith(QLatin1String("System Settings > Keyboard > Shortcuts"));
}

}  // namespace

TEST(LinuxWordsTest, TheScanFindsTheWordsOfAnotherDesktop) {
  const char* foreign[] = {
      "Global shortcut is off. Menu bar item still works.",
      "Zoved needs System Audio Recording access to capture the other people in a meeting.",
      "Drag Zoved into the Applications folder.",
      "Open Zoved from Applications.",
      "Reveal it in the Finder",
      "Open System Settings to allow it.",
      "Press Command + V",
      "Hold the Option key",
      "Keep Zoved in the Dock",
      "Only on this Mac.",
      "\xe2\x8c\x98V",
  };
  for (const char* text : foreign) EXPECT_TRUE(linuxWordsFind(QString::fromUtf8(text))) << text;
  const char* linux[] = {
      "Global shortcut is off. The tray menu item still works.",
      "Copy the Zoved folder into ~/Applications.",
      "Press Ctrl + V",
      "Hide from taskbar",
      "Applications",
      "the commands of your desktop",
  };
  for (const char* text : linux) EXPECT_EQ(linuxWordsFind(QString::fromUtf8(text)), std::nullopt) << text;

  const auto texts = linuxWordsLiterals(QStringLiteral(
      "// Menu bar in a comment\nauto a = QStringLiteral(\"One \"\n  \"menu bar\"); /* Finder */ char c = '\"';\n"
      "auto b = \"two\" + 1'000; auto r = uR\"x(a \"raw\"\n text)x\"; auto d = \"three\";"));
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].line, 2);
  EXPECT_EQ(texts[0].text, "One menu bar");
  EXPECT_EQ(texts[1].line, 4);
  EXPECT_EQ(texts[1].text, "two");
  EXPECT_EQ(texts[2].text, "a \"raw\"\n text");
  EXPECT_EQ(texts[3].line, 5);
  EXPECT_EQ(texts[3].text, "three");
}

TEST(LinuxWordsTest, NoTextOfTheProgramUsesTheWordsOfAnotherDesktop) {
  const QDir root(QStringLiteral(ZOVED_SOURCE_DIR));
  const QStringList skipped{"tests", "bench", "editor-extension", "artwork", "docs", "scripts", "cmake"};
  QStringList found;
  int files = 0;
  for (const QString& top : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (skipped.contains(top) || top.startsWith(QLatin1String("build")) || top.startsWith(u'.')) continue;
    QDirIterator it(root.filePath(top), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString file = root.relativeFilePath(path);
      QFile source(path);
      ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
      ++files;
      for (const LinuxWordsText& text : linuxWordsLiterals(QString::fromUtf8(source.readAll()))) {
        const std::optional<QString> word = linuxWordsFind(text.text);
        if (word && !linuxWordsAllowed(file, text.text)) {
          found << QStringLiteral("%1:%2: \"%3\" in \"%4\"").arg(file).arg(text.line).arg(*word, text.text);
        }
      }
    }
  }
  EXPECT_GT(files, 500);  // the tree was found
  // The texts the program ships as data (configuration defaults, templates).
  for (const QString& name : QDir(root.filePath("resources")).entryList({"*.json"}, QDir::Files)) {
    QFile data(root.filePath("resources/" + name));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly)) << name.toStdString();
    for (const LinuxWordsText& text : linuxWordsLiterals(QString::fromUtf8(data.readAll()))) {
      if (const std::optional<QString> word = linuxWordsFind(text.text)) {
        found << QStringLiteral("resources/%1:%2: \"%3\" in \"%4\"").arg(name).arg(text.line).arg(*word, text.text);
      }
    }
  }
  // The desktop entry is read by launchers.
  QFile entry(root.filePath(QStringLiteral("resources/zoved.desktop")));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
    if (const std::optional<QString> word = linuxWordsFind(line.section(u'=', 1))) found << "zoved.desktop: " + line;
  }
  EXPECT_EQ(found, QStringList{}) << found.join(u'\n').toStdString();
}

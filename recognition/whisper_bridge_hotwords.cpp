// The hot-word prompts of WhisperBridge: the user's dictionary words as an
// initial prompt within a size budget.
#include "recognition/whisper_bridge.h"

#include "core/character_count.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_native.h"

#include <cstdlib>

namespace {

// Integer division makes this a rough size: a 10-character word costs 10 / 4 + 2 = 4, and even a
// one-letter word costs 2.
int cost(const QString& word) { return static_cast<int>(characterCount(word)) / 4 + 2; }

}  // namespace

QStringList WhisperBridge::persistedHotwords() {
  const QString stored = RecognitionSettings::hotwords().value_or(QString());
  QStringList words;
  for (const QString& piece : stored.split(QLatin1Char(','))) {
    const QString w = piece.trimmed();
    if (!w.isEmpty()) words.append(w);
  }
  return words;
}

std::optional<QString> WhisperBridge::buildHotwordsPrompt(const QStringList& words, int budget, int passes) {
  if (words.isEmpty()) return std::nullopt;
  QStringList selection;
  int used = 0;
  for (int pass = 1; pass <= passes; ++pass) {
    bool appended = false;
    // A word that no longer fits is passed over without ending the pass, so a shorter one further
    // on can still use the remaining budget.
    for (const QString& w : words) {
      const int c = cost(w);
      if (used + c <= budget) {
        selection.append(w);
        used += c;
        appended = true;
      }
    }
    // A pass that adds nothing leaves the used budget as it was, so further passes would fail on
    // the same words.
    if (!appended) break;
  }
  return selection.join(QStringLiteral(", ")) + QLatin1Char('.');
}

void WhisperBridge::applyPersistedHotwords() {
  const QString prompt = buildHotwordsPrompt(persistedHotwords(), 400, 3).value_or(QString()).trimmed();
  // The native module copies the string during the call, so the temporary UTF-8 buffer may end
  // with this statement.
  zoved_whisper_set_initial_prompt(prompt.toUtf8().constData());
}

QString WhisperBridge::appliedHotwordsPrompt() {
  char* prompt = zoved_whisper_copy_initial_prompt();
  const QString text = prompt ? QString::fromUtf8(prompt) : QString();
  // The native copy comes from malloc, hence free; a null pointer is fine here too.
  std::free(prompt);
  return text;
}

std::optional<QString> WhisperBridge::cloudHotwordsPrompt() { return buildHotwordsPrompt(persistedHotwords(), 200, 1); }

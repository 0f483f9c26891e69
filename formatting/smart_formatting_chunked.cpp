// A long text for the on-device model, one sentence-aligned chunk at a time.
#include "formatting/smart_formatting_manager.h"

#include "formatting/smart_formatting_manager_internal.h"

#include "text/smart_formatting_guard.h"
#include "text/word_count_pre_filter.h"

#include <QStringList>

#include <algorithm>

using namespace SmartFormattingCall;

QCoro::Task<SmartFormattingResult<SmartFormattingManager::ChunkedResult>>
SmartFormattingManager::formatLongLocalTextInChunks(QString text, AppContext context, QString backendBaseLabel,
                                                    std::shared_ptr<FormattingRun> run) {
  const std::vector<QString> chunks = chunkTextBySentenceAwareWordLimit(text, maxWordsPerChunk);
  if (chunks.empty()) co_return ChunkedResult{text, {}};

  prepareLocalBackend();
  SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> made = currentBackend(FormattingMode::pushToTalk);
  if (!made) co_return std::unexpected(made.error());
  co_return co_await formatChunksInOrder(chunks, std::move(*made), std::move(context), std::move(backendBaseLabel),
                                         std::move(run));
}

QCoro::Task<SmartFormattingManager::ChunkedResult> SmartFormattingManager::formatChunksInOrder(
    std::vector<QString> chunks, std::shared_ptr<SmartFormatterBackendProtocol> formatter, AppContext context,
    QString backendBaseLabel, std::shared_ptr<FormattingRun> run) {
  const Recorder recorder{run};
  const auto total = static_cast<int>(chunks.size());
  QStringList parts;
  ChunkedResult result;
  for (int i = 1; i <= total; ++i) {
    const QString& chunk = chunks[static_cast<size_t>(i - 1)];
    recorder.describe(backendBaseLabel + QStringLiteral(" \u2013 formatting chunk %1/%2").arg(i).arg(total));
    const SmartFormattingResult<QString> answer = co_await formatter->format(chunk, context);
    const QString own = chunk.trimmed();
    const QString formatted = answer ? answer->trimmed() : QString();
    // Checks cheapest first; the post-filter sees only plausible answers.
    const bool used = answer && !formatted.isEmpty() &&
                      characters(formatted) <= std::max<qsizetype>(1, 2 * characters(own)) &&
                      !SmartFormattingGuard::shared().validateOutput(chunk, formatted).shouldReject();
    const QString kept = used ? formatted : own;
    parts << kept;
    result.items.push_back(SmartFormattingChunkDebugItem{i, own, kept,
                                                         static_cast<int>(WordCountPreFilter::wordCount(own)),
                                                         static_cast<int>(WordCountPreFilter::wordCount(kept)), !used});
  }
  parts.removeAll(QString());
  result.merged = parts.join(QLatin1Char(' ')).trimmed();
  co_return result;
}

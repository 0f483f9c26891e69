/*
 * Runs two ordered chains of filters, one before a rewrite and one after it, and returns the first
 * refusal together with its reason. The chain before sees the text and the application context;
 * the chain after compares the original with the formatted text. An empty chain lets everything
 * through, so the guard from shared() never skips in shouldFormat.
 */
#include "text/smart_formatting_guard.h"

#include "platform/base/log.h"
#include "text/frequency_divergence_post_filter.h"

namespace {

// Built on first use, so it does not depend on the order in which global objects are initialized.
const Log& guardLogger() {
  static const Log log(QStringLiteral("SmartFormattingGuard"));
  return log;
}

}  // namespace

QString SmartFormattingPreVerdict::description() const {
  return shouldSkip() ? QStringLiteral("skip(reason: \"%1\")").arg(reason) : QStringLiteral("proceed");
}

QString SmartFormattingPostVerdict::description() const {
  return shouldReject() ? QStringLiteral("reject(reason: \"%1\")").arg(reason) : QStringLiteral("accept");
}

SmartFormattingGuard::SmartFormattingGuard()
    : SmartFormattingGuard({}, {std::make_shared<const FrequencyDivergencePostFilter>()}) {}

// Filters run in vector order. No entry may be null, since both loops dereference the ones they
// reach.
SmartFormattingGuard::SmartFormattingGuard(std::vector<std::shared_ptr<const SmartFormattingPreFilter>> preFilters,
                                           std::vector<std::shared_ptr<const SmartFormattingPostFilter>> postFilters)
    : preFilters_(std::move(preFilters)), postFilters_(std::move(postFilters)) {}

const SmartFormattingGuard& SmartFormattingGuard::shared() {
  static const SmartFormattingGuard guard;
  return guard;
}

SmartFormattingPreVerdict SmartFormattingGuard::shouldFormat(const QString& text, const AppContext& context) const {
  for (const auto& filter : preFilters_) {
    SmartFormattingPreVerdict verdict = filter->evaluate(text, context);
    if (verdict.shouldSkip()) {
      guardLogger().info(QStringLiteral("SmartFormattingGuard pre-filter [%1]: SKIP — %2").arg(filter->name(), verdict.description()));
      return verdict;
    }
  }
  return SmartFormattingPreVerdict::proceed();
}

SmartFormattingPostVerdict SmartFormattingGuard::validateOutput(const QString& original, const QString& formatted) const {
  for (const auto& filter : postFilters_) {
    SmartFormattingPostVerdict verdict = filter->evaluate(original, formatted);
    // Returning here leaves later filters unevaluated, so one call logs at most one rejection.
    if (verdict.shouldReject()) {
      guardLogger().info(
          QStringLiteral("SmartFormattingGuard post-filter [%1]: REJECT — %2").arg(filter->name(), verdict.description()));
      return verdict;
    }
  }
  return SmartFormattingPostVerdict::accept();
}

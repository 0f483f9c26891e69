#pragma once

#include "text/app_context.h"

#include <QString>

#include <memory>
#include <vector>

// Whether to try a language-model rewrite at all.
struct SmartFormattingPreVerdict {
  enum class Kind { skip, proceed };
  Kind kind = Kind::proceed;
  QString reason;  // for skip

  static SmartFormattingPreVerdict skip(QString reason) { return {Kind::skip, std::move(reason)}; }
  static SmartFormattingPreVerdict proceed() { return {Kind::proceed, {}}; }
  bool shouldSkip() const { return kind == Kind::skip; }
  QString description() const;
  bool operator==(const SmartFormattingPreVerdict&) const = default;
};

// Whether a rewrite may replace the text it was made from.
struct SmartFormattingPostVerdict {
  enum class Kind { reject, accept };
  Kind kind = Kind::accept;
  QString reason;  // for reject

  static SmartFormattingPostVerdict reject(QString reason) { return {Kind::reject, std::move(reason)}; }
  static SmartFormattingPostVerdict accept() { return {Kind::accept, {}}; }
  bool shouldReject() const { return kind == Kind::reject; }
  QString description() const;
  bool operator==(const SmartFormattingPostVerdict&) const = default;
};

class SmartFormattingPreFilter {
 public:
  virtual ~SmartFormattingPreFilter() = default;
  virtual QString name() const = 0;
  virtual SmartFormattingPreVerdict evaluate(const QString& text, const AppContext& context) const = 0;
};

class SmartFormattingPostFilter {
 public:
  virtual ~SmartFormattingPostFilter() = default;
  virtual QString name() const = 0;
  virtual SmartFormattingPostVerdict evaluate(const QString& original, const QString& formatted) const = 0;
};

// Stands around every language-model rewrite: pre-filters can veto the
// attempt, post-filters can reject the output so the caller falls back to
// the text as it came. Only decides (and logs); immutable, any thread.
class SmartFormattingGuard {
 public:
  // The standard guard: no pre-filters, the frequency-divergence post-filter.
  SmartFormattingGuard();
  SmartFormattingGuard(std::vector<std::shared_ptr<const SmartFormattingPreFilter>> preFilters,
                       std::vector<std::shared_ptr<const SmartFormattingPostFilter>> postFilters);

  static const SmartFormattingGuard& shared();

  // The first pre-filter that answers skip decides; otherwise proceed.
  SmartFormattingPreVerdict shouldFormat(const QString& text, const AppContext& context) const;
  // The first post-filter that rejects decides; otherwise accept.
  SmartFormattingPostVerdict validateOutput(const QString& original, const QString& formatted) const;

 private:
  std::vector<std::shared_ptr<const SmartFormattingPreFilter>> preFilters_;
  std::vector<std::shared_ptr<const SmartFormattingPostFilter>> postFilters_;
};

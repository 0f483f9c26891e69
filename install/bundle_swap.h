#pragma once

#include <QString>

#include <functional>
#include <optional>

// The file operations the swap runs on; the system's, or a fake in tests.
class BundleFileOps {
 public:
  virtual ~BundleFileOps() = default;
  virtual bool exists(const QString& path) const = 0;
  // Each returns the error's text on failure.
  virtual std::optional<QString> remove(const QString& path) = 0;
  virtual std::optional<QString> copy(const QString& source, const QString& destination) = 0;
  virtual std::optional<QString> move(const QString& source, const QString& destination) = 0;
  virtual std::optional<QString> trash(const QString& path) = 0;
};

// Whole trees: copy keeps permission bits (not set-ID or sticky ones); move is rename(2) within one folder; trash
// through the desktop's trash, else fails.
class SystemBundleFileOps : public BundleFileOps {
 public:
  bool exists(const QString& path) const override;
  std::optional<QString> remove(const QString& path) override;
  std::optional<QString> copy(const QString& source, const QString& destination) override;
  std::optional<QString> move(const QString& source, const QString& destination) override;
  std::optional<QString> trash(const QString& path) override;
};

// Puts a verified copy of an install tree at a destination, replacing an
// older one when asked, and undoes its own steps when one fails. Blocking:
// run it off the main thread.
namespace BundleSwap {

struct Result {
  std::optional<QString> reason;      // none on success
  std::optional<QString> failedStep;  // none on success
  bool destStillHasApp = true;
  bool operator==(const Result&) const = default;
};

// `isValid` judges the working copy (called once, with `temp`).
Result run(const QString& source, const QString& temp, const QString& dest, bool replaceOld, BundleFileOps& ops,
           const std::function<bool(const QString& path)>& isValid);
// ".<name>-old" beside `dest`.
QString backupPath(const QString& dest);

}  // namespace BundleSwap

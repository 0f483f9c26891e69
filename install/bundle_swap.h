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
  // Swaps two existing items in one step, so that neither path is ever
  // empty. Where the file system cannot, the swap falls back to two moves.
  enum class Exchange { done, unsupported, failed };
  virtual Exchange exchange(const QString& first, const QString& second) {
    (void)first;
    (void)second;
    return Exchange::unsupported;
  }
  // Puts a tree's contents on the disk before it is swapped in.
  virtual std::optional<QString> sync(const QString& path) {
    (void)path;
    return std::nullopt;
  }
};

// Whole trees: copy keeps permission bits (not set-ID or sticky ones); move is rename(2) within one folder;
// exchange is renameat2(RENAME_EXCHANGE); sync is fsync(2) of every file and folder of the tree and of the folder
// holding it; trash through the desktop's trash, else fails.
class SystemBundleFileOps : public BundleFileOps {
 public:
  bool exists(const QString& path) const override;
  std::optional<QString> remove(const QString& path) override;
  std::optional<QString> copy(const QString& source, const QString& destination) override;
  std::optional<QString> move(const QString& source, const QString& destination) override;
  std::optional<QString> trash(const QString& path) override;
  Exchange exchange(const QString& first, const QString& second) override;
  std::optional<QString> sync(const QString& path) override;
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

// `isValid` judges the working copy (called once, with `temp`). An older
// tree is exchanged with the working copy in one step; only where the file
// system refuses that is it moved aside first, which leaves a moment with
// nothing at `dest`: recover() mends a run ended there.
Result run(const QString& source, const QString& temp, const QString& dest, bool replaceOld, BundleFileOps& ops,
           const std::function<bool(const QString& path)>& isValid);
// ".<name>-old" beside `dest`.
QString backupPath(const QString& dest);
// At the start after a run that may have been cut short (the process ended
// between two steps): puts the old tree back where nothing is at `dest` and
// `isTree` accepts the one at the backup path, then clears the working copy
// and the backup. True when `dest` holds a tree afterwards.
bool recover(const QString& temp, const QString& dest, BundleFileOps& ops,
             const std::function<bool(const QString& path)>& isTree);

}  // namespace BundleSwap

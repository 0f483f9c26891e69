#pragma once

#include "ui/kit/labels.h"

#include <QWidget>

class QProgressBar;

// A file being copied in for transcription, until its item exists: the file
// name, "Copying" with how far the copy is, and a bar that fills with it.
class TranscriberImportRow : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriberImportRow(const QString& fileName, QWidget* parent = nullptr);

  // `total` is the size the file had when the import began; a file that
  // grew shows full until it ends.
  void setProgress(qint64 copied, qint64 total);
  int percent() const;

  TokenLabel* titleText() const { return title_; }
  TokenLabel* metaText() const { return meta_; }
  QProgressBar* progressBar() const { return bar_; }

 private:
  TokenLabel* title_ = nullptr;
  TokenLabel* meta_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

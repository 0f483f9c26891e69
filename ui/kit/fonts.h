#pragma once

#include "ui/kit/tokens.h"

#include <QFont>
#include <QString>
#include <QStringList>

// The faces of the type styles, loaded into the application's font database
// from the installed packages: Inter (fonts-inter) for text and headings and
// DejaVu Sans Mono (fonts-dejavu-core) for the monospaced styles. A face
// whose files are missing leaves its styles in the application's default
// font at the style's size and weight.
class Fonts {
 public:
  struct Files {
    QStringList text;       // Inter's static faces
    QStringList monospace;  // the monospaced face
  };

  static Fonts& shared();
  // The packaged files at their installed paths.
  static Files installedFiles();

  explicit Fonts(const Files& files = installedFiles());

  // The font of a type style; sizes are logical pixels, so the text is as
  // large on every screen density as the style says.
  QFont font(TypeToken token) const;

  // The loaded family names; empty when the face is missing.
  const QString& textFamily() const { return textFamily_; }
  const QString& monospaceFamily() const { return monospaceFamily_; }

 private:
  static QString load(const QStringList& files, const char* what);

  QString textFamily_;
  QString monospaceFamily_;
};

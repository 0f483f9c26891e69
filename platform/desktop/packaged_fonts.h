#pragma once

#include <QStringList>

// Where the distribution's font packages put the faces the interface uses.
namespace PackagedFonts {

// Inter's static faces (fonts-inter): Regular, Medium, SemiBold, Bold.
QStringList interFaces();
// DejaVu Sans Mono, regular and bold (fonts-dejavu-core).
QStringList dejaVuSansMonoFaces();

}  // namespace PackagedFonts

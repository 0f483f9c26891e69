#pragma once

#include <QPalette>

class Theme;

// The desktop's widget colours for the theme's appearance, as the kit's
// tokens give them: what the snapshots set as the application palette, so
// the widgets that take colours from the palette match the painted ones.
QPalette snapshotPalette(const Theme& theme);

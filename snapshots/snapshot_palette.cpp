#include "snapshots/snapshot_palette.h"

#include "ui/kit/theme.h"

QPalette snapshotPalette(const Theme& theme) {
  // The application's palette, plus the window colour a desktop of that
  // appearance would give.
  QPalette palette = theme.widgetPalette(QPalette());
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, theme.color(ColorToken::contentBackground));
  }
  return palette;
}

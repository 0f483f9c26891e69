#include "snapshots/snapshot_palette.h"

#include "ui/kit/theme.h"

QPalette snapshotPalette(const Theme& theme) {
  QPalette palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, theme.color(ColorToken::contentBackground));
    palette.setColor(group, QPalette::WindowText, theme.color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::Base, theme.color(ColorToken::formFieldBackground));
    palette.setColor(group, QPalette::AlternateBase, theme.color(ColorToken::cardBackground));
    palette.setColor(group, QPalette::Text, theme.color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::PlaceholderText, theme.color(ColorToken::textTertiary));
    palette.setColor(group, QPalette::Button, theme.color(ColorToken::surfaceRaised));
    palette.setColor(group, QPalette::ButtonText, theme.color(ColorToken::textPrimary));
    palette.setColor(group, QPalette::Mid, theme.color(ColorToken::border));
    palette.setColor(group, QPalette::Highlight, theme.color(ColorToken::brand));
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  palette.setColor(QPalette::Disabled, QPalette::Text, theme.color(ColorToken::controlDisabledForeground));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, theme.color(ColorToken::controlDisabledForeground));
  palette.setColor(QPalette::Disabled, QPalette::Base, theme.color(ColorToken::controlDisabledFill));
  return palette;
}

#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <span>
#include <string_view>

class QPainter;

struct SymbolEntry {
  std::string_view name;  // the name code uses, e.g. "xmark.circle.fill"
  std::string_view file;  // the SVG file's stem under the resources' symbols folder
};

inline constexpr SymbolEntry kSymbolEntries[] = {
#define ZOVED_SYMBOL(name, file) {name, file},
#include "ui/kit/symbol_list.inc"
#undef ZOVED_SYMBOL
};

// A symbol of the registry. A name written in the code is checked while
// compiling; a name that arrives at run time (a service's banner) goes
// through fromRuntime.
class SymbolName {
 public:
  consteval SymbolName(const char* name)  // NOLINT(google-explicit-constructor): literals read as names
      : index_(indexOf(name)) {}

  // The symbol of that name; an unknown name gives "info.circle" and logs
  // it, so a screen shows a neutral picture rather than a hole.
  static SymbolName fromRuntime(const QString& name);

  std::string_view name() const { return kSymbolEntries[index_].name; }
  std::string_view file() const { return kSymbolEntries[index_].file; }
  std::size_t index() const { return index_; }
  friend bool operator==(SymbolName, SymbolName) = default;

 private:
  explicit constexpr SymbolName(std::size_t index, int) : index_(index) {}
  static consteval std::size_t indexOf(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSymbolEntries); ++i) {
      if (kSymbolEntries[i].name == name) return i;
    }
    throw "unknown symbol name: add it to ui/kit/symbol_list.inc";
  }
  std::size_t index_;
};

// Draws the registry's SVG files in one colour: each picture is rendered
// with QtSvg and then takes the colour through its own coverage, so a
// theme change only needs a repaint.
namespace Symbols {

std::span<const SymbolEntry> all();
// Where the file of `symbol` is; empty when the resources lack it.
QString filePath(SymbolName symbol);
// Paints the symbol centred in `rect` as a square as large as the smaller
// side (a symbol of a 15 pt font is about 15 pt square), sharp at the
// painter's device pixel ratio. Nothing is drawn when the file cannot be
// read, which the registry's test rules out for every entry.
void paint(QPainter& painter, const QRectF& rect, SymbolName symbol, const QColor& color);
// The same as a pixmap of `side` logical pixels at `devicePixelRatio`.
QPixmap pixmap(SymbolName symbol, qreal side, const QColor& color, qreal devicePixelRatio);
// Forgets the parsed pictures kept for repaints; the next paint of each
// reads its file again. Main thread.
void releaseRenderers();

}  // namespace Symbols

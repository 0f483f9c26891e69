#pragma once

#include "meetings/chat/meet_markdown_blocks.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

// A summary or a chat answer on screen: the markdown's blocks as a column of
// selectable rich-text labels, one row a block, spaced by paddings (14 pt body
// text, one point larger than the PDF's). Links show for any address and
// open only for http, https and mailto. The first block is the view's one
// Tab stop (blocks with links add theirs). Follows the light and dark
// appearance. Main thread.
class MeetMarkdownView : public QWidget {
  Q_OBJECT

 public:
  explicit MeetMarkdownView(const QString& markdown = {}, QWidget* parent = nullptr);

  const QString& markdown() const { return markdown_; }
  // A new text rebuilds the rows (its blocks come from the styler's cache).
  void setMarkdown(const QString& markdown);

  struct Row {
    QWidget* widget = nullptr;  // the row, with its top and leading paddings as margins
    QLabel* marker = nullptr;   // items only
    QLabel* text = nullptr;
  };
  const QList<Row>& rows() const { return rows_; }

  // Paddings and sizes of the screen's style, in the kit's points.
  static qreal topPadding(const MeetMarkdownStyler::Block& block);
  static qreal leadingPadding(const MeetMarkdownStyler::Block& block);
  static qreal textSize(const MeetMarkdownStyler::Block& block);
  static QFont::Weight textWeight(const MeetMarkdownStyler::Block& block);

 private:
  void rebuild();
  void restyle();
  QLabel* makeLabel(QWidget* parent);

  QString markdown_;
  QList<MeetMarkdownStyler::Block> blocks_;
  QList<Row> rows_;
  QVBoxLayout* column_ = nullptr;
};

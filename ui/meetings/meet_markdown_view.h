#pragma once

#include "meetings/chat/meet_markdown_blocks.h"
#include "ui/meetings/meet_markdown_styling.h"

#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QTextBrowser;
class QTextDocument;

// A summary or a chat answer on screen: the markdown's blocks as one
// selectable text document, one paragraph a block, spaced by top margins
// and indented by kind (14 pt body text, one point larger than the PDF's).
// Links show for any address and open only for http, https and mailto. The
// text is one Tab stop; Tab inside it steps through its links before it
// lets go. Follows the light and dark appearance. Main thread; a long text
// is styled on a worker and shown once it is ready, the text before it
// staying on screen meanwhile.
class MeetMarkdownView : public QWidget {
  Q_OBJECT

 public:
  explicit MeetMarkdownView(const QString& markdown = {}, QWidget* parent = nullptr);
  ~MeetMarkdownView() override;

  const QString& markdown() const { return markdown_; }
  // A text that begins with the blocks shown keeps them and restyles only
  // the rest (a summary that is still being written); a long change is
  // styled on a worker.
  void setMarkdown(const QString& markdown);

  // The shown text: one paragraph per block of blocks(), hidden when there
  // is none. Its accessible name is the first block's text, shortened.
  QTextBrowser* textView() const { return text_; }
  const QList<MeetMarkdownStyler::Block>& blocks() const { return shownBlocks_; }
  // A worker is styling the text last set (the one before shows meanwhile),
  // or a long text is still being laid out a slice at a time.
  bool isBuilding() const;

  // Texts up to this many characters are styled at once on the main thread.
  static constexpr qsizetype kStyleAtOnce = 8 * 1024;
  // Beyond this many styled runs in one block, the rest of it is plain text:
  // the text document's cost per run grows with the runs before it.
  static constexpr qsizetype kRunsPerBlock = 2000;

  // Paddings and sizes of the screen's style, in the kit's points.
  static qreal topPadding(const MeetMarkdownStyler::Block& block);
  static qreal leadingPadding(const MeetMarkdownStyler::Block& block);
  static qreal textSize(const MeetMarkdownStyler::Block& block);
  static QFont::Weight textWeight(const MeetMarkdownStyler::Block& block);
  // Where an item's text starts after its marker column: at least 14 wide,
  // then 10 of gap.
  static constexpr int kMarkerWidth = 14;
  static constexpr int kMarkerGap = 10;

  // The screen document of `blocks`, built in one pass. Any thread: the
  // document belongs to the calling thread.
  static std::unique_ptr<QTextDocument> document(const QList<MeetMarkdownStyler::Block>& blocks,
                                                 const MeetMarkdownStyler::Look& look);

 private:
  void present(const QString& markdown, bool restyle);
  void adopt(QTextDocument* document, const QList<MeetMarkdownStyler::Block>& blocks);
  void restyle();

  QString markdown_;
  QList<MeetMarkdownStyler::Block> shownBlocks_;
  QTextBrowser* text_ = nullptr;
  std::shared_ptr<QTextDocument> document_;
  // The worker's build and its number; a newer text makes an older one stale.
  QFutureWatcher<std::shared_ptr<QTextDocument>>* watcher_ = nullptr;
  quint64 building_ = 0;
  quint64 builds_ = 0;
};

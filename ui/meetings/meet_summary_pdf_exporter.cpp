#include "ui/meetings/meet_summary_pdf_exporter.h"

#include "core/date_texts.h"
#include "core/diagnostics_log.h"
#include "core/telemetry.h"
#include "ui/meetings/meet_markdown_styling.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

namespace MeetSummaryPDFExporter {

namespace {

using MeetMarkdownStyler::Look;

constexpr qreal kPdfMargin = 54;  // points, every side

struct PdfWritten {
  bool ok = false;
  qint64 bytes = 0;
  int pages = 1;
};

void pdfFillDocument(QTextDocument& document, const MeetItem& item, const QList<MeetMarkdownStyler::Block>& summary,
                     const Look& look) {
  QTextCursor cursor(&document);
  QTextCharFormat title;
  title.setFont(MeetMarkdownStyler::font(20, QFont::DemiBold, look), QTextCharFormat::FontPropertiesAll);
  title.setForeground(MeetMarkdownStyler::color(SystemColor::Label, look));
  cursor.setBlockCharFormat(title);
  cursor.insertText(item.title, title);

  const QLocale locale;
  const QDateTime created = item.createdAt.toLocalTime();
  QString meta = locale.toString(created.date(), QLocale::LongFormat) + u' ' +
                 DateTexts::shortTime(created.time(), locale);
  if (item.promptName && !item.promptName->isEmpty()) meta += QStringLiteral(" \u00B7 ") + *item.promptName;
  QTextCharFormat metaFormat;
  metaFormat.setFont(MeetMarkdownStyler::font(11, QFont::Normal, look), QTextCharFormat::FontPropertiesAll);
  metaFormat.setForeground(MeetMarkdownStyler::color(SystemColor::SecondaryLabel, look));
  cursor.insertBlock(QTextBlockFormat(), metaFormat);
  cursor.insertText(meta, metaFormat);
  cursor.insertBlock(QTextBlockFormat(), metaFormat);  // the blank line under the meta line
  cursor.insertBlock(QTextBlockFormat(), metaFormat);
  MeetMarkdownStyler::insertAttributed(cursor, summary, look);
}

// Any thread: the summary comes as blocks, read on the main thread.
PdfWritten pdfWrite(const MeetItem& item, const QList<MeetMarkdownStyler::Block>& summary, const QString& path) {
  PdfWritten out;
  {
    QPdfWriter writer(path);
    writer.setTitle(item.title);
    writer.setCreator(QStringLiteral("Zoved"));
    writer.setPageMargins(QMarginsF(kPdfMargin, kPdfMargin, kPdfMargin, kPdfMargin), QPageLayout::Point);
    const QRectF area = writer.pageLayout().paintRectPixels(writer.resolution());

    QTextDocument document;
    document.setUndoRedoEnabled(false);
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    pdfFillDocument(document, item, summary, Look::print());
    // A page no taller than its margins cannot be paginated: one page then.
    const bool paged = area.width() > 0 && area.height() > 0;
    if (paged) {
      document.setPageSize(area.size());
      out.pages = std::max(1, document.pageCount());
    } else {
      document.setTextWidth(std::max<qreal>(area.width(), 1));
    }

    QPainter painter;
    if (painter.begin(&writer)) {
      for (int page = 0; page < out.pages; ++page) {
        if (page > 0) writer.newPage();
        painter.save();
        const qreal top = paged ? page * area.height() : 0;
        painter.translate(0, -top);
        document.drawContents(&painter, QRectF(0, top, area.width(), paged ? area.height() : document.size().height()));
        painter.restore();
      }
      out.ok = painter.end();
    }
  }
  const QFileInfo file(path);
  out.bytes = file.exists() && file.isFile() ? file.size() : 0;
  out.ok = out.ok && out.bytes > 0;
  return out;
}

void pdfShowFailure(const QString& path, QWidget* window) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't save the PDF"),
                              QStringLiteral("The summary couldn't be saved as a PDF."), QMessageBox::Ok, window);
  box->setInformativeText(QStringLiteral("“%1” could not be written. Check that the folder exists and that you "
                                         "can write to it, then try again.")
                              .arg(QDir::toNativeSeparators(path)));
  box->setObjectName(QStringLiteral("pdfExportFailure"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
}

void pdfFinish(const MeetItem& item, const QString& path, QWidget* window, const Progress& progress) {
  const QList<MeetMarkdownStyler::Block> blocks = MeetMarkdownStyler::blocks(item.summary.value_or(QString()));
  if (progress.started) progress.started();
  // The application owns the write, so it ends (and is logged) even when
  // the page goes meanwhile.
  auto* watcher = new QFutureWatcher<PdfWritten>(QCoreApplication::instance());
  QPointer<QWidget> owner(window);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, item, path, owner, window, progress] {
    watcher->deleteLater();
    const PdfWritten written = watcher->result();
    DiagnosticsLog::event(QStringLiteral("MEET_EXPORT_PDF id=%1 bytes=%2 pages=%3")
                              .arg(item.id.toString(QUuid::WithoutBraces).toUpper())
                              .arg(written.bytes)
                              .arg(written.pages));
    Telemetry::trackEvent(EventType::meetingSummaryExported, {{QStringLiteral("pages"), written.pages}});
    if (!written.ok) pdfShowFailure(path, owner.data());
    if (progress.written) progress.written(written.ok);
  });
  watcher->setFuture(QtConcurrent::run([item, blocks, path] { return pdfWrite(item, blocks, path); }));
  if (!window) {
    // The modal form returns once the file is written; events go on.
    QEventLoop loop;
    QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (!watcher->isFinished()) loop.exec();
  }
}

void pdfPrepare(QFileDialog& dialog, const MeetItem& item) {
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setMimeTypeFilters({QStringLiteral("application/pdf")});
  dialog.setDefaultSuffix(QStringLiteral("pdf"));
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  dialog.setDirectory(QFileInfo(documents).isDir() ? documents : QDir::homePath());
  dialog.selectFile(proposedFileName(item));
}

}  // namespace

QString proposedFileName(const MeetItem& item) {
  QString title = item.title;
  title.replace(u'/', u'-').replace(u':', u'-');
  const QString date = QLocale().toString(item.createdAt.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
  return title + QStringLiteral(" \u2013 ") + date + QStringLiteral(".pdf");
}

void exportSummary(const MeetItem& item, QWidget* window, Progress progress) {
  if (!item.summary || item.summary->isEmpty()) return;
  if (!window) {
    QFileDialog dialog;
    pdfPrepare(dialog, item);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return;
    exportSummaryTo(item, files.front(), nullptr, progress);
    return;
  }
  auto* dialog = new QFileDialog(window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  pdfPrepare(*dialog, item);
  QPointer<QWidget> owner(window);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, item, owner, progress](int result) {
    if (result != QDialog::Accepted) return;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return;
    if (!owner) return;
    exportSummaryTo(item, files.front(), owner.data(), progress);
  });
  dialog->open();
}

void exportSummaryTo(const MeetItem& item, const QString& path, QWidget* window, Progress progress) {
  if (!item.summary || item.summary->isEmpty()) return;
  pdfFinish(item, path, window, progress);
}

}  // namespace MeetSummaryPDFExporter

#pragma once
// Writing a PDF file so that a failure never leaves a broken file behind: the pages go to a
// temporary file beside the target (core/AtomicFile), which replaces the target only once the
// PDF is complete and whole (its cross-reference table points at every object). Qt's PDF writer
// does not report failed writes, so the file is checked before it replaces anything.

#include "core/Outcome.h"

#include <QString>

#include <functional>
#include <memory>

class AtomicFile;
class QPdfWriter;

// Whether the PDF file at path is whole: it ends with the trailer, and its cross-reference table
// lies where the trailer says and points at the start of every object it lists.
bool PdfFileIsWhole(const QString &path);

// The likely system error behind a file that came out incomplete (the PDF writer keeps the real
// one to itself): ENOSPC for a full disk, EFBIG for a file-size limit the file has reached; 0
// when neither.
int LikelyWriteError(const QString &path);

enum class PdfFileStatus {
    Ok,
    CannotCreate, // no temporary file could be created beside the target
    NotPrinted,   // the painting did not end well: nothing replaces the target
    Incomplete,   // the printed file is not a whole PDF (a full disk, a file-size limit)
    NotSaved,     // the whole file could not be flushed or renamed over the target
};

// One PDF file written through a temporary file. open() creates the temporary file, whose name
// (tempPath) the caller paints to; finish() checks it and renames it over the target. Dropped
// unfinished, the temporary file goes and the target stays as it was.
class PdfFileTarget
{
public:
    explicit PdfFileTarget(const QString &fileName);
    ~PdfFileTarget();
    PdfFileTarget(const PdfFileTarget &) = delete;
    PdfFileTarget &operator=(const PdfFileTarget &) = delete;

    // CannotCreate, with the system's reason, when the temporary file could not be created.
    Outcome<PdfFileStatus, QString> open();
    const QString &fileName() const { return m_name; }
    // The temporary file to paint to; it ends in no ".pdf".
    const QString &tempPath() const { return m_temp; }

    // printed: the painting ended well. Ok when the target now holds the complete PDF; else
    // NotPrinted, Incomplete or NotSaved with the reason in English.
    Outcome<PdfFileStatus, QString> finish(bool printed);

private:
    QString m_name;
    QString m_temp;
    std::unique_ptr<AtomicFile> m_file;
};

// Paints a PDF file with a QPdfWriter at `resolution` dots per inch on A4 portrait pages through
// a PdfFileTarget. paint returns false when it could not paint every page. Ok when the file
// was written; otherwise the status with its reason, the earlier file of that name untouched.
// Needs a QGuiApplication (fonts).
Outcome<PdfFileStatus, QString> WritePdfFile(const QString &fileName, const QString &title, int resolution,
                                             const std::function<bool(QPdfWriter &writer)> &paint);

#include "report/PdfTarget.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

bool PdfFileIsWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 32)
        return false;
    const qint64 size = file.size();
    const uchar *mapped = file.map(0, size);
    QByteArray read;
    if (!mapped) {
        read = file.readAll();
        if (read.size() != size)
            return false;
    }
    const std::string_view pdf = mapped
                                     ? std::string_view(reinterpret_cast<const char *>(mapped), size_t(size))
                                     : std::string_view(read.constData(), size_t(read.size()));
    if (!pdf.starts_with("%PDF-"))
        return false;
    std::string_view tail = pdf.substr(pdf.size() - std::min<size_t>(pdf.size(), 64));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.remove_suffix(1);
    if (!tail.ends_with("%%EOF"))
        return false;
    const size_t start = tail.rfind("startxref");
    if (start == std::string_view::npos)
        return false;

    // Reads an unsigned decimal at pos (after blanks), advancing pos; -1 when there is none.
    auto number = [&pdf](size_t &pos) -> long long {
        while (pos < pdf.size() && (pdf[pos] == ' ' || pdf[pos] == '\r' || pdf[pos] == '\n'))
            ++pos;
        long long value = -1;
        while (pos < pdf.size() && pdf[pos] >= '0' && pdf[pos] <= '9' && value < (1LL << 50))
            value = std::max(0LL, value) * 10 + (pdf[pos++] - '0');
        return value;
    };
    size_t pos = size_t(tail.data() - pdf.data()) + start + std::strlen("startxref");
    const long long xref = number(pos);
    if (xref < 0 || size_t(xref) >= pdf.size() || !pdf.substr(size_t(xref)).starts_with("xref"))
        return false;
    pos = size_t(xref) + 4;
    int objects = 0;
    // Subsections "first count" of 20-byte entries "offset generation n|f".
    for (;;) {
        const size_t before = pos;
        const long long first = number(pos);
        if (first < 0) {
            pos = before;
            break;
        }
        const long long count = number(pos);
        if (count < 0)
            return false;
        while (pos < pdf.size() && (pdf[pos] == '\r' || pdf[pos] == '\n' || pdf[pos] == ' '))
            ++pos;
        for (long long i = 0; i < count; ++i, pos += 20) {
            if (pos + 20 > pdf.size())
                return false;
            const std::string_view entry = pdf.substr(pos, 20);
            if (entry[17] == 'f')
                continue;
            if (entry[17] != 'n')
                return false;
            size_t at = pos;
            const long long offset = number(at);
            const std::string head = std::to_string(first + i) + " ";
            if (offset < 0 || size_t(offset) >= pdf.size() || !pdf.substr(size_t(offset)).starts_with(head) ||
                pdf.substr(size_t(offset), 40).find(" obj") == std::string_view::npos)
                return false;
            ++objects;
        }
    }
    while (pos < pdf.size() && (pdf[pos] == '\r' || pdf[pos] == '\n' || pdf[pos] == ' '))
        ++pos;
    return objects > 0 && pdf.substr(pos).starts_with("trailer");
}

int LikelyWriteError(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct statvfs disk
    {
    };
    if (::statvfs(name.constData(), &disk) == 0 && disk.f_bavail == 0)
        return ENOSPC;
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        QFileInfo(path).size() >= qint64(limit.rlim_cur))
        return EFBIG;
#else
    Q_UNUSED(path);
#endif
    return 0;
}

PdfFileTarget::PdfFileTarget(const QString &fileName) : m_name(fileName) {}

PdfFileTarget::~PdfFileTarget()
{
    if (m_file)
        m_file->discard();
}

Outcome<PdfFileStatus, QString> PdfFileTarget::open()
{
    m_file = std::make_unique<AtomicFile>(QFile::encodeName(m_name).toStdString());
    if (!m_file->open()) {
        const QString reason = QString::fromStdString(m_file->errorText());
        m_file.reset();
        return {PdfFileStatus::CannotCreate, reason};
    }
    m_temp = QFile::decodeName(QByteArray::fromStdString(m_file->tempPath()));
    return {};
}

Outcome<PdfFileStatus, QString> PdfFileTarget::finish(bool printed)
{
    if (!m_file)
        return {PdfFileStatus::CannotCreate, QStringLiteral("the file was not opened")};
    std::unique_ptr<AtomicFile> file = std::move(m_file);
    if (!printed) {
        file->discard();
        return {PdfFileStatus::NotPrinted, QStringLiteral("the printer could not write the PDF")};
    }
    if (!PdfFileIsWhole(m_temp)) {
        file->fail(AtomicFileStatus::WriteFailed, LikelyWriteError(m_temp));
        const QString reason = QString::fromStdString(file->errorText());
        file->discard();
        return {PdfFileStatus::Incomplete, reason};
    }
    if (file->commit())
        return {};
    return {PdfFileStatus::NotSaved, QString::fromStdString(file->errorText())};
}

Outcome<PdfFileStatus, QString> WritePdfFile(const QString &fileName, const QString &title, int resolution,
                                             const std::function<bool(QPdfWriter &writer)> &paint)
{
    PdfFileTarget target(fileName);
    Outcome<PdfFileStatus, QString> opened = target.open();
    if (!opened)
        return opened;
    bool painted = false;
    {
        QPdfWriter writer(target.tempPath());
        writer.setResolution(resolution);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Kelvara"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        painted = paint(writer);
    } // the writer finishes the file when it goes
    return target.finish(painted);
}

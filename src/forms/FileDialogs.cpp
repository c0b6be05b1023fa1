#include "forms/FileDialogs.h"

#include "forms/uPublic.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStandardPaths>

namespace {

// Qt's file list writes a file's size and date in the system's locale, whatever language the
// user chose in the program: they are written again here in the program's locale (QLocale(),
// which follows the chosen language). Columns: name, size, type, date modified.
class LocalisedFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 1) {
            if (files->isDir(source))
                return QString();
            const qint64 bytes = files->size(source);
            // Qt's translations lack the byte count in some languages: that one is ours.
            if (bytes < 1024)
                return TPublicHelper::GetLanguages(QStringLiteral("String.FileSizeBytes"),
                                                   QStringLiteral("%1 bytes"))
                    .arg(QLocale().toString(bytes));
            return QLocale().formattedDataSize(bytes);
        }
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

FileDialogs::Hook &hook()
{
    static FileDialogs::Hook h;
    return h;
}

QStringList run(FileDialogs::Request &request)
{
    if (hook())
        return hook()(request);

    QFileDialog dialog(request.parent, request.caption, request.dir, request.filter);
    dialog.setOptions(request.options);
    dialog.setProxyModel(new LocalisedFileColumns(&dialog));
    switch (request.kind) {
    case FileDialogs::Request::OpenFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileDialogs::Request::OpenFiles:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileDialogs::Request::SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        break;
    case FileDialogs::Request::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        break;
    }
    if (!request.selectedFilter.isEmpty())
        dialog.selectNameFilter(request.selectedFilter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    request.selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

QString &lastFolder()
{
    static QString folder;
    return folder;
}

QStringList ask(FileDialogs::Request::Kind kind, QWidget *parent, const QString &caption, const QString &dir,
                const QString &filter, QString *selectedFilter, QFileDialog::Options options,
                const QString &defaultSuffix = {})
{
    FileDialogs::Request request;
    request.kind = kind;
    request.parent = parent;
    request.caption = caption;
    request.dir = FileDialogs::startFolder(dir);
    request.filter = filter;
    request.defaultSuffix = defaultSuffix;
    request.options = options;
    if (selectedFilter)
        request.selectedFilter = *selectedFilter;
    QStringList result = run(request);
    if (selectedFilter && !result.isEmpty())
        *selectedFilter = request.selectedFilter;
    if (!result.isEmpty() && !result.first().isEmpty()) {
        const QFileInfo chosen(result.first());
        lastFolder() =
            kind == FileDialogs::Request::Folder ? chosen.absoluteFilePath() : chosen.absolutePath();
    }
    return result;
}

} // namespace

QString FileDialogs::startFolder(const QString &dir)
{
    if (!dir.isEmpty() && QFileInfo(dir).isAbsolute())
        return dir;
    QString folder = lastFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    return dir.isEmpty() ? folder : QDir(folder).filePath(dir);
}

void FileDialogs::setLastFolder(const QString &folder)
{
    lastFolder() = folder;
}

FileDialogs::Hook FileDialogs::setHook(Hook h)
{
    Hook previous = std::move(hook());
    hook() = std::move(h);
    return previous;
}

QString FileDialogs::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter, QString *selectedFilter,
                                     QFileDialog::Options options)
{
    const QStringList r = ask(Request::OpenFile, parent, caption, dir, filter, selectedFilter, options);
    return r.isEmpty() ? QString() : r.first();
}

QStringList FileDialogs::getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                          const QString &filter, QString *selectedFilter,
                                          QFileDialog::Options options)
{
    return ask(Request::OpenFiles, parent, caption, dir, filter, selectedFilter, options);
}

QString FileDialogs::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter, QString *selectedFilter,
                                     QFileDialog::Options options, const QString &defaultSuffix)
{
    const QStringList r =
        ask(Request::SaveFile, parent, caption, dir, filter, selectedFilter, options, defaultSuffix);
    return r.isEmpty() ? QString() : r.first();
}

QString FileDialogs::getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                                          QFileDialog::Options options)
{
    const QStringList r = ask(Request::Folder, parent, caption, dir, QString(), nullptr, options);
    return r.isEmpty() ? QString() : r.first();
}

ScopedFileDialogHook::ScopedFileDialogHook(FileDialogs::Hook hook) : m_hook(std::move(hook))
{
    m_previous = FileDialogs::setHook([this](FileDialogs::Request &request) {
        QStringList answer = m_hook ? m_hook(request) : QStringList();
        m_requests.append(request);
        return answer;
    });
}

ScopedFileDialogHook::ScopedFileDialogHook(const QStringList &answer)
    : ScopedFileDialogHook([answer](FileDialogs::Request &) { return answer; })
{
}

ScopedFileDialogHook::~ScopedFileDialogHook()
{
    FileDialogs::setHook(std::move(m_previous));
}

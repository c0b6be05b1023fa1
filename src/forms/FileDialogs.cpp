#include "forms/FileDialogs.h"

#include <QFileDialog>

namespace {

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

QStringList ask(FileDialogs::Request::Kind kind, QWidget *parent, const QString &caption, const QString &dir,
                const QString &filter, QString *selectedFilter, QFileDialog::Options options,
                const QString &defaultSuffix = {})
{
    FileDialogs::Request request;
    request.kind = kind;
    request.parent = parent;
    request.caption = caption;
    request.dir = dir;
    request.filter = filter;
    request.defaultSuffix = defaultSuffix;
    request.options = options;
    if (selectedFilter)
        request.selectedFilter = *selectedFilter;
    QStringList result = run(request);
    if (selectedFilter && !result.isEmpty())
        *selectedFilter = request.selectedFilter;
    return result;
}

} // namespace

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

#pragma once
#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The one seam for open and save file dialogs and folder choice. Windows call these
// instead of QFileDialog; tests install a hook that answers without a modal loop.
class FileDialogs
{
public:
    FileDialogs() = delete;

    struct Request
    {
        enum Kind { OpenFile, OpenFiles, SaveFile, Folder };
        Kind kind = OpenFile;
        QWidget *parent = nullptr;
        QString caption;
        QString dir;
        QString filter;        // "Data files (*.kvd);;All files (*)"; empty for Folder
        QString defaultSuffix; // appended by the save dialog when the name has none ("kvd")
        QFileDialog::Options options;
        QString selectedFilter; // in: the filter to preselect; out: the filter the user chose
    };

    // Receives the request (it may set selectedFilter) and returns the chosen paths; an
    // empty list means the user cancelled. Open/Save/Folder use the first path only.
    using Hook = std::function<QStringList(Request &request)>;
    static Hook setHook(Hook hook); // empty function removes it; returns the replaced hook

    // Empty result: cancelled. selectedFilter, when given, preselects and receives the
    // filter. getSaveFileName does not ask about replacing an existing file when the
    // options contain DontConfirmOverwrite (callers that ask themselves pass it).
    static QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter, QString *selectedFilter = nullptr,
                                   QFileDialog::Options options = {});
    static QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                        const QString &filter, QString *selectedFilter = nullptr,
                                        QFileDialog::Options options = {});
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter, QString *selectedFilter = nullptr,
                                   QFileDialog::Options options = {}, const QString &defaultSuffix = {});
    static QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir,
                                        QFileDialog::Options options = QFileDialog::ShowDirsOnly);
};

// Installs a file dialog hook for the lifetime of the guard and records every request.
class ScopedFileDialogHook
{
public:
    explicit ScopedFileDialogHook(FileDialogs::Hook hook);
    // Answers every dialog with the same paths (empty list: cancel).
    explicit ScopedFileDialogHook(const QStringList &answer);
    ~ScopedFileDialogHook();
    ScopedFileDialogHook(const ScopedFileDialogHook &) = delete;
    ScopedFileDialogHook &operator=(const ScopedFileDialogHook &) = delete;

    const QList<FileDialogs::Request> &requests() const { return m_requests; }

private:
    FileDialogs::Hook m_hook;
    QList<FileDialogs::Request> m_requests;
    FileDialogs::Hook m_previous;
};

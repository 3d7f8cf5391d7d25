#pragma once
// Opening files, web addresses and folders with the user's default
// applications. Every such request of the application goes through the
// shared instance, which tests replace with a recorder.
#include <QString>
#include <QUrl>
#include <memory>

class Workspace {
public:
    virtual ~Workspace();
    // Opens the file with its default application; false when that failed.
    virtual bool openFile(const QString& path);
    virtual bool openURL(const QUrl& url);
    // Shows the file in the file manager (its folder, there being no common
    // way to point at one file).
    virtual bool selectFile(const QString& path, const QString& rootPath);

    static Workspace& shared();
    // Replaces the shared instance; null restores the default one.
    static void setShared(std::shared_ptr<Workspace> workspace);
};

// The requests of the windows: each goes through the shared workspace, and
// when the desktop has no application for it (no launcher is set up, say),
// an alert names the file, folder or address in selectable text so that the
// user can open it by hand. UI thread.
void OpenFileOrSayWhere(const QString& path);
void ShowInFileManagerOrSayWhere(const QString& path);
void OpenURLOrSayWhere(const QUrl& url);

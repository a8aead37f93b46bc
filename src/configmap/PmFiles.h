// File helpers of the configuration map (private to this folder): change stamps, the update lock that
// sits beside a document, and writing a file by replacing it whole.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace configmap {

// What identifies one version of a file on disk: a rewrite by rename changes the inode, an edit in
// place the size or the nanosecond modification time.
struct FileStamp {
    bool valid = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; invalid when it cannot be read.
FileStamp readFileStamp(const QString& path);

// An exclusive advisory lock on "<folder>/.<name>.lock" beside `documentPath`. The lock file is opened
// without following a link and must be a regular file with one link; its mode (the document's) is set
// only when this lock created it. The lock file lives as long as its document: removing it while the
// document stays would let a third process lock a fresh file while the second still waits on the old one,
// so only the deletion of the document removes it (`removeLockFile`).
class UpdateLock {
public:
    UpdateLock() = default;
    ~UpdateLock() { release(); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    enum class Result { Locked, Busy, Failed };
    // One non-blocking attempt. Failed leaves the system's message in `error`.
    Result tryLock(const QString& documentPath, QString& error);
    bool isLocked() const { return m_fd >= 0; }
    void release();

    static QString lockFilePath(const QString& documentPath);
    // Removes the lock file of a document that is being deleted, while the caller still holds the lock.
    // A link or other non-file in its place is left alone.
    static void removeLockFile(const QString& documentPath);

private:
    int m_fd = -1;
};

// Writes `data` to a temporary file in the folder of `path` and renames it over `path`, keeping the
// mode, owner and group of an existing file. A symbolic link stays a link: the file it leads to is
// replaced, in that file's own folder. A crash leaves either the old or the new file, never half of one.
// Returns false with the system's message in `error`.
bool replaceFileContents(const QString& path, const QByteArray& data, QString& error);

// "<code>: <message>" for the current errno.
QString systemErrorText(int code);

}  // namespace configmap

#include "configmap/PmFiles.h"

#include "configmap/PmLog.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace configmap {

FileStamp readFileStamp(const QString& path) {
    FileStamp stamp;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    return stamp;
}

QString systemErrorText(int code) {
    return QStringLiteral("%1: %2").arg(QString::number(code), QString::fromLocal8Bit(std::strerror(code)));
}

QString UpdateLock::lockFilePath(const QString& documentPath) {
    const QFileInfo fi(documentPath);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".lock");
}

namespace {

QString notPlainFile(const QString& lockPath) {
    return QStringLiteral("The lock file \"%1\" is not a regular file with a single link").arg(lockPath);
}

// Opens (or makes) the lock file without following a link; `created` says whether this call made it.
// Returns -1 with errno set on failure.
int openLockFile(const QByteArray& path, bool& created) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(path.constData(), kFlags | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
        // Another process may delete the file between the two calls; then it is made again.
        if (fd < 0 && errno == EEXIST) fd = ::open(path.constData(), kFlags);
        if (fd < 0 && errno != ENOENT) break;
    }
    return fd;
}

QString openFailure(const QString& lockPath, int code) {
    if (code == ELOOP) return QStringLiteral("The lock file \"%1\" is a symbolic link").arg(lockPath);
    if (code == EISDIR) return notPlainFile(lockPath);
    return systemErrorText(code);
}

}  // namespace

UpdateLock::Result UpdateLock::tryLock(const QString& documentPath, QString& error) {
    release();
    const QString lockPath = lockFilePath(documentPath);
    // Anyone who may write in a shared map folder can plant a link or a second name of another file
    // there: the lock file is never followed through a link, must be a plain file of its own, and its
    // mode is only ever set on a file this call made.
    bool created = false;
    const int fd = openLockFile(QFile::encodeName(lockPath), created);
    if (fd < 0) {
        error = openFailure(lockPath, errno);
        return Result::Failed;
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink != 1) {
        ::close(fd);
        error = notPlainFile(lockPath);
        return Result::Failed;
    }
    if (created) {
        // The document's own permissions: a keybox shared by a group must be lockable by that group, and
        // a private one leaves no file that others may open.
        struct stat doc {};
        const bool haveDoc = ::stat(QFile::encodeName(documentPath).constData(), &doc) == 0;
        (void)::fchmod(fd, haveDoc ? (doc.st_mode & 0666) : 0600);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return Result::Busy;
        error = systemErrorText(code);
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Locked;
}

void UpdateLock::removeLockFile(const QString& documentPath) {
    const QByteArray path = QFile::encodeName(lockFilePath(documentPath));
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode)) (void)::unlink(path.constData());
}

void UpdateLock::release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

namespace {

// The file a save must replace: `path` itself, or for a symbolic link the file it leads to, so that the
// link stays a link. Empty with `error` set for a link that leads nowhere.
QByteArray replacementTarget(const QString& path, QString& error) {
    const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    if (::lstat(given.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return given;
    char* real = ::realpath(given.constData(), nullptr);
    if (!real) {
        error = QStringLiteral("the symbolic link \"%1\" leads nowhere: %2").arg(path, systemErrorText(errno));
        return {};
    }
    const QByteArray target(real);
    std::free(real);
    return target;
}

// Gives the new file `fd` the owner and group of the old one (`old`). Only a privileged process may give
// a file away; any other keeps the group where it may, and the new owner is said in the log.
void keepOwner(int fd, const struct stat& old, const QString& fileName) {
    if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (old.st_uid != ::geteuid())
        pmlog::warning(QStringLiteral("%1 now belongs to user %2: only its owner (user %3) or root can save it "
                                      "without changing its owner")
                           .arg(fileName)
                           .arg(::geteuid())
                           .arg(old.st_uid));
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += w;
    }
    return true;
}

}  // namespace

bool replaceFileContents(const QString& path, const QByteArray& data, QString& error) {
    const QByteArray target = replacementTarget(path, error);
    if (target.isEmpty()) return false;
    const QString targetName = QFile::decodeName(target);
    const QFileInfo fi(targetName);
    QByteArray tmpl = QFile::encodeName(fi.absolutePath() + QStringLiteral("/.") + fi.fileName() +
                                        QStringLiteral(".tmpXXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemErrorText(errno);
        return false;
    }
    auto failWith = [&](int code) {
        ::close(fd);
        ::unlink(tmpl.constData());
        error = systemErrorText(code);
        return false;
    };
    struct stat st {};
    const bool existed = ::stat(target.constData(), &st) == 0;
    mode_t mode = 0644;
    if (existed) {
        mode = st.st_mode & 07777;
        keepOwner(fd, st, targetName);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, mode) != 0) return failWith(errno);
    if (!writeAll(fd, data)) return failWith(errno);
    if (::fsync(fd) != 0) return failWith(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(tmpl.constData());
        error = systemErrorText(code);
        return false;
    }
    if (::rename(tmpl.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(tmpl.constData());
        error = systemErrorText(code);
        return false;
    }
    return true;
}

}  // namespace configmap

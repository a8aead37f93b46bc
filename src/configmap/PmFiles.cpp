#include "configmap/PmFiles.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

UpdateLock::Result UpdateLock::tryLock(const QString& documentPath, QString& error) {
    release();
    const QByteArray lockPath = QFile::encodeName(lockFilePath(documentPath));
    // The lock file gets the document's own permissions: a keybox shared by a group must be lockable by
    // that group, and a private one leaves no file that others may open.
    struct stat doc {};
    const bool haveDoc = ::stat(QFile::encodeName(documentPath).constData(), &doc) == 0;
    const mode_t mode = haveDoc ? (doc.st_mode & 0666) : 0600;
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        error = systemErrorText(errno);
        return Result::Failed;
    }
    struct stat own {};
    if (haveDoc && ::fstat(fd, &own) == 0 && own.st_uid == ::geteuid() && (own.st_mode & 07777) != mode)
        (void)::fchmod(fd, mode);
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

void UpdateLock::release() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

bool replaceFileContents(const QString& path, const QByteArray& data, QString& error) {
    const QFileInfo fi(path);
    const QByteArray target = QFile::encodeName(fi.absoluteFilePath());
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
    mode_t mode = 0644;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return failWith(errno);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return failWith(errno);
        }
        done += w;
    }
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

/*
 * Buffers formatted log lines in memory and appends them in blocks to a file that other processes
 * may also be writing. Lines collect in `m_pending` until the block limit, a flush or destruction
 * leads to `writeOut`, which does all its file work under the lock on a side file. There the
 * descriptor is first matched to the path, then the size is tested, so the test sees the file that
 * will be written.
 */
#include "support/CSLogSharedFile.h"

#include <spdlog/common.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
// About what a stdio buffer holds: a run that is killed loses no more than a buffered file would.
constexpr int64_t kBlockBytes = 8 * 1024;

[[noreturn]] void fail(const std::string& what, const std::string& path, int code) {
    throw spdlog::spdlog_ex(what + " " + path, code);
}

// Holds the exclusive lock for one block; released also when a step throws.
class BlockLock {
public:
    explicit BlockLock(int fd) : m_fd(fd) {
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) throw spdlog::spdlog_ex("cannot lock the log", errno);
        }
    }
    ~BlockLock() { ::flock(m_fd, LOCK_UN); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    int m_fd;
};

}  // namespace

// The block limit is a quarter of the cap, between 1 and 8192 bytes: a cap of 1000 gives 250, a
// cap of 0 gives 8192.
CSSharedFileSink::CSSharedFileSink(std::string path, int64_t maxBytes, int maxOldFiles)
    : m_path(std::move(path)),
      m_maxBytes(std::max<int64_t>(0, maxBytes)),
      m_maxOldFiles(std::max(0, maxOldFiles)),
      // A block must fit into an empty file with room to spare, or every block would renew the file.
      m_blockBytes(std::size_t(m_maxBytes > 0 ? std::clamp<int64_t>(m_maxBytes / 4, 1, kBlockBytes) : kBlockBytes)) {
    const std::filesystem::path file(m_path);
    // The lock has its own file because the log is renamed on renewal, and a lock on it would move
    // away with the old file.
    const std::string lockPath = (file.parent_path() / ("." + file.filename().string() + ".lock")).string();
    m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
    if (m_lockFd < 0) fail("cannot open the lock file", lockPath, errno);
    // The destructor does not run when a constructor throws, so the lock descriptor is closed here
    // by hand.
    try {
        BlockLock lock(m_lockFd);
        openAtPath();
    } catch (...) {
        ::close(m_lockFd);
        throw;
    }
}

CSSharedFileSink::~CSSharedFileSink() {
    try {
        std::lock_guard guard(mutex_);
        writeOut();
    } catch (...) {
    }
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_lockFd);
}

void CSSharedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    m_pending.append(formatted.data(), formatted.size());
    if (m_pending.size() >= m_blockBytes) writeOut();
}

void CSSharedFileSink::flush_() { writeOut(); }

void CSSharedFileSink::openAtPath() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0600);
    if (m_fd < 0) fail("cannot open the log file", m_path, errno);
    struct stat st {};
    // A file that is not one of our own plain files is not written to.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(m_fd);
        // Marks the descriptor as closed, so that nobody closes it twice and the next block tries
        // the path again.
        m_fd = -1;
        fail("not a plain log file:", m_path, EINVAL);
    }
    (void)::fchmod(m_fd, 0600);
}

void CSSharedFileSink::reopenIfRenewed() {
    struct stat atPath {};
    struct stat open {};
    // Device and inode together identify a file; a rename by another run leaves this descriptor on
    // the old one.
    if (m_fd >= 0 && ::stat(m_path.c_str(), &atPath) == 0 && ::fstat(m_fd, &open) == 0 &&
        atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino)
        return;
    openAtPath();
}

std::string CSSharedFileSink::oldFileName(int number) const {
    const std::filesystem::path file(m_path);
    return (file.parent_path() / (file.stem().string() + "." + std::to_string(number) + file.extension().string()))
        .string();
}

void CSSharedFileSink::renew() {
    if (m_maxOldFiles == 0) {
        ::unlink(m_path.c_str());
    } else {
        // Goes from the highest number down so that no file overwrites one still to be moved: with
        // 3 kept, .2 replaces .3, then .1 becomes .2. Gaps in the numbers make a rename fail
        // harmlessly.
        for (int n = m_maxOldFiles - 1; n >= 1; --n) ::rename(oldFileName(n).c_str(), oldFileName(n + 1).c_str());
        if (::rename(m_path.c_str(), oldFileName(1).c_str()) != 0) fail("cannot renew the log file", m_path, errno);
    }
    openAtPath();
}

void CSSharedFileSink::writeOut() {
    if (m_pending.empty()) return;
    // What cannot be written is dropped rather than kept growing; the logger says so once.
    std::string block;
    block.swap(m_pending);
    BlockLock lock(m_lockFd);
    reopenIfRenewed();
    if (m_maxBytes > 0) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) fail("cannot read the size of", m_path, errno);
        // With a cap of 1000 and a block of 250, a file of 750 bytes is still filled, one of 751
        // is renewed.
        if (st.st_size > 0 && st.st_size + int64_t(block.size()) > m_maxBytes) renew();
    }
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t w = ::write(m_fd, block.data() + done, block.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("cannot write to", m_path, errno);
        }
        // A write may take only part of the block; the loop continues after the bytes already
        // written, still under the lock.
        done += std::size_t(w);
    }
}

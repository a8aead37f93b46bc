// A log file that several processes append to at once, with a size cap (private to the logging facade).
//
// Lines gather in memory and go out as one block, so that a block of one run is never cut by another's.
// A block goes out when it reaches its size limit, on flush (the facade flushes warnings and errors at
// once) and when the sink ends. Writing a block:
//   1. take the exclusive lock on "<folder>/.<file name>.lock" (flock; held only for these steps);
//   2. when the file at the path is no longer the one this sink has open (another run renewed it), open
//      the one at the path;
//   3. when a cap is set, the file is not empty and the block would take it past the cap, renew it:
//      "<stem>.<n-1><ext>" ... "<stem>.1<ext>" move up one number, the oldest goes, the file becomes
//      "<stem>.1<ext>" and a new empty file is opened;
//   4. append the block with one write, release the lock.
// So every run keeps all its lines, in order, and no file grows past the cap unless one block alone is
// larger than the cap. Files and the lock file are opened without following links, mode 0600.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

class CSSharedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `maxBytes` 0: no cap and no renewal. Throws spdlog::spdlog_ex when the lock file or the log file
    // cannot be opened.
    CSSharedFileSink(std::string path, int64_t maxBytes, int maxOldFiles);
    ~CSSharedFileSink() override;
    CSSharedFileSink(const CSSharedFileSink&) = delete;
    CSSharedFileSink& operator=(const CSSharedFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void writeOut();
    void openAtPath();
    void reopenIfRenewed();
    void renew();
    std::string oldFileName(int number) const;

    const std::string m_path;
    const int64_t m_maxBytes;
    const int m_maxOldFiles;
    const std::size_t m_blockBytes;
    int m_fd = -1;
    int m_lockFd = -1;
    std::string m_pending;
};

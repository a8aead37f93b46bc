// A RowSource that reads another one on a thread of its own, a few hundred rows ahead of its caller.
//
// Decoding a row (a QString per text) and writing it (binding, encoding, waiting for the server) then run
// side by side on two cores instead of one after the other. The caller sees exactly what the inner source
// gives, in its order: each Row with its recordNumber(), each BadRecord with its ReadError, End, and an
// exception the inner source throws (RowSourceError, or any other) at its place, after the rows before it.
//
// Threads. The inner source is opened on the calling thread, then read only by the worker until close();
// the caller must not touch it in between. fieldDefs(), sourceName(), expectedCount() and hasStoredRows()
// are taken at open(). Everything else of this class is for the calling thread.
//
// Stored rows (RowSource.h) need no decoding: readStored() reads the inner source on the calling thread,
// and nothing is read ahead. So an inner source that has stored rows is read ahead only from the first
// read(), not from open(); read() and readStored() are not mixed in one pass.
//
// Memory. Rows are handed over in chunks of chunkRows; at most `chunks` chunks exist, so at most
// chunks * chunkRows rows are held besides what the inner source holds. The rows handed to read() are
// swapped with the caller's, and the caller's storage goes back to the worker to be filled again.
//
// close() (the destructor too) stops the worker between two rows, waits for it, then closes the inner
// source; rows read ahead and not yet taken are dropped.
#pragma once

#include "dac/RowSource.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dac {

class PrefetchingRowSource : public RowSource {
public:
    static constexpr int kDefaultChunkRows = 256;
    static constexpr int kDefaultChunks = 3;

    // The inner source must outlive this one. chunkRows and chunks are at least 1 and 2.
    explicit PrefetchingRowSource(RowSource& inner, int chunkRows = kDefaultChunkRows,
                                  int chunks = kDefaultChunks);
    ~PrefetchingRowSource() override;

    // Opens the inner source (its RowSourceError comes through) and starts reading ahead (see above).
    void open() override;
    void close() override;
    const FieldDefs& fieldDefs() const override;
    ReadStatus read(Row& row, ReadError& error) override;
    bool hasStoredRows() const override;
    ReadStatus readStored(StoredRow& row) override;
    qint64 recordNumber() const override;
    QString sourceName() const override;
    qint64 expectedCount() const override;

private:
    struct Entry {
        ReadStatus status = ReadStatus::End;
        qint64 record = 0;
        Row row;
        ReadError error;
    };
    // Entries [0, filled) are the next records; an exception, when set, comes after them.
    struct Chunk {
        std::vector<Entry> entries;
        size_t filled = 0;
        std::exception_ptr failure;
        qint64 failureRecord = 0;
    };

    void startWorker();
    void work();
    void fill(Chunk& chunk);
    void nextChunk();

    RowSource& m_inner;
    const int m_chunkRows;
    const int m_chunkCount;

    // Taken at open(), while only this thread touches the inner source.
    bool m_opened = false;             // open() was called at least once
    bool m_innerOpen = false;
    FieldDefs m_defs;
    QString m_name;
    qint64 m_expected = -1;
    bool m_hasStored = false;
    bool m_readStored = false;  // this pass reads stored rows, on the calling thread

    // Caller's side: the chunk being handed out and where in it.
    std::unique_ptr<Chunk> m_current;
    size_t m_pos = 0;
    qint64 m_record = 0;
    bool m_ended = false;              // End or an exception was handed out
    std::exception_ptr m_failure;      // thrown again by each later read()

    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_readyChanged;  // a chunk was filled, or the worker stopped
    std::condition_variable m_freeChanged;   // a chunk came back, or a stop was asked
    std::deque<std::unique_ptr<Chunk>> m_ready;
    std::vector<std::unique_ptr<Chunk>> m_free;
    std::atomic<bool> m_stop{false};  // set under m_mutex, also read between two rows
};

}  // namespace dac

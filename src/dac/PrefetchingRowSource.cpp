/*
 * Moves reading of the inner source to a worker thread and hands its records over in reusable
 * chunks. Chunks circle between two queues guarded by m_mutex: work() takes one from m_free, fills
 * it unlocked and appends it to m_ready; nextChunk() returns the used one and takes the oldest
 * ready one. A chunk belongs to one side at a time, so its entries need no lock. open() must come
 * before reading, and close() joins the worker before it touches the inner source or the queues.
 */
#include "dac/PrefetchingRowSource.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace dac {

PrefetchingRowSource::PrefetchingRowSource(RowSource& inner, int chunkRows, int chunks)
    : m_inner(inner), m_chunkRows(std::max(chunkRows, 1)), m_chunkCount(std::max(chunks, 2)) {}

PrefetchingRowSource::~PrefetchingRowSource() { close(); }

void PrefetchingRowSource::open() {
    close();
    m_inner.open();
    // Set only after the inner open() returned: if that throws, close() has nothing to close.
    m_innerOpen = true;
    m_opened = true;
    // These copies are made before the worker starts, because afterwards the inner source is in
    // its hands.
    m_defs = m_inner.fieldDefs();
    m_name = m_inner.sourceName();
    m_expected = m_inner.expectedCount();
    m_hasStored = m_inner.hasStoredRows();
    m_readStored = false;
    m_record = m_inner.recordNumber();
    m_ended = false;
    m_failure = nullptr;
    // An earlier close() may have left this set, which would end the new worker at once.
    m_stop = false;
    if (!m_hasStored) startWorker();
}

void PrefetchingRowSource::startWorker() {
    if (!m_innerOpen) throw std::logic_error("PrefetchingRowSource: read() before open()");
    if (m_readStored) throw std::logic_error("PrefetchingRowSource: read() after readStored()");
    for (int i = 0; i < m_chunkCount; ++i) m_free.push_back(std::make_unique<Chunk>());
    m_worker = std::thread([this] { work(); });
}

void PrefetchingRowSource::close() {
    if (m_worker.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            // Changed under the lock so that a worker between testing its condition and going to
            // sleep cannot miss the wake-up.
            m_stop = true;
            m_freeChanged.notify_all();
        }
        // A read already under way in the inner source is finished first, so this can block for as
        // long as that read takes.
        m_worker.join();
    }
    m_ready.clear();
    m_free.clear();
    m_current.reset();
    m_pos = 0;
    if (m_innerOpen) {
        m_innerOpen = false;
        m_inner.close();
    }
}

// After the first open() the getters answer from the copies, even once closed; before it they ask
// the inner source.
const FieldDefs& PrefetchingRowSource::fieldDefs() const { return m_opened ? m_defs : m_inner.fieldDefs(); }

QString PrefetchingRowSource::sourceName() const { return m_opened ? m_name : m_inner.sourceName(); }

qint64 PrefetchingRowSource::expectedCount() const { return m_opened ? m_expected : m_inner.expectedCount(); }

qint64 PrefetchingRowSource::recordNumber() const { return m_opened ? m_record : m_inner.recordNumber(); }

bool PrefetchingRowSource::hasStoredRows() const { return m_opened ? m_hasStored : m_inner.hasStoredRows(); }

RowSource::ReadStatus PrefetchingRowSource::readStored(StoredRow& row) {
    if (!m_innerOpen) throw std::logic_error("PrefetchingRowSource: readStored() before open()");
    if (m_worker.joinable()) throw std::logic_error("PrefetchingRowSource: readStored() after read()");
    m_readStored = true;
    const ReadStatus status = m_inner.readStored(row);
    m_record = m_inner.recordNumber();
    return status;
}

RowSource::ReadStatus PrefetchingRowSource::read(Row& row, ReadError& error) {
    if (m_failure) std::rethrow_exception(m_failure);
    if (m_ended) return ReadStatus::End;
    // A worker that has finished stays joinable until close(), so no second one starts in the same
    // pass.
    if (!m_worker.joinable()) startWorker();
    // A loop, since a chunk may hold no entries, as when the first read for it throws.
    while (!m_current || m_pos >= m_current->filled) {
        // The exception waits until the chunk's rows are used up. With 256 rows a chunk and a
        // throw on the 301st read, the second chunk has 44 entries, and the exception follows the
        // 44th.
        if (m_current && m_current->failure) {
            m_failure = m_current->failure;
            m_record = m_current->failureRecord;
            m_ended = true;
            std::rethrow_exception(m_failure);
        }
        nextChunk();
    }
    Entry& e = m_current->entries[m_pos++];
    // The number is stored with the entry because the inner source may already be many rows
    // further on.
    m_record = e.record;
    switch (e.status) {
        case ReadStatus::Row:
            // The caller's row goes back to the worker with the chunk and is filled again there.
            std::swap(row, e.row);
            break;
        case ReadStatus::BadRecord:
            error = e.error;
            break;
        case ReadStatus::End:
            m_ended = true;
            break;
    }
    return e.status;
}

// Gives the chunk just handed out back to the worker and waits for the next one. The worker always ends
// with a chunk holding End or an exception, so the wait ends.
void PrefetchingRowSource::nextChunk() {
    std::unique_lock lock(m_mutex);
    if (m_current) {
        // Returned before the wait, so the worker has a chunk to fill meanwhile. The move leaves
        // m_current null.
        m_free.push_back(std::move(m_current));
        m_freeChanged.notify_one();
    }
    m_readyChanged.wait(lock, [this] { return !m_ready.empty(); });
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    m_pos = 0;
}

void PrefetchingRowSource::work() {
    for (;;) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock lock(m_mutex);
            m_freeChanged.wait(lock, [this] { return m_stop || !m_free.empty(); });
            // Tested before the free list is used: a stop wins even when chunks are available.
            if (m_stop) return;
            chunk = std::move(m_free.back());
            m_free.pop_back();
        }
        fill(*chunk);
        // Worked out before the push, since the caller may own and reuse the chunk right after it.
        const bool last =
            chunk->failure || (chunk->filled > 0 && chunk->entries[chunk->filled - 1].status == ReadStatus::End);
        {
            const std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(chunk));
            m_readyChanged.notify_one();
        }
        if (last) return;
    }
}

void PrefetchingRowSource::fill(Chunk& chunk) {
    chunk.filled = 0;
    chunk.failure = nullptr;
    // Entries are created on a chunk's first use and kept, so the row storage in them is reused.
    if (chunk.entries.size() < size_t(m_chunkRows)) chunk.entries.resize(size_t(m_chunkRows));
    try {
        // Relaxed order is enough: the flag only shortens the fill, while the mutex and join() do
        // the synchronizing.
        while (chunk.filled < size_t(m_chunkRows) && !m_stop.load(std::memory_order_relaxed)) {
            Entry& e = chunk.entries[chunk.filled];
            e.status = m_inner.read(e.row, e.error);
            e.record = m_inner.recordNumber();
            // Counted only after the read returned, so an entry whose read threw is not handed
            // out.
            ++chunk.filled;
            if (e.status == ReadStatus::End) return;
        }
    } catch (...) {
        // Captured here to be rethrown on the caller's thread; leaving the thread function with it
        // would terminate the program.
        chunk.failure = std::current_exception();
        chunk.failureRecord = m_inner.recordNumber();
    }
}

}  // namespace dac

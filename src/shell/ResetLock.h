// One reset at a time per target: a reset holds the lock of its target (the server type and the database it
// writes) from before its checks to its end, so that two resets of one database never run into each other.
// Different targets lock different things and run side by side.
//
// What keeps the lock, by kind (each is released by the holder's end, however it ends):
//   file databases (SQLite, Firebird, InterBase, Access, NexusDB)
//                 an exclusive flock on "<database file>.reset-lock" beside the file. The reset deletes and
//                 creates that file by its path, so only processes that reach the same file system compete;
//                 the kernel drops the lock when the process ends.
//   PostgreSQL    a session advisory lock (pg_try_advisory_lock) keyed by the target database's name, held
//                 by connections of its own to the target database when it takes the login and to the
//                 maintenance database when that does (a role may be let into its own databases only). The
//                 server keeps it for every client on every machine; all writers of a replicated cluster go
//                 to its primary, which holds it. The server drops it with the connection.
//   MySQL/MariaDB on a single server, a session lock (GET_LOCK) named after the target database, held by a
//                 connection of its own: it needs no privilege, and the server drops it with the session.
//                 On a node of a Galera cluster (wsrep_on), a row in the replicated InnoDB table
//                 vxc_reset_lock.reset_lock, inserted (primary key: the
//                 target) and renewed every few seconds by a thread of its own, deleted at the end. GET_LOCK
//                 is local to one node of a cluster (newer servers refuse it
//                 there), while a committed row is certified and replicated to every node: two nodes
//                 inserting the same key cannot both commit. The loser's error (1213) also comes from an
//                 insert of another target beside it (InnoDB gap locks): only a row of the target refuses,
//                 otherwise the insert is sent again. A row not renewed for a minute is stale (its
//                 holder died or lost the server) and is taken over; so is one whose process on this
//                 machine no longer exists. An account that may not create that database or table is told
//                 the GRANT that lets it.
//   other kinds   (SQL Server, Oracle) a flock on a lock file in the user's runtime folder: it holds between
//                 resets started on this machine only.
//
// Thread safety: a lock is taken and released on one thread; the MySQL renewal runs on its own.
#pragma once

#include "catalog/SampleTypes.h"

#include <QString>

#include <memory>

// A held reset lock; releasing it (destruction) lets the next reset of the target run.
class TResetLock {
public:
    virtual ~TResetLock() = default;
};

// Takes the lock of the target of a reset of `project` into `serverType` (its connection definition read
// from the loaded definitions). Empty with `lock` set on success. When another reset holds it: "another
// reset of <project> into <server type> is running (process N)" (with " on <host>" when that reset runs on
// another machine); when the lock cannot be asked for (server unreachable, folder not writable): the reason.
// Never waits for the other reset. `refused`, when given, tells the first case from the others.
QString AcquireResetLock(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                         std::unique_ptr<TResetLock>& lock, bool* refused = nullptr);

// The database that keeps the lock rows on a Galera cluster (created by the first reset that needs it).
QString MySqlResetLockDatabase();

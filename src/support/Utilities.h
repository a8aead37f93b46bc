// The running program's path and its version text.
//
// Linux has no version resource: the "version information" of the running program is the four-part
// version compiled into this library (the project version). Other files have none.
// All routines are thread-safe.
#pragma once

#include <QByteArray>
#include <QString>

// Kinds of file whose version is meant.
inline constexpr int vfkModule = 0;     // the running module itself
inline constexpr int vfkProgram = 1;    // the program file
inline constexpr int vfkAutomatic = 2;  // whichever applies

// Removes an extended-length path prefix: "\\?\" is dropped and a following "UNC" (any case) becomes
// "\", so "\\?\UNC\srv\share" turns into "\\srv\share". Other paths are given back unchanged.
QString stripLongPathPrefix(const QString& path);

// Full file name of the running module (from /proc/self/exe), prefix removed; empty when unreadable.
QString GetModuleFileNameNoPrefix();

// The file whose version is meant: kinds 0, 1 and 2 give the program's own path (the module is always
// the program here); any other kind gives an empty text.
QString VersionFileName(int kind);

// Fills `info` with the version information of `fileName` (empty: `VersionFileName(kind)`): the
// compiled-in version text for the running program, nothing for any other file. False and an empty
// `info` when the file has none.
bool ReadVersionInfo(QByteArray& info, int kind, const QString& fileName = QString());

// `ReadVersionInfo` through a process-wide cache keyed by `kind` alone: a later call with the same kind
// and another file name gives the first file's information.
QByteArray CachedVersionInfo(int kind, const QString& fileName = QString());

// "major.minor.release.build" (ShortForm: "major.minor") from version information as ReadVersionInfo
// gives it; "Unknown" when it is empty, malformed, or major and minor are both 0.
QString versionTextFromInfo(const QByteArray& info, bool shortForm);

// The version text of the file that `kind`/`fileName` name, through the cache.
QString GetVersionText(bool shortForm, int kind = vfkAutomatic, const QString& fileName = QString());

// A user's value as an error text quotes it: at most its first 200 characters, then " ... (N characters)"
// when it was longer, so a pasted file never floods a message or a log line.
QString QuotedUserValue(const QString& value);

// The logging facade and the logger behind it.
//
// Every routine of the tool logs through the free CS* routines below: each tests the process-wide level
// mask `CSLogMask` first and only then forwards to the logger object `CodeSite()`, so a disabled kind of
// message costs one load and one comparison. Code that must log whatever the mask says (the engine layer,
// the install-folder lookup, the example form's report) calls `CodeSite()` directly.
//
// The logger writes every message to the sinks that are attached: the log file and the console once
// `CSConnect` ran, an optional renewable log-file destination, and any capture sinks (tests attach a
// `CSLogCapture` to assert on what was logged).
//
// Thread safety: every routine may be called from any thread at any time, also before `CSConnect` and
// after `CSDisconnect`. Nothing here throws into its caller; a failing sink is ignored.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>

// ---------------------------------------------------------------------------------------------------
// Level mask

inline constexpr int32_t lmNote = 0x02;
inline constexpr int32_t lmInfo = 0x04;
inline constexpr int32_t lmTyped = 0x08;
inline constexpr int32_t lmWarning = 0x10;
inline constexpr int32_t lmError = 0x20;
inline constexpr int32_t lmException = 0x40;
inline constexpr int32_t lmMethod = 0x80;
inline constexpr int32_t lmAll = 254;

// The level mask, 254 (`lmAll`) at start. The tool itself changes it only in `CSDisconnect` (to 0);
// tests may store other values (restore it afterwards).
extern std::atomic<int32_t> CSLogMask;

// True when the kind with bit `bit` passes the current mask: (mask AND bit) == bit, or mask == 254.
bool CSMaskPasses(int32_t bit);

// ---------------------------------------------------------------------------------------------------
// What a message is about and what the sinks receive

// The object a message is about: none (a free routine), a QObject (its class name and, when it has one,
// its object name), or a plain class name for objects that are not QObjects.
class CSSender {
public:
    CSSender() = default;
    CSSender(std::nullptr_t) {}
    CSSender(const QObject* object);  // none when object is null
    // Any other polymorphic object: its dynamic class name, namespaces included.
    template <typename T>
    requires(!std::derived_from<T, QObject> && std::is_polymorphic_v<T>) CSSender(const T* object) {
        if (object) m_className = demangledClassName(typeid(*object));
    }
    static CSSender ofClass(const QString& className, const QString& name = QString());

    bool isNone() const { return m_className.isEmpty(); }
    const QString& className() const { return m_className; }
    const QString& name() const { return m_name; }

    // How a method entry or exit names its method: "Class.Method", "Class(name).Method" for a named
    // object, "Method" without a sender.
    QString qualify(const QString& methodName) const;
    // The error line of a logged exception: "Class.Method" whatever the object's name, "Method" without a
    // sender.
    QString classAndMethod(const QString& methodName) const;

    static QString demangledClassName(const std::type_info& type);

private:
    QString m_className;
    QString m_name;
};

enum class CSMsgKind : uint8_t {
    Info,   // Send without a type number
    Typed,  // Send with a type number
    Note,
    Warning,
    Error,
    Exception,
    EnterMethod,
    ExitMethod,
};

// One message as the sinks see it.
struct CSLogRecord {
    CSMsgKind kind = CSMsgKind::Info;
    int msgType = -1;       // the caller's type number for Typed, else -1
    QString msg;            // the message, the method ("Class.Method") or the exception's class name
    QString value;          // the value of a name/value pair, or the exception's message
    bool hasValue = false;  // a name/value pair (rendered "%s = %s")
    int indent = 0;         // method nesting depth of the sending thread
    int color = 0;          // the logger's CategoryFontColor when the message was sent

    // The line as written to the log: indent, an entry/exit or kind marker, then the text. Line breaks
    // in the message or value are written as "\n", "\r" (and the Unicode separators as "\u2028" ...), so
    // that one message is always one line.
    QString text() const;
};

using CSSinkFn = std::function<void(const CSLogRecord&)>;

// ---------------------------------------------------------------------------------------------------
// The optional log file with a renewable name

// A log file whose name the facade can renew. `FilePath` is the folder, `FileName` a bare file name.
// Setting `Active` true opens (appends to) FilePath/FileName; false closes it. Thread-safe.
class TLogFileDestination {
public:
    TLogFileDestination();
    ~TLogFileDestination();

    QString FilePath() const;
    void setFilePath(const QString& folder);
    QString FileName() const;
    void setFileName(const QString& fileName);
    bool Active() const;
    void setActive(bool active);

    void write(const CSLogRecord& record);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class TCodeSiteDestination {
public:
    TLogFileDestination LogFile;
};

// ---------------------------------------------------------------------------------------------------
// The logger object

// Never throws; while `Enabled` is false every call is ignored.
class TCodeSiteLogger {
public:
    TCodeSiteLogger();
    ~TCodeSiteLogger();
    TCodeSiteLogger(const TCodeSiteLogger&) = delete;
    TCodeSiteLogger& operator=(const TCodeSiteLogger&) = delete;

    bool Enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // Colour of the following messages, Windows encoding 0x00BBGGRR (255 is pure red); 0 by default.
    int CategoryFontColor() const { return m_color.load(std::memory_order_relaxed); }
    void setCategoryFontColor(int color) { m_color.store(color, std::memory_order_relaxed); }

    // Entry indents the sending thread's following messages one step; exit takes that step back.
    void EnterMethod(const CSSender& sender, const QString& methodName);
    void EnterMethod(const QString& methodName) { EnterMethod(CSSender(), methodName); }
    void ExitMethod(const CSSender& sender, const QString& methodName);
    void ExitMethod(const QString& methodName) { ExitMethod(CSSender(), methodName); }

    void Send(const QString& msg);
    void Send(const QString& msg, const QString& value);  // name/value pair "%s = %s"
    void Send(const QString& msg, const char* value) { Send(msg, QString::fromUtf8(value)); }
    template <typename T>
    requires std::integral<T>
    void Send(const QString& msg, T value) {
        if constexpr (std::same_as<T, bool>) {
            Send(msg, value ? QStringLiteral("True") : QStringLiteral("False"));
        } else {
            Send(msg, QString::number(value));
        }
    }
    void Send(int msgType, const QString& msg);
    void Send(int msgType, const QString& msg, const QString& value);

    void SendNote(const QString& msg);
    void SendWarning(const QString& msg);
    void SendError(const QString& msg);
    // The exception's class name and its what() text.
    void SendException(const std::exception& e);
    void SendException(const QString& msg, const std::exception& e);
    // For `catch (...)`: the current exception, whatever its type.
    void SendException(std::exception_ptr e);

    // Capture sinks: `fn` receives every message sent while it is attached, on the sending thread.
    int addSink(CSSinkFn fn);
    void removeSink(int id);

    // Internal: the attached log file and console (set by CSConnect / CSDisconnect) and the optional
    // renewable destination.
    struct Outputs;
    void setOutputs(std::shared_ptr<Outputs> outputs);
    void setDestination(std::shared_ptr<TCodeSiteDestination> destination);

private:
    void dispatch(CSLogRecord record);

    std::atomic<bool> m_enabled{true};
    std::atomic<int> m_color{0};
    mutable std::mutex m_mutex;
    int m_nextSinkId = 1;
    std::shared_ptr<const QList<std::pair<int, CSSinkFn>>> m_sinks;
    std::shared_ptr<Outputs> m_outputs;
    std::shared_ptr<TCodeSiteDestination> m_destination;
};

// The process-wide logger; lives until the process ends.
TCodeSiteLogger& CodeSite();

// ---------------------------------------------------------------------------------------------------
// The facade

void CSEnterMethod(const CSSender& sender, const QString& methodName);
void CSExitMethod(const CSSender& sender, const QString& methodName);
// Empty value: Msg alone; else the name/value pair.
void CSSend(const QString& msg, const QString& value = QString());
// Renews the log file name, then always sends the name/value pair (also with an empty value).
void CSSendWithLogFile(const QString& msg, const QString& value);
void CSSendTyped(int msgType, const QString& msg, const QString& value = QString());
void CSSendNote(const QString& msg);
void CSSendWarning(const QString& msg);
void CSSendWarningWithLogFile(const QString& msg);
void CSSendError(const QString& msg);
void CSSendException(const std::exception& e);
// With lmException: the error line "Class.Method" (or "Method"), gated by lmError, then the exception.
void CSLogException(const CSSender& sender, const QString& methodName, const std::exception& e);
void CSLogException(const CSSender& sender, const QString& methodName, std::exception_ptr e);
// Sends "Programmer Error·" + msg as a red error whenever the mask is above 0.
void CSProgrammerError(const QString& msg);

QString CSBoolText(bool value);
QString CSIntText(int32_t value);
QString CSInt64Text(int64_t value);
QString CSUInt64Text(uint64_t value);

// Logs entry now and exit when the scope ends normally (not while an exception unwinds it).
class CSMethodScope {
public:
    CSMethodScope(const CSSender& sender, QString methodName);
    ~CSMethodScope();
    CSMethodScope(const CSMethodScope&) = delete;
    CSMethodScope& operator=(const CSMethodScope&) = delete;

private:
    CSSender m_sender;
    QString m_method;
    int m_uncaught;
};

// ---------------------------------------------------------------------------------------------------
// Log file name renewal

// Base name of the renewable log file: the running program's file name without folder and extension.
// Filled once, on first need.
QString CSLogFileBaseName();

// The name for `now`: base + "_" + "yyyy-MM-dd-hh" + tens digit of the minute + "0.csl".
QString CSLogFileNameFor(const QString& baseName, const QDateTime& now);

// Installs (or with null removes) the renewable destination; the facade owns it.
void CSSetLogFileDestination(std::shared_ptr<TCodeSiteDestination> destination);
std::shared_ptr<TCodeSiteDestination> CSLogFileDestination();

// The clock of the renewal (local time); null restores the system clock.
void CSSetRenewalClock(std::function<QDateTime()> clock);

// Gives the destination's log file the name of the current ten-minute slot. Returns at once when no
// destination is installed or another thread is renewing.
void CSRenewLogFileName();

// ---------------------------------------------------------------------------------------------------
// Set-up and tear-down, called by the program's main() only.

struct CSConnectOptions {
    bool verbose = false;  // echo every message on stderr
    QString logFolder;     // empty: $XDG_STATE_HOME (default ~/.local/state) + "/Zentrolab/Verlox/logs"
    int64_t maxFileBytes = 5 * 1024 * 1024;  // the size cap of each log file
    int maxOldFiles = 3;                     // renewed files kept: <base name>.1.log ... .<n>.log
};

// Opens the log file <folder>/<base name>.log (mode 0600). When the next block of lines would take it
// past `maxFileBytes` it is renewed: the older files move up one number and the oldest goes. Runs that
// overlap share the file: every block goes out whole under a lock beside the log, which also guards the
// renewal, so no run loses a line and no file grows past the cap. Failing to create the folder or file
// leaves the program running without a log file.
void CSConnect(const CSConnectOptions& options = {});
// The folder CSConnect uses when none is given.
QString CSDefaultLogFolder();
// The log file CSConnect opened, empty when none.
QString CSLogFilePath();
// Mask to 0, log file and console closed, destination freed, base name cleared.
void CSDisconnect();

// ---------------------------------------------------------------------------------------------------
// For tests and tools: collects every message sent while it lives.
class CSLogCapture {
public:
    CSLogCapture();
    ~CSLogCapture();
    CSLogCapture(const CSLogCapture&) = delete;
    CSLogCapture& operator=(const CSLogCapture&) = delete;

    QList<CSLogRecord> records() const;
    // The text() of each record, in order.
    QStringList lines() const;
    // True when some record's msg equals `msg` (and, when given, its value equals `value`).
    bool contains(const QString& msg) const;
    bool containsPair(const QString& msg, const QString& value) const;
    void clear();

private:
    struct State {
        std::mutex mutex;
        QList<CSLogRecord> records;
    };
    // Shared with the sink, so that a message still in flight on another thread after the capture
    // is gone lands in memory that is still alive.
    std::shared_ptr<State> m_state;
    int m_id = 0;
};

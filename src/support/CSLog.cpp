/*
 * Takes log messages from the free CS functions and carries them to the outputs. Each free
 * function checks the shared mask first and then calls the one process-wide logger, which builds a
 * record with the thread's current indent and hands it to dispatch. Dispatch passes the record to
 * the spdlog logger made by CSConnect, to an optional destination file named after a ten-minute
 * slot, and to the added sinks such as CSLogCapture. CSConnect attaches the first output and opens
 * the mask; CSDisconnect closes the mask before it detaches. Dispatch swallows exceptions from the
 * outputs, so a failing one does not stop the caller.
 */
#include "support/CSLog.h"

#include "support/CSLogSharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <cxxabi.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

// Gates the free functions only: calls made directly on CodeSite() look at Enabled() and not at
// this mask. CSConnect stores lmAll here and CSDisconnect stores 0.
std::atomic<int32_t> CSLogMask{lmAll};

// A value of several bits passes only when all of them are set, while a mask equal to lmAll lets
// everything through, even bits it does not contain.
bool CSMaskPasses(int32_t bit) {
    const int32_t mask = CSLogMask.load(std::memory_order_relaxed);
    return (mask & bit) == bit || mask == lmAll;
}

namespace {

// Method nesting depth of the current thread, so that parallel threads do not shift each other's
// lines. Only EnterMethod and ExitMethod change it.
thread_local int t_indent = 0;

// The demangler allocates its result with malloc, hence the free. A name it cannot read is
// returned as it came.
QString demangle(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && plain ? plain : name);
    std::free(plain);
    return result;
}

std::string toStd(const QString& text) { return text.toStdString(); }

// The level does more than label the line: warn and above make both the spdlog logger and the
// destination file flush at once.
spdlog::level::level_enum levelOf(CSMsgKind kind) {
    switch (kind) {
        case CSMsgKind::Warning:
            return spdlog::level::warn;
        case CSMsgKind::Error:
        case CSMsgKind::Exception:
            return spdlog::level::err;
        case CSMsgKind::EnterMethod:
        case CSMsgKind::ExitMethod:
            return spdlog::level::debug;
        default:
            return spdlog::level::info;
    }
}

// An exception_ptr can only be examined by rethrowing it, so the handlers sort out what it holds.
// A null pointer throws nothing and falls through to the "no exception" lines at the end;
// something not derived from std::exception has no text to return.
QString exceptionText(std::exception_ptr e, QString* className) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        *className = demangle(typeid(ex).name());
        return QString::fromUtf8(ex.what());
    } catch (...) {
        *className = QStringLiteral("unknown exception");
        return QString();
    }
    *className = QStringLiteral("no exception");
    return QString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

CSSender::CSSender(const QObject* object) {
    if (!object) return;
    m_className = QString::fromUtf8(object->metaObject()->className());
    m_name = object->objectName();
}

QString CSSender::demangledClassName(const std::type_info& type) { return demangle(type.name()); }

CSSender CSSender::ofClass(const QString& className, const QString& name) {
    CSSender s;
    s.m_className = className;
    s.m_name = name;
    return s;
}

// With class TForm, object name main and method Show this gives "TForm(main).Show"; without an
// object name "TForm.Show"; for an empty sender just "Show".
QString CSSender::qualify(const QString& methodName) const {
    if (isNone()) return methodName;
    if (m_name.isEmpty()) return m_className + QLatin1Char('.') + methodName;
    return m_className + QLatin1Char('(') + m_name + QStringLiteral(").") + methodName;
}

// Leaves the object name out, unlike qualify. CSLogException uses it for the line that says where
// the exception was caught.
QString CSSender::classAndMethod(const QString& methodName) const {
    return isNone() ? methodName : m_className + QLatin1Char('.') + methodName;
}

namespace {

// `text` with every line break spelled out, so that it cannot end the log line it is written on.
QString oneLine(const QString& text) {
    // Besides the ASCII breaks this covers next line (0x85), line separator (0x2028) and paragraph
    // separator (0x2029), which some viewers also treat as line ends.
    const auto isBreak = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    // Text without breaks is returned as it is, without building a new string.
    if (std::none_of(text.cbegin(), text.cend(), isBreak)) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isBreak(c)) {
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

}  // namespace

// Two spaces per nesting level, a mark for the kind, then message and value. A Typed record of
// type 3 at indent 1 with message Rows and value 12 reads "  [3] Rows = 12". Warnings and errors
// get no mark, as the level in the output pattern tells them apart. A value that is present but
// empty still prints the " = ".
QString CSLogRecord::text() const {
    QString line(indent * 2, QLatin1Char(' '));
    switch (kind) {
        case CSMsgKind::EnterMethod:
            line += QStringLiteral("-> ");
            break;
        case CSMsgKind::ExitMethod:
            line += QStringLiteral("<- ");
            break;
        case CSMsgKind::Typed:
            line += QStringLiteral("[%1] ").arg(msgType);
            break;
        case CSMsgKind::Note:
            line += QStringLiteral("Note: ");
            break;
        case CSMsgKind::Exception:
            line += QStringLiteral("Exception ");
            break;
        default:
            break;
    }
    line += oneLine(msg);
    if (hasValue) line += QStringLiteral(" = ") + oneLine(value);
    return line;
}

// ---------------------------------------------------------------------------------------------------

struct TLogFileDestination::Impl {
    // Guards the fields below. open and close do not lock, so their callers must already hold it.
    mutable std::mutex mutex;
    QString folder;
    QString fileName;
    std::shared_ptr<CSSharedFileSink> sink;
    bool active = false;

    // Drops only this reference: a write under way on another thread holds its own and finishes on
    // the old sink.
    void close() { sink.reset(); }
    // Lets go of the old sink first, so a failure or an empty file name leaves no sink and write
    // does nothing. The active flag is not touched, so a later name or folder change tries again.
    void open() {
        sink.reset();
        if (fileName.isEmpty()) return;
        try {
            const QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
            QDir().mkpath(dir);
            // Runs in the same ten-minute slot share the file, so it is written in whole blocks.
            sink = std::make_shared<CSSharedFileSink>(toStd(QDir(dir).filePath(fileName)), 0, 0);
            sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %l %v");
        } catch (...) {
            sink.reset();  // the program runs on without this file
        }
    }
};

TLogFileDestination::TLogFileDestination() : m_impl(std::make_unique<Impl>()) {}
TLogFileDestination::~TLogFileDestination() = default;

QString TLogFileDestination::FilePath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->folder;
}

// While active, the file is reopened at once under the new folder; while inactive, the folder is
// only remembered until setActive(true).
void TLogFileDestination::setFilePath(const QString& folder) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->folder = folder;
    if (m_impl->active) m_impl->open();
}

QString TLogFileDestination::FileName() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->fileName;
}

void TLogFileDestination::setFileName(const QString& fileName) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->fileName = fileName;
    if (m_impl->active) m_impl->open();
}

bool TLogFileDestination::Active() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->active;
}

// Setting the same state again does nothing, so it does not retry a failed open. That takes a
// switch off and on, or a new name or folder.
void TLogFileDestination::setActive(bool active) {
    std::lock_guard lock(m_impl->mutex);
    if (active == m_impl->active) return;
    m_impl->active = active;
    if (active) {
        m_impl->open();
    } else {
        m_impl->close();
    }
}

void TLogFileDestination::write(const CSLogRecord& record) {
    std::shared_ptr<CSSharedFileSink> sink;
    {
        // Only the pointer is copied under the lock. Writing happens outside it, so slow disk
        // access does not hold up the setters, and the copy keeps the sink alive if it is replaced
        // meanwhile.
        std::lock_guard lock(m_impl->mutex);
        sink = m_impl->sink;
    }
    if (!sink) return;
    try {
        // log_msg holds just a view of the text, so this string has to live until the sink has
        // taken it.
        const std::string text = toStd(record.text());
        spdlog::details::log_msg msg(spdlog::string_view_t("verlox"), levelOf(record.kind),
                                     spdlog::string_view_t(text));
        sink->log(msg);
        // The sink is called without a spdlog logger in between, so no flush_on rule applies and
        // the flush is done by hand.
        if (msg.level >= spdlog::level::warn) sink->flush();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------

struct TCodeSiteLogger::Outputs {
    std::shared_ptr<spdlog::logger> logger;
    // Stays empty when the log file could not be opened; CSLogFilePath reports it.
    QString filePath;
};

// Starts with an empty list and not a null pointer, because dispatch, addSink and removeSink
// dereference it unchecked.
TCodeSiteLogger::TCodeSiteLogger() : m_sinks(std::make_shared<const QList<std::pair<int, CSSinkFn>>>()) {}

TCodeSiteLogger::~TCodeSiteLogger() = default;

// Copies the three output pointers under the lock and calls the outputs after releasing it, so a
// sink may itself log or add and remove sinks without a deadlock. The price is that a sink removed
// meanwhile can still be called from the older list.
void TCodeSiteLogger::dispatch(CSLogRecord record) {
    if (!Enabled()) return;
    try {
        // The colour is taken from the logger at this moment, replacing whatever the record
        // carried.
        record.color = CategoryFontColor();
        std::shared_ptr<const QList<std::pair<int, CSSinkFn>>> sinks;
        std::shared_ptr<Outputs> outputs;
        std::shared_ptr<TCodeSiteDestination> destination;
        {
            std::lock_guard lock(m_mutex);
            sinks = m_sinks;
            outputs = m_outputs;
            destination = m_destination;
        }
        if (outputs && outputs->logger) {
            try {
                // The text goes in as an argument and not as the format string, so braces in a
                // message are not read as placeholders.
                outputs->logger->log(levelOf(record.kind), "{}", toStd(record.text()));
            } catch (...) {
            }
        }
        if (destination) destination->LogFile.write(record);
        // Each sink has its own try block, so one that throws does not keep the record from those
        // after it.
        for (const auto& entry : *sinks) {
            try {
                entry.second(record);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void TCodeSiteLogger::EnterMethod(const CSSender& sender, const QString& methodName) {
    // Dispatch would drop the record anyway, but the indent must not grow for a line that is not
    // logged.
    if (!Enabled()) return;
    CSLogRecord r;
    r.kind = CSMsgKind::EnterMethod;
    r.msg = sender.qualify(methodName);
    // The record takes the depth before it is raised and ExitMethod lowers it before taking it, so
    // both lines align: entered at depth 1, the inner messages stand at 2 and the exit line is
    // back at 1.
    r.indent = t_indent;
    ++t_indent;
    dispatch(std::move(r));
}

void TCodeSiteLogger::ExitMethod(const CSSender& sender, const QString& methodName) {
    if (!Enabled()) return;
    // An exit can come without a counted enter, for instance when logging was enabled in between;
    // the check keeps the depth from going negative.
    if (t_indent > 0) --t_indent;
    CSLogRecord r;
    r.kind = CSMsgKind::ExitMethod;
    r.msg = sender.qualify(methodName);
    r.indent = t_indent;
    dispatch(std::move(r));
}

void TCodeSiteLogger::Send(const QString& msg) {
    CSLogRecord r;
    r.msg = msg;
    r.indent = t_indent;
    dispatch(std::move(r));
}

void TCodeSiteLogger::Send(const QString& msg, const QString& value) {
    CSLogRecord r;
    r.msg = msg;
    r.value = value;
    // Set even for an empty value, which then shows as "msg = ". CSSend avoids that by choosing
    // the overload without a value.
    r.hasValue = true;
    r.indent = t_indent;
    dispatch(std::move(r));
}

void TCodeSiteLogger::Send(int msgType, const QString& msg) {
    CSLogRecord r;
    r.kind = CSMsgKind::Typed;
    r.msgType = msgType;
    r.msg = msg;
    r.indent = t_indent;
    dispatch(std::move(r));
}

void TCodeSiteLogger::Send(int msgType, const QString& msg, const QString& value) {
    CSLogRecord r;
    r.kind = CSMsgKind::Typed;
    r.msgType = msgType;
    r.msg = msg;
    r.value = value;
    r.hasValue = true;
    r.indent = t_indent;
    dispatch(std::move(r));
}

namespace {
CSLogRecord plain(CSMsgKind kind, const QString& msg) {
    CSLogRecord r;
    r.kind = kind;
    r.msg = msg;
    r.indent = t_indent;
    return r;
}
}  // namespace

void TCodeSiteLogger::SendNote(const QString& msg) { dispatch(plain(CSMsgKind::Note, msg)); }
void TCodeSiteLogger::SendWarning(const QString& msg) { dispatch(plain(CSMsgKind::Warning, msg)); }
void TCodeSiteLogger::SendError(const QString& msg) { dispatch(plain(CSMsgKind::Error, msg)); }

// typeid on the reference yields the thrown object's own class when a derived exception is passed.
// The early return saves the demangling, and the try block covers the building of the strings.
void TCodeSiteLogger::SendException(const std::exception& e) {
    if (!Enabled()) return;
    try {
        CSLogRecord r = plain(CSMsgKind::Exception, demangle(typeid(e).name()));
        r.value = QString::fromUtf8(e.what());
        r.hasValue = true;
        dispatch(std::move(r));
    } catch (...) {
    }
}

// A message Load with a std::runtime_error saying no file is written as "Exception Load:
// std::runtime_error = no file".
void TCodeSiteLogger::SendException(const QString& msg, const std::exception& e) {
    if (!Enabled()) return;
    try {
        CSLogRecord r = plain(CSMsgKind::Exception, msg + QStringLiteral(": ") + demangle(typeid(e).name()));
        r.value = QString::fromUtf8(e.what());
        r.hasValue = true;
        dispatch(std::move(r));
    } catch (...) {
    }
}

void TCodeSiteLogger::SendException(std::exception_ptr e) {
    if (!Enabled()) return;
    try {
        QString className;
        // The class name is known only after exceptionText has run, so the record starts with an
        // empty message that is filled in below.
        CSLogRecord r = plain(CSMsgKind::Exception, QString());
        r.value = exceptionText(e, &className);
        r.msg = className;
        r.hasValue = true;
        dispatch(std::move(r));
    } catch (...) {
    }
}

// Builds a changed copy of the list and swaps it in, since a dispatch on another thread may be
// walking the old one. The returned id is what removeSink needs.
int TCodeSiteLogger::addSink(CSSinkFn fn) {
    std::lock_guard lock(m_mutex);
    auto next = std::make_shared<QList<std::pair<int, CSSinkFn>>>(*m_sinks);
    const int id = m_nextSinkId++;
    next->append({id, std::move(fn)});
    m_sinks = std::move(next);
    return id;
}

// An unknown id removes nothing. A dispatch that began earlier may still call the removed function
// after this returns, so whatever it uses must stay alive by its own means, as the state of
// CSLogCapture does.
void TCodeSiteLogger::removeSink(int id) {
    std::lock_guard lock(m_mutex);
    auto next = std::make_shared<QList<std::pair<int, CSSinkFn>>>(*m_sinks);
    next->removeIf([id](const auto& entry) { return entry.first == id; });
    m_sinks = std::move(next);
}

void TCodeSiteLogger::setOutputs(std::shared_ptr<Outputs> outputs) {
    std::lock_guard lock(m_mutex);
    m_outputs = std::move(outputs);
}

void TCodeSiteLogger::setDestination(std::shared_ptr<TCodeSiteDestination> destination) {
    std::lock_guard lock(m_mutex);
    m_destination = std::move(destination);
}

TCodeSiteLogger& CodeSite() {
    // Never destroyed: other objects' destructors may still log while the process ends.
    static TCodeSiteLogger* logger = new TCodeSiteLogger();
    return *logger;
}

// ---------------------------------------------------------------------------------------------------

void CSEnterMethod(const CSSender& sender, const QString& methodName) {
    if (CSMaskPasses(lmMethod)) CodeSite().EnterMethod(sender, methodName);
}

void CSExitMethod(const CSSender& sender, const QString& methodName) {
    if (CSMaskPasses(lmMethod)) CodeSite().ExitMethod(sender, methodName);
}

void CSSend(const QString& msg, const QString& value) {
    if (!CSMaskPasses(lmInfo)) return;
    if (value.isEmpty()) {
        CodeSite().Send(msg);
    } else {
        CodeSite().Send(msg, value);
    }
}

// The file name is renewed before the message is sent, so the line lands in the file of the
// current ten-minute slot. The value is passed on even when empty.
void CSSendWithLogFile(const QString& msg, const QString& value) {
    if (!CSMaskPasses(lmInfo)) return;
    CSRenewLogFileName();
    CodeSite().Send(msg, value);
}

void CSSendTyped(int msgType, const QString& msg, const QString& value) {
    if (!CSMaskPasses(lmTyped)) return;
    if (value.isEmpty()) {
        CodeSite().Send(msgType, msg);
    } else {
        CodeSite().Send(msgType, msg, value);
    }
}

void CSSendNote(const QString& msg) {
    if (CSMaskPasses(lmNote)) CodeSite().SendNote(msg);
}

void CSSendWarning(const QString& msg) {
    if (CSMaskPasses(lmWarning)) CodeSite().SendWarning(msg);
}

void CSSendWarningWithLogFile(const QString& msg) {
    if (!CSMaskPasses(lmWarning)) return;
    CSRenewLogFileName();
    CodeSite().SendWarning(msg);
}

void CSSendError(const QString& msg) {
    if (CSMaskPasses(lmError)) CodeSite().SendError(msg);
}

void CSSendException(const std::exception& e) {
    if (CSMaskPasses(lmException)) CodeSite().SendException(e);
}

// Writes two lines: where it was caught, as an error, and then the exception itself. The first
// goes through CSSendError and so also needs lmError in the mask; with lmException alone just the
// second appears.
void CSLogException(const CSSender& sender, const QString& methodName, const std::exception& e) {
    if (!CSMaskPasses(lmException)) return;
    CSSendError(sender.classAndMethod(methodName));
    CodeSite().SendException(e);
}

void CSLogException(const CSSender& sender, const QString& methodName, std::exception_ptr e) {
    if (!CSMaskPasses(lmException)) return;
    CSSendError(sender.classAndMethod(methodName));
    CodeSite().SendException(e);
}

void CSProgrammerError(const QString& msg) {
    // Passes with any positive mask, so the message does not depend on the lmError bit.
    if (CSLogMask.load(std::memory_order_relaxed) <= 0) return;
    TCodeSiteLogger& logger = CodeSite();
    const int saved = logger.CategoryFontColor();
    // Dispatch reads the colour while SendError runs, so it is set just before the call and put
    // back right after.
    logger.setCategoryFontColor(255);
    logger.SendError(QStringLiteral("Programmer Error\u00B7") + msg);
    logger.setCategoryFontColor(saved);
}

QString CSBoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
QString CSIntText(int32_t value) { return QString::number(value); }
QString CSInt64Text(int64_t value) { return QString::number(value); }
QString CSUInt64Text(uint64_t value) { return QString::number(value); }

CSMethodScope::CSMethodScope(const CSSender& sender, QString methodName)
    : m_sender(sender), m_method(std::move(methodName)), m_uncaught(std::uncaught_exceptions()) {
    CSEnterMethod(m_sender, m_method);
}

CSMethodScope::~CSMethodScope() {
    // Compares with the count taken at construction instead of testing for zero, so a scope opened
    // inside a destructor during unwinding still logs its normal exit. A scope left by an
    // exception writes no exit line.
    if (std::uncaught_exceptions() == m_uncaught) CSExitMethod(m_sender, m_method);
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Guards the base name, destination and clock here and g_outputs further down. It is not recursive
// and is released before calls into the logger, so it is not held together with the logger's own
// mutex.
std::mutex g_stateMutex;
QString g_baseName;
std::shared_ptr<TCodeSiteDestination> g_destination;
std::function<QDateTime()> g_clock;
std::atomic<int32_t> g_renewing{0};

// Takes the name from the running executable's link in /proc, with a fixed name when that cannot
// be read. Only the last suffix is cut: tool.v2.bin gives tool.v2.
QString programBaseName() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return QStringLiteral("VxcResetSampleData");
    return QFileInfo(QString::fromStdString(exe.filename().string())).completeBaseName();
}

}  // namespace

QString CSLogFileBaseName() {
    std::lock_guard lock(g_stateMutex);
    // Worked out on first use and kept until CSDisconnect clears it.
    if (g_baseName.isEmpty()) g_baseName = programBaseName();
    return g_baseName;
}

// Keeps the tens digit of the minute and puts a 0 behind it: 14:37 gives a name ending in
// -1430.csl, and from 14:40 on it ends in -1440.csl.
QString CSLogFileNameFor(const QString& baseName, const QDateTime& now) {
    const QString minute = now.toString(QStringLiteral("mm"));
    return baseName + QLatin1Char('_') + now.toString(QStringLiteral("yyyy-MM-dd-HH")) + minute.left(1) +
           QStringLiteral("0.csl");
}

// Kept in two places: here for CSRenewLogFileName to rename, and in the logger for writing. Null
// detaches it from both.
void CSSetLogFileDestination(std::shared_ptr<TCodeSiteDestination> destination) {
    {
        std::lock_guard lock(g_stateMutex);
        g_destination = destination;
    }
    CodeSite().setDestination(std::move(destination));
}

std::shared_ptr<TCodeSiteDestination> CSLogFileDestination() {
    std::lock_guard lock(g_stateMutex);
    return g_destination;
}

void CSSetRenewalClock(std::function<QDateTime()> clock) {
    std::lock_guard lock(g_stateMutex);
    g_clock = std::move(clock);
}

void CSRenewLogFileName() {
    int32_t expected = 0;
    // A second caller returns at once instead of waiting, whether it is another thread or a clock
    // function that logs with renewal itself.
    if (!g_renewing.compare_exchange_strong(expected, 1)) return;
    try {
        std::shared_ptr<TCodeSiteDestination> destination;
        std::function<QDateTime()> clock;
        {
            // Copied out so that the clock runs without the lock, and because CSLogFileBaseName
            // below takes the same mutex.
            std::lock_guard lock(g_stateMutex);
            destination = g_destination;
            clock = g_clock;
        }
        if (destination) {
            // One reading of the clock for both hour and minute: reading twice could pair the hour
            // after a boundary with the minute before it.
            const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
            const QString name = CSLogFileNameFor(CSLogFileBaseName(), now);
            // Switched off first because setFileName on an active file would already reopen it;
            // this way it opens once. The file ends up active even if it was not before, and is
            // reopened even when the name is unchanged.
            destination->LogFile.setActive(false);
            destination->LogFile.setFileName(name);
            destination->LogFile.setActive(true);
        }
    } catch (...) {
    }
    // Stands after the try block so that the flag is also cleared when something threw; otherwise
    // no later renewal would run.
    g_renewing.exchange(0);
}

// ---------------------------------------------------------------------------------------------------

QString CSDefaultLogFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset, as the XDG base directory rules ask.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Zentrolab/Verlox/logs");
}

namespace {
std::shared_ptr<TCodeSiteLogger::Outputs> g_outputs;

// Goes to stderr because the log itself is what failed.
void warnLogUnwritable(const QString& path, const QString& why) {
    std::fprintf(stderr, "Warning: the log cannot be written: %s: %s\n", path.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
}
}  // namespace

// Builds the outputs completely before attaching them, and opens the mask last. If the file cannot
// be opened and verbose is off, the logger has no sinks and its lines go nowhere, but the run
// continues.
void CSConnect(const CSConnectOptions& options) {
    try {
        auto outputs = std::make_shared<TCodeSiteLogger::Outputs>();
        std::vector<spdlog::sink_ptr> sinks;
        const QString folder = options.logFolder.isEmpty() ? CSDefaultLogFolder() : options.logFolder;
        // A log that cannot be written costs the run nothing, but the user hears of it once.
        if (QDir().mkpath(folder)) {
            // Limits the folder to its owner on every connect, also when it already existed or was
            // chosen by the caller.
            QFile::setPermissions(folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            const QString path = QDir(folder).filePath(CSLogFileBaseName() + QStringLiteral(".log"));
            try {
                sinks.push_back(
                    std::make_shared<CSSharedFileSink>(toStd(path), options.maxFileBytes, options.maxOldFiles));
                outputs->filePath = path;
            } catch (const std::exception& e) {
                warnLogUnwritable(path, QString::fromUtf8(e.what()));
            }
        } else {
            warnLogUnwritable(folder, QStringLiteral("the folder cannot be created"));
        }
        if (options.verbose) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        outputs->logger = std::make_shared<spdlog::logger>("verlox", sinks.begin(), sinks.end());
        outputs->logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %l %v");
        // spdlog's default level is info, which would drop the enter and exit lines sent as debug.
        // Choosing what to log is left to the mask.
        outputs->logger->set_level(spdlog::level::trace);
        // Warnings and errors reach the disk at once; the rest is written in blocks and at tear-down.
        outputs->logger->flush_on(spdlog::level::warn);
        // Captures a copy of the path and not outputs, which owns the logger and would otherwise
        // be kept alive by its own handler. The static flag is shared by all connects, so this
        // handler warns once per process.
        outputs->logger->set_error_handler([path = outputs->filePath](const std::string& message) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true)) warnLogUnwritable(path, QString::fromStdString(message));
        });
        {
            std::lock_guard lock(g_stateMutex);
            g_outputs = outputs;
        }
        CodeSite().setOutputs(outputs);
        CodeSite().setEnabled(true);
        CSLogMask.store(lmAll);
    } catch (...) {
    }
}

QString CSLogFilePath() {
    std::lock_guard lock(g_stateMutex);
    return g_outputs ? g_outputs->filePath : QString();
}

void CSDisconnect() {
    // Cleared first so that the free functions stop sending before the outputs go. The logger
    // stays enabled, so added sinks still receive what is sent to CodeSite() directly.
    CSLogMask.exchange(0);
    try {
        CodeSite().setOutputs(nullptr);
        CodeSite().setDestination(nullptr);
        std::lock_guard lock(g_stateMutex);
        g_outputs.reset();
        g_destination.reset();
        g_baseName.clear();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------

CSLogCapture::CSLogCapture() : m_state(std::make_shared<State>()) {
    // The function holds the shared state and not this, because a dispatch under way on another
    // thread can still call it after the capture is destroyed.
    m_id = CodeSite().addSink([state = m_state](const CSLogRecord& r) {
        std::lock_guard lock(state->mutex);
        state->records.append(r);
    });
}

CSLogCapture::~CSLogCapture() { CodeSite().removeSink(m_id); }

QList<CSLogRecord> CSLogCapture::records() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

QStringList CSLogCapture::lines() const {
    QStringList out;
    // records() returns a copy, so the lock is not held while the texts are built and new records
    // do not disturb the loop.
    for (const CSLogRecord& r : records()) out << r.text();
    return out;
}

// Compares the bare message exactly, without indent, kind mark or value. For an exception logged
// without a message of its own, that is the class name.
bool CSLogCapture::contains(const QString& msg) const {
    for (const CSLogRecord& r : records()) {
        if (r.msg == msg) return true;
    }
    return false;
}

// A record sent without a value does not match an empty one: after CSSend("Done") the pair "Done"
// and "" is not found, but after CSSendWithLogFile("Done", "") it is.
bool CSLogCapture::containsPair(const QString& msg, const QString& value) const {
    for (const CSLogRecord& r : records()) {
        if (r.msg == msg && r.hasValue && r.value == value) return true;
    }
    return false;
}

void CSLogCapture::clear() {
    std::lock_guard lock(m_state->mutex);
    m_state->records.clear();
}

// Enumerations and the exception shared by the configuration map's documents, map, keys and set-up.
#pragma once

#include <QMetaEnum>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>

namespace configmap {
Q_NAMESPACE

// How a context value takes part in a lookup.
enum class TContextUsage : uint8_t { cxNone, cxOptional, cxRequired };
Q_ENUM_NS(TContextUsage)

enum class TContextType : uint8_t { cxDefault, cxCustom };
Q_ENUM_NS(TContextType)

enum class TUserNameUsage : uint8_t { usrNone, usrOptional, usrRequired };
Q_ENUM_NS(TUserNameUsage)

enum class TUserNameType : uint8_t { usrDefault, usrCustom };
Q_ENUM_NS(TUserNameType)

enum class TPelldorKeyType : uint8_t { ktFile, ktFolder, ktValue };
Q_ENUM_NS(TPelldorKeyType)

enum class TKeyboxUsed : uint8_t { kuNone, kuBranchKeybox, kuLocalKeybox, kuTemp };
Q_ENUM_NS(TKeyboxUsed)

enum class TLocalKeyboxLocation : uint8_t { klExecutablePath, klLibraryPath, klCustom };
Q_ENUM_NS(TLocalKeyboxLocation)

// Which details may appear in error messages.
enum class TErrorDetailAllowed : uint8_t {
    edFileNames,
    edFilePathsAndNames,
    edComponentNames,
    edMethodNames
};
Q_ENUM_NS(TErrorDetailAllowed)

// A set of TErrorDetailAllowed members.
class TErrorDetailAllowedSet {
public:
    constexpr TErrorDetailAllowedSet() = default;
    constexpr TErrorDetailAllowedSet(std::initializer_list<TErrorDetailAllowed> members) {
        for (auto m : members) m_bits |= bit(m);
    }
    static constexpr TErrorDetailAllowedSet all() {
        return {TErrorDetailAllowed::edFileNames, TErrorDetailAllowed::edFilePathsAndNames,
                TErrorDetailAllowed::edComponentNames, TErrorDetailAllowed::edMethodNames};
    }
    constexpr bool contains(TErrorDetailAllowed m) const { return (m_bits & bit(m)) != 0; }
    constexpr void insert(TErrorDetailAllowed m) { m_bits |= bit(m); }
    constexpr void remove(TErrorDetailAllowed m) { m_bits &= static_cast<uint8_t>(~bit(m)); }
    constexpr bool operator==(const TErrorDetailAllowedSet&) const = default;
    // "[edFileNames,edMethodNames]": the text form a property list shows.
    QString toText() const;

private:
    static constexpr uint8_t bit(TErrorDetailAllowed m) {
        return static_cast<uint8_t>(1u << static_cast<int>(m));
    }
    uint8_t m_bits = 0;
};

// The enumeration value's own name ("cxOptional"); empty for a value outside the enumeration.
template <typename E>
QString enumName(E value) {
    const QMetaEnum me = QMetaEnum::fromType<E>();
    return QString::fromLatin1(me.valueToKey(static_cast<int>(value)));
}

// Errors raised by the map, its keys and documents. The text is already composed (see composeError).
class EPelldorException : public std::exception {
public:
    explicit EPelldorException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The key element of a key type ("Key2File", "Key2Folder", "Key2Value") and the attribute that holds its
// value ("filename", "folder", "value").
const char* keyTypeElementName(TPelldorKeyType type);
const char* keyTypeAttributeName(TPelldorKeyType type);

// The one rule for error texts: "Component.Method: msg" with a named component and a method,
// "Method "M" reports: msg" with a method only, else "PM Error: msg".
QString composeError(const QString& componentName, const QString& methodName, const QString& message);

// File detail appended to a file error's reason: CR LF + "Filename: " + the quoted name (full path with
// edFilePathsAndNames, bare name with edFileNames), or nothing.
QString fileNameDetail(const QString& fileSpec, TErrorDetailAllowedSet flags);

}  // namespace configmap

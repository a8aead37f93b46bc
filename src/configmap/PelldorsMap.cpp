/*
 * Looks up file names, folders and values by key group and key name in two XML keyboxes, and hands
 * out key objects that own the XML document of a file. Reset works out the paths and the default
 * context and loads both keyboxes; the property setters call it and refuse to run while live keys
 * exist, because Reset deletes them. Lookups meet in GetKeyedAttribute, which tries the local
 * keybox before the branch one and records the outcome in m_lastKeyedDetail. AddKeyInternal reads
 * that record right after the lookup, for its duplicate check and for the new key. Failed lookups
 * and activations give an empty or null result with the reason in m_keyLastError, whereas setters
 * and index access throw.
 */
#include "configmap/PelldorsMap.h"

#include "configmap/PmLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QMutex>

namespace configmap {

namespace {

// Guards the two process-wide strings below. The getters return a copy made while the lock is
// still held, so a caller does not see a half-changed value.
QMutex g_settingsMutex;
QString g_templateHost = QStringLiteral("http://localhost");
QString g_machineEnvDir = QStringLiteral("/etc/environment.d");

// An empty path stays empty. Adding a slash would turn an unset map root into the root of the file
// system, and the tests for an empty root folder would no longer work.
QString withTrailingSlash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

// Context usage and user name usage both arrive here cast to int, so the words depend on the
// numeric values of the two enums: 2 and 1 have their own word, and other values count as "None".
QString usageWord(int usage) {
    switch (usage) {
        case 2:
            return QStringLiteral("Required");
        case 1:
            return QStringLiteral("Optional");
        default:
            return QStringLiteral("None");
    }
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Works through the input once, character by character, so the ampersand of an entity just written
// is not escaped again. Both kinds of quote are covered because the results go inside attribute
// values.
QString xmlEscape(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            case '\'':
                out += QStringLiteral("&apos;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only a leading slash makes a path absolute; any other path is joined to the local keybox folder
// by AddKeyInternal.
bool isAbsolutePath(const QString& path) { return path.startsWith(QLatin1Char('/')); }

}  // namespace

QString PelldorsMapTemplateHost() {
    QMutexLocker lock(&g_settingsMutex);
    return g_templateHost;
}

void setPelldorsMapTemplateHost(const QString& host) {
    QMutexLocker lock(&g_settingsMutex);
    g_templateHost = host;
}

QString PelldorsMapMachineEnvDir() {
    QMutexLocker lock(&g_settingsMutex);
    return g_machineEnvDir;
}

void setPelldorsMapMachineEnvDir(const QString& folder) {
    QMutexLocker lock(&g_settingsMutex);
    g_machineEnvDir = folder;
}

QString PelldorsMapFileTemplate(const QString& stylesheetPath, const QString& rootName,
                                const QString& schemaPath, const QString& content) {
    // Read once, so the stylesheet and the schema get the same host even if another thread changes
    // the setting meanwhile.
    const QString host = PelldorsMapTemplateHost();
    const QString crlf = QStringLiteral("\r\n");
    // The two-argument arg fills both places in one pass, so a "%2" inside rootName is not
    // replaced. content is joined with plus and not passed through arg, which keeps its percent
    // signs intact. rootName and content are inserted unescaped, so they must already be valid
    // XML.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + crlf +
           QStringLiteral("<?xml-stylesheet type=\"text/xsl\" href=\"%1\"?>")
               .arg(xmlEscape(host + stylesheetPath)) +
           crlf +
           QStringLiteral(
               "<%1 xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xsi:noNamespaceSchemaLocation=\"%2\">")
               .arg(rootName, xmlEscape(host + schemaPath)) +
           crlf + content + crlf + QStringLiteral("</%1>").arg(rootName);
}

// Reads the environment on each call. A map picks up a changed variable at its next Reset, not
// before.
QString PelldorsMapEnvRoot() { return withTrailingSlash(qEnvironmentVariable("PelldorsMap")); }

QString PelldorsMapDefaultContext() {
    try {
        // Builds a temporary map with no owner and no branch. Its constructor runs Reset, so each
        // call reads the context files and keyboxes from disk again; keep the result if it is
        // needed often.
        TPelldorsMap map(nullptr);
        return map.DefaultMapContext();
    } catch (...) {
        return QString();
    }
}

// ---------------------------------------------------------------------------------------------------

TPelldorsMap::TPelldorsMap(QObject* owner) : QObject(owner) {
    // USER is tried first and USERNAME only when that is empty. The result is the user name
    // AddKeyInternal passes to lookups for named keys.
    m_defaultUserName = qEnvironmentVariable("USER");
    if (m_defaultUserName.isEmpty()) m_defaultUserName = qEnvironmentVariable("USERNAME");
    // applicationFilePath needs an application object. Without one, the link /proc/self/exe gives
    // the path of the running program.
    QString program = QCoreApplication::instance()
                          ? QCoreApplication::applicationFilePath()
                          : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QFileInfo fi(program);
    m_executablePath = withTrailingSlash(fi.absolutePath());
    // completeBaseName cuts at the last dot only, so "tool.v2.bin" gives "tool.v2".
    m_executableNameNoExt = fi.completeBaseName();
    // Built statically into programs only: never a shared library here.
    m_localKeyboxLocation = TLocalKeyboxLocation::klExecutablePath;
    m_localKeyboxPrefix = m_executableNameNoExt;
    m_localKeyboxPath = m_executablePath;
    // Has to come last, because Reset builds the local keybox file name from the path and prefix
    // set above.
    Reset();
}

TPelldorsMap* TPelldorsMap::CreateForBranch(QObject* owner, const QString& branch) {
    auto* map = new TPelldorsMap(owner);
    // An invalid branch makes the setter throw. The new map is deleted first, so the caller gets
    // either a usable map or an exception and no half-built object stays with the owner.
    try {
        map->setPelldorBranch(branch);
    } catch (...) {
        delete map;
        throw;
    }
    return map;
}

TPelldorsMap* TPelldorsMap::CreateForService(QObject* owner, const QString& branch, const QString& prefix) {
    TPelldorsMap* map = CreateForBranch(owner, branch);
    map->m_localKeyboxPrefix = prefix;
    return map;
}

TPelldorsMap::~TPelldorsMap() {
    // The handler runs first, while keys and keyboxes are still there to be used. Its standard
    // exceptions are logged and stopped here, since one that leaves a destructor ends the program.
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (const std::exception& e) {
            pmlog::exception(e, "TPelldorsMap.Destroy");
        }
    }
    // The keys are QObject children of the map, so the base class would otherwise delete them
    // after the map's own members are gone.
    DeactivateAllKeys();
    m_localDoc.reset();
    m_branchDoc.reset();
}

// Does not return. The object name and the method name go into the message only if the matching
// error detail flags are set; the blanks passed otherwise keep internal names out of the text.
void TPelldorsMap::raise(const QString& method, const QString& message) const {
    const QString component =
        m_errorDetailAllowed.contains(TErrorDetailAllowed::edComponentNames) ? objectName() : QString();
    const QString methodName =
        m_errorDetailAllowed.contains(TErrorDetailAllowed::edMethodNames) ? method : QString();
    throw EPelldorException(composeError(component, methodName, message));
}

void TPelldorsMap::keyedFileReloaded(TPelldorKey* key) {
    if (OnKeyedFileReloaded) OnKeyedFileReloaded(key);
}

// Counts live keys only, so a property can be changed again once its keys are deactivated, even
// though their empty slots remain.
void TPelldorsMap::guardNoKeys(const QString& property, const QString& method) const {
    if (PelldorKeyCount() > 0)
        raise(method,
              QStringLiteral("Property \"%1\" cannot be changed as Pelldor Keys have already been added")
                  .arg(property));
}

void TPelldorsMap::setPelldorBranch(const QString& value) {
    // Compares with the stored form, which has its trailing slash. Passing "dev/" again when that
    // is stored returns here, before the guard, so it is allowed even with live keys.
    if (value == m_pelldorBranch) return;
    guardNoKeys(QStringLiteral("PelldorBranch"), QStringLiteral("SetPelldorBranch"));
    QString branch = value;
    // The branch is joined between the root folder and a file name by plain concatenation, so it
    // needs a slash at its end and none at its start. "dev" and "/dev" both become "dev/".
    if (!branch.isEmpty()) {
        branch = withTrailingSlash(branch);
        if (branch.startsWith(QLatin1Char('/'))) branch.remove(0, 1);
        // The branch is joined below the map root; it must not climb out of it.
        const QStringList parts = branch.split(QLatin1Char('/'));
        // A second leading slash is still there after one was removed, so "//dev" is refused. ".."
        // is compared with whole path parts: "a/../b" is refused, but a folder named "a..b" is
        // accepted.
        if (branch.startsWith(QLatin1Char('/')) || parts.contains(QStringLiteral("..")) ||
            branch == QLatin1String("/"))
            raise(QStringLiteral("SetPelldorBranch"),
                  QStringLiteral("PelldorBranch \"%1\" is invalid: it must be a relative folder below the "
                                 "PelldorsMap root")
                      .arg(value));
    }
    m_pelldorBranch = branch;
    Reset();
}

// The prefix is part of the local keybox file name, so a new one means finding and loading another
// file through Reset.
void TPelldorsMap::setLocalKeyboxPrefix(const QString& value) {
    if (value == m_localKeyboxPrefix) return;
    guardNoKeys(QStringLiteral("LocalKeyboxPrefix"), QStringLiteral("SetLocalKeyboxPrefix"));
    m_localKeyboxPrefix = value;
    Reset();
}

void TPelldorsMap::setLocalKeyboxPrefixEnabled(bool value) {
    if (value == m_localKeyboxPrefixEnabled) return;
    guardNoKeys(QStringLiteral("LocalKeyboxPrefixEnabled"), QStringLiteral("SetLocalKeyboxPrefixEnabled"));
    // When this is off, the local keybox file name consists of the suffix alone.
    m_localKeyboxPrefixEnabled = value;
    Reset();
}

void TPelldorsMap::SetLocalKeyboxLocation(TLocalKeyboxLocation location, const QString& customPath) {
    // There is no early return for an unchanged location, so each call needs a map without live
    // keys and ends in a full Reset. Both argument checks come before the first assignment, so a
    // refused call changes nothing.
    guardNoKeys(QStringLiteral("LocalKeyboxLocation"), QStringLiteral("SetLocalKeyboxLocation"));
    if (location == TLocalKeyboxLocation::klLibraryPath && m_libraryPath.isEmpty())
        raise(QStringLiteral("SetLocalKeyboxLocation"),
              QStringLiteral("Invalid LocalKeyboxLocation - Setting to \"klLibraryPath\" is only valid "
                             "inside a DLL or SO"));
    if (location == TLocalKeyboxLocation::klCustom && customPath.isEmpty())
        raise(QStringLiteral("SetLocalKeyboxLocation"),
              QStringLiteral(
                  "A CustomPath must be specified when setting LocalKeyboxLocation to \"klCustom\""));
    m_localKeyboxLocation = location;
    switch (location) {
        case TLocalKeyboxLocation::klExecutablePath:
            m_localKeyboxPath = m_executablePath;
            break;
        case TLocalKeyboxLocation::klLibraryPath:
            m_localKeyboxPath = m_libraryPath;
            break;
        case TLocalKeyboxLocation::klCustom:
            // File names are appended directly to this path, hence the trailing slash. customPath
            // is ignored for the other locations.
            m_localKeyboxPath = withTrailingSlash(customPath);
            break;
    }
    Reset();
}

// Each failure, from a missing file to a wrong root element, gives an empty string, which tells
// Reset to try its next candidate. Nothing is logged or thrown.
QString TPelldorsMap::readDefaultContext(const QString& file, const QString& rootName) const {
    try {
        if (!QFileInfo(file).isFile()) return QString();
        QFile f(file);
        // Files above 1024 * 1024 = 1048576 bytes are treated as if they had no context; one of
        // exactly that size is still read.
        if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024) return QString();
        pugi::xml_document doc;
        QString error;
        if (!TPelldorXmlDoc::parseText(doc, f.readAll(), error)) return QString();
        const pugi::xml_node root = doc.document_element();
        if (!namesEqual(root.name(), rootName.toUtf8().constData())) return QString();
        return attrText(firstChildNamed(root, "DefaultContext"), "value");
    } catch (...) {
        return QString();
    }
}

// Returns the loaded document, or null with the reason in warnings. On success warnings is not
// touched. The default context is handed to the document here, so it must be known before this is
// called.
std::unique_ptr<TPelldorXmlDoc> TPelldorsMap::loadKeybox(const QString& file, QString& warnings) {
    try {
        auto doc = std::make_unique<TPelldorXmlDoc>(file, QStringLiteral("PMKeybox"), m_defaultMapContext,
                                                    QStringLiteral("context"));
        doc->setOwner(this);
        if (doc->LoadFile()) return doc;
        warnings = doc->LastError();
    } catch (const std::exception& e) {
        warnings = QString::fromUtf8(e.what());
    }
    return nullptr;
}

void TPelldorsMap::Reset() {
    // Keys go first, as they came from the keyboxes and settings about to be replaced. Key and
    // document pointers held by callers are invalid after this.
    DeactivateAllKeys();
    m_rootFolder = PelldorsMapEnvRoot();
    m_envVarExists = !m_rootFolder.isEmpty();

    const QString localLoading = QStringLiteral("Error loading Pelldor Local Keybox: Reason: %1");
    m_localDoc.reset();
    m_localKeybox.clear();
    m_localKeyboxExists = false;
    m_localKeyboxWarnings.clear();
    m_localKeyboxXmlOK = false;
    m_keyLastError.clear();
    // The first non-empty context wins: PMContext.xml beside the local keybox, then PMContext.xml
    // in the branch folder, then PMGlobal.xml in the root. With root "/srv/map/" and branch
    // "dev/", the last two are /srv/map/dev/PMContext.xml and /srv/map/PMGlobal.xml.
    m_defaultMapContext =
        readDefaultContext(m_localKeyboxPath + QStringLiteral("PMContext.xml"), QStringLiteral("PMContext"));
    // Without a root folder the remaining names would be relative and would be searched for in the
    // current directory.
    if (m_defaultMapContext.isEmpty() && !m_rootFolder.isEmpty()) {
        m_defaultMapContext = readDefaultContext(
            m_rootFolder + m_pelldorBranch + QStringLiteral("PMContext.xml"), QStringLiteral("PMContext"));
        if (m_defaultMapContext.isEmpty())
            m_defaultMapContext = readDefaultContext(m_rootFolder + QStringLiteral("PMGlobal.xml"),
                                                     QStringLiteral("PMGlobalSettings"));
    }
    m_localKeybox = m_localKeyboxPath + (m_localKeyboxPrefixEnabled ? m_localKeyboxPrefix : QString()) +
                    QLatin1String(kKeyboxSuffix);
    // Existence and successful loading are kept apart: a file that is there but cannot be loaded
    // has Exists true and XmlOK false, with the reason in the warnings.
    m_localKeyboxExists = QFileInfo(m_localKeybox).isFile();
    if (m_localKeyboxExists) {
        QString reason;
        m_localDoc = loadKeybox(m_localKeybox, reason);
        m_localKeyboxXmlOK = bool(m_localDoc);
        if (!m_localDoc) m_localKeyboxWarnings = localLoading.arg(reason);
    } else {
        // A missing keybox is only noted. The map stays usable with the other keybox, or with
        // defaults given by the caller.
        m_localKeyboxWarnings = localLoading.arg(QStringLiteral("File not found"));
    }

    const QString branchLoading = QStringLiteral("Error loading Pelldor Branch Keybox: Reason: %1");
    m_branchDoc.reset();
    m_branchKeybox.clear();
    m_branchKeyboxXmlOK = false;
    m_branchKeyboxWarnings.clear();
    m_branchKeyboxExists = false;
    // A missing branch is reported before a missing environment variable, so with neither set the
    // message names the branch.
    if (m_pelldorBranch.isEmpty()) {
        m_branchKeyboxWarnings = branchLoading.arg(QStringLiteral("PelldorBranch was not specified"));
    } else if (!m_rootFolder.isEmpty()) {
        m_branchKeybox = m_rootFolder + m_pelldorBranch + QLatin1String(kKeyboxSuffix);
        m_branchKeyboxExists = QFileInfo(m_branchKeybox).isFile();
        if (!m_branchKeyboxExists)
            m_branchKeyboxWarnings = branchLoading.arg(QStringLiteral("File not found"));
    } else {
        m_branchKeyboxWarnings =
            branchLoading.arg(QStringLiteral("PelldorsMap environment variable not found"));
    }
    // True only if the path above could be built and the file was found; otherwise the warning set
    // above stands.
    if (m_branchKeyboxExists) {
        QString reason;
        m_branchDoc = loadKeybox(m_branchKeybox, reason);
        m_branchKeyboxXmlOK = bool(m_branchDoc);
        if (!m_branchDoc) m_branchKeyboxWarnings = branchLoading.arg(reason);
    }
}

// The file name is added on reading and not when the warning is stored, so a change of the detail
// flags takes effect without a Reset. If both flags are set, the full path wins over the bare
// name.
QString TPelldorsMap::keyboxWarnings(const QString& stored, const QString& file) const {
    if (stored.isEmpty()) return QString();
    if (m_errorDetailAllowed.contains(TErrorDetailAllowed::edFilePathsAndNames))
        return stored + QLatin1Char(' ') + quoted(file);
    if (m_errorDetailAllowed.contains(TErrorDetailAllowed::edFileNames))
        return stored + QLatin1Char(' ') + quoted(QFileInfo(file).fileName());
    return stored;
}

QString TPelldorsMap::BranchKeyboxWarnings() const {
    return keyboxWarnings(m_branchKeyboxWarnings, m_branchKeybox);
}
QString TPelldorsMap::LocalKeyboxWarnings() const {
    return keyboxWarnings(m_localKeyboxWarnings, m_localKeybox);
}

// ---------------------------------------------------------------------------------------------------
// Lookups

pugi::xml_node TPelldorsMap::searchKeybox(TPelldorXmlDoc& doc, const QString& elementName) {
    // Works on the request that GetKeyedAttribute has just written to m_lastKeyedDetail and adds
    // the outcome to it, so it must not be called without that preparation.
    TKeyedDetail& d = m_lastKeyedDetail;
    // The search has two steps, first the group and then the key below it. The group is looked up
    // without context, which applies to keys only.
    const pugi::xml_node group =
        doc.ZNode({}, {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), d.KeyGroupName},
                  TContextUsage::cxNone, false);
    if (!group) return {};
    // Stays set on the document after the search; each later search overwrites it with its own
    // context.
    doc.setContextDefault(d.ContextValue);
    const QVariantList plain{QStringLiteral("Keys/") + elementName, QStringLiteral("@name"), d.KeyName};
    QVariantList withUser = plain;
    withUser << QStringLiteral("@username") << d.UserNameValue;
    const bool byContext = d.ContextUsage != TContextUsage::cxNone;
    const bool byUser = d.UserNameUsage != TUserNameUsage::usrNone;
    const TContextUsage usage = byContext ? d.ContextUsage : TContextUsage::cxNone;
    pugi::xml_node node = doc.ZNode(group, byUser ? withUser : plain, usage, false);
    // An optional user name gets a second try without the user condition. A required one does not,
    // so the key counts as not found.
    if (!node && byUser && d.UserNameUsage == TUserNameUsage::usrOptional)
        node = doc.ZNode(group, plain, usage, false);
    d.ContextUsed = byContext && doc.LastNodeContextUsed();
    // The second try can return an entry without this user name, so the attribute of the node
    // found decides, ignoring letter case.
    if (node && byUser)
        d.UserNameUsed = attrText(node, "username").compare(d.UserNameValue, Qt::CaseInsensitive) == 0;
    // Only a hit replaces KeyDesc with a path to the entry. After a miss it keeps the description
    // of the request, which the "not found" message needs. A context or user name that was asked
    // for but not matched is noted as "requested but not used".
    if (node) {
        QString suffix;
        if (byContext) {
            suffix = d.ContextUsed
                         ? QStringLiteral("[@context=") + quoted(d.ContextValue) + QStringLiteral("]")
                         : QStringLiteral(" (context=") + quoted(d.ContextValue) +
                               QStringLiteral(" requested but not used)");
        }
        if (byUser) {
            suffix += d.UserNameUsed ? QStringLiteral("[@username=") + d.UserNameValue + QStringLiteral("]")
                                     : QStringLiteral(" (username=") + d.UserNameValue +
                                           QStringLiteral(" requested but not used)");
        }
        d.KeyDesc = QLatin1Char('/') + nodeName(doc.Root()) + QStringLiteral("/KeyGroups/KeyGroup[@name=") +
                    quoted(d.KeyGroupName) + QStringLiteral("]/Keys/") + elementName +
                    QStringLiteral("[@name=") + quoted(d.KeyName) + QStringLiteral("] ") + suffix;
    }
    return node;
}

QString TPelldorsMap::GetKeyedAttribute(const QString& keyGroupName, TPelldorKeyType keyType,
                                        const QString& keyName, TContextType contextType,
                                        TContextUsage contextUsage, const QString& contextValue,
                                        TUserNameType userNameType, TUserNameUsage userNameUsage,
                                        const QString& userNameValue, const QString& defaultValue,
                                        const QString& callingMethod) {
    QString result;
    const QString elementName = QLatin1String(keyTypeElementName(keyType));
    const char* attrName = keyTypeAttributeName(keyType);
    TKeyedDetail& d = m_lastKeyedDetail;
    // Clears the outcome of the previous lookup, including ExceptionOccurred, before the new
    // request is filled in.
    d = TKeyedDetail{};
    d.KeyGroupName = keyGroupName;
    d.KeyType = keyType;
    d.KeyName = keyName;
    d.ContextType = contextType;
    d.ContextUsage = contextUsage;
    d.ContextValue = contextValue;
    d.UserNameType = userNameType;
    d.UserNameUsage = userNameUsage;
    d.UserNameValue = userNameValue;
    d.DefaultValue = defaultValue;
    d.CallingMethod = callingMethod;
    // Put together before anything can fail, because the error text below quotes it.
    d.KeyDesc = QStringLiteral("(KeyGroupName=") + quoted(keyGroupName) + QStringLiteral(", KeyName=") +
                quoted(keyName);
    if (!contextValue.isEmpty())
        d.KeyDesc += QStringLiteral("(Context=") + quoted(contextValue) + QStringLiteral(" Context Usage=") +
                     quoted(usageWord(static_cast<int>(contextUsage))) + QStringLiteral(")");
    if (!userNameValue.isEmpty())
        d.KeyDesc += QStringLiteral("(UserName=") + quoted(userNameValue) +
                     QStringLiteral(" UserName Usage=") + quoted(usageWord(static_cast<int>(userNameUsage))) +
                     QStringLiteral(")");
    d.KeyDesc += QLatin1Char(')');
    try {
        // Exceptions raised inside this try block are turned into an error text by the handler at
        // its end, so callers have to look at the result or at ExceptionOccurred.
        if (keyGroupName.isEmpty() || keyName.isEmpty())
            raise(QStringLiteral("GetKeyedAttribute"),
                  QStringLiteral("KeyGroup and KeyName are required for method \"%1\"").arg(callingMethod));
        // Having no keybox at all is an error only when there is no default either. With a
        // default, the search steps are passed over and the default is returned.
        if (!m_branchKeyboxXmlOK && !m_localKeyboxXmlOK && defaultValue.isEmpty())
            raise(callingMethod,
                  QStringLiteral(
                      "Neither a Branch nor a Local Pelldor Keybox file exists. \r\nDetails: \r\n%1 \r\n%2")
                      .arg(BranchKeyboxWarnings(), LocalKeyboxWarnings()));
        pugi::xml_node node;
        TPelldorXmlDoc* foundIn = nullptr;
        // The local keybox takes precedence; the branch keybox is searched only when the local one
        // has no match. The same group and key in both therefore gives the local entry.
        if (m_localKeyboxXmlOK && m_localDoc) {
            node = searchKeybox(*m_localDoc, elementName);
            if (node) {
                d.KeyBoxUsed = TKeyboxUsed::kuLocalKeybox;
                foundIn = m_localDoc.get();
            }
        }
        if (!node && m_branchKeyboxXmlOK && m_branchDoc) {
            node = searchKeybox(*m_branchDoc, elementName);
            if (node) {
                d.KeyBoxUsed = TKeyboxUsed::kuBranchKeybox;
                foundIn = m_branchDoc.get();
            }
        }
        if (node) {
            const pugi::xml_attribute attr = findAttribute(node, attrName);
            // The document that holds the entry expands the variables, which is why foundIn is
            // remembered along with the node.
            result = foundIn->ExpandVarsIn(QString::fromUtf8(attr.value()));
            // An entry whose value is missing or expands to nothing is an error, even if the
            // caller gave a default. The default stands in for an absent entry only.
            if (result.isEmpty())
                raise(callingMethod, attr ? QStringLiteral("Attribute \"filename\" is empty")
                                          : QStringLiteral("Attribute \"filename\" is missing"));
        } else {
            // An empty default means that there is none, so a caller cannot ask for an empty
            // string as the fallback.
            if (defaultValue.isEmpty()) {
                QString searched;
                if (m_localKeyboxXmlOK && m_branchKeyboxXmlOK)
                    searched = QStringLiteral("LocalKeybox and BranchKeybox");
                else if (m_localKeyboxXmlOK)
                    searched = QStringLiteral("LocalKeybox");
                else
                    searched = QStringLiteral("BranchKeybox");
                raise(callingMethod,
                      QStringLiteral("Node '%1' not found; searched %2").arg(d.KeyDesc, searched) +
                          QStringLiteral(" (and DefaultKeyedFileName=\"\""));
            }
            result = defaultValue;
            // A search that found the group but not the key may have set these, so they are
            // cleared to show that the result came from no keybox.
            d.ContextUsed = false;
            d.UserNameUsed = false;
            d.KeyBoxUsed = TKeyboxUsed::kuNone;
        }
    } catch (const std::exception& e) {
        result.clear();
        // Written on failure only. A successful lookup leaves an older text in place, so
        // ExceptionOccurred is the way to tell how the latest lookup ended.
        m_keyLastError = QStringLiteral("Error accessing key ") + quoted(d.KeyDesc) + QStringLiteral("\r\n") +
                         QString::fromUtf8(e.what());
        d.ExceptionOccurred = true;
        d.ErrorMessage = m_keyLastError;
    }
    return result;
}

QString TPelldorsMap::KeyedFileName(const QString& keyGroupName, const QString& keyName,
                                    TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                    const QString& defaultValue) {
    // Uses the default context chosen by Reset. The returned name is not checked for existence,
    // and an empty result means the lookup failed.
    return GetKeyedAttribute(keyGroupName, TPelldorKeyType::ktFile, keyName, TContextType::cxDefault,
                             contextUsage, m_defaultMapContext, TUserNameType::usrDefault, userNameUsage,
                             QString(), defaultValue, QStringLiteral("KeyedFileName"));
}

QString TPelldorsMap::KeyedFolder(const QString& keyGroupName, const QString& keyName,
                                  TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                  const QString& defaultValue) {
    // The same search as for KeyedFileName; the key type alone selects another element and
    // attribute name.
    return GetKeyedAttribute(keyGroupName, TPelldorKeyType::ktFolder, keyName, TContextType::cxDefault,
                             contextUsage, m_defaultMapContext, TUserNameType::usrDefault, userNameUsage,
                             QString(), defaultValue, QStringLiteral("KeyedFolder"));
}

QString TPelldorsMap::KeyedValue(const QString& keyGroupName, const QString& keyName,
                                 TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                 const QString& defaultValue) {
    // The value comes back as text with its variables expanded, under the same rule that an empty
    // value counts as a failure.
    return GetKeyedAttribute(keyGroupName, TPelldorKeyType::ktValue, keyName, TContextType::cxDefault,
                             contextUsage, m_defaultMapContext, TUserNameType::usrDefault, userNameUsage,
                             QString(), defaultValue, QStringLiteral("KeyedValue"));
}

// ---------------------------------------------------------------------------------------------------
// Keys

TPelldorKey* TPelldorsMap::AddKeyInternal(bool temp, const QString& keyGroupName, const QString& keyName,
                                          TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                          const QString& requiredRootNodeName,
                                          const QString& defaultKeyedFileName, const QString& callingMethod) {
    // Common path for named and temporary keys. A relative file name is taken from the local
    // keybox folder: "data/a.xml" with "/opt/app/" gives /opt/app/data/a.xml. An empty name stays
    // empty, so the lookup still sees that there is no default.
    QString fileName = defaultKeyedFileName;
    if (!fileName.isEmpty() && !isAbsolutePath(fileName)) fileName = m_localKeyboxPath + fileName;
    try {
        QString keyedFileName;
        if (!temp) {
            keyedFileName =
                GetKeyedAttribute(keyGroupName, TPelldorKeyType::ktFile, keyName, TContextType::cxDefault,
                                  contextUsage, m_defaultMapContext, TUserNameType::usrDefault, userNameUsage,
                                  m_defaultUserName, fileName, callingMethod);
            // The lookup has already swallowed its exception, so it is raised again here to leave
            // through this method's own handler with a null result.
            if (m_lastKeyedDetail.ExceptionOccurred) raise(callingMethod, m_lastKeyedDetail.ErrorMessage);
        } else {
            TKeyedDetail& d = m_lastKeyedDetail;
            // A temporary key has no keybox entry. The record is filled by hand so that the steps
            // below can treat both kinds alike.
            d = TKeyedDetail{};
            d.KeyType = TPelldorKeyType::ktFile;
            d.ContextUsage = TContextUsage::cxOptional;
            d.ContextValue = m_defaultMapContext;
            d.UserNameUsage = TUserNameUsage::usrNone;
            d.DefaultValue = fileName;
            d.CallingMethod = QStringLiteral("ActivateTempKey");
            d.KeyDesc = QStringLiteral("TempKey[]");
            d.KeyBoxUsed = TKeyboxUsed::kuTemp;
            keyedFileName = fileName;
        }
        // Only a temporary key can arrive here without a file name, because the lookup reports an
        // empty result as an error.
        if (keyedFileName.isEmpty())
            raise(QStringLiteral("AddKeyInternal"),
                  QStringLiteral("KeyedFileName is required for method \"%1\"").arg(callingMethod));
        const TKeyedDetail& d = m_lastKeyedDetail;
        for (TPelldorKey* k : m_keys) {
            if (!k) continue;
            const TKeyedDetail& o = k->KeyedDetail();
            const bool unnamed = d.KeyGroupName.isEmpty() || d.KeyName.isEmpty();
            // A named key is a duplicate if group, name, context and user name settings all agree,
            // so two named keys may share one file. A temporary key is compared by file name with
            // all live keys, so it is refused when a named key already holds that file.
            const bool same =
                unnamed ? k->KeyedFileName() == keyedFileName
                        : o.KeyGroupName == d.KeyGroupName && o.KeyName == d.KeyName &&
                              o.ContextUsage == d.ContextUsage && o.ContextValue == d.ContextValue &&
                              o.UserNameUsage == d.UserNameUsage && o.UserNameValue == d.UserNameValue;
            if (same) raise(callingMethod, QStringLiteral("Key already exists"));
        }
        // The first free slot is used again, so with keys A, empty, C the new key gets index 1.
        // Live keys are not moved, which keeps their indexes valid.
        int slot = static_cast<int>(m_keys.indexOf(nullptr));
        if (slot < 0) {
            slot = static_cast<int>(m_keys.size());
            // The list grows before the key is built. If the constructor throws, an empty slot is
            // left that the next key can take.
            m_keys.append(nullptr);
        }
        // The slot number is known only now. This changes the record before the key takes its own
        // copy of it.
        if (d.KeyBoxUsed == TKeyboxUsed::kuTemp)
            m_lastKeyedDetail.KeyDesc = QStringLiteral("TempKey[%1]").arg(slot);
        // The map is the QObject parent, and the key copies the record, so later lookups do not
        // alter what the key reports.
        auto* key = new TPelldorKey(this, slot, keyedFileName, requiredRootNodeName, m_lastKeyedDetail);
        m_keys[slot] = key;
        m_keyLastError.clear();
        return key;
    } catch (const std::exception& e) {
        m_keyLastError = QStringLiteral("Error adding key: \r\n") + QString::fromUtf8(e.what());
        return nullptr;
    }
}

TPelldorKey* TPelldorsMap::ActivateKey(const QString& keyGroupName, const QString& keyName,
                                       TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                       const QString& requiredRootNodeName,
                                       const QString& defaultKeyedFileName) {
    return AddKeyInternal(false, keyGroupName, keyName, contextUsage, userNameUsage, requiredRootNodeName,
                          defaultKeyedFileName, QStringLiteral("ActivateKey"));
}

TPelldorKey* TPelldorsMap::ActivateTempKey(const QString& keyedFileName,
                                           const QString& requiredRootNodeName) {
    // Group and key name are empty, which is what makes the duplicate check compare file names.
    return AddKeyInternal(true, QString(), QString(), TContextUsage::cxOptional, TUserNameUsage::usrNone,
                          requiredRootNodeName, keyedFileName, QStringLiteral("ActivateTempKey"));
}

namespace {

// Turns a key into its loaded document, or gives the key up if loading fails. A null key passes
// through, with the reason already stored by AddKeyInternal. The key owns the returned document,
// which lasts only until that key is deactivated.
TPelldorXmlDoc* loadKeyDoc(TPelldorsMap& map, TPelldorKey* key, QString& keyLastError) {
    if (!key) return nullptr;
    TPelldorXmlDoc* doc = key->KeyedFile();
    if (doc->LoadFile()) return doc;
    // Copied out first, because DeactivateKey deletes the key and the document that holds this
    // text.
    const QString error = doc->LastError();
    map.DeactivateKey(key->KeyIndex());
    keyLastError = error;
    return nullptr;
}

}  // namespace

TPelldorXmlDoc* TPelldorsMap::ActivateKeyDoc(const QString& keyGroupName, const QString& keyName,
                                             TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                             const QString& requiredRootNodeName,
                                             const QString& defaultKeyedFileName) {
    return loadKeyDoc(*this,
                      ActivateKey(keyGroupName, keyName, contextUsage, userNameUsage, requiredRootNodeName,
                                  defaultKeyedFileName),
                      m_keyLastError);
}

TPelldorXmlDoc* TPelldorsMap::ActivateTempKeyDoc(const QString& keyedFileName,
                                                 const QString& requiredRootNodeName) {
    return loadKeyDoc(*this, ActivateTempKey(keyedFileName, requiredRootNodeName), m_keyLastError);
}

// Leaves an empty slot instead of removing it, so the indexes of the other keys stay valid.
// Deactivating an empty slot again does nothing; an index outside the list throws.
void TPelldorsMap::DeactivateKey(int index) {
    if (index < 0 || index >= m_keys.size())
        raise(QStringLiteral("DeactivateKey"),
              QStringLiteral("Index value '%1' for %2 is out of range")
                  .arg(QString::number(index), QStringLiteral("PelldorKeys[I]")));
    delete m_keys[index];
    m_keys[index] = nullptr;
}

void TPelldorsMap::DeactivateAllKeys() {
    // The member list is emptied before the first key is deleted, so code that runs during the
    // deletions and asks the map finds no keys instead of dangling pointers. Empty slots are
    // harmless, as deleting null does nothing.
    const QList<TPelldorKey*> keys = m_keys;
    m_keys.clear();
    qDeleteAll(keys);
}

// Counts live keys, not slots, so it is no upper bound for indexes: with A, empty, C it returns 2
// although index 2 is valid.
int TPelldorsMap::PelldorKeyCount() const {
    int count = 0;
    for (TPelldorKey* k : m_keys)
        if (k) ++count;
    return count;
}

// Throws in both failing cases but with different messages, one for an index outside the list and
// one for a slot whose key was deactivated. A returned pointer is therefore not null.
TPelldorKey* TPelldorsMap::PelldorKeys(int index) const {
    if (index < 0 || index >= m_keys.size())
        raise(QStringLiteral("GetPelldorKey"),
              QStringLiteral("Index value '%1' for %2 is out of range")
                  .arg(QString::number(index), QStringLiteral("PelldorKeys[I]")));
    if (!m_keys.at(index))
        raise(QStringLiteral("GetPelldorKey"),
              QStringLiteral("Key is not accessable as it has has been deactivated: %1\"")
                  .arg(QStringLiteral("PelldorKeys[%1]").arg(index)));
    return m_keys.at(index);
}

QStringList TPelldorsMap::PropertyList() {
    // Reading a property may lead back into this method. The flag makes the inner call return the
    // list built so far instead of recursing without end.
    if (m_propertyListBusy) return m_propertyList;
    m_propertyListBusy = true;
    m_propertyList.clear();
    // metaObject is virtual, so properties of a derived class and those of QObject, such as
    // objectName, are listed too.
    const QMetaObject* mo = metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty prop = mo->property(i);
        if (!prop.isReadable()) continue;
        const QVariant value = prop.read(this);
        QString text;
        // Tested first, because enum values are to appear by name and not as numbers. A value
        // without an enumerator gives empty text.
        if (prop.isEnumType())
            text = QString::fromLatin1(prop.enumerator().valueToKey(value.toInt()));
        else if (value.typeId() == QMetaType::QStringList)
            text = value.toStringList().join(QLatin1Char(','));
        else if (value.typeId() == QMetaType::Bool)
            text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else
            text = value.toString();
        m_propertyList << QString::fromLatin1(prop.name()) + QLatin1Char('=') + text;
    }
    m_propertyListBusy = false;
    return m_propertyList;
}

// ---------------------------------------------------------------------------------------------------

TPelldorKey::TPelldorKey(TPelldorsMap* map, int keyIndex, const QString& keyedFileName,
                         const QString& requiredRootNodeName, const TKeyedDetail& detail)
    : QObject(map),
      m_map(map),
      m_keyIndex(keyIndex),
      m_detail(detail),
      m_keyedFileName(keyedFileName),
      m_rootNodeName(requiredRootNodeName) {
    // A key object stands for a file, whatever type the record carried.
    m_detail.KeyType = TPelldorKeyType::ktFile;
    const QFileInfo fi(keyedFileName);
    // For /srv/map/a/b.xml the folder is /srv/map/a/ and its parent /srv/map/.
    m_keyedFilePath = withTrailingSlash(fi.path());
    m_keyedFilePathParentDir = withTrailingSlash(QFileInfo(fi.path()).path());
    // Only creates the document; the file is read when LoadFile is called on it.
    m_doc = std::make_unique<TPelldorXmlDoc>(keyedFileName, requiredRootNodeName, m_detail.ContextValue,
                                             QStringLiteral("context"));
    m_doc->setOwner(this);
    // A missing file does not stop the key from being created; it is only noted as the document's
    // last error. The file can still be made later with CreateKeyedFileFromString.
    if (!fi.exists())
        m_doc->setLastError(m_doc->FileErrorText(QStringLiteral("locate"), QStringLiteral("File not found")));
}

// Frees the document while the key, which it has as its owner, is still whole.
TPelldorKey::~TPelldorKey() { m_doc.reset(); }

// Asks the file system on each call, so it notices a file created or removed after the key was
// activated.
bool TPelldorKey::KeyedFileExists() const { return QFileInfo::exists(m_keyedFileName); }

bool TPelldorKey::CreateKeyedFileFromString(const QString& contents, QString& errorMessage) {
    errorMessage.clear();
    // An open update is misuse by the caller and throws, while the failures below return false
    // with errorMessage set. Only the file on disk is written; m_doc is not changed, so LoadFile
    // is needed to see the new contents there.
    if (m_doc->UpdateInProgress())
        m_map->raise(
            QStringLiteral("CreateKeyedFileFromString"),
            QStringLiteral("Invalid use of %1 - because BeginUpdate has been called and EndUpdate or "
                           "CancelUpdate has not.")
                .arg(QStringLiteral("CreateKeyedFileFromString")));
    const TErrorDetailAllowedSet flags = m_map->ErrorDetailAllowed();
    QString namePart;
    if (flags.contains(TErrorDetailAllowed::edFilePathsAndNames))
        namePart = quoted(m_keyedFileName);
    else if (flags.contains(TErrorDetailAllowed::edFileNames))
        namePart = quoted(QFileInfo(m_keyedFileName).fileName());
    // Returns false so that each failing step can end with a single return. namePart stays empty
    // unless a detail flag allows the file name or the full path.
    auto fail = [&](const QString& reason) {
        errorMessage =
            QStringLiteral("Unable to %1 keyed file for key %2 \r\nReason: %3")
                .arg(QStringLiteral("create"), m_detail.KeyDesc, namePart + QStringLiteral(": ") + reason);
        return false;
    };
    pugi::xml_document parsed;
    QString parseError;
    // Parsing comes before any work on disk, so malformed contents neither create folders nor
    // touch an existing file.
    if (!TPelldorXmlDoc::parseText(parsed, contents.toUtf8(), parseError)) return fail(parseError);
    // mkpath creates missing parent folders and also succeeds when they already exist.
    if (!QDir().mkpath(QFileInfo(m_keyedFileName).absolutePath()))
        return fail(QStringLiteral("unable to create folders in path - ") + systemErrorText(errno));
    QString writeError;
    QByteArray text;
    // What gets written is the parsed tree turned back into text, so its layout can differ from
    // contents. The short-circuit keeps the file from being replaced when serializing fails.
    if (!TPelldorXmlDoc::serializeChecked(parsed, text, writeError) ||
        !replaceFileContents(m_keyedFileName, text, writeError))
        return fail(writeError);
    return true;
}

}  // namespace configmap

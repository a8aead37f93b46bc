// The configuration map: TPelldorsMap finds files, folders and values by name through XML keyboxes.
// It locates the map root through the environment variable "PelldorsMap", loads the branch keybox
// (root + branch + "PMKeybox.xml") and a local keybox beside the program, takes the default context
// from the context files, answers key lookups, and activates file keys (TPelldorKey), each holding a
// keyed XML document for the file the key names.
//
// Thread safety: a map and its keys are used from one thread. Keybox files may be shared by several
// processes; writes go through the document update protocol (see PelldorXmlDoc.h).
//
// Lookups and activations never raise: failures end in KeyLastError(). Setters, DeactivateKey and
// reading a key by slot raise EPelldorException.
#pragma once

#include "configmap/PelldorTypes.h"
#include "configmap/PelldorXmlDoc.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace configmap {

class TPelldorKey;

// Describes one lookup; the map keeps the last one, each key a copy.
struct TKeyedDetail {
    QString KeyGroupName;
    TPelldorKeyType KeyType = TPelldorKeyType::ktFile;
    QString KeyName;
    TContextType ContextType = TContextType::cxDefault;
    TContextUsage ContextUsage = TContextUsage::cxNone;
    QString ContextValue;
    TUserNameType UserNameType = TUserNameType::usrDefault;
    TUserNameUsage UserNameUsage = TUserNameUsage::usrNone;
    QString UserNameValue;
    QString DefaultValue;
    QString CallingMethod;
    QString KeyDesc;
    TKeyboxUsed KeyBoxUsed = TKeyboxUsed::kuNone;
    bool ContextUsed = false;
    bool UserNameUsed = false;
    bool ExceptionOccurred = false;
    QString ErrorMessage;
};

// Design-time hook of the original component; this program never sets it.
class IPelldorProjectOptions;

// Process-wide settings of the map files. The host comes before the fixed stylesheet and schema paths
// of new files; the machine-wide environment folder receives "90-pelldorsmap.conf".
QString PelldorsMapTemplateHost();
void setPelldorsMapTemplateHost(const QString& host);
QString PelldorsMapMachineEnvDir();
void setPelldorsMapMachineEnvDir(const QString& folder);

// The text of a new map file: declaration, stylesheet instruction, root element with the schema
// location, `content` (already XML), closing root. Values are XML-escaped.
QString PelldorsMapFileTemplate(const QString& stylesheetPath, const QString& rootName,
                                const QString& schemaPath, const QString& content);

// The environment variable "PelldorsMap" of this process with a trailing "/" added; empty when unset or
// empty.
QString PelldorsMapEnvRoot();
// The default context a map for no branch sees; empty on any failure.
QString PelldorsMapDefaultContext();

class TPelldorsMap : public QObject, public IPelldorDocOwner {
    Q_OBJECT
    Q_PROPERTY(QString BranchKeybox READ BranchKeybox)
    Q_PROPERTY(bool BranchKeyboxExists READ BranchKeyboxExists)
    Q_PROPERTY(bool BranchKeyboxXmlOK READ BranchKeyboxXmlOK)
    Q_PROPERTY(QString BranchKeyboxWarnings READ BranchKeyboxWarnings)
    Q_PROPERTY(QString DefaultMapContext READ DefaultMapContext)
    Q_PROPERTY(QString DefaultUserName READ DefaultUserName)
    Q_PROPERTY(QString ErrorDetailAllowed READ errorDetailAllowedText)
    Q_PROPERTY(QString ExecutableNameNoExt READ ExecutableNameNoExt)
    Q_PROPERTY(QString ExecutablePath READ ExecutablePath)
    Q_PROPERTY(QString KeyLastError READ KeyLastError)
    Q_PROPERTY(QString LibraryNameNoExt READ LibraryNameNoExt)
    Q_PROPERTY(QString LibraryPath READ LibraryPath)
    Q_PROPERTY(QString LocalKeybox READ LocalKeybox)
    Q_PROPERTY(bool LocalKeyboxExists READ LocalKeyboxExists)
    Q_PROPERTY(configmap::TLocalKeyboxLocation LocalKeyboxLocation READ LocalKeyboxLocation)
    Q_PROPERTY(QString LocalKeyboxPath READ LocalKeyboxPath)
    Q_PROPERTY(QString LocalKeyboxPrefix READ LocalKeyboxPrefix WRITE setLocalKeyboxPrefix)
    Q_PROPERTY(bool LocalKeyboxPrefixEnabled READ LocalKeyboxPrefixEnabled WRITE setLocalKeyboxPrefixEnabled)
    Q_PROPERTY(QString LocalKeyboxWarnings READ LocalKeyboxWarnings)
    Q_PROPERTY(bool LocalKeyboxXmlOK READ LocalKeyboxXmlOK)
    Q_PROPERTY(QStringList PropertyList READ PropertyList)
    Q_PROPERTY(QString PelldorBranch READ PelldorBranch WRITE setPelldorBranch)
    Q_PROPERTY(int PelldorKeyCount READ PelldorKeyCount)
    Q_PROPERTY(bool PelldorsMapEnvVarExists READ PelldorsMapEnvVarExists)
    Q_PROPERTY(QString PelldorsMapRootFolder READ PelldorsMapRootFolder)
    Q_PROPERTY(QString OnDestroy READ onDestroyText)
    Q_PROPERTY(QString OnKeyedFileReloaded READ onKeyedFileReloadedText)

public:
    // Builds the map and loads both keyboxes (Reset). `owner` becomes the Qt parent.
    explicit TPelldorsMap(QObject* owner = nullptr);
    // A map for `branch` (a relative folder below the root; refused with ".." or when absolute).
    static TPelldorsMap* CreateForBranch(QObject* owner, const QString& branch);
    // As CreateForBranch; the prefix takes effect once LocalKeyboxPrefixEnabled is set.
    static TPelldorsMap* CreateForService(QObject* owner, const QString& branch,
                                          const QString& localKeyboxPrefix);
    // Fires OnDestroy, then frees every key and both keybox documents.
    ~TPelldorsMap() override;

    // A file key: looks the key up and creates its keyed document (not loaded). Null with KeyLastError.
    TPelldorKey* ActivateKey(const QString& keyGroupName, const QString& keyName, TContextUsage contextUsage,
                             TUserNameUsage userNameUsage, const QString& requiredRootNodeName,
                             const QString& defaultKeyedFileName);
    // ActivateKey, then LoadFile; null (key deactivated) with KeyLastError when loading fails.
    TPelldorXmlDoc* ActivateKeyDoc(const QString& keyGroupName, const QString& keyName,
                                   TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                   const QString& requiredRootNodeName, const QString& defaultKeyedFileName);
    // A key for a file given directly, without keybox lookup.
    TPelldorKey* ActivateTempKey(const QString& keyedFileName, const QString& requiredRootNodeName);
    TPelldorXmlDoc* ActivateTempKeyDoc(const QString& keyedFileName, const QString& requiredRootNodeName);

    // The value stored in a Key2File / Key2Folder / Key2Value key, or `defaultValue`; empty with
    // KeyLastError on failure.
    QString KeyedFileName(const QString& keyGroupName, const QString& keyName, TContextUsage contextUsage,
                          TUserNameUsage userNameUsage, const QString& defaultValue);
    QString KeyedFolder(const QString& keyGroupName, const QString& keyName, TContextUsage contextUsage,
                        TUserNameUsage userNameUsage, const QString& defaultValue);
    QString KeyedValue(const QString& keyGroupName, const QString& keyName, TContextUsage contextUsage,
                       TUserNameUsage userNameUsage, const QString& defaultValue);

    void DeactivateKey(int index);
    void DeactivateAllKeys();
    // Reloads everything from disk and deactivates all keys.
    void Reset();
    void SetLocalKeyboxLocation(TLocalKeyboxLocation location, const QString& customPath = QString());

    int PelldorKeyCount() const;
    // The key in `index`; raises for an index out of range or an empty slot.
    TPelldorKey* PelldorKeys(int index) const;
    int PelldorKeySlotCount() const { return static_cast<int>(m_keys.size()); }

    QString BranchKeybox() const { return m_branchKeybox; }
    bool BranchKeyboxExists() const { return m_branchKeyboxExists; }
    bool BranchKeyboxXmlOK() const { return m_branchKeyboxXmlOK; }
    QString BranchKeyboxWarnings() const;
    TPelldorXmlDoc* BranchKeyboxDoc() const { return m_branchDoc.get(); }
    QString DefaultMapContext() const { return m_defaultMapContext; }
    QString DefaultUserName() const { return m_defaultUserName; }
    TErrorDetailAllowedSet ErrorDetailAllowed() const { return m_errorDetailAllowed; }
    void setErrorDetailAllowed(TErrorDetailAllowedSet value) { m_errorDetailAllowed = value; }
    QString ExecutableNameNoExt() const { return m_executableNameNoExt; }
    QString ExecutablePath() const { return m_executablePath; }
    QString KeyLastError() const { return m_keyLastError; }
    QString LibraryNameNoExt() const { return m_libraryNameNoExt; }
    QString LibraryPath() const { return m_libraryPath; }
    const TKeyedDetail& LastKeyedDetail() const { return m_lastKeyedDetail; }
    QString LocalKeybox() const { return m_localKeybox; }
    bool LocalKeyboxExists() const { return m_localKeyboxExists; }
    TLocalKeyboxLocation LocalKeyboxLocation() const { return m_localKeyboxLocation; }
    QString LocalKeyboxPath() const { return m_localKeyboxPath; }
    QString LocalKeyboxPrefix() const { return m_localKeyboxPrefix; }
    void setLocalKeyboxPrefix(const QString& value);
    bool LocalKeyboxPrefixEnabled() const { return m_localKeyboxPrefixEnabled; }
    void setLocalKeyboxPrefixEnabled(bool value);
    QString LocalKeyboxWarnings() const;
    bool LocalKeyboxXmlOK() const { return m_localKeyboxXmlOK; }
    TPelldorXmlDoc* LocalKeyboxDoc() const { return m_localDoc.get(); }
    // One "Name=value" line per published property, in declared order.
    QStringList PropertyList();
    QString PelldorBranch() const { return m_pelldorBranch; }
    void setPelldorBranch(const QString& value);
    bool PelldorsMapEnvVarExists() const { return m_envVarExists; }
    QString PelldorsMapRootFolder() const { return m_rootFolder; }
    IPelldorProjectOptions* ProjectOptions() const { return nullptr; }

    std::function<void(QObject* sender)> OnDestroy;
    std::function<void(QObject* sender)> OnKeyedFileReloaded;

    // Raises EPelldorException composed by the map's detail rules.
    [[noreturn]] void raise(const QString& method, const QString& message) const;
    // Called by keyed documents after a reload at the start of an update.
    void keyedFileReloaded(TPelldorKey* key);

    // IPelldorDocOwner, for the keybox documents.
    TErrorDetailAllowedSet ownerErrorDetailAllowed() const override { return m_errorDetailAllowed; }
    bool ownerIsKey() const override { return false; }
    QString ownerKeyDesc() const override { return QString(); }
    int ownerKeyIndex() const override { return -1; }
    void ownerFileReloaded() override { keyedFileReloaded(nullptr); }

    static constexpr const char* kKeyboxSuffix = "PMKeybox.xml";

private:
    QString errorDetailAllowedText() const { return m_errorDetailAllowed.toText(); }
    QString onDestroyText() const { return OnDestroy ? QStringLiteral("(assigned)") : QString(); }
    QString onKeyedFileReloadedText() const {
        return OnKeyedFileReloaded ? QStringLiteral("(assigned)") : QString();
    }
    void guardNoKeys(const QString& property, const QString& method) const;
    QString readDefaultContext(const QString& file, const QString& rootName) const;
    std::unique_ptr<TPelldorXmlDoc> loadKeybox(const QString& file, QString& warnings);
    QString keyboxWarnings(const QString& stored, const QString& file) const;
    QString GetKeyedAttribute(const QString& keyGroupName, TPelldorKeyType keyType, const QString& keyName,
                              TContextType contextType, TContextUsage contextUsage,
                              const QString& contextValue, TUserNameType userNameType,
                              TUserNameUsage userNameUsage, const QString& userNameValue,
                              const QString& defaultValue, const QString& callingMethod);
    pugi::xml_node searchKeybox(TPelldorXmlDoc& doc, const QString& elementName);
    TPelldorKey* AddKeyInternal(bool temp, const QString& keyGroupName, const QString& keyName,
                                TContextUsage contextUsage, TUserNameUsage userNameUsage,
                                const QString& requiredRootNodeName, const QString& defaultKeyedFileName,
                                const QString& callingMethod);

    QString m_branchKeybox;
    bool m_branchKeyboxExists = false;
    QString m_branchKeyboxWarnings;
    std::unique_ptr<TPelldorXmlDoc> m_branchDoc;
    bool m_branchKeyboxXmlOK = false;
    QString m_defaultMapContext;
    QString m_defaultUserName;
    TErrorDetailAllowedSet m_errorDetailAllowed = TErrorDetailAllowedSet::all();
    QString m_executableNameNoExt;
    QString m_executablePath;
    QString m_keyLastError;
    QString m_libraryNameNoExt;
    QString m_libraryPath;
    TKeyedDetail m_lastKeyedDetail;
    QString m_localKeybox;
    bool m_localKeyboxExists = false;
    TLocalKeyboxLocation m_localKeyboxLocation = TLocalKeyboxLocation::klExecutablePath;
    QString m_localKeyboxPath;
    QString m_localKeyboxPrefix;
    bool m_localKeyboxPrefixEnabled = false;
    QString m_localKeyboxWarnings;
    std::unique_ptr<TPelldorXmlDoc> m_localDoc;
    bool m_localKeyboxXmlOK = false;
    QString m_pelldorBranch;
    QList<TPelldorKey*> m_keys;
    bool m_envVarExists = false;
    QString m_rootFolder;
    QStringList m_propertyList;
    bool m_propertyListBusy = false;
};

// A file key of a map: owned by the map (Qt parent), holds the keyed document of its file.
class TPelldorKey : public QObject, public IPelldorDocOwner {
    Q_OBJECT

public:
    // Records the details and creates the keyed document (not loaded). A missing file is noted in the
    // document's LastError.
    TPelldorKey(TPelldorsMap* map, int keyIndex, const QString& keyedFileName,
                const QString& requiredRootNodeName, const TKeyedDetail& detail);
    ~TPelldorKey() override;

    // Parses `contents` and writes it to the keyed file, creating missing folders. False with the
    // reason in `errorMessage`. Raises while the keyed document is in an update.
    bool CreateKeyedFileFromString(const QString& contents, QString& errorMessage);

    int KeyIndex() const { return m_keyIndex; }
    const TKeyedDetail& KeyedDetail() const { return m_detail; }
    QString KeyedFileName() const { return m_keyedFileName; }
    QString KeyedFilePath() const { return m_keyedFilePath; }
    QString KeyedFilePathParentDir() const { return m_keyedFilePathParentDir; }
    QString KeyedFileRootNodeName() const { return m_rootNodeName; }
    TPelldorXmlDoc* KeyedFile() const { return m_doc.get(); }
    bool KeyedFileExists() const;
    QString KeyedFileLastError() const { return m_doc->LastError(); }
    TPelldorsMap* Map() const { return m_map; }

    TErrorDetailAllowedSet ownerErrorDetailAllowed() const override { return m_map->ErrorDetailAllowed(); }
    bool ownerIsKey() const override { return true; }
    QString ownerKeyDesc() const override { return m_detail.KeyDesc; }
    int ownerKeyIndex() const override { return m_keyIndex; }
    void ownerFileReloaded() override { m_map->keyedFileReloaded(this); }

private:
    TPelldorsMap* m_map;
    int m_keyIndex;
    TKeyedDetail m_detail;
    QString m_keyedFileName;
    QString m_keyedFilePath;
    QString m_keyedFilePathParentDir;
    QString m_rootNodeName;
    std::unique_ptr<TPelldorXmlDoc> m_doc;
};

}  // namespace configmap

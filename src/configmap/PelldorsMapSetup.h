// TPelldorsMapSetup: the administration side of the configuration map. Creates and deletes branches,
// keyboxes, context files and the global settings file; writes and deletes keys, key groups and
// variables; creates the map's environment variable. Every change to an existing keybox goes through
// the document update protocol, so concurrent editors in several processes never lose an edit.
//
// Every operation returns a Boolean with the reason in LastError() (cleared at the start of each);
// only SaveKey/SaveKeyEx pass exceptions on, and the LocalKeyboxPath setter raises for a path below
// the map root. Used from one thread.
#pragma once

#include "configmap/PelldorTypes.h"
#include "configmap/PelldorsMap.h"

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <utility>

namespace configmap {

enum class TKeyboxLocation : uint8_t { klBranch, klLocal };
enum class TContextLocation : uint8_t { clBranch, clLocal };

class TPelldorsMapSetup : public QObject {
    Q_OBJECT

public:
    explicit TPelldorsMapSetup(QObject* owner = nullptr);
    static TPelldorsMapSetup* CreateForBranch(QObject* owner, const QString& branch);
    static TPelldorsMapSetup* CreateForService(QObject* owner, const QString& branch,
                                               const QString& localKeyboxPrefix);
    ~TPelldorsMapSetup() override;

    void ResetMap();

    bool CreatePMBranch(const QString& branch, bool errorIfExists);
    bool DeletePMBranch(const QString& branch);
    bool DeletePMSubBranch(const QString& branch) { return DeletePMBranch(branch); }
    bool CreatePMKeybox(TKeyboxLocation location, bool errorIfExists);
    bool DeletePMKeybox(TKeyboxLocation location);
    bool CreatePMContextFile(TContextLocation location, const QString& defaultContext);
    bool DeletePMContextFile(TContextLocation location);
    bool CreatePMGlobalFile(const QString& defaultContext);
    bool DeletePMGlobalFile();

    bool SaveKey(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                 const QString& keyName, const QString& value);
    bool SaveKeyEx(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                   const QString& keyName, const QString& context, const QString& userName,
                   const QString& value);
    bool DeleteKey(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                   const QString& keyName);
    bool DeleteKeyEx(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                     const QString& keyName, const QString& context, const QString& userName);
    bool SaveKeyGroup(TKeyboxLocation location, const QString& keyGroup);
    bool DeleteKeyGroup(TKeyboxLocation location, const QString& keyGroup, bool requireEmpty);
    bool SaveKeyboxVarDelimiters(TKeyboxLocation location, const QString& beginDelim,
                                 const QString& endDelim);
    bool SaveKeyboxVar(TKeyboxLocation location, const QString& name, const QString& value);
    bool DeleteKeyboxVar(TKeyboxLocation location, const QString& name);
    bool SaveKeyGroupVar(TKeyboxLocation location, const QString& keyGroup, const QString& name,
                         const QString& value);
    bool DeleteKeyGroupVar(TKeyboxLocation location, const QString& keyGroup, const QString& name);
    bool GetKeyboxVarByName(TKeyboxLocation location, const QString& name, QString& value);
    bool GetKeyboxVarDelimiters(TKeyboxLocation location, QString& beginDelim, QString& endDelim);
    bool GetKeyboxGroupVarByName(TKeyboxLocation location, const QString& keyGroup, const QString& name,
                                 QString& value);

    // Writes "PelldorsMap=<rootFolder>" to the machine-wide environment folder (PelldorsMapMachineEnvDir)
    // or, with `perUser`, to $XDG_CONFIG_HOME/environment.d, and sets it in this process. An empty root
    // removes the file. The value is written so that environment.d reads it back exactly (quoted and
    // escaped when it holds blanks, quotes, "$" or backslashes); control characters are refused. Fails
    // when the process already sees the variable.
    bool PelldorsMapEnvVarCreate(const QString& rootFolder, bool perUser = false);

    QString PelldorBranch() const { return m_map->PelldorBranch(); }
    void setPelldorBranch(const QString& branch) { m_map->setPelldorBranch(branch); }
    bool BranchKeyboxExists();
    int BranchKeyboxKeyGroupCount();
    bool LocalKeyboxExists() const;
    int LocalKeyboxKeyGroupCount();
    QString LocalKeyboxPathAndFileName() const { return m_localKeyboxPathAndFileName; }
    QString LocalKeyboxPath() const { return m_localKeyboxPath; }
    // Raises when the path lies below the map root.
    void setLocalKeyboxPath(const QString& path);
    QString LocalKeyboxPrefix() const { return m_localKeyboxPrefix; }
    void setLocalKeyboxPrefix(const QString& prefix);
    QString LastError() const { return m_lastError; }
    int PelldorBranchCount();
    bool PelldorsMapEnvVarExists();
    QString PelldorsMapRootFolder();
    TPelldorsMap* Map() const { return m_map; }

private:
    TPelldorXmlDoc* openKeybox(TKeyboxLocation location);
    bool editKeybox(TKeyboxLocation location, const QString& operation,
                    const std::function<bool(TPelldorXmlDoc&)>& change);
    int keyGroupCount(TKeyboxLocation location);
    // KeyGroup elements below KeyGroups; -1 when there is no KeyGroups element.
    static int countKeyGroups(TPelldorXmlDoc& doc);
    // False with LastError naming the first blank one.
    bool namesGiven(TKeyboxLocation location, const QString& operation,
                    std::initializer_list<std::pair<const char*, QString>> names);
    bool createFile(const QString& locationName, const QString& fileName, const QString& rootName,
                    const QString& schemaPath, const QString& content);
    bool deleteFile(const QString& locationName, const QString& fileName, const QString& reasonIfMissing);
    QVariantList keyPath(const QString& keyGroup, TPelldorKeyType keyType, const QString& keyName,
                         const QString& context, const QString& userName) const;
    QString branchFolder(const QString& branch, QString& reason);

    QString m_lastError;
    TPelldorsMap* m_map;
    QString m_localKeyboxPathAndFileName;
    QString m_localKeyboxPath;
    QString m_localKeyboxPrefix;
};

}  // namespace configmap

// TPelldorXmlDoc: an XML document bound to one file of the configuration map (a keybox, a context file
// or a keyed file). On top of pugixml it adds validation on every load and save (root name, schema
// location, schema summary), a small XPath language given as path parts, context-attribute lookups
// with fallback, variables expanded in values, and a guarded update protocol that serialises writers
// across processes and reloads a file another process changed.
//
// Thread safety: a document is used by one thread. Across processes, writers are serialised by an
// advisory lock on a lock file beside the document (see BeginUpdate).
//
// Misuse (bad XPath, protocol misuse) raises EPelldorException; file and validation problems return
// false with the reason in LastError(); value conversion problems only add to Warnings().
#pragma once

#include "configmap/PelldorTypes.h"
#include "configmap/PmFiles.h"
#include "configmap/XPathParser.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <pugixml.hpp>

namespace configmap {

// What a document needs to know of the map or key that owns it. A document without owner uses its own
// ErrorDetailAllowed.
class IPelldorDocOwner {
public:
    virtual ~IPelldorDocOwner() = default;
    virtual TErrorDetailAllowedSet ownerErrorDetailAllowed() const = 0;
    // True for a keyed file: file errors then name the key by its description.
    virtual bool ownerIsKey() const = 0;
    virtual QString ownerKeyDesc() const = 0;
    virtual int ownerKeyIndex() const = 0;
    // Called after the file was reloaded at the start of an update; may throw.
    virtual void ownerFileReloaded() = 0;
};

// Saved copy of the last-node fields.
struct TLastNodeDetails {
    QString lndLastError;
    pugi::xml_node lndLastNode;
    bool lndLastNodeAttrFound = false;
    TContextUsage lndLastNodeContextUsage = TContextUsage::cxOptional;
    bool lndLastNodeContextUsed = false;
    QString lndLastNodeContextValue;
    QString lndLastNodeSelectAttrID;
};

class TPelldorXmlDoc {
public:
    // An empty document bound to `fileName`; not loaded, no schema summary.
    TPelldorXmlDoc(const QString& fileName, const QString& requiredRootNodeName,
                   const QString& contextDefault, const QString& contextAttributeID);
    // Cancels an update that holds the lock.
    ~TPelldorXmlDoc();
    TPelldorXmlDoc(const TPelldorXmlDoc&) = delete;
    TPelldorXmlDoc& operator=(const TPelldorXmlDoc&) = delete;

    void setOwner(IPelldorDocOwner* owner) { m_owner = owner; }
    IPelldorDocOwner* owner() const { return m_owner; }

    // The generic file operations of an XML document do not validate; they always raise.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);

    // Reads and validates the file. False with LastError on a missing, unreadable, malformed or invalid file.
    // Raises during an update.
    bool LoadFile();
    // Validates and writes the document (atomically, by rename). Raises during an update and before a
    // successful LoadFile.
    bool SaveFile();
    // Takes the update lock (three attempts 50 ms apart) and reloads the file when another process
    // changed it (`fileReloaded` then true). False with an empty LastError when the lock stays busy:
    // the document then counts as in an update without a lock, to be ended by CancelUpdate.
    // Raises when already in an update or when the document was changed before the call.
    bool BeginUpdate(bool& fileReloaded);
    // Validates and writes the document while the lock is held; ends the update either way.
    bool EndUpdate();
    // Restores the document as it was at BeginUpdate and ends the update.
    void CancelUpdate();
    // True when the file's stamp cannot be read or differs from the one of the last load or save.
    bool HasChangedOnDisk() const;

    // Node lookup with path parts; cxNone looks up without context. Null when not found.
    pugi::xml_node ZNode(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                         bool allowCreate);
    // Reads an attribute (or the element text), variable-expanded and converted to the type of
    // `defaultValue`.
    QVariant ZNodeAttr(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                       const QVariant& defaultValue, const QString& attrName);
    QVariant ZNodeValue(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                        const QVariant& defaultValue);
    bool ZNodeAttrSave(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                       const QVariant& value, const QString& attrName, bool allowCreate);
    bool ZNodeValueSave(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                        const QVariant& value, bool allowCreate);
    QString FullXPath(pugi::xml_node startNode, const QString& xpath);
    // "/Root/A/B[2]": the path of a node; raises when longer than 1024 characters.
    QString XPathOfNode(pugi::xml_node node);

    // Variables: a "Variables" element below the root with delimiters `begin`/`end` and "Var" children.
    bool VarGetDelimiters(QString& beginDelim, QString& endDelim);
    bool VarDelimitersInUse();
    bool VarIsInUse(pugi::xml_node parentNode, const QString& name);
    QString VarValue(const QString& name);
    QString ExpandVarsIn(const QString& text, pugi::xml_node node = {});
    bool SaveVarDelimiters(const QString& beginDelim, const QString& endDelim);
    bool SaveVar(pugi::xml_node parentNode, const QString& name, const QString& value);
    bool DeleteVar(pugi::xml_node parentNode, const QString& name);

    // Schema summary: from XML text, from a node to copy, or just the three settings.
    bool SetXsdSummary(const QString& xsdSummaryAsString, QString& errorText);
    bool SetXsdSummary(pugi::xml_node xsdSummaryRootNodeToCopy, QString& errorText);
    bool SetXsdSummary(const QString& xsdUrl, bool contextSupported, bool deleteEmptyNodes,
                       QString& errorText);
    // Root name, schema location and summary checks; the error text starts with "Validation failed".
    bool ValidatesOK(QString& errorText);

    void ClearWarnings() { m_warnings.clear(); }

    // The document's current text as it would be written.
    QString CurrentText() const;
    pugi::xml_document& Document() { return m_doc; }
    pugi::xml_node Root() const { return m_doc.document_element(); }

    const QString& FileSpec() const { return m_fileSpec; }
    const QString& ContextAttributeID() const { return m_contextAttributeID; }
    const QString& ContextDefault() const { return m_contextDefault; }
    void setContextDefault(const QString& value) { m_contextDefault = value; }
    TErrorDetailAllowedSet ErrorDetailAllowed() const { return m_errorDetailAllowed; }
    void setErrorDetailAllowed(TErrorDetailAllowedSet value) { m_errorDetailAllowed = value; }
    const QString& LastError() const { return m_lastError; }
    pugi::xml_node LastNode() const { return m_last.lndLastNode; }
    bool LastNodeAttrFound() const { return m_last.lndLastNodeAttrFound; }
    TContextUsage LastNodeContextUsage() const { return m_last.lndLastNodeContextUsage; }
    bool LastNodeContextUsed() const { return m_last.lndLastNodeContextUsed; }
    const QString& LastNodeContextValue() const { return m_last.lndLastNodeContextValue; }
    const QString& LastNodeSelectAttrID() const { return m_last.lndLastNodeSelectAttrID; }
    const QString& RequiredRootNodeName() const { return m_requiredRootNodeName; }
    const QStringList& Warnings() const { return m_warnings; }
    bool XmlOK() const { return m_xmlOK; }
    bool FileLoaded() const { return m_fileLoaded; }
    bool UpdateInProgress() const { return m_updateInProgress; }
    const QString& ContentBeforeChanges() const { return m_contentBeforeChanges; }
    bool ContextSupported() const { return m_contextSupported; }
    bool DeleteEmptyNodesOnSave() const { return m_deleteEmptyNodesOnSave; }
    void setDeleteEmptyNodesOnSave(bool value) { m_deleteEmptyNodesOnSave = value; }
    pugi::xml_node XsdSummary() const {
        return m_xsdSummary ? m_xsdSummary->document_element() : pugi::xml_node();
    }
    const QString& XsdUrl() const { return m_xsdUrl; }
    int KeyIndex() const { return m_owner && m_owner->ownerIsKey() ? m_owner->ownerKeyIndex() : -1; }

    // The file error text of this document ("Unable to <operation> file: ..." or, for a keyed file,
    // "Unable to <operation> keyed file for key ...").
    QString FileErrorText(const QString& operation, const QString& reason) const {
        return fileError(operation, reason);
    }
    void setLastError(const QString& text) { m_lastError = text; }

    // Limits of variable expansion: nesting depth, variable look-ups and result size per expanded value.
    static constexpr int kMaxVarDepth = 32;
    static constexpr int kMaxVarLookups = 1000;
    static constexpr int kMaxExpandedSize = 64 * 1024;

    // Serialised form written to files: UTF-8, indented.
    static QByteArray serialize(const pugi::xml_document& doc);
    // Parses XML text; false with pugixml's description and offset in `error`.
    static bool parseText(pugi::xml_document& doc, const QByteArray& data, QString& error);
    // The text `serialize` gives, when it parses back to the same document and holds no character
    // that XML forbids; otherwise false with the reason. Every write goes through this check.
    static bool serializeChecked(const pugi::xml_document& doc, QByteArray& text, QString& error);

private:
    [[noreturn]] void raise(const char* method, const QString& message) const;
    QString fileError(const QString& operation, const QString& reason) const;
    TErrorDetailAllowedSet detailFlags() const;

    void parsePath(pugi::xml_node startNode, const TJoinedPath& path, bool absolute, TXPathElements& steps);
    void attachXsdSummary(pugi::xml_node startNode, const QString& fullPath, bool absolute,
                          TXPathElements& steps);
    pugi::xml_node ZNodeCommon(pugi::xml_node startNode, const TJoinedPath& path, bool allowCreate);
    pugi::xml_node ZCNodeCommon(pugi::xml_node startNode, const TJoinedPath& path, TContextUsage usage,
                                const QString& contextValue, bool allowCreate);
    pugi::xml_node lookup(pugi::xml_node startNode, const TJoinedPath& path, TContextUsage usage,
                          bool allowCreate);
    pugi::xml_node createChild(pugi::xml_node parent, const TXPathElement& step, bool isLast,
                               bool explicitContext);
    QVariant convertText(const QString& text, const QVariant& defaultValue, QString& error) const;
    QString expandVars(const QString& text);
    bool loadFileInternal();
    void resetLastNode();
    void deleteEmptyNodes();
    void restoreFromContentBeforeChanges();
    bool validateAgainstSummary(pugi::xml_node docEl, pugi::xml_node sumEl, QStringList& lines);
    bool installXsdSummary(const pugi::xml_node summaryEl, QString& errorText);
    void moveContextAttributeLast(pugi::xml_node node);
    void endUpdate();

    IPelldorDocOwner* m_owner = nullptr;
    QString m_fileSpec;
    QString m_contextAttributeID;
    QString m_contextDefault;
    TErrorDetailAllowedSet m_errorDetailAllowed = TErrorDetailAllowedSet::all();
    QString m_lastError;
    TLastNodeDetails m_last;
    QString m_requiredRootNodeName;
    QStringList m_warnings;
    bool m_xmlOK = false;
    QString m_contentBeforeChanges;
    FileStamp m_stampBeforeChanges;
    bool m_fileLoaded = false;
    UpdateLock m_updateLock;
    bool m_updateInProgress = false;
    bool m_contextSupported = false;
    bool m_deleteEmptyNodesOnSave = false;
    std::unique_ptr<pugi::xml_document> m_xsdSummary;
    bool m_xsdSummarySet = false;
    QString m_xsdUrl;
    pugi::xml_document m_doc;
    // Variable expansion in progress: depth, look-ups so far, and whether the limit was reported.
    int m_expandDepth = 0;
    int m_expandLookups = 0;
    bool m_expandLimitReported = false;
};

// ASCII case-insensitive name helpers over pugixml nodes (names are UTF-8).
bool namesEqual(const char* a, const char* b);
pugi::xml_attribute findAttribute(pugi::xml_node node, const char* name);
pugi::xml_node firstChildNamed(pugi::xml_node parent, const char* name);
QString nodeName(pugi::xml_node node);
QString attrText(pugi::xml_node node, const char* name);

}  // namespace configmap

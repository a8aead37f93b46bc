/*
 * Holds one XML file in memory, finds, creates and changes its nodes by path, and guards changes
 * to the file. A joined path is parsed into steps, optionally matched to a schema summary, then
 * walked from the root or a start node; with a context, the walk first tries the path with the
 * context attribute added. The last lookup's details and the error text are shared state that the
 * next lookup overwrites. Changes go between BeginUpdate, which locks and if need be reloads, and
 * EndUpdate or CancelUpdate. The baseline text and file stamp show whether memory or disk has
 * changed.
 */
#include "configmap/PelldorXmlDoc.h"

#include "configmap/PmLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <vector>

namespace configmap {

namespace {

// 64 * 1024 * 1024 = 67108864 bytes; loadFileInternal compares the size before reading, so a
// larger file is refused without being held in memory.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
// With kUpdateRetryMs this bounds how long BeginUpdate waits on a busy file: 3 attempts, each
// followed by a 50 ms sleep, so about 150 ms.
constexpr int kUpdateAttempts = 3;
constexpr int kUpdateRetryMs = 50;
constexpr int kMaxNodePathLength = 1024;
// Counted with the root element at depth 1; a node at depth 65 makes serialize drop the
// indentation.
constexpr int kMaxIndentedDepth = 64;

QString invalidUseDuringUpdate(const char* method) {
    return QStringLiteral(
               "Invalid use of %1 - because BeginUpdate has been called and EndUpdate or CancelUpdate has "
               "not.")
        .arg(QLatin1String(method));
}

// Visits every node below `top` (not `top` itself) in document order, without recursion, so that a
// deeply nested file cannot exhaust the stack.
template <typename F>
void forEachBelow(pugi::xml_node top, F visit) {
    // The visitor cannot stop the walk, so callers looking for one match keep a flag and return
    // early. It must not remove the node it is given, because the next step reads that node's
    // children and siblings.
    pugi::xml_node cur = top.first_child();
    while (cur && cur != top) {
        visit(cur);
        if (cur.first_child()) {
            cur = cur.first_child();
            continue;
        }
        while (cur && cur != top && !cur.next_sibling()) cur = cur.parent();
        // The climb has ended at a node with a next sibling, or back at top, which means
        // everything below was visited. In a(b(c), d), c climbs to b and the walk moves on to d.
        if (cur && cur != top) cur = cur.next_sibling();
    }
}

class ByteArrayWriter : public pugi::xml_writer {
public:
    QByteArray data;
    void write(const void* bytes, size_t size) override {
        data.append(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
    }
};

// Restores the last-node fields when a nested lookup (variable expansion) is done.
class LastNodeGuard {
public:
    // The copy is taken before the nested lookup overwrites the fields; target is held by
    // reference and must outlive the guard.
    explicit LastNodeGuard(TLastNodeDetails& target) : m_target(target), m_saved(target) {}
    ~LastNodeGuard() { m_target = m_saved; }

private:
    TLastNodeDetails& m_target;
    TLastNodeDetails m_saved;
};

// Lists elements only, just as indexOfChildNamed counts them: createChild uses an index from that
// function to pick from this list, so a comment between elements must not shift either count.
QList<pugi::xml_node> elementChildren(pugi::xml_node parent) {
    QList<pugi::xml_node> list;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) list.append(c);
    return list;
}

int indexOfChildNamed(pugi::xml_node parent, const QByteArray& name) {
    int i = 0;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (namesEqual(c.name(), name.constData())) return i;
        ++i;
    }
    return -1;
}

QString cutForMessage(const QString& text) {
    return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
}

}  // namespace

// Compares byte by byte and folds only ASCII letters, whatever the locale: 'B' (66) becomes 98,
// the code of 'b', while UTF-8 bytes above 127 must match exactly. A shorter name meets its
// closing 0 against another byte and so differs. Neither pointer may be null.
bool namesEqual(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// The first match in document order wins when attribute names differ only in case. No match gives
// a null handle, whose value() is an empty string, so callers may read it without a test.
pugi::xml_attribute findAttribute(pugi::xml_node node, const char* name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (namesEqual(a.name(), name)) return a;
    return {};
}

pugi::xml_node firstChildNamed(pugi::xml_node parent, const char* name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && namesEqual(c.name(), name)) return c;
    return {};
}

QString nodeName(pugi::xml_node node) { return QString::fromUtf8(node.name()); }

// A missing attribute and an empty one both give an empty string; use findAttribute where the
// difference matters.
QString attrText(pugi::xml_node node, const char* name) {
    return QString::fromUtf8(findAttribute(node, name).value());
}

// ---------------------------------------------------------------------------------------------------

TPelldorXmlDoc::TPelldorXmlDoc(const QString& fileName, const QString& requiredRootNodeName,
                               const QString& contextDefault, const QString& contextAttributeID)
    : m_fileSpec(fileName),
      m_contextAttributeID(contextAttributeID),
      m_contextDefault(contextDefault),
      m_requiredRootNodeName(requiredRootNodeName) {
    // pugixml writes a declaration even for an empty document, so the baseline has to come from
    // CurrentText; an empty string here would make BeginUpdate see a change before the first load.
    m_contentBeforeChanges = CurrentText();
}

TPelldorXmlDoc::~TPelldorXmlDoc() {
    // After a busy BeginUpdate the flag is set but no lock is held, so there is nothing to cancel.
    // The catch keeps exceptions inside, since one leaving a destructor ends the program.
    if (m_updateInProgress && m_updateLock.isLocked()) {
        try {
            CancelUpdate();
        } catch (const std::exception& e) {
            pmlog::exception(e, "TPelldorXmlDoc.Destroy");
        }
    }
}

TErrorDetailAllowedSet TPelldorXmlDoc::detailFlags() const {
    return m_owner ? m_owner->ownerErrorDetailAllowed() : m_errorDetailAllowed;
}

void TPelldorXmlDoc::raise(const char* method, const QString& message) const {
    const bool withMethod = detailFlags().contains(TErrorDetailAllowed::edMethodNames);
    throw EPelldorException(composeError(QString(), withMethod ? QLatin1String(method) : QString(), message));
}

// Only builds the text; callers store it in m_lastError. The multi-argument arg() fills all
// placeholders in one pass, so a %1 inside a path or reason stays as it is.
QString TPelldorXmlDoc::fileError(const QString& operation, const QString& reason) const {
    const QString fullReason = reason + fileNameDetail(m_fileSpec, detailFlags());
    if (m_owner && m_owner->ownerIsKey())
        return QStringLiteral("Unable to %1 keyed file for key %2 \r\nReason: %3")
            .arg(operation, m_owner->ownerKeyDesc(), fullReason);
    return QStringLiteral("Unable to %1 file: \r\nReason: %2").arg(operation, fullReason);
}

QByteArray TPelldorXmlDoc::serialize(const pugi::xml_document& doc) {
    // Indentation grows with depth, so a deeply nested document would be written in quadratic size;
    // such a document is written without indentation.
    int depth = 0;
    int maxDepth = 0;
    // Once maxDepth has passed the limit, the inner loop ends at once and the remaining nodes cost
    // no climb to the root.
    forEachBelow(doc, [&](pugi::xml_node n) {
        depth = 0;
        for (pugi::xml_node p = n.parent(); p && maxDepth <= kMaxIndentedDepth; p = p.parent()) ++depth;
        maxDepth = std::max(maxDepth, depth);
    });
    ByteArrayWriter writer;
    doc.save(writer, "    ", maxDepth > kMaxIndentedDepth ? pugi::format_raw : pugi::format_indent,
             pugi::encoding_utf8);
    return writer.data;
}

bool TPelldorXmlDoc::parseText(pugi::xml_document& doc, const QByteArray& data, QString& error) {
    // Comments, processing instructions and the declaration are not part of parse_default; without
    // these flags they would vanish on the next save. Text made only of whitespace is still
    // dropped.
    const unsigned flags =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments;
    const pugi::xml_parse_result result =
        doc.load_buffer(data.constData(), static_cast<size_t>(data.size()), flags, pugi::encoding_auto);
    if (!result) {
        error = QStringLiteral("%1 at offset %2")
                    .arg(QString::fromLatin1(result.description()), QString::number(result.offset));
        // pugixml keeps the part of the tree it parsed before an error; the reset makes a failed
        // parse leave an empty document.
        doc.reset();
        return false;
    }
    if (!doc.document_element()) {
        error = QStringLiteral("No root element");
        doc.reset();
        return false;
    }
    return true;
}

// Tests the text before it may replace the file: it must hold no forbidden control character, must
// parse, and must come out identical when written again. The last test catches silent loss: an
// element whose text is a single space reads back empty, so the two texts differ and the save is
// refused.
bool TPelldorXmlDoc::serializeChecked(const pugi::xml_document& doc, QByteArray& text, QString& error) {
    text = serialize(doc);
    // The writer turns control characters into character references that no XML 1.0 reader accepts.
    static const QRegularExpression controlRef(QStringLiteral("&#(x[0-9A-Fa-f]+|[0-9]+);"));
    for (const QRegularExpressionMatch& m : controlRef.globalMatch(QString::fromUtf8(text))) {
        const QString code = m.captured(1);
        // A reference with the code x1F gives 31, which is below 0x20 and not tab, line feed or
        // carriage return, so it is refused; code 10 passes as a line feed.
        const uint value = code.startsWith(QLatin1Char('x')) ? code.mid(1).toUInt(nullptr, 16) : code.toUInt();
        if (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D) {
            error = QStringLiteral("The document holds the control character %1, which XML does not allow")
                        .arg(m.captured(0));
            return false;
        }
    }
    pugi::xml_document reread;
    QString parseError;
    if (!parseText(reread, text, parseError)) {
        error = QStringLiteral("The document would not parse back: ") + parseError;
        return false;
    }
    if (serialize(reread) != text) {
        error = QStringLiteral("The document would not read back as written");
        return false;
    }
    return true;
}

QString TPelldorXmlDoc::CurrentText() const { return QString::fromUtf8(serialize(m_doc)); }

// Raises in every case: loading has to go through LoadFile, which also validates and renews the
// baseline text and stamp that BeginUpdate compares.
void TPelldorXmlDoc::LoadFromFile(const QString&) {
    raise("LoadFromFile",
          QStringLiteral("\"%1\" cannot be used with class  TPelldorXmlDocument. Use \"%2\" instead.")
              .arg(QStringLiteral("LoadFromFile"), QStringLiteral("LoadFile")));
}

void TPelldorXmlDoc::SaveToFile(const QString&) {
    raise("SaveToFile",
          QStringLiteral("\"%1\" cannot be used with class  TPelldorXmlDocument. Use \"%2\" instead.")
              .arg(QStringLiteral("SaveToFile"), QStringLiteral("SaveFile")));
}

// ---------------------------------------------------------------------------------------------------
// Paths

QString TPelldorXmlDoc::XPathOfNode(pugi::xml_node node) {
    // Built from the node upwards until the document node, which is not an element. A step gets a
    // 1-based index only when siblings share its name: the second of two Var elements gives
    // Var[2], a lone one plain Var. A null node gives an empty path.
    QString path;
    for (pugi::xml_node cur = node; cur && cur.type() == pugi::node_element; cur = cur.parent()) {
        int position = 0;
        int total = 0;
        for (pugi::xml_node s = cur.parent().first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || !namesEqual(s.name(), cur.name())) continue;
            ++total;
            if (s == cur) position = total;
        }
        QString step = nodeName(cur);
        if (total > 1) step += QStringLiteral("[%1]").arg(position);
        path.prepend(QLatin1Char('/') + step);
        // Tested inside the loop, so a very deep node stops early. Callers that want the path just
        // for a message can get this exception too.
        if (path.size() > kMaxNodePathLength)
            raise("XPathOfNode", QStringLiteral("XPathOfNode too long: \"%1\"").arg(path));
    }
    return path;
}

QString TPelldorXmlDoc::FullXPath(pugi::xml_node startNode, const QString& xpath) {
    if (startNode) return XPathOfNode(startNode) + QLatin1Char('/') + xpath;
    return QLatin1Char('/') + xpath;
}

// Syntax errors and, with a schema summary, unknown names raise here, before ZNodeCommon walks or
// creates anything, so a bad path leaves the document unchanged.
void TPelldorXmlDoc::parsePath(pugi::xml_node startNode, const TJoinedPath& path, bool absolute,
                               TXPathElements& steps) {
    int errorPos = 0;
    if (!ParseJoinedPath(path, absolute, steps, errorPos))
        raise("GetXPathElements", QStringLiteral("Invalid Syntax in XPath \"%1\" at position \"%2\"")
                                      .arg(path.text, QString::number(errorPos)));
    if (m_xsdSummary) attachXsdSummary(startNode, path.text, absolute, steps);
}

// Descends the schema summary in parallel with the document. The start node's ancestors are
// matched from the root down; then the steps record their summary parent and their index below it,
// from which createChild finds the insert position. A name the summary lacks raises, on plain
// reads too, since they also pass through parsePath.
void TPelldorXmlDoc::attachXsdSummary(pugi::xml_node startNode, const QString&, bool absolute,
                                      TXPathElements& steps) {
    const pugi::xml_node start = startNode ? startNode : Root();
    QList<pugi::xml_node> chain;
    for (pugi::xml_node cur = start; cur && cur.type() == pugi::node_element; cur = cur.parent())
        chain.prepend(cur);
    pugi::xml_node sum = XsdSummary().first_child();
    while (sum && sum.type() != pugi::node_element) sum = sum.next_sibling();
    bool found = sum && !chain.isEmpty() && namesEqual(sum.name(), chain.front().name());
    QString walked;
    if (found) walked = QLatin1Char('/') + nodeName(sum);
    for (int i = 1; found && i < chain.size(); ++i) {
        sum = firstChildNamed(sum, chain.at(i).name());
        found = bool(sum);
        if (found) walked += QLatin1Char('/') + nodeName(sum);
    }
    if (!found)
        raise(
            "GetXPathElementsEx",
            QStringLiteral("Start node is invalid: \"%1\" not found in XsdSummary").arg(XPathOfNode(start)));
    // In an absolute path step 0 names the root, which the chain has already matched, so recording
    // begins with step 1.
    for (int i = absolute ? 1 : 0; i < steps.size(); ++i) {
        TXPathElement& step = steps[i];
        const QByteArray name = step.xeTagName.toUtf8();
        step.xeXsdSummaryParentNode = sum;
        step.xeXsdSummaryChildIndex = indexOfChildNamed(sum, name);
        walked += QLatin1Char('/') + step.xeTagName;
        if (step.xeXsdSummaryChildIndex < 0)
            raise("GetXPathElementsEx",
                  QStringLiteral("XPath is invalid: \"%1\" not found in XsdSummary").arg(walked));
        // sum moves down only after the step was recorded against its parent; for Variables/Var,
        // the second step is then looked up below the summary's Variables.
        sum = firstChildNamed(sum, name.constData());
    }
}

// ---------------------------------------------------------------------------------------------------
// Lookups

void TPelldorXmlDoc::resetLastNode() {
    // ZNodeCommon starts with this reset, so any lookup wipes an earlier error text. Code that
    // reports an error must therefore set m_lastError after its last lookup.
    m_last.lndLastNode = pugi::xml_node();
    m_last.lndLastNodeAttrFound = false;
    m_last.lndLastNodeContextUsage = TContextUsage::cxOptional;
    m_last.lndLastNodeContextUsed = false;
    m_last.lndLastNodeContextValue.clear();
    m_last.lndLastNodeSelectAttrID.clear();
    m_lastError.clear();
}

// Returns the node of the last step. Element and attribute names match without regard to ASCII
// case, attribute values exactly. A missing step gives a null node or, with allowCreate, is
// created, and the walk goes on below the new node.
pugi::xml_node TPelldorXmlDoc::ZNodeCommon(pugi::xml_node startNode, const TJoinedPath& path,
                                           bool allowCreate) {
    resetLastNode();
    const QString& text = path.text;
    bool absolute = false;
    pugi::xml_node parent;
    if (startNode) {
        if (text.startsWith(QLatin1Char('/')))
            raise("ZNodeCommon",
                  QStringLiteral(
                      "Relative XPath required when StartNode is not nil. Do not start \"%1\" with \"/\".")
                      .arg(text));
        if (text.startsWith(QLatin1Char('[')))
            raise("GetXPathElements", QStringLiteral("Invalid Syntax in XPath \"%1\" at position \"%2\"")
                                          .arg(text, QStringLiteral("1")));
        parent = startNode;
    } else {
        parent = Root();
        absolute = text.startsWith(QLatin1Char('/'));
    }
    // Without a root nothing is created, even with allowCreate; the caller gets a null node.
    if (!parent) return {};
    TXPathElements steps;
    parsePath(startNode, path, absolute, steps);
    int first = 0;
    if (absolute && !steps.isEmpty()) {
        if (!namesEqual(steps.front().xeTagName.toUtf8().constData(), parent.name()))
            raise(
                "ZNodeCommon",
                QStringLiteral("Error finding node because requested root \"%1\" is invalid. Correct root is "
                               "\"%2\". Requested XPath was \"%3\".")
                    .arg(steps.front().xeTagName, nodeName(parent), text));
        first = 1;
    }
    const QByteArray contextAttr = m_contextAttributeID.toUtf8();
    for (int i = first; i < steps.size(); ++i) {
        const TXPathElement& step = steps.at(i);
        const bool isLast = i == steps.size() - 1;
        bool explicitContext = false;
        if (isLast && !contextAttr.isEmpty()) {
            for (const TXPathAttribute& a : step.xeAttributes)
                if (namesEqual(a.xaAttributeID.toUtf8().constData(), contextAttr.constData()))
                    explicitContext = true;
        }
        // On the last step, a path that does not mention the context attribute must not land on a
        // node carrying it; otherwise a plain lookup could return the value of some other context.
        // Earlier steps do not look at this.
        const bool skipContextCarriers = isLast && !contextAttr.isEmpty() && !explicitContext;
        const bool selectByAttributes = !step.xeAttributes.isEmpty() || skipContextCarriers;
        const QByteArray name = step.xeTagName.toUtf8();
        pugi::xml_node found;
        int seen = 0;
        for (pugi::xml_node c = parent.first_child(); c && !found; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || !namesEqual(c.name(), name.constData())) continue;
            ++seen;
            // xeTagPos is 1-based and counts same-named elements whether or not their attributes
            // match; -1 means that no position was given.
            if (step.xeTagPos != -1 && seen != step.xeTagPos) continue;
            if (selectByAttributes) {
                bool match = true;
                for (const TXPathAttribute& a : step.xeAttributes) {
                    const pugi::xml_attribute attr = findAttribute(c, a.xaAttributeID.toUtf8().constData());
                    if (!attr || QString::fromUtf8(attr.value()) != a.xaAttributeValue) {
                        match = false;
                        break;
                    }
                }
                if (match && skipContextCarriers && findAttribute(c, contextAttr.constData())) match = false;
                if (match) found = c;
            } else {
                found = c;
            }
            // The element at the requested position was the one candidate; if its attributes did
            // not match, no later element may stand in for it.
            if (step.xeTagPos != -1) break;
        }
        if (!found) {
            if (!allowCreate) return {};
            found = createChild(parent, step, isLast, explicitContext);
        }
        parent = found;
    }
    m_last.lndLastNode = parent;
    return parent;
}

// Adds the element for one step and gives it the step's attributes, by which later lookups select
// it. Without a schema summary it goes to the end of the parent; with one, its place follows the
// summary's order of children.
pugi::xml_node TPelldorXmlDoc::createChild(pugi::xml_node parent, const TXPathElement& step, bool isLast,
                                           bool explicitContext) {
    const QByteArray name = step.xeTagName.toUtf8();
    pugi::xml_node node;
    const pugi::xml_node sumParent = step.xeXsdSummaryParentNode;
    if (!sumParent || step.xeXsdSummaryChildIndex < 0) {
        node = parent.append_child(name.constData());
    } else {
        const QList<pugi::xml_node> sumChildren = elementChildren(sumParent);
        const pugi::xml_node sumEl = sumChildren.value(step.xeXsdSummaryChildIndex);
        // xsNameAttribute names the attribute that tells same-named siblings apart. If that is
        // name and the step asks for name B, only existing siblings with name B count as
        // neighbours below.
        const pugi::xml_attribute idAttr = findAttribute(sumEl, "xsNameAttribute");
        QString idValue;
        bool filterById = false;
        if (idAttr && *idAttr.value()) {
            for (const TXPathAttribute& a : step.xeAttributes) {
                if (namesEqual(a.xaAttributeID.toUtf8().constData(), idAttr.value())) {
                    filterById = true;
                    idValue = a.xaAttributeValue;
                }
            }
        }
        pugi::xml_node firstCounted;
        pugi::xml_node lastCounted;
        for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || !namesEqual(c.name(), name.constData())) continue;
            if (filterById && QString::fromUtf8(findAttribute(c, idAttr.value()).value()) != idValue)
                continue;
            if (!firstCounted) firstCounted = c;
            lastCounted = c;
        }
        if (lastCounted) {
            const bool isLeaf =
                !sumEl.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
            // A last-step leaf without a context goes ahead of its counted siblings, so the plain
            // entry stands before those made for a context; other elements go behind them.
            if (isLast && isLeaf && !explicitContext)
                node = parent.insert_child_before(name.constData(), firstCounted);
            else
                node = parent.insert_child_after(name.constData(), lastCounted);
        } else {
            pugi::xml_node after;
            // Searches from the element's own summary index back to 0 and takes the last existing
            // child with that name. With summary order A, B, C and children A, A, C, a new B finds
            // no B, then the second A, and lands before C. Without any predecessor it becomes the
            // first child.
            for (int i = step.xeXsdSummaryChildIndex; i >= 0 && !after; --i) {
                for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element && namesEqual(c.name(), sumChildren.at(i).name()))
                        after = c;
            }
            node = after ? parent.insert_child_after(name.constData(), after)
                         : parent.prepend_child(name.constData());
        }
    }
    for (const TXPathAttribute& a : step.xeAttributes)
        node.append_attribute(a.xaAttributeID.toUtf8().constData())
            .set_value(a.xaAttributeValue.toUtf8().constData());
    return node;
}

// The first pass adds the context attribute, if one is configured, and does not create. cxOptional
// then falls back to the plain path and may create a node without context; cxRequired does not
// fall back and creates the node with the context attribute. A cxOptional save thus changes the
// context's own node if it exists, else the plain one.
pugi::xml_node TPelldorXmlDoc::ZCNodeCommon(pugi::xml_node startNode, const TJoinedPath& path,
                                            TContextUsage usage, const QString& contextValue,
                                            bool allowCreate) {
    if (path.text.isEmpty())
        raise("ZCNodeCommon", QStringLiteral("XPath cannot be blank when using context. Error occurred with "
                                             "StartNode=\"%1\" XPath=\"[]\" ContextUsage=\"%2\".")
                                  .arg(startNode ? XPathOfNode(startNode) : QString(), enumName(usage)));
    TJoinedPath withContext = path;
    withContext.pendingAttribute = QString();
    withContext.hasPendingAttribute = false;
    if (!m_contextAttributeID.isEmpty()) {
        withContext.appendPart(QLatin1Char('@') + m_contextAttributeID);
        withContext.appendPart(contextValue);
    }
    pugi::xml_node node = ZNodeCommon(startNode, withContext, false);
    bool used = bool(node);
    if (!node && usage == TContextUsage::cxOptional) {
        node = ZNodeCommon(startNode, path, allowCreate);
    } else if (!node && usage == TContextUsage::cxRequired && allowCreate) {
        node = ZNodeCommon(startNode, withContext, true);
        used = bool(node);
    }
    // Set after the lookups because ZNodeCommon resets these fields when it starts.
    m_last.lndLastNodeContextUsage = usage;
    m_last.lndLastNodeContextValue = contextValue;
    m_last.lndLastNodeContextUsed = used;
    m_last.lndLastNode = node;
    return node;
}

pugi::xml_node TPelldorXmlDoc::lookup(pugi::xml_node startNode, const TJoinedPath& path, TContextUsage usage,
                                      bool allowCreate) {
    // cxNone leaves out the context value, yet ZNodeCommon still passes over last-step nodes that
    // carry a context attribute the path does not mention.
    if (usage == TContextUsage::cxNone) return ZNodeCommon(startNode, path, allowCreate);
    return ZCNodeCommon(startNode, path, usage, m_contextDefault, allowCreate);
}

pugi::xml_node TPelldorXmlDoc::ZNode(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                                     bool allowCreate) {
    return lookup(startNode, JoinPathParts(parts), usage, allowCreate);
}

// The type of defaultValue decides the target type; an invalid or string default returns the text
// as it is, spaces included. On failure the default comes back and error is filled, so callers
// must test error, not the value.
QVariant TPelldorXmlDoc::convertText(const QString& text, const QVariant& defaultValue,
                                     QString& error) const {
    error.clear();
    if (!defaultValue.isValid() || defaultValue.typeId() == QMetaType::QString) return text;
    bool ok = false;
    QVariant result;
    const QString t = text.trimmed();
    switch (defaultValue.typeId()) {
        case QMetaType::Bool: {
            const QString lower = t.toLower();
            // TRUE and 2 both give true, 0 gives false; yes is neither an accepted word nor a
            // number, so it ends in the error and the default.
            if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
                ok = true;
                result = lower == QLatin1String("true");
            } else {
                const qlonglong n = t.toLongLong(&ok);
                if (ok) result = n != 0;
            }
            break;
        }
        case QMetaType::Int:
            result = t.toInt(&ok);
            break;
        case QMetaType::UInt:
            result = t.toUInt(&ok);
            break;
        case QMetaType::LongLong:
            result = t.toLongLong(&ok);
            break;
        case QMetaType::ULongLong:
            result = t.toULongLong(&ok);
            break;
        case QMetaType::Double:
            result = t.toDouble(&ok);
            break;
        default:
            result = text;
            ok = result.convert(defaultValue.metaType());
            break;
    }
    if (ok) return result;
    error = QStringLiteral("Error converting value \"%1\" to a variant type of \"%2\"")
                .arg(cutForMessage(text), QString::fromLatin1(defaultValue.typeName()));
    return defaultValue;
}

// Does not create nodes. The default is returned for a missing node, a missing attribute or a
// value that does not convert. lndLastNodeAttrFound is true only in the last of these cases, which
// also adds a line to m_warnings.
QVariant TPelldorXmlDoc::ZNodeAttr(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                                   const QVariant& defaultValue, const QString& attrName) {
    const TJoinedPath path = JoinPathParts(parts);
    const pugi::xml_node node = lookup(startNode, path, usage, false);
    m_last.lndLastNode = node;
    m_last.lndLastNodeAttrFound = false;
    if (!node) {
        m_last.lndLastNodeContextUsed = false;
        return defaultValue;
    }
    const pugi::xml_attribute attr = findAttribute(node, attrName.toUtf8().constData());
    if (!attr) return defaultValue;
    // Expansion comes before conversion, so a variable may supply a number. It makes lookups of
    // its own, but ExpandVarsIn restores m_last, which still describes this node.
    const QString text = ExpandVarsIn(QString::fromUtf8(attr.value()));
    m_last.lndLastNodeAttrFound = true;
    QString error;
    const QVariant value = convertText(text, defaultValue, error);
    if (!error.isEmpty())
        m_warnings << QStringLiteral("Error reading value for attribute \"%1\" in XPath \"%2\": %3")
                          .arg(attrName, FullXPath(startNode, path.text), error);
    return value;
}

QVariant TPelldorXmlDoc::ZNodeValue(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                                    const QVariant& defaultValue) {
    const TJoinedPath path = JoinPathParts(parts);
    const pugi::xml_node node = lookup(startNode, path, usage, false);
    m_last.lndLastNode = node;
    if (!node) return defaultValue;
    // An element without text gives an empty string, not the default; with an integer default that
    // fails to convert, and the default comes back with a warning.
    const QString text = ExpandVarsIn(QString::fromUtf8(node.text().get()));
    QString error;
    const QVariant value = convertText(text, defaultValue, error);
    if (!error.isEmpty())
        m_warnings << QStringLiteral("Error reading value XPath node \"%1\": %2")
                          .arg(FullXPath(startNode, path.text), error);
    return value;
}

void TPelldorXmlDoc::moveContextAttributeLast(pugi::xml_node node) {
    const pugi::xml_attribute attr = findAttribute(node, m_contextAttributeID.toUtf8().constData());
    if (!attr || attr == node.last_attribute()) return;
    // Copies are needed because remove_attribute frees the attribute whose name and value are
    // still to be written.
    const std::string name = attr.name();
    const std::string value = attr.value();
    node.remove_attribute(attr);
    node.append_attribute(name.c_str()).set_value(value.c_str());
}

// Changes memory only; EndUpdate or SaveFile writes the file. Without allowCreate a missing node
// gives false, but a missing attribute on an existing node is added either way.
bool TPelldorXmlDoc::ZNodeAttrSave(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                                   const QVariant& value, const QString& attrName, bool allowCreate) {
    pugi::xml_node node = ZNode(startNode, parts, usage, allowCreate);
    if (!node) return false;
    const QByteArray name = attrName.toUtf8();
    pugi::xml_attribute attr = findAttribute(node, name.constData());
    if (!attr) attr = node.append_attribute(name.constData());
    attr.set_value(PathPartText(value).toUtf8().constData());
    if (allowCreate && usage != TContextUsage::cxNone) moveContextAttributeLast(node);
    return true;
}

bool TPelldorXmlDoc::ZNodeValueSave(pugi::xml_node startNode, const QVariantList& parts, TContextUsage usage,
                                    const QVariant& value, bool allowCreate) {
    pugi::xml_node node = ZNode(startNode, parts, usage, allowCreate);
    if (!node) return false;
    node.text().set(PathPartText(value).toUtf8().constData());
    if (allowCreate && usage != TContextUsage::cxNone) moveContextAttributeLast(node);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Variables

bool TPelldorXmlDoc::VarGetDelimiters(QString& beginDelim, QString& endDelim) {
    // Both outputs receive what the Variables node holds, even when the result is false because
    // one of them is empty.
    beginDelim.clear();
    endDelim.clear();
    const pugi::xml_node vars = ZNodeCommon({}, JoinPathParts({QStringLiteral("Variables")}), false);
    if (!vars) return false;
    beginDelim = attrText(vars, "begin");
    endDelim = attrText(vars, "end");
    return !beginDelim.isEmpty() && !endDelim.isEmpty();
}

QString TPelldorXmlDoc::VarValue(const QString& name) {
    // "{}" names no variable; without this it would read the first one.
    if (name.isEmpty()) return QString();
    // With cxOptional, an entry for the default context wins over the plain one. ZNodeAttr expands
    // the value it reads and so enters expandVars again; this is how nested variables resolve.
    return ZNodeAttr({}, {QStringLiteral("Variables/Var"), QStringLiteral("@name"), name},
                     TContextUsage::cxOptional, QString(QLatin1String("")), QStringLiteral("value"))
        .toString();
}

QString TPelldorXmlDoc::ExpandVarsIn(const QString& text, pugi::xml_node) {
    LastNodeGuard guard(m_last);
    return expandVars(text);
}

// Finds references in the original text and replaces them in result. With { and } as delimiters
// and A = data, x/{A}/y becomes x/data/y. An unknown or empty variable keeps its reference. Equal
// delimiters switch expansion off.
QString TPelldorXmlDoc::expandVars(const QString& text) {
    QString b, e;
    if (!VarGetDelimiters(b, e) || b == e) return text;
    // Only the outermost call resets the counters. Nested calls share one look-up budget and one
    // limit warning, so a variable that refers to itself stops at a limit instead of recursing
    // without end.
    if (m_expandDepth == 0) {
        m_expandLookups = 0;
        m_expandLimitReported = false;
    }
    auto reportLimit = [&](const QString& name, const QString& why) {
        if (m_expandLimitReported) return;
        m_expandLimitReported = true;
        m_warnings << QStringLiteral("Variable \"%1\" not expanded: %2").arg(name, why);
    };
    // Lowers the depth on every way out, exceptions included; a count left too high would keep the
    // reset above from running again.
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    } depthGuard{++m_expandDepth};

    QString result = text;
    qsizetype pos = 0;
    while (true) {
        const qsizetype bi = text.indexOf(b, pos);
        if (bi < 0) break;
        const qsizetype ei = text.indexOf(e, bi + b.size());
        if (ei < 0) break;
        const QString name = text.mid(bi + b.size(), ei - bi - b.size());
        // The scan goes on behind the reference in text, so an inserted value is not scanned here;
        // VarValue has already expanded it.
        pos = ei + e.size();
        if (name.isEmpty()) continue;
        if (m_expandDepth > kMaxVarDepth) {
            reportLimit(name, QStringLiteral("references nest deeper than %1 levels").arg(kMaxVarDepth));
            break;
        }
        if (++m_expandLookups > kMaxVarLookups) {
            reportLimit(name, QStringLiteral("more than %1 variable look-ups").arg(kMaxVarLookups));
            break;
        }
        const QString value = VarValue(name);
        if (value.isEmpty()) continue;
        const QString reference = b + name + e;
        const qsizetype at = result.indexOf(reference);
        if (at < 0) continue;
        // Checked before the replacement: 100 characters with a 3-character reference and a
        // 20-character value would give 100 - 3 + 20 = 117.
        if (result.size() - reference.size() + value.size() > kMaxExpandedSize) {
            reportLimit(name,
                        QStringLiteral("the expanded text would exceed %1 characters").arg(kMaxExpandedSize));
            break;
        }
        result.replace(at, reference.size(), value);
    }
    return result;
}

// One text or attribute value has to hold both delimiters to count. Their order is not checked, so
// a value can count as using them without holding a real reference.
bool TPelldorXmlDoc::VarDelimitersInUse() {
    QString b, e;
    if (!VarGetDelimiters(b, e)) return false;
    const QByteArray bu = b.toUtf8(), eu = e.toUtf8();
    bool inUse = false;
    auto holdsBoth = [&](const char* s) {
        const QByteArray v = QByteArray::fromRawData(s, static_cast<qsizetype>(std::strlen(s)));
        return v.contains(bu) && v.contains(eu);
    };
    forEachBelow(Root(), [&](pugi::xml_node n) {
        if (inUse) return;
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            inUse = holdsBoth(n.value());
        } else if (n.type() == pugi::node_element) {
            for (pugi::xml_attribute a = n.first_attribute(); a && !inUse; a = a.next_attribute())
                inUse = holdsBoth(a.value());
        }
    });
    return inUse;
}

// Searches for the whole reference, such as {A}, in the texts and attribute values below
// parentNode, or below the root when it is null.
bool TPelldorXmlDoc::VarIsInUse(pugi::xml_node parentNode, const QString& name) {
    QString b, e;
    VarGetDelimiters(b, e);
    const QByteArray needle = (b + name + e).toUtf8();
    bool inUse = false;
    auto holds = [&](const char* s) {
        return QByteArray::fromRawData(s, static_cast<qsizetype>(std::strlen(s))).contains(needle);
    };
    forEachBelow(parentNode ? parentNode : Root(), [&](pugi::xml_node n) {
        if (inUse) return;
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            inUse = holds(n.value());
        } else if (n.type() == pugi::node_element) {
            for (pugi::xml_attribute a = n.first_attribute(); a && !inUse; a = a.next_attribute())
                inUse = holds(a.value());
        }
    });
    return inUse;
}

bool TPelldorXmlDoc::SaveVarDelimiters(const QString& beginDelim, const QString& endDelim) {
    QString oldBegin, oldEnd;
    const bool haveOld = VarGetDelimiters(oldBegin, oldEnd);
    if (oldBegin == beginDelim && oldEnd == endDelim) return true;
    // New delimiters would turn existing references into plain text, so the change is refused
    // while both old ones are found together in a value. The error is set after the search, whose
    // own lookup clears m_lastError.
    if (haveOld && VarDelimitersInUse()) {
        m_lastError = QStringLiteral(
                          "Cannot save the new Var Delimeters (\"%1\" and \"%2) as the existing delimiters "
                          "(\"%3\" and \"%4) are already in use")
                          .arg(beginDelim, endDelim, oldBegin, oldEnd);
        return false;
    }
    pugi::xml_node vars = ZNodeCommon({}, JoinPathParts({QStringLiteral("Variables")}), true);
    if (!vars) return false;
    pugi::xml_attribute a = findAttribute(vars, "begin");
    if (!a) a = vars.append_attribute("begin");
    a.set_value(beginDelim.toUtf8().constData());
    a = findAttribute(vars, "end");
    if (!a) a = vars.append_attribute("end");
    a.set_value(endDelim.toUtf8().constData());
    pugi::xml_node root = Root();
    if (root.first_child() != vars) root.prepend_move(vars);
    return true;
}

bool TPelldorXmlDoc::SaveVar(pugi::xml_node parentNode, const QString& name, const QString& value) {
    QString b, e;
    if (!VarGetDelimiters(b, e)) {
        m_lastError = QStringLiteral(
                          "Error Saving Variable \"%1\": Var Delimiters in the <Variables> node must be "
                          "defined before saving a Variable is allowed.")
                          .arg(name);
        return false;
    }
    // A nameless variable could never be referenced, and an empty name would select the first one.
    if (name.isEmpty()) {
        m_lastError = QStringLiteral("Error Saving Variable \"\": a variable name is required");
        return false;
    }
    // An existing variable of this name is reused and only its value replaced; otherwise the
    // missing nodes are created below parentNode, or below the root when it is null.
    pugi::xml_node var = ZNodeCommon(
        parentNode, JoinPathParts({QStringLiteral("Variables/Var"), QStringLiteral("@name"), name}), true);
    if (!var) return false;
    pugi::xml_attribute a = findAttribute(var, "value");
    if (!a) a = var.append_attribute("value");
    a.set_value(value.toUtf8().constData());
    pugi::xml_node vars = var.parent();
    pugi::xml_node owner = vars.parent();
    if (owner.first_child() != vars) owner.prepend_move(vars);
    return true;
}

bool TPelldorXmlDoc::DeleteVar(pugi::xml_node parentNode, const QString& name) {
    // An absent variable counts as deleted, and so does an empty name, which would otherwise
    // select the first variable.
    if (name.isEmpty()) return true;
    pugi::xml_node var = ZNodeCommon(
        parentNode, JoinPathParts({QStringLiteral("Variables/Var"), QStringLiteral("@name"), name}), false);
    if (!var) return true;
    if (VarIsInUse(parentNode, name)) {
        m_lastError =
            QStringLiteral("Cannot delete variable \"%1\" on node \"%2\" as this variable is being used.")
                .arg(name, XPathOfNode(parentNode ? parentNode : Root()));
        return false;
    }
    var.parent().remove_child(var);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Load, save, validation

bool TPelldorXmlDoc::LoadFile() {
    m_xmlOK = false;
    m_fileLoaded = false;
    m_lastError.clear();
    if (m_updateInProgress) raise("LoadFile", invalidUseDuringUpdate("LoadFile"));
    return loadFileInternal();
}

// Both flags become true only after reading, parsing and validation succeed. A missing file leaves
// the old tree in place, a read or parse error empties it, and a tree that fails validation stays
// in memory. Baseline and stamp are renewed in all these cases, so BeginUpdate compares with
// whatever is in memory.
bool TPelldorXmlDoc::loadFileInternal() {
    m_xmlOK = false;
    m_fileLoaded = false;
    m_lastError.clear();
    // The stamp is taken before reading: a rewrite in between then shows as a change later, never the
    // reverse.
    const FileStamp stamp = readFileStamp(m_fileSpec);
    QFile file(m_fileSpec);
    if (m_fileSpec.isEmpty() || !file.exists()) {
        m_lastError = fileError(QStringLiteral("load"), QStringLiteral("File not found"));
    } else {
        QString reason;
        QByteArray data;
        if (!file.open(QIODevice::ReadOnly)) {
            reason = file.errorString();
        } else if (file.size() > kMaxFileSize) {
            reason = QStringLiteral("File is larger than %1 bytes").arg(kMaxFileSize);
        } else {
            data = file.readAll();
            if (file.error() != QFileDevice::NoError) reason = file.errorString();
        }
        pugi::xml_document parsed;
        if (reason.isEmpty() && !parseText(parsed, data, reason))
            reason = QStringLiteral("XML parse error: ") + reason;
        if (!reason.isEmpty()) {
            pmlog::exception(EPelldorException(reason), "LoadFileCommon");
            m_doc.reset();
            m_lastError = fileError(QStringLiteral("load"), reason);
        } else {
            // Copies the parsed tree and destroys the old one, so node handles taken before a load
            // must be fetched again.
            m_doc.reset(parsed);
            QString validation;
            if (ValidatesOK(validation)) {
                m_xmlOK = true;
                m_fileLoaded = true;
            } else {
                m_lastError = fileError(QStringLiteral("load"), validation);
            }
        }
    }
    m_contentBeforeChanges = CurrentText();
    m_stampBeforeChanges = stamp;
    return m_xmlOK;
}

void TPelldorXmlDoc::deleteEmptyNodes() {
    // Elements are collected first, since removing them during the walk would break it. The root
    // is not visited and so stays.
    std::vector<pugi::xml_node> elements;
    forEachBelow(Root(), [&](pugi::xml_node n) {
        if (n.type() == pugi::node_element) elements.push_back(n);
    });
    // Reverse document order visits children before their parents: deepest first.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        pugi::xml_node n = *it;
        // In a(b(c)) without attributes, c goes first, which leaves b empty, so b goes too; the
        // root a remains. A comment inside an element is enough to keep it.
        if (!n.first_attribute() && !n.first_child()) n.parent().remove_child(n);
    }
}

// Saves outside the update protocol and needs an earlier successful load. Empty elements are
// removed before validation, so the tree that is checked is the one written.
bool TPelldorXmlDoc::SaveFile() {
    m_lastError.clear();
    if (m_updateInProgress) raise("SaveFile", invalidUseDuringUpdate("SaveFile"));
    if (!m_fileLoaded) raise("SaveFile", QStringLiteral("SaveFile not allowed unless LoadFile used first"));
    if (m_deleteEmptyNodesOnSave) deleteEmptyNodes();
    QString validation;
    if (!ValidatesOK(validation)) {
        m_lastError = fileError(QStringLiteral("save"), validation);
        return false;
    }
    QString error;
    QByteArray text;
    if (!serializeChecked(m_doc, text, error) || !replaceFileContents(m_fileSpec, text, error)) {
        m_lastError = fileError(QStringLiteral("save"), error);
        return false;
    }
    // Memory and disk now agree. Without the new baseline the next BeginUpdate would raise;
    // without the new stamp it would take this write for a foreign one and reload.
    m_contentBeforeChanges = CurrentText();
    m_stampBeforeChanges = readFileStamp(m_fileSpec);
    return true;
}

// An invalid stamp counts as a change; a document without a file name reports none.
bool TPelldorXmlDoc::HasChangedOnDisk() const {
    if (m_fileSpec.isEmpty()) return false;
    const FileStamp now = readFileStamp(m_fileSpec);
    return !now.valid || !(now == m_stampBeforeChanges);
}

// Stops at the first failing stage: root name, schema location, then the summary if there is one.
// The root name must match exactly, case included, although lookups ignore ASCII case; the schema
// location ignores case.
bool TPelldorXmlDoc::ValidatesOK(QString& errorText) {
    errorText.clear();
    const pugi::xml_node root = Root();
    QString error;
    if (nodeName(root) != m_requiredRootNodeName) {
        error = QStringLiteral("Invalid root node found. Root node name is \"%1\" but should be \"%2\".")
                    .arg(nodeName(root), m_requiredRootNodeName);
    } else if (!m_xsdUrl.isEmpty()) {
        const QString location = attrText(root, "xsi:noNamespaceSchemaLocation");
        if (location.compare(m_xsdUrl, Qt::CaseInsensitive) != 0)
            error = QStringLiteral(
                        "Invalid value in root node attribute \"xsi:noNamespaceSchemaLocation\". Attribute "
                        "value is \"%1\" but should be \"%2\".")
                        .arg(location, m_xsdUrl);
    }
    if (error.isEmpty() && m_xsdSummary) {
        pugi::xml_node sumRoot = XsdSummary().first_child();
        while (sumRoot && sumRoot.type() != pugi::node_element) sumRoot = sumRoot.next_sibling();
        QStringList lines;
        if (sumRoot && !validateAgainstSummary(root, sumRoot, lines))
            error = lines.join(QStringLiteral("\r\n"));
    }
    if (error.isEmpty()) return true;
    errorText = QStringLiteral("Validation failed\r\n") + error;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Update protocol

bool TPelldorXmlDoc::BeginUpdate(bool& fileReloaded) {
    // True means the lock is held and a change found on disk has been reloaded. False with an
    // error text means no update is open; false with an empty one means the file was busy, and
    // EndUpdate or CancelUpdate must still be called. After fileReloaded, earlier node handles are
    // dead.
    fileReloaded = false;
    m_lastError.clear();
    if (m_updateInProgress)
        raise("BeginUpdate",
              QStringLiteral("Invalid use of BeginUpdate - BeginUpdate has already been called."));
    const QString current = CurrentText();
    // Edits made outside an update could be lost in the reload below or slip into the next
    // EndUpdate, so they raise before the lock is tried.
    if (current != m_contentBeforeChanges) {
        const QString msg =
            QStringLiteral("Changes to document content are not allowed before calling BeginUpdate");
        pmlog::warning(QStringLiteral("BeginUpdate: ") + msg + QChar(0x00B7) + current +
                       QStringLiteral(" not same as ") + m_contentBeforeChanges);
        raise("BeginUpdate", msg);
    }
    bool reloadEventStarted = false;
    try {
        if (m_fileSpec.isEmpty() || !QFileInfo::exists(m_fileSpec)) {
            m_lastError = fileError(QStringLiteral("BeginUpdate"), QStringLiteral("File not found"));
            return false;
        }
        UpdateLock::Result result = UpdateLock::Result::Busy;
        QString lockError;
        for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
            result = m_updateLock.tryLock(m_fileSpec, lockError);
            if (result != UpdateLock::Result::Busy) break;
            QThread::msleep(kUpdateRetryMs);
        }
        if (result == UpdateLock::Result::Failed) throw EPelldorException(lockError);
        if (result == UpdateLock::Result::Busy) {
            // Another process holds the file: no error text, but the caller must end this update.
            m_updateInProgress = true;
            return false;
        }
        // Checked under the lock, so that a writer that finished just before is never missed.
        if (HasChangedOnDisk()) {
            if (!loadFileInternal()) {
                m_updateLock.release();
                return false;
            }
            fileReloaded = true;
            // Set before the owner is told, so that an exception from its handler is reported
            // under its own operation name and not as a lock or load failure.
            reloadEventStarted = true;
            if (m_owner) m_owner->ownerFileReloaded();
        }
        m_updateInProgress = true;
        return true;
    } catch (const std::exception& e) {
        pmlog::sendException(e);
        const QString operation = reloadEventStarted
                                      ? QStringLiteral("BeginUpdate (error in OnKeyedFileReloaded)")
                                      : QStringLiteral("BeginUpdate");
        m_lastError = fileError(operation, QString::fromUtf8(e.what()));
        m_updateLock.release();
        m_updateInProgress = false;
        return false;
    }
}

void TPelldorXmlDoc::endUpdate() {
    // Flag and lock go together, after success, failure and cancel alike; a new BeginUpdate is
    // possible afterwards.
    m_updateInProgress = false;
    m_updateLock.release();
}

void TPelldorXmlDoc::restoreFromContentBeforeChanges() {
    // Parsing into m_doc destroys the present nodes, so handles to them must be fetched again. The
    // baseline of an empty document holds just a declaration, which fails for want of a root and
    // ends as an empty document.
    QString ignored;
    if (m_contentBeforeChanges.isEmpty() || !parseText(m_doc, m_contentBeforeChanges.toUtf8(), ignored))
        m_doc.reset();
}

// Closes the update whatever the result, so a failed one needs a new BeginUpdate. After a failed
// validation or write the content from before the changes is restored, and m_lastError tells why.
bool TPelldorXmlDoc::EndUpdate() {
    if (!m_updateInProgress) {
        pmlog::send(QStringLiteral("cFn"), QStringLiteral("EndUpdate"));
        raise("EndUpdate", QStringLiteral("Invalid use of EndUpdate - BeginUpdate must be called first."));
    }
    bool ok = false;
    try {
        if (m_deleteEmptyNodesOnSave) deleteEmptyNodes();
        QString validation;
        if (!ValidatesOK(validation)) {
            m_lastError = fileError(QStringLiteral("EndUpdate for"), validation);
            restoreFromContentBeforeChanges();
        } else if (!m_updateLock.isLocked()) {
            // Reached when BeginUpdate found the file busy and the caller ended the update as
            // required; without the lock nothing is written.
            pmlog::error(QStringLiteral("TPelldorXmlDoc.EndUpdate: FFileStreamForUpdate is nil"));
        } else {
            QString error;
            QByteArray text;
            if (serializeChecked(m_doc, text, error) && replaceFileContents(m_fileSpec, text, error)) {
                m_contentBeforeChanges = CurrentText();
                // Read while the lock is still held: a stamp taken after the release could already
                // belong to another process's write and hide it.
                m_stampBeforeChanges = readFileStamp(m_fileSpec);
                ok = true;
            } else {
                // The change was not written; keep memory and disk in step.
                m_lastError = fileError(QStringLiteral("EndUpdate for"), error);
                pmlog::error(m_lastError);
                restoreFromContentBeforeChanges();
            }
        }
    } catch (const std::exception& e) {
        m_lastError = fileError(QStringLiteral("EndUpdate for"), QString::fromUtf8(e.what()));
        pmlog::error(m_lastError);
    }
    endUpdate();
    return ok;
}

// Drops the changes since BeginUpdate by parsing the baseline again. It also closes an update
// whose BeginUpdate found the file busy.
void TPelldorXmlDoc::CancelUpdate() {
    if (!m_updateInProgress)
        raise("CancelUpdate",
              QStringLiteral("Invalid use of CancelUpdate - BeginUpdate must be called first."));
    restoreFromContentBeforeChanges();
    endUpdate();
}

}  // namespace configmap

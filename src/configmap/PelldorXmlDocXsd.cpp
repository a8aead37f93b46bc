// Schema summary of a keyed XML document: installing it and validating the element order against it.
#include "configmap/PelldorXmlDoc.h"

#include <cstring>

namespace configmap {

namespace {

// Text and comments do not count here, so a summary element holding only those is still a leaf,
// which stands for an element that may not have element children.
bool isLeaf(pugi::xml_node summaryEl) {
    for (pugi::xml_node c = summaryEl.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return false;
    return true;
}

// The opposite of isLeaf. The validator asks isLeaf about summary elements and this about document
// elements.
bool hasElementChildren(pugi::xml_node node) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return true;
    return false;
}

// Accepts "true" and "false" in any letter case and nothing else, so "1" or empty text is refused.
// The return value tells whether the text could be read; the parsed answer is in value, which is
// left alone on failure.
bool parseBoolText(const QString& text, bool& value) {
    const QString lower = text.toLower();
    if (lower != QLatin1String("true") && lower != QLatin1String("false")) return false;
    value = lower == QLatin1String("true");
    return true;
}

}  // namespace

// Shared last step of the two SetXsdSummary overloads that take a summary tree. The checks all run
// before the first member is written, so a refused summary leaves the settings as they were and
// another attempt is still possible.
bool TPelldorXmlDoc::installXsdSummary(const pugi::xml_node summaryEl, QString& errorText) {
    // The summary element is a wrapper, and its first element child describes the document's root.
    // Comments or text ahead of that child are skipped.
    pugi::xml_node first = summaryEl.first_child();
    while (first && first.type() != pugi::node_element) first = first.next_sibling();
    if (!first) {
        errorText = QStringLiteral("XsdSummary validation root node is missing");
        return false;
    }
    if (nodeName(first) != m_requiredRootNodeName) {
        errorText = QStringLiteral("XsdSummary validation root node \"%1\" is invalid - should be \"%2\"")
                        .arg(nodeName(first), m_requiredRootNodeName);
        return false;
    }
    bool contextSupported = false;
    if (!parseBoolText(attrText(summaryEl, "contextSupported"), contextSupported)) {
        errorText =
            QStringLiteral("contextSupported=\"true|false\" must be specified in root node of XsdSummary");
        return false;
    }
    bool deleteEmptyNodes = false;
    if (!parseBoolText(attrText(summaryEl, "deleteEmptyNodes"), deleteEmptyNodes)) {
        errorText = QStringLiteral("attribute deleteEmptyNodes=\"true|false\" must be ") +
                    QStringLiteral(" specified in the opening <XsdSummary...> tag");
        return false;
    }
    m_xsdUrl = attrText(summaryEl, "xsd");
    m_contextSupported = contextSupported;
    m_deleteEmptyNodesOnSave = deleteEmptyNodes;
    // append_copy makes a deep copy in a document of its own, so the source tree may be freed
    // afterwards. The string overload depends on this, because its parsed document ends with the
    // call.
    m_xsdSummary = std::make_unique<pugi::xml_document>();
    m_xsdSummary->append_copy(summaryEl);
    m_xsdSummarySet = true;
    return true;
}

// A summary can be set once: when m_xsdSummarySet is true, each overload refuses and changes
// nothing but errorText. On success errorText is left empty.
bool TPelldorXmlDoc::SetXsdSummary(const QString& xsdSummaryAsString, QString& errorText) {
    const QString prefix = QStringLiteral("SetXsdSummary failed: ");
    errorText.clear();
    if (m_xsdSummarySet) {
        errorText = prefix + QStringLiteral("XsdSummary already set");
        return false;
    }
    if (xsdSummaryAsString.isEmpty()) {
        errorText = prefix + QStringLiteral("XsdSummaryAsString is empty");
        return false;
    }
    pugi::xml_document parsed;
    QString parseError;
    if (!parseText(parsed, xsdSummaryAsString.toUtf8(), parseError)) {
        errorText = prefix + QStringLiteral("XsdSummaryAsString is not valid xml");
        return false;
    }
    QString reason;
    // document_element passes over an XML declaration or comments that stand before the summary
    // element.
    if (!installXsdSummary(parsed.document_element(), reason)) {
        errorText = prefix + reason;
        return false;
    }
    return true;
}

bool TPelldorXmlDoc::SetXsdSummary(pugi::xml_node xsdSummaryRootNodeToCopy, QString& errorText) {
    const QString prefix = QStringLiteral("SetXsdSummary failed: \r\n");
    errorText.clear();
    if (m_xsdSummarySet) {
        errorText = prefix + QStringLiteral("XsdSummary already set");
        return false;
    }
    // A null pugi handle tests false, so it gets its own message here instead of the one about a
    // missing root node.
    if (!xsdSummaryRootNodeToCopy) {
        errorText = prefix + QStringLiteral("XsdSummaryRootNodeToCopy is nil");
        return false;
    }
    QString reason;
    if (!installXsdSummary(xsdSummaryRootNodeToCopy, reason)) {
        errorText = prefix + reason;
        return false;
    }
    return true;
}

// Records the url and the two flags without a tree. m_xsdSummary is not assigned here, so a true
// m_xsdSummarySet does not prove that there is a tree to validate against. The call still uses up
// the one allowed setting.
bool TPelldorXmlDoc::SetXsdSummary(const QString& xsdUrl, bool contextSupported, bool deleteEmptyNodes,
                                   QString& errorText) {
    errorText.clear();
    if (m_xsdSummarySet) {
        errorText = QStringLiteral("SetXsdSummary failed: XsdSummary already set");
        return false;
    }
    m_xsdUrl = xsdUrl;
    m_contextSupported = contextSupported;
    m_deleteEmptyNodesOnSave = deleteEmptyNodes;
    m_xsdSummarySet = true;
    return true;
}

namespace {

// The list holds handles into the tree, not copies, so it is usable only while those nodes exist.
QList<pugi::xml_node> elementChildren(pugi::xml_node node) {
    QList<pugi::xml_node> out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.append(c);
    return out;
}

// One element's children held against its summary element's, in the summary's order.
struct SummaryCheck {
    pugi::xml_node docEl;
    QList<pugi::xml_node> summary;   // the summary element's element children: the required order
    QList<pugi::xml_node> children;  // every child of docEl, comments and text included

    bool inSummary(const char* name) const {
        for (const pugi::xml_node& s : summary)
            if (std::strcmp(s.name(), name) == 0) return true;
        return false;
    }
    // The first child element named name from index from on, or -1; afterOthers tells whether an
    // element of another name came before it (non-element nodes do not count).
    int nextNamed(int from, const char* name, bool& afterOthers) const {
        // With children x, a comment and b, a search for "b" from index 0 returns 2 with
        // afterOthers true; from index 1 it returns 2 with afterOthers false.
        afterOthers = false;
        for (int j = from; j < children.size(); ++j) {
            const pugi::xml_node c = children.at(j);
            if (c.type() != pugi::node_element) continue;
            if (std::strcmp(c.name(), name) == 0) return j;
            afterOthers = true;
        }
        return -1;
    }
};

// What a leaf's element must not have: an empty context attribute, element children.
bool leafValidates(TPelldorXmlDoc& doc, pugi::xml_node el, QStringList& lines) {
    // With an empty ContextAttributeID there is no attribute to look for, and the null handle
    // makes the first test below pass.
    const QByteArray ctxAttr = doc.ContextAttributeID().toUtf8();
    const pugi::xml_attribute ctx =
        ctxAttr.isEmpty() ? pugi::xml_attribute() : findAttribute(el, ctxAttr.constData());
    bool failed = false;
    // A missing context attribute is allowed; only one that is present with an empty value is an
    // error. Both tests run, so one element can add two lines.
    if (ctx && !*ctx.value()) {
        lines << QStringLiteral("Empty attribute context=\"\" is not allowed for node \"%1\"")
                     .arg(doc.XPathOfNode(el));
        failed = true;
    }
    if (hasElementChildren(el)) {
        lines << QStringLiteral("Child nodes are not allowed for node \"%1\"").arg(doc.XPathOfNode(el));
        failed = true;
    }
    return !failed;
}

// Lists only names the summary does not know at this level. A known name in the wrong place is not
// reported here.
void reportInvalidNames(const SummaryCheck& check, int from, QStringList& lines) {
    for (int j = from; j < check.children.size(); ++j) {
        const pugi::xml_node c = check.children.at(j);
        if (c.type() == pugi::node_element && !check.inSummary(c.name()))
            lines << QStringLiteral("  The element name \"%1\" is invalid.").arg(nodeName(c));
    }
}

// The element el, the occurrence-th of the summary's child expected, came after elements that belong
// later: where it should be, and both sequences with markers.
void reportOutOfSequence(TPelldorXmlDoc& doc, const SummaryCheck& check, int expected, pugi::xml_node el,
                         int occurrence, QStringList& lines) {
    // occurrence counts from 1 but the printed index counts from 0, so the first "port" appears as
    // port[0].
    const QString withOccurrence = QStringLiteral("%1[%2]").arg(nodeName(el)).arg(occurrence - 1);
    lines << QStringLiteral(" Error encountered under: \"%1\"").arg(doc.XPathOfNode(check.docEl));
    reportInvalidNames(check, 0, lines);
    lines << QStringLiteral("  The element \"%1\" is out of sequence").arg(withOccurrence);
    // For a summary of a, b, c and expected 2 this gives: after "b". Index 0 has no predecessor
    // and needs its own wording.
    const QString where = expected == 0
                              ? QStringLiteral("first")
                              : QStringLiteral("after \"%1\"").arg(nodeName(check.summary.at(expected - 1)));
    pugi::xml_node before = el.previous_sibling();
    while (before && before.type() != pugi::node_element) before = before.previous_sibling();
    if (before)
        lines << QStringLiteral("  The element \"%1\" should occur %2 but was encountered after \"%3\"")
                     .arg(withOccurrence, where, nodeName(before));
    else
        lines << QStringLiteral("  The element \"%1\" should occur %2 but was encountered first")
                     .arg(withOccurrence, where);
    lines << QStringLiteral("    The encountered sequence of elements was:");
    lines << QStringLiteral("    ") + doc.XPathOfNode(check.docEl);
    for (const pugi::xml_node& c : check.children) {
        if (c.type() != pugi::node_element) continue;
        QString line = QStringLiteral("      ") + nodeName(c);
        // Handles compare equal only for the same node, so siblings with the same name are not
        // marked.
        if (c == el) line += QStringLiteral("   <== found here");
        lines << line;
    }
    lines << QStringLiteral("    Expected sequence of elements is:");
    for (int k = 0; k < check.summary.size(); ++k) {
        QString line = QStringLiteral("     ") + nodeName(check.summary.at(k));
        if (k == expected) line += QStringLiteral("   <== should be here");
        lines << line;
    }
}

}  // namespace

// Checks the children of `docEl` against the order `sumEl` lists; recursion follows the summary, so
// its depth is bounded by the summary's, not by the document's.
bool TPelldorXmlDoc::validateAgainstSummary(pugi::xml_node docEl, pugi::xml_node sumEl, QStringList& lines) {
    const bool docHasChildren = hasElementChildren(docEl);
    // An element without element children passes whatever the summary lists, because nothing is
    // required to be present.
    if (isLeaf(sumEl) || !docHasChildren) {
        if (isLeaf(sumEl) && docHasChildren) {
            lines << QStringLiteral("Child nodes not allowed for node: \"%1\"").arg(XPathOfNode(docEl));
            return false;
        }
        return true;
    }
    SummaryCheck check{docEl, elementChildren(sumEl), {}};
    for (pugi::xml_node c = docEl.first_child(); c; c = c.next_sibling()) check.children.append(c);

    // Each summary child in turn takes its run of elements from where the last run ended.
    int searchPos = 0;
    // With summary a, b and children a, a, b, the run of a takes indexes 0 and 1, then b takes 2.
    // With children a, b, a, the second search for a starts at 1, passes b and finds index 2, so
    // a[1] is reported as out of sequence.
    for (int si = 0; si < check.summary.size() && searchPos < check.children.size(); ++si) {
        const pugi::xml_node sc = check.summary.at(si);
        for (int occurrence = 1; searchPos < check.children.size(); ++occurrence) {
            bool afterOthers = false;
            const int found = check.nextNamed(searchPos, sc.name(), afterOthers);
            // No further element of this name ends its run. If there was none at all, the summary
            // child is simply absent, which is not an error.
            if (found < 0) break;
            const pugi::xml_node el = check.children.at(found);
            if (afterOthers) {
                reportOutOfSequence(*this, check, si, el, occurrence, lines);
                return false;
            }
            // Goes down into the element before looking at its next sibling. The first failure
            // ends the whole validation, so lines describes a single place in the document.
            if (!validateAgainstSummary(el, sc, lines)) return false;
            if (isLeaf(sc) && !leafValidates(*this, el, lines)) return false;
            searchPos = found + 1;
        }
    }
    // Elements from searchPos on can only have names the summary lacks, since a listed name would
    // have been found by its own search above. A change in the line count shows whether there were
    // any.
    const qsizetype before = lines.size();
    reportInvalidNames(check, searchPos, lines);
    if (lines.size() == before) return true;
    // The heading goes in front of the names already added, because only now is it known to be
    // needed.
    lines.insert(before, QStringLiteral(" Error encountered under: \"%1\"").arg(XPathOfNode(docEl)));
    return false;
}

}  // namespace configmap

// Schema summary of a keyed XML document: installing it and validating the element order against it.
#include "configmap/PelldorXmlDoc.h"

#include <cstring>

namespace configmap {

namespace {

bool isLeaf(pugi::xml_node summaryEl) {
    for (pugi::xml_node c = summaryEl.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return false;
    return true;
}

bool hasElementChildren(pugi::xml_node node) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return true;
    return false;
}

bool parseBoolText(const QString& text, bool& value) {
    const QString lower = text.toLower();
    if (lower != QLatin1String("true") && lower != QLatin1String("false")) return false;
    value = lower == QLatin1String("true");
    return true;
}

}  // namespace

bool TPelldorXmlDoc::installXsdSummary(const pugi::xml_node summaryEl, QString& errorText) {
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
    m_xsdSummary = std::make_unique<pugi::xml_document>();
    m_xsdSummary->append_copy(summaryEl);
    m_xsdSummarySet = true;
    return true;
}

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

// Checks the children of `docEl` against the order `sumEl` lists; recursion follows the summary, so
// its depth is bounded by the summary's, not by the document's.
bool TPelldorXmlDoc::validateAgainstSummary(pugi::xml_node docEl, pugi::xml_node sumEl, QStringList& lines) {
    QList<pugi::xml_node> sumChildren;
    for (pugi::xml_node c = sumEl.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) sumChildren.append(c);
    if (sumChildren.isEmpty() || !hasElementChildren(docEl)) {
        if (sumChildren.isEmpty() && hasElementChildren(docEl)) {
            lines << QStringLiteral("Child nodes not allowed for node: \"%1\"").arg(XPathOfNode(docEl));
            return false;
        }
        return true;
    }
    auto inSummary = [&](const char* name) {
        for (const pugi::xml_node& s : sumChildren)
            if (std::strcmp(s.name(), name) == 0) return true;
        return false;
    };
    QList<pugi::xml_node> docChildren;
    for (pugi::xml_node c = docEl.first_child(); c; c = c.next_sibling()) docChildren.append(c);
    const QByteArray ctxAttr = m_contextAttributeID.toUtf8();

    int searchPos = 0;
    bool done = false;
    for (int si = 0; si < sumChildren.size() && !done; ++si) {
        const pugi::xml_node sc = sumChildren.at(si);
        int occurrence = 1;
        while (!done) {
            int found = -1;
            bool onlyNonElements = true;
            for (int j = searchPos; j < docChildren.size(); ++j) {
                const pugi::xml_node c = docChildren.at(j);
                if (c.type() != pugi::node_element) continue;
                if (std::strcmp(c.name(), sc.name()) == 0) {
                    found = j;
                    break;
                }
                onlyNonElements = false;
            }
            if (found < 0) break;
            const pugi::xml_node el = docChildren.at(found);
            if (onlyNonElements) {
                if (!validateAgainstSummary(el, sc, lines)) return false;
                if (isLeaf(sc)) {
                    const pugi::xml_attribute ctx =
                        ctxAttr.isEmpty() ? pugi::xml_attribute() : findAttribute(el, ctxAttr.constData());
                    bool failed = false;
                    if (ctx && !*ctx.value()) {
                        lines << QStringLiteral("Empty attribute context=\"\" is not allowed for node \"%1\"")
                                     .arg(XPathOfNode(el));
                        failed = true;
                    }
                    if (el.first_child()) {
                        if (hasElementChildren(el)) {
                            lines << QStringLiteral("Child nodes are not allowed for node \"%1\"")
                                         .arg(XPathOfNode(el));
                            failed = true;
                        }
                    }
                    if (failed) return false;
                }
                ++occurrence;
                searchPos = found + 1;
                if (searchPos >= docChildren.size()) done = true;
                continue;
            }
            // Out of sequence.
            const QString name = nodeName(el);
            const QString withOccurrence = QStringLiteral("%1[%2]").arg(name).arg(occurrence - 1);
            lines << QStringLiteral(" Error encountered under: \"%1\"").arg(XPathOfNode(docEl));
            for (const pugi::xml_node& c : docChildren)
                if (c.type() == pugi::node_element && !inSummary(c.name()))
                    lines << QStringLiteral("  The element name \"%1\" is invalid.").arg(nodeName(c));
            lines << QStringLiteral("  The element \"%1\" is out of sequence").arg(withOccurrence);
            QString where;
            if (si == 0) {
                where = QStringLiteral("first");
            } else {
                where = QStringLiteral("after \"%1\"").arg(nodeName(sumChildren.at(si - 1)));
            }
            pugi::xml_node before = el.previous_sibling();
            while (before && before.type() != pugi::node_element) before = before.previous_sibling();
            if (before)
                lines << QStringLiteral(
                             "  The element \"%1\" should occur %2 but was encountered after \"%3\"")
                             .arg(withOccurrence, where, nodeName(before));
            else
                lines << QStringLiteral("  The element \"%1\" should occur %2 but was encountered first")
                             .arg(withOccurrence, where);
            lines << QStringLiteral("    The encountered sequence of elements was:");
            lines << QStringLiteral("    ") + XPathOfNode(docEl);
            for (const pugi::xml_node& c : docChildren) {
                if (c.type() != pugi::node_element) continue;
                QString line = QStringLiteral("      ") + nodeName(c);
                if (c == el) line += QStringLiteral("   <== found here");
                lines << line;
            }
            lines << QStringLiteral("    Expected sequence of elements is:");
            for (int k = 0; k < sumChildren.size(); ++k) {
                QString line = QStringLiteral("     ") + nodeName(sumChildren.at(k));
                if (k == si) line += QStringLiteral("   <== should be here");
                lines << line;
            }
            return false;
        }
    }
    QStringList invalid;
    for (int j = searchPos; j < docChildren.size(); ++j) {
        const pugi::xml_node c = docChildren.at(j);
        if (c.type() == pugi::node_element && !inSummary(c.name()))
            invalid << QStringLiteral("  The element name \"%1\" is invalid.").arg(nodeName(c));
    }
    if (invalid.isEmpty()) return true;
    lines << QStringLiteral(" Error encountered under: \"%1\"").arg(XPathOfNode(docEl));
    lines << invalid;
    return false;
}

}  // namespace configmap

// The small XPath language of keyed XML documents: parsing a path text into steps, and joining a path
// from a list of values ("path parts") so that attribute values taken from the parts are compared
// literally whatever characters they hold.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <pugixml.hpp>

namespace configmap {

// One attribute test of a step: [@name="value"].
struct TXPathAttribute {
    QString xaDefinition;             // the test as written, starting with "@"
    int32_t xaDefinitionStartAt = 0;  // 1-based position of that "@" in the path text
    QString xaAttributeID;            // attribute name
    QString xaAttributeValue;         // value without quotes
};

// One step of a path.
struct TXPathElement {
    QString xeTagName;
    int32_t xeTagPos = -1;  // 1-based position among same-named children, -1 when none was given
    QList<TXPathAttribute> xeAttributes;
    pugi::xml_node xeXsdSummaryParentNode;  // schema summary node of the step's parent, or null
    int32_t xeXsdSummaryChildIndex = -1;    // index of the step's element below that node
};
using TXPathElements = QList<TXPathElement>;

// Parses a path text (without a leading "/"). On a syntax error returns false, clears `steps` and sets
// `errorPos` to the 1-based position the error is reported at. An empty text gives no steps.
bool ParseXPath(const QString& text, TXPathElements& steps, int& errorPos);

// A path joined from parts. `text` is the readable form used in messages; `segments` keep each path
// piece and each attribute test apart so that a value is never re-parsed as path syntax.
struct TJoinedPath {
    struct Segment {
        bool isAttribute = false;
        QString piece;     // path piece as joined (with its leading "/" when not the first)
        int offset = 0;    // 0-based offset of the segment in `text`
        int length = 0;    // its length in `text`
        QString attrName;  // attribute tests: name and literal value
        QString attrValue;
    };
    QString text;
    QList<Segment> segments;
    QString pendingAttribute;  // an "@name" part whose value has not come yet
    bool hasPendingAttribute = false;

    bool isEmpty() const { return text.isEmpty(); }
    void appendPart(const QVariant& part);
};

// Text form of one path part: Booleans as "True"/"False", objects as their class name, others by their text.
QString PathPartText(const QVariant& part);

// Joins parts: an "@name" part takes the part right after it as its value, literally (an empty value
// drops the test); other non-empty parts are path pieces.
TJoinedPath JoinPathParts(const QVariantList& parts);

// Parses a joined path into steps (attribute segments become tests of the step before them). A
// leading "/" of the first piece must have been dealt with by the caller (`skipLeadingSlash`). On a
// syntax error returns false with the 1-based position in `path.text`.
bool ParseJoinedPath(const TJoinedPath& path, bool skipLeadingSlash, TXPathElements& steps, int& errorPos);

}  // namespace configmap

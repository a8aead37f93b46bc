// Path texts with any bytes: the parser, the joined form and lookups with creation on a small document.
#include "configmap/PelldorXmlDoc.h"
#include "configmap/XPathParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace configmap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    TXPathElements steps;
    int pos = 0;
    const bool ok = ParseXPath(text, steps, pos);
    if (!ok && (pos < 1 || pos > text.size())) __builtin_trap();

    // Parts separated by NUL bytes, as callers pass them.
    QVariantList parts;
    for (const QByteArray& piece : bytes.split('\0')) parts << QString::fromUtf8(piece);
    const TJoinedPath joined = JoinPathParts(parts);
    const bool absolute = joined.text.startsWith(QLatin1Char('/'));
    ParseJoinedPath(joined, absolute, steps, pos);

    // A value after an attribute name is literal: whatever it holds, it becomes exactly one test of
    // the last step, with exactly that value.
    const QString value = QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')));
    if (!value.isEmpty()) {
        TXPathElements literal;
        int literalPos = 0;
        const TJoinedPath keyPath = JoinPathParts({QStringLiteral("Keys/Key2File"), QStringLiteral("@name"), value});
        if (!ParseJoinedPath(keyPath, false, literal, literalPos)) __builtin_trap();
        if (literal.size() != 2 || literal.back().xeAttributes.size() != 1) __builtin_trap();
        if (literal.back().xeAttributes.front().xaAttributeValue != value) __builtin_trap();
        if (literal.back().xeAttributes.front().xaAttributeID != QLatin1String("name")) __builtin_trap();
    }

    static const QByteArray kDoc =
        "<PMKeybox><Variables begin=\"{\" end=\"}\"><Var name=\"A\" value=\"{B}\"/><Var name=\"B\" "
        "value=\"{A}{A}\"/>"
        "</Variables><KeyGroups><KeyGroup name=\"G\" context=\"Dev\"><Keys><Key2File name=\"K\" "
        "filename=\"{A}\"/>"
        "</Keys></KeyGroup></KeyGroups></PMKeybox>";
    TPelldorXmlDoc doc(QString(), QStringLiteral("PMKeybox"), QStringLiteral("Dev"),
                       QStringLiteral("context"));
    QString error;
    if (!TPelldorXmlDoc::parseText(doc.Document(), kDoc, error)) __builtin_trap();
    for (TContextUsage usage :
         {TContextUsage::cxNone, TContextUsage::cxOptional, TContextUsage::cxRequired}) {
        try {
            doc.ZNodeAttr({}, parts, usage, QString(), QStringLiteral("filename"));
            doc.ZNodeAttrSave({}, parts, usage, QStringLiteral("v"), QStringLiteral("x"), size % 2 == 0);
            doc.ExpandVarsIn(text);
        } catch (const EPelldorException&) {
        }
    }
    return 0;
}

/*
 * Supplies the text forms that the configuration map puts into its XML lookups and error messages.
 * The functions hold no state: composeError shapes the message itself, while fileNameDetail gives
 * a suffix to be joined to a file error's reason.
 */
#include "configmap/PelldorTypes.h"

#include <QFileInfo>
#include <QStringList>

namespace configmap {

QString TErrorDetailAllowedSet::toText() const {
    QStringList names;
    for (auto m : {TErrorDetailAllowed::edFileNames, TErrorDetailAllowed::edFilePathsAndNames,
                   TErrorDetailAllowed::edComponentNames, TErrorDetailAllowed::edMethodNames}) {
        if (contains(m)) names << enumName(m);
    }
    return QStringLiteral("[") + names.join(QLatin1Char(',')) + QStringLiteral("]");
}

const char* keyTypeElementName(TPelldorKeyType type) {
    switch (type) {
        case TPelldorKeyType::ktFolder:
            return "Key2Folder";
        case TPelldorKeyType::ktValue:
            return "Key2Value";
        // ktFile lands here, and so would a value outside the enumeration; keyTypeAttributeName
        // falls back the same way, so element and attribute remain a matching pair.
        default:
            return "Key2File";
    }
}

const char* keyTypeAttributeName(TPelldorKeyType type) {
    switch (type) {
        case TPelldorKeyType::ktFolder:
            return "folder";
        case TPelldorKeyType::ktValue:
            return "value";
        default:
            return "filename";
    }
}

QString composeError(const QString& componentName, const QString& methodName, const QString& message) {
    if (!componentName.isEmpty() && !methodName.isEmpty())
        return QStringLiteral("%1.%2: %3").arg(componentName, methodName, message);
    if (methodName.isEmpty()) return QStringLiteral("PM Error: %1").arg(message);
    return QStringLiteral("Method \"%1\" reports: %2").arg(methodName, message);
}

QString fileNameDetail(const QString& fileSpec, TErrorDetailAllowedSet flags) {
    // The full path wins when both flags are set, so this test must stay ahead of the bare-name
    // one.
    if (flags.contains(TErrorDetailAllowed::edFilePathsAndNames))
        return QStringLiteral("\r\nFilename: \"%1\"").arg(fileSpec);
    if (flags.contains(TErrorDetailAllowed::edFileNames))
        return QStringLiteral("\r\nFilename: \"%1\"").arg(QFileInfo(fileSpec).fileName());
    return {};
}

}  // namespace configmap

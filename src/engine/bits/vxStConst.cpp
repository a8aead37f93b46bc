/*
 * Maps the container message identifiers to fixed English texts through one switch and keeps no
 * state, so calls may come in any order.
 */
#include "engine/bits/vxStConst.h"

QString StContainerMessage(int Ident) {
    switch (Ident) {
        case stscNoCompare:
            return QStringLiteral("Compare property must be set");
        case stscBadType:
            return QStringLiteral("An incompatible class is passed to a method");
        case stscBadSize:
            return QStringLiteral("Bad size parameter");
        case stscBadIndex:
            return QStringLiteral("Index is out of range");
        case stscNoStoreData:
            return QStringLiteral("Container's StoreData property is unassigned");
        case stscNoLoadData:
            return QStringLiteral("Container's LoadData property is unassigned");
        default:
            // The null QString returned here also counts as empty, so isEmpty() detects an unknown
            // identifier.
            return QString();
    }
}

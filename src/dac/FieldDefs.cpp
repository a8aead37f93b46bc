/*
 * Names the field types and implements adding to and searching the ordered field list. Positions
 * in that list serve as column indexes, for example when CsvReader matches header names to types.
 */
#include "dac/FieldDefs.h"

namespace dac {

// The switch has no default, so a compiler can warn when a new enumerator lacks a name. Values
// outside the enumeration fall through to the final return.
QString fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::ftString: return QStringLiteral("ftString");
        case FieldType::ftSmallint: return QStringLiteral("ftSmallint");
        case FieldType::ftInteger: return QStringLiteral("ftInteger");
        case FieldType::ftWord: return QStringLiteral("ftWord");
        case FieldType::ftBoolean: return QStringLiteral("ftBoolean");
        case FieldType::ftFloat: return QStringLiteral("ftFloat");
        case FieldType::ftCurrency: return QStringLiteral("ftCurrency");
        case FieldType::ftBCD: return QStringLiteral("ftBCD");
        case FieldType::ftDate: return QStringLiteral("ftDate");
        case FieldType::ftTime: return QStringLiteral("ftTime");
        case FieldType::ftDateTime: return QStringLiteral("ftDateTime");
        case FieldType::ftBytes: return QStringLiteral("ftBytes");
        case FieldType::ftVarBytes: return QStringLiteral("ftVarBytes");
        case FieldType::ftAutoInc: return QStringLiteral("ftAutoInc");
        case FieldType::ftBlob: return QStringLiteral("ftBlob");
        case FieldType::ftMemo: return QStringLiteral("ftMemo");
        case FieldType::ftWideString: return QStringLiteral("ftWideString");
        case FieldType::ftLargeint: return QStringLiteral("ftLargeint");
        case FieldType::ftWideMemo: return QStringLiteral("ftWideMemo");
        case FieldType::ftUnknown: break;
    }
    return QStringLiteral("ftUnknown");
}

// Appends without looking for a repeated name; callers that need distinct names must check first.
void FieldDefs::add(const QString& name, FieldType type, int size, bool required) {
    m_defs.append(FieldDef{name, type, size, required});
}

// A linear scan in which the first match wins, so a later field of the same name is not found by
// name.
int FieldDefs::indexOf(const QString& name) const {
    for (int i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

}  // namespace dac

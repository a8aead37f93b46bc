// Field definitions of a table or memory table: the column layout the catalogue hands to the
// data-access layer. Shared by DDL generation, memory tables and master files.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace dac {

// Column data types, numbered as the stored master files and the catalogue number them.
enum class FieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftWideString = 24,
    ftLargeint = 25,
    ftWideMemo = 39,
};

// The name a type has in logs and messages ("ftString"); "ftUnknown" for any other value.
QString fieldTypeName(FieldType type);

struct FieldDef {
    QString name;
    FieldType type = FieldType::ftUnknown;
    int size = 0;  // characters for text types, 0 where the type has none
    bool required = false;

    bool operator==(const FieldDef&) const = default;
};

// An ordered list of field definitions; names are looked up without regard to ASCII case,
// as the servers compare unquoted names.
class FieldDefs {
public:
    void add(const QString& name, FieldType type, int size = 0, bool required = false);
    void add(const FieldDef& def) { m_defs.append(def); }
    void clear() { m_defs.clear(); }

    int count() const { return int(m_defs.size()); }
    bool isEmpty() const { return m_defs.isEmpty(); }
    const FieldDef& at(int index) const { return m_defs.at(index); }
    const QList<FieldDef>& items() const { return m_defs; }

    // Index of the field named `name` (ASCII case ignored), or -1.
    int indexOf(const QString& name) const;

    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

    bool operator==(const FieldDefs&) const = default;

private:
    QList<FieldDef> m_defs;
};

}  // namespace dac

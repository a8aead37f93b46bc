// Index definitions of a table: a name, the fields, and options. A primary index becomes the table's
// primary key constraint, named by the index.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace dac {

enum IndexOption : uint8_t {
    soPrimary = 0x01,
    soUnique = 0x02,
    soDescending = 0x04,
    soNoCase = 0x08,
};
using IndexOptions = uint8_t;

struct IndexDef {
    QString name;
    QStringList fields;
    IndexOptions options = 0;

    bool isPrimary() const { return options & soPrimary; }
    bool operator==(const IndexDef&) const = default;
};

class IndexDefs {
public:
    void add(const IndexDef& def) { m_defs.append(def); }
    void add(const QString& name, const QString& field, IndexOptions options) {
        m_defs.append(IndexDef{name, {field}, options});
    }
    void clear() { m_defs.clear(); }
    int count() const { return int(m_defs.size()); }
    bool isEmpty() const { return m_defs.isEmpty(); }
    const IndexDef& at(int index) const { return m_defs.at(index); }
    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

private:
    QList<IndexDef> m_defs;
};

}  // namespace dac

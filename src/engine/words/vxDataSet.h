// The datasets the words links work on: a cursor over rows with fields looked up by name, field
// definitions, an edit buffer (insert, edit, post, delete) and a controls counter.
//
//   TvxDataSet       the abstract dataset; rows are fetched on demand and kept, so Prior works on any kind.
//   TvxMemDataSet    a table held in memory (the platform's memory table); rows survive Close, and
//                    insert/edit/post/delete change them in place.
//   TvxQueryDataSet  a query on a dac connection (the platform's query): SQL text, named parameters,
//                    prepare, execute, open. Its rows are read-only: Qt has no updatable result set, so the
//                    words links write through statements of their own. Field sizes are the server's
//                    declared character lengths of the columns of SizeTable (see declaredColumnSizes).
//   TvxTableDataSet  a query over one whole table by name (the platform's table object).
//   TvxUpdateSQL     the three statements an updating dataset would run (the platform's update object).
//
// Fields (TvxField) belong to their dataset and live while it is open; FindField answers null when the
// dataset is closed or has no such field. Errors: EDacError from the connection, std::logic_error for a
// write outside insert/edit state. Thread safety: one thread per dataset.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/Query.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace dac {
class Connection;
class Transaction;
}  // namespace dac

class TvxDataSet;

class TvxField {
public:
    TvxField(TvxDataSet* owner, int index, const dac::FieldDef& def)
        : m_owner(owner), m_index(index), m_def(def) {}

    QString FieldName() const { return m_def.name; }
    dac::FieldType DataType() const { return m_def.type; }
    // Characters for text columns, bytes for fixed-length byte columns, 0 where unknown.
    int Size() const { return m_def.size; }
    bool Transliterate() const { return m_transliterate; }
    void SetTransliterate(bool on) { m_transliterate = on; }

    QVariant Value() const;
    // REQUIRES: the dataset is in insert or edit state (std::logic_error otherwise).
    void SetValue(const QVariant& value);
    bool IsNull() const { return Value().isNull(); }
    QString AsString() const { return Value().toString(); }
    int AsInteger() const { return Value().toInt(); }
    QByteArray AsBytes() const { return Value().toByteArray(); }
    void SetAsString(const QString& v) { SetValue(v); }
    void SetAsInteger(int v) { SetValue(v); }
    void SetAsBytes(const QByteArray& v) { SetValue(v); }
    void Clear() { SetValue(QVariant()); }

private:
    TvxDataSet* m_owner;
    int m_index;
    dac::FieldDef m_def;
    bool m_transliterate = false;
};

enum class TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

class TvxDataSet : public QObject {
    Q_OBJECT

public:
    explicit TvxDataSet(QObject* parent = nullptr);
    ~TvxDataSet() override;

    dac::FieldDefs& FieldDefs() { return m_fieldDefs; }

    bool Active() const { return m_state != TDataSetState::dsInactive; }
    TDataSetState State() const { return m_state; }
    // Opens at the first row (nothing when open).
    void Open();
    // Posts a changed row (CheckBrowseMode), then drops the fields.
    void Close();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty();

    // Cursor moves as the platform's datasets behave: Next past the last row and Prior before the first stay
    // on it and set Eof / Bof; a changed row in insert or edit state is posted first (CheckBrowseMode).
    // Each needs an open dataset (std::logic_error).
    void First();
    void Next();
    void Prior();

    TvxField* FindField(const QString& name);
    QList<TvxField*> Fields();

    // Insert and Delete post a changed row first; Edit does nothing in insert or edit state. Delete removes
    // the current row (after such a post, the row just posted).
    virtual void Insert();
    virtual void Edit();
    virtual void Post();
    virtual void Delete();
    void Cancel();
    // Leaves insert or edit state: posts when a field was written, else cancels.
    void CheckBrowseMode();

    void DisableControls() { ++m_disabled; }
    void EnableControls() {
        if (m_disabled > 0) --m_disabled;
    }
    bool ControlsDisabled() const { return m_disabled > 0; }

protected:
    // Opens the source and gives its field list; rows then come through fetchRow.
    virtual QList<dac::FieldDef> openSource() = 0;
    virtual void closeSource() {}
    // The next row of the source into row; false at its end.
    virtual bool fetchRow(QVariantList& row) = 0;
    // Hooks for sources whose rows can change; the defaults refuse.
    virtual void applyInsert(int index, const QVariantList& row);
    virtual void applyUpdate(int index, const QVariantList& row);
    virtual void applyDelete(int index);

    QList<QVariantList> m_rows;

private:
    friend class TvxField;
    bool fetchTo(int index);
    void moveTo(int index);
    QVariant currentValue(int index) const;
    void setCurrentValue(int index, const QVariant& v);

    dac::FieldDefs m_fieldDefs;
    std::vector<std::unique_ptr<TvxField>> m_fields;
    TDataSetState m_state = TDataSetState::dsInactive;
    bool m_sourceDone = false;
    int m_cursor = -1;
    bool m_eof = true;
    bool m_bof = true;
    QVariantList m_buffer;    // the edit buffer in insert / edit state
    bool m_modified = false;  // a field of the edit buffer was written
    int m_disabled = 0;
};

class TvxMemDataSet : public TvxDataSet {
    Q_OBJECT

public:
    explicit TvxMemDataSet(QObject* parent = nullptr) : TvxDataSet(parent) {}
    // Drops every row.
    void EmptyDataSet();
    // The stored rows, in insertion order.
    const QList<QVariantList>& Rows() const { return m_store; }

protected:
    QList<dac::FieldDef> openSource() override;
    bool fetchRow(QVariantList& row) override;
    void applyInsert(int index, const QVariantList& row) override;
    void applyUpdate(int index, const QVariantList& row) override;
    void applyDelete(int index) override;

private:
    QList<QVariantList> m_store;
    int m_next = 0;
};

class TvxUpdateSQL : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    QStringList DeleteSQL;
    QStringList InsertSQL;
    QStringList ModifySQL;
};

class TvxQueryDataSet : public TvxDataSet {
    Q_OBJECT

public:
    explicit TvxQueryDataSet(dac::Connection* connection = nullptr, QObject* parent = nullptr);
    ~TvxQueryDataSet() override;

    dac::Connection* Connection() const { return m_query.connection(); }
    void SetConnection(dac::Connection* connection);
    // The transaction object: the one set here, else the connection's; null when neither exists.
    dac::Transaction* Transaction() const;
    void SetTransaction(dac::Transaction* transaction) { m_transaction = transaction; }
    TvxUpdateSQL* UpdateObject() const { return m_updateObject; }
    void SetUpdateObject(TvxUpdateSQL* value) { m_updateObject = value; }

    // The statement; setting other text closes the dataset and drops the prepared statement.
    void SetSQL(const QString& sql);
    QString SQL() const { return m_query.sql(); }
    dac::Query& Query() { return m_query; }
    void Prepare() { m_query.prepare(); }
    // Runs a statement that returns no rows (the dataset is closed first); rows changed, -1 when unknown.
    int ExecSQL();

    // The table whose declared column sizes the fields report; sizes are read once per table.
    void SetSizeTable(const QString& table);
    void ForgetSizes() { m_sizesLoaded = false; }

protected:
    QList<dac::FieldDef> openSource() override;
    void closeSource() override;
    bool fetchRow(QVariantList& row) override;

private:
    dac::Query m_query;
    dac::Transaction* m_transaction = nullptr;
    TvxUpdateSQL* m_updateObject = nullptr;
    QString m_sizeTable;
    bool m_sizesLoaded = false;
    QHash<QString, int> m_sizes;
};

class TvxTableDataSet : public TvxQueryDataSet {
    Q_OBJECT

public:
    using TvxQueryDataSet::TvxQueryDataSet;
    QString TableName() const { return m_tableName; }
    // Must be a plain name (letters, digits, "_"); anything else fails with engine error 30480 on open.
    void SetTableName(const QString& name);

protected:
    QList<dac::FieldDef> openSource() override;

private:
    QString m_tableName;
};

// The declared character lengths of the text columns of `table` (keys lower-cased), as the server's
// catalogue states them: PRAGMA table_info on SQLite, information_schema on PostgreSQL and MySQL/MariaDB,
// RDB$FIELDS on Firebird/InterBase. Empty for other kinds. `table` must be a plain name. Throws EDacError.
QHash<QString, int> declaredColumnSizes(dac::Connection& connection, const QString& table);

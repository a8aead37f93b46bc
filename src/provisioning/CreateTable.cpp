/*
 * Builds a sample table from definitions: Create_Table fills the field definitions, lets
 * Add_Indices add the primary index and then has the table created from both. primaryKeyFieldName
 * is the one place that maps a kind to its key field; Add_Indices takes the index field from it,
 * and CreatedWithPrimaryKey uses it to answer for a whole reset without touching a server.
 */
#include "provisioning/CreateTable.h"

#include "catalog/SampleFieldDefs.h"
#include "dac/Connection.h"
#include "dac/Table.h"
#include "support/CSLog.h"

#include <memory>

// The default branch decides more than it seems: a new kind left out here counts as having no key
// in CreatedWithPrimaryKey and makes Add_Indices log a programmer error.
QString primaryKeyFieldName(TDatabaseContentType kind) {
    switch (kind) {
        case TDatabaseContentType::dctParts:
            return QStringLiteral("partno");
        case TDatabaseContentType::dctRailAccident:
            return QStringLiteral("ACCIDENTID");
        case TDatabaseContentType::dctCityW:
            return QStringLiteral("CityNo");
        case TDatabaseContentType::dctContentsFoodb:
            return QStringLiteral("id");
        case TDatabaseContentType::dctRecipeBase:
            return QStringLiteral("RecipeBaseNo");
        case TDatabaseContentType::dctRecipeText:
            return QStringLiteral("RecipeTextNo");
        case TDatabaseContentType::dctCategory:
            return QStringLiteral("CategoryNo");
        case TDatabaseContentType::dctIngredient:
            return QStringLiteral("IngredientNo");
        case TDatabaseContentType::dctPublication:
            return QStringLiteral("PublicationNo");
        default:
            return QString();
    }
}

bool CreatedWithPrimaryKey(TDatabaseContentType kind) {
    // Publication has to be excluded by name, since primaryKeyFieldName does give it a field,
    // "PublicationNo".
    return kind != TDatabaseContentType::dctPublication && !primaryKeyFieldName(kind).isEmpty();
}

void Add_Indices(TDatabaseContentType kind, dac::Connection* connection, dac::Table* table) {
    CSEnterMethod(nullptr, QStringLiteral("Add_Indices"));
    std::unique_ptr<dac::Table> temporary;
    if (!table) {
        temporary = std::make_unique<dac::Table>(connection);
        temporary->setObjectName(QStringLiteral("Add_IndicesFireDacTableTemp"));
        table = temporary.get();
    }
    try {
        const QString field = primaryKeyFieldName(kind);
        const QString name = QStringLiteral("pk") + table->tableName();
        // dctCustom is tested first because it has no key field and would otherwise end in the
        // programmer error of the last branch.
        if (kind == TDatabaseContentType::dctCustom) {
            // nothing to add
        } else if (kind == TDatabaseContentType::dctPublication) {
            if (table->indexDefs().isEmpty()) {
                table->indexDefs().add(name, field, dac::soPrimary);
            } else {
                CSSendWarning(QStringLiteral("Indexes.Count is already=") +
                              QString::number(table->indexDefs().count()));
            }
        } else if (!field.isEmpty()) {
            table->indexDefs().add(name, field, dac::soPrimary);
        } else {
            CSProgrammerError(QStringLiteral("TO-DO: add FireDAC primary key for ") + table->tableName());
        }
    } catch (const std::exception& e) {
        // The exception stops here, so Create_Table goes on to create the table after a failed
        // index definition, and its `errorText` does not mention it.
        CSLogException(nullptr, QStringLiteral("Add_Indices"), e);
    }
    CSExitMethod(nullptr, QStringLiteral("Add_Indices"));
}

void Create_Table(TDatabaseServerType serverType, dac::Connection* connection, TDatabaseContentType kind,
                  QString* errorText) {
    CSEnterMethod(nullptr, QStringLiteral("Create_Table"));
    // Cleared at the start so that a text left by an earlier call is not taken for a failure of
    // this one.
    if (errorText) errorText->clear();
    dac::Table table(connection);
    table.setTableName(SharedTableName(kind, false));
    const QString name = table.tableName();
    const bool existed = table.exists();
    CSSend(name + QStringLiteral(": Table.Exists"), CSBoolText(existed));
    if (existed) CSSendWarning(QStringLiteral(" will replace Table ") + name);
    try {
        // The order matters: createTable works from the field and index definitions that the two
        // calls before it put into `table`. It asks again whether the table exists, so the choice
        // to replace it rests on the state at that moment, not on the logged one.
        SharedFieldDefs(table.fieldDefs(), serverType, kind, false);
        Add_Indices(kind, connection, &table);
        table.createTable(table.exists(), dac::kAllTableParts);
    } catch (const std::exception& e) {
        CSProgrammerError(QStringLiteral("We failed to create ") + name);
        CSLogException(nullptr, QStringLiteral("Create_Table"), e);
        if (errorText)
            *errorText =
                QStringLiteral("We failed to create %1: %2").arg(name, QString::fromStdString(e.what()));
    }
    CSExitMethod(nullptr, QStringLiteral("Create_Table"));
}

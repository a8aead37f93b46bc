/*
 * Turns the engine's numeric error codes into messages and exceptions. A code goes through
 * VxErrorMessage, which indexes a constant table, and VxRaiseError then logs the resulting text
 * and throws it, with the code, inside an EVerlox. The lookup holds no mutable state, so no setup
 * call is needed first.
 */
#include "engine/vxErrors.h"

#include "support/CSLog.h"

#include <array>

namespace {

// The lookup reads only the codes of the first and last rows; those between serve as labels, so a
// gap or a swap there would give wrong messages without any error.
struct ErrorEntry {
    int code;
    const char* message;
};

// Kept in code order: a lookup is an index from the first code.
constexpr std::array<ErrorEntry, 42> kErrorTable{{
    {30464, "Code array full"},
    {30465, "Inconsistent Blob size"},
    {30466, "Reading beyond Eof"},
    {30467, "Blob already open"},
    {30468, "Large Blob created wit 32 bit app"},
    {30469, "Block Size should be less than or equal to Segment Size"},
    {30470, "Decompress buffer too small"},
    {30471, "Capability not supported"},
    {30472, "Text dataset is closed"},
    {30473, "Words dataset is closed"},
    {30474, "Dataset not supported"},
    {30475, "Data type not supported"},
    {30476, "Dictionary invalidated"},
    {30477, "Invalid block size"},
    {30478, "Invalid field name"},
    {30479, "Invalid NetDataSet"},
    {30480, "Invalid parameter"},
    {30481, "Invalid Text DataSet"},
    {30482, "Invalid Words DataSet"},
    {30483, "Like not available"},
    {30484, "DataSet does not contain IndexFieldName"},
    {30485, "Missing parenthesis"},
    {30486, "Missing quote"},
    {30487, "Missing string"},
    {30488, "Cache not assigned"},
    {30489, "TextLink not assigned"},
    {30490, "WordsLink not assigned"},
    {30491, "No FieldNames specified"},
    {30492, "Missing IndexFieldName"},
    {30493, "Local Share must be True"},
    {30494, "Missing TableName"},
    {30495, "Properties not found"},
    {30496, "ReadOnly property"},
    {30497, "SQL Error"},
    {30498, "Syntax error"},
    {30499, "Table creation error"},
    {30500, "TableType not supported"},
    {30501, "Too many omit words"},
    {30502, "Reverse not available"},
    {30503, "BlockSize too small"},
    {30504, "Leading wildcard not supported"},
    {30505, "Not supported for multi-table join"},
}};

}  // namespace

// The base class gets a UTF-8 copy, so a handler for std::exception sees the same text. Building
// the object does not log; VxRaiseError does.
EVerlox::EVerlox(const QString& message, int errorCode)
    : std::runtime_error(message.toStdString()), m_message(message), m_errorCode(errorCode) {}

QString VxErrorMessage(int Code) {
    const int first = kErrorTable.front().code;
    // The bounds come from the table's ends, so appending 30506 needs the array size raised to 43
    // and no change here. Code 30466 gives index 2, "Reading beyond Eof".
    if (Code >= first && Code <= kErrorTable.back().code) {
        return QString::fromLatin1(kErrorTable[static_cast<size_t>(Code - first)].message);
    }
    return QStringLiteral("Verlox Error Code ") + QString::number(Code);
}

void VxRaiseError(int Code) {
    const QString message = VxErrorMessage(Code);
    // The engine logs straight to the logger object: its errors are logged whatever the facade's mask says.
    CodeSite().SendError(message);
    throw EVerlox(message, Code);
}

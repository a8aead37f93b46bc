// The exception of the full-text engine layer and its table of numbered errors.
//
// Every numbered error of the engine, its bit sets and its words links goes through VxRaiseError, which
// sends the message to the logger as an error before it throws, so that a failure is in the log even when a
// caller swallows the exception. Thread safety: the table is constant; raising is safe from any thread.
#pragma once

#include <QString>

#include <stdexcept>

// Codes of the engine's error table (30464 .. 30505).
inline constexpr int kVxErrCodeArrayFull = 30464;
inline constexpr int kVxErrInconsistentBlobSize = 30465;
inline constexpr int kVxErrReadingBeyondEof = 30466;
inline constexpr int kVxErrBlobAlreadyOpen = 30467;
inline constexpr int kVxErrLargeBlob32Bit = 30468;
inline constexpr int kVxErrBlockSizeAboveSegmentSize = 30469;
inline constexpr int kVxErrDecompressBufferTooSmall = 30470;
inline constexpr int kVxErrCapabilityNotSupported = 30471;
inline constexpr int kVxErrTextDatasetClosed = 30472;
inline constexpr int kVxErrWordsDatasetClosed = 30473;
inline constexpr int kVxErrDatasetNotSupported = 30474;
inline constexpr int kVxErrDataTypeNotSupported = 30475;
inline constexpr int kVxErrDictionaryInvalidated = 30476;
inline constexpr int kVxErrInvalidBlockSize = 30477;
inline constexpr int kVxErrInvalidFieldName = 30478;
inline constexpr int kVxErrInvalidNetDataSet = 30479;
inline constexpr int kVxErrInvalidParameter = 30480;
inline constexpr int kVxErrInvalidTextDataSet = 30481;
inline constexpr int kVxErrInvalidWordsDataSet = 30482;
inline constexpr int kVxErrLikeNotAvailable = 30483;
inline constexpr int kVxErrMissingIndexFieldNameInDataSet = 30484;
inline constexpr int kVxErrMissingParenthesis = 30485;
inline constexpr int kVxErrMissingQuote = 30486;
inline constexpr int kVxErrMissingString = 30487;
inline constexpr int kVxErrCacheNotAssigned = 30488;
inline constexpr int kVxErrTextLinkNotAssigned = 30489;
inline constexpr int kVxErrWordsLinkNotAssigned = 30490;
inline constexpr int kVxErrNoFieldNames = 30491;
inline constexpr int kVxErrMissingIndexFieldName = 30492;
inline constexpr int kVxErrLocalShareMustBeTrue = 30493;
inline constexpr int kVxErrMissingTableName = 30494;
inline constexpr int kVxErrPropertiesNotFound = 30495;
inline constexpr int kVxErrReadOnlyProperty = 30496;
inline constexpr int kVxErrSqlError = 30497;
inline constexpr int kVxErrSyntaxError = 30498;
inline constexpr int kVxErrTableCreationError = 30499;
inline constexpr int kVxErrTableTypeNotSupported = 30500;
inline constexpr int kVxErrTooManyOmitWords = 30501;
inline constexpr int kVxErrReverseNotAvailable = 30502;
inline constexpr int kVxErrBlockSizeTooSmall = 30503;
inline constexpr int kVxErrLeadingWildcard = 30504;
inline constexpr int kVxErrMultiTableJoin = 30505;

// The engine layer's exception. what() gives the message as UTF-8; Message() the same as a QString.
// ErrorCode() carries the table code the exception was raised with (0 when built from a bare message).
class EVerlox : public std::runtime_error {
public:
    explicit EVerlox(const QString& message, int errorCode = 0);

    QString Message() const { return m_message; }
    int ErrorCode() const { return m_errorCode; }

private:
    QString m_message;
    int m_errorCode;
};

// The message of Code from the table; any other code gives "Verlox Error Code " + the code in decimal.
QString VxErrorMessage(int Code);

// Logs the message of Code as an error, then throws EVerlox with that message and code. Never returns.
[[noreturn]] void VxRaiseError(int Code);

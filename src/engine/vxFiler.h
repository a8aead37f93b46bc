// Tagged value reading and writing: the component filer's value encoding, byte by byte, as the engine's
// index properties and the bit sets' stream form store it.
//
// Every value starts with a one-byte tag (TValueType). Integers: vaInt8 + 1 signed byte, vaInt16 + 2 bytes,
// vaInt32 + 4 bytes (little-endian, signed). Booleans: vaFalse / vaTrue alone. Texts: vaString + 1-byte
// length
// + single-byte characters, vaLString + 32-bit length + single-byte characters, vaWString + 32-bit character
// count + UTF-16LE, vaUTF8String + 32-bit byte count + UTF-8. A list is vaList, its values, vaNull.
//
// The reader trusts nothing it reads: a wrong tag, a negative length or a length beyond the end of the
// device throws EFilerReadError (what was expected and at which byte offset); it never reads past what the
// device holds and never allocates more than the device can still deliver. Neither class owns its device;
// the device must stay open for the object's lifetime. Thread safety: one thread per object.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

class QIODevice;

enum class TValueType : uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
};

// The filer's read error: bad tag, truncated value or an impossible length. offset() is the device position
// of the value that could not be read.
class EFilerReadError : public std::runtime_error {
public:
    EFilerReadError(const QString& message, qint64 offset);
    QString Message() const { return m_message; }
    qint64 offset() const { return m_offset; }

private:
    QString m_message;
    qint64 m_offset;
};

class TvxFilerReader {
public:
    // Reads from the device's current position; the device is left right after the last value read.
    explicit TvxFilerReader(QIODevice& device);

    // The tag of the next value without consuming it. Throws EFilerReadError at the end of the device.
    TValueType NextValue();
    // Consumes and returns the next tag.
    TValueType ReadValue();
    int32_t ReadInteger();
    bool ReadBoolean();
    QString ReadString();
    // vaList expected.
    void ReadListBegin();
    // vaNull expected.
    void ReadListEnd();
    // True when the next tag is vaNull (the end of a list); does not consume it.
    bool EndOfList();

    qint64 position() const;

private:
    [[noreturn]] void fail(const QString& what, qint64 at) const;
    // valueStart: the offset to report when the byte is missing (-1: the byte's own offset).
    uint8_t readByte(qint64 valueStart = -1);
    QByteArray readBytes(qint64 count, qint64 valueStart);
    uint32_t readUInt32(qint64 valueStart);
    int32_t readLength(qint64 valueStart);

    QIODevice& m_device;
};

class TvxFilerWriter {
public:
    // Appends at the device's current position.
    explicit TvxFilerWriter(QIODevice& device);

    // The smallest integer form that holds Value.
    void WriteInteger(int32_t Value);
    void WriteBoolean(bool Value);
    // Pure ASCII text: vaString when shorter than 256 bytes, else vaLString. Other text: vaUTF8String when
    // its UTF-8 form is shorter than twice its length in UTF-16 units, else vaWString. The empty text, whose
    // UTF-8 form is not shorter than twice its length, is written as vaWString with count 0.
    void WriteString(const QString& Value);
    void WriteListBegin();
    void WriteListEnd();
    void WriteValue(TValueType Value);

private:
    void writeRaw(const char* data, qint64 size);
    void writeUInt32(uint32_t v);

    QIODevice& m_device;
};

/*
 * Reads and writes a stream of values, each led by a one-byte tag that tells its kind and width.
 * The writer chooses a compact form for each integer or text, and the reader picks the decoding
 * from the tag, so callers need not know which form was used. Multi-byte numbers go low byte
 * first, whatever the host's byte order. A list is a begin tag, its values and an end tag: test
 * EndOfList before each value, then call ReadListEnd. Both classes work at the device's current
 * position, so values must be read in the order they were written.
 */
#include "engine/vxFiler.h"

#include <QIODevice>

#include <algorithm>

namespace {

// Long texts are read in slices so that a forged length cannot make us allocate what the device lacks.
constexpr qint64 kReadSlice = 64 * 1024;

QString tagText(uint8_t tag) { return QString::number(tag); }

}  // namespace

// The offset is kept apart from the text, so a handler can locate the bad value without parsing
// the message.
EFilerReadError::EFilerReadError(const QString& message, qint64 offset)
    : std::runtime_error(message.toStdString()), m_message(message), m_offset(offset) {}

// ---------------------------------------------------------------------------------------------------------
// Reader

TvxFilerReader::TvxFilerReader(QIODevice& device) : m_device(device) {}

qint64 TvxFilerReader::position() const { return m_device.pos(); }

// Always throws; ReadInteger, ReadBoolean and ReadString rely on that, as they have no return
// after calling it.
void TvxFilerReader::fail(const QString& what, qint64 at) const {
    throw EFilerReadError(QStringLiteral("Stream read error: %1 at byte %2").arg(what).arg(at), at);
}

// valueStart is the offset of the tag that opened the value, so an error inside a payload points
// at the whole value. When it is negative, the byte's own position is reported.
uint8_t TvxFilerReader::readByte(qint64 valueStart) {
    char c = 0;
    const qint64 at = valueStart >= 0 ? valueStart : m_device.pos();
    if (m_device.read(&c, 1) != 1) {
        fail(QStringLiteral("unexpected end of stream"), at);
    }
    return static_cast<uint8_t>(c);
}

QByteArray TvxFilerReader::readBytes(qint64 count, qint64 valueStart) {
    // A random-access device knows how much is left, so an excessive count fails here before
    // anything is read. A sequential device reports only what has arrived so far, so there the
    // loop below finds the end.
    if (!m_device.isSequential() && count > m_device.bytesAvailable()) {
        fail(QStringLiteral("value of %1 bytes runs past the end of the stream").arg(count), valueStart);
    }
    QByteArray out;
    while (out.size() < count) {
        const qint64 want = std::min(kReadSlice, count - out.size());
        const QByteArray part = m_device.read(want);
        if (part.size() != want) {
            fail(QStringLiteral("value of %1 bytes runs past the end of the stream").arg(count), valueStart);
        }
        out.append(part);
    }
    return out;
}

// Assembles the value low byte first: the bytes 2C 01 00 00 give 300.
uint32_t TvxFilerReader::readUInt32(qint64 valueStart) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(readByte(valueStart)) << (8 * i);
    }
    return v;
}

// Lengths are stored in 32 bits and taken as signed, so a stored value above 2147483647 turns
// negative and is refused.
int32_t TvxFilerReader::readLength(qint64 valueStart) {
    const auto len = static_cast<int32_t>(readUInt32(valueStart));
    if (len < 0) {
        fail(QStringLiteral("negative length %1").arg(len), valueStart);
    }
    return len;
}

// Peeks, so the tag stays in the device for the Read method that follows.
TValueType TvxFilerReader::NextValue() {
    const qint64 at = m_device.pos();
    char c = 0;
    if (m_device.peek(&c, 1) != 1) {
        fail(QStringLiteral("unexpected end of stream"), at);
    }
    return static_cast<TValueType>(static_cast<uint8_t>(c));
}

TValueType TvxFilerReader::ReadValue() { return static_cast<TValueType>(readByte()); }

// The payload is sign-extended from its stored width: an 8-bit FF gives -1, and a 16-bit FE FF
// gives 0xFFFE, hence -2.
int32_t TvxFilerReader::ReadInteger() {
    const qint64 at = m_device.pos();
    const uint8_t tag = readByte();
    switch (static_cast<TValueType>(tag)) {
        case TValueType::vaInt8:
            return static_cast<int8_t>(readByte(at));
        case TValueType::vaInt16: {
            const uint16_t lo = readByte(at);
            const uint16_t hi = readByte(at);
            return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        }
        case TValueType::vaInt32:
            return static_cast<int32_t>(readUInt32(at));
        default:
            fail(QStringLiteral("integer expected, found tag %1").arg(tagText(tag)), at);
    }
}

// The tag itself is the value; no payload follows it.
bool TvxFilerReader::ReadBoolean() {
    const qint64 at = m_device.pos();
    const uint8_t tag = readByte();
    if (tag == static_cast<uint8_t>(TValueType::vaTrue)) {
        return true;
    }
    if (tag == static_cast<uint8_t>(TValueType::vaFalse)) {
        return false;
    }
    fail(QStringLiteral("Boolean expected, found tag %1").arg(tagText(tag)), at);
}

QString TvxFilerReader::ReadString() {
    const qint64 at = m_device.pos();
    const uint8_t tag = readByte();
    switch (static_cast<TValueType>(tag)) {
        case TValueType::vaString: {
            // This form has a one-byte length, so it holds at most 255 characters; the other forms
            // use four bytes.
            const qint64 len = readByte(at);
            return QString::fromLatin1(readBytes(len, at));
        }
        case TValueType::vaLString:
            return QString::fromLatin1(readBytes(readLength(at), at));
        case TValueType::vaWString: {
            const qint64 chars = readLength(at);
            // The length counts UTF-16 code units, not bytes. It is held in 64 bits, so doubling
            // even the largest length cannot overflow.
            const QByteArray raw = readBytes(chars * 2, at);
            QString s(static_cast<qsizetype>(chars), Qt::Uninitialized);
            for (qsizetype i = 0; i < chars; ++i) {
                const auto lo = static_cast<uint8_t>(raw[2 * i]);
                const auto hi = static_cast<uint8_t>(raw[2 * i + 1]);
                // Code units are copied singly and not validated, which lets a lone surrogate
                // survive a round trip.
                s[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
            }
            return s;
        }
        case TValueType::vaUTF8String:
            return QString::fromUtf8(readBytes(readLength(at), at));
        default:
            fail(QStringLiteral("text expected, found tag %1").arg(tagText(tag)), at);
    }
}

void TvxFilerReader::ReadListBegin() {
    const qint64 at = m_device.pos();
    const uint8_t tag = readByte();
    if (tag != static_cast<uint8_t>(TValueType::vaList)) {
        fail(QStringLiteral("list expected, found tag %1").arg(tagText(tag)), at);
    }
}

void TvxFilerReader::ReadListEnd() {
    const qint64 at = m_device.pos();
    const uint8_t tag = readByte();
    if (tag != static_cast<uint8_t>(TValueType::vaNull)) {
        fail(QStringLiteral("end of list expected, found tag %1").arg(tagText(tag)), at);
    }
}

// Does not consume the end tag, so ReadListEnd must still be called. A stream that stops inside a
// list throws here instead of counting as its end.
bool TvxFilerReader::EndOfList() { return NextValue() == TValueType::vaNull; }

// ---------------------------------------------------------------------------------------------------------
// Writer

TvxFilerWriter::TvxFilerWriter(QIODevice& device) : m_device(device) {}

// A partial write counts as a failure. A size of zero writes nothing, as for an empty text, which
// has a tag and a length but no payload.
void TvxFilerWriter::writeRaw(const char* data, qint64 size) {
    if (size > 0 && m_device.write(data, size) != size) {
        throw std::runtime_error("Stream write error: " + m_device.errorString().toStdString());
    }
}

void TvxFilerWriter::writeUInt32(uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    writeRaw(b, 4);
}

void TvxFilerWriter::WriteValue(TValueType Value) {
    const char c = static_cast<char>(Value);
    writeRaw(&c, 1);
}

// Takes the narrowest form that holds the value: 127 needs one payload byte, while 300 does not
// fit in 8 bits and is written as 2C 01 after the 16-bit tag.
void TvxFilerWriter::WriteInteger(int32_t Value) {
    if (Value >= -128 && Value <= 127) {
        WriteValue(TValueType::vaInt8);
        const char c = static_cast<char>(static_cast<int8_t>(Value));
        writeRaw(&c, 1);
    } else if (Value >= -32768 && Value <= 32767) {
        WriteValue(TValueType::vaInt16);
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(Value));
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        writeRaw(b, 2);
    } else {
        WriteValue(TValueType::vaInt32);
        writeUInt32(static_cast<uint32_t>(Value));
    }
}

void TvxFilerWriter::WriteBoolean(bool Value) {
    WriteValue(Value ? TValueType::vaTrue : TValueType::vaFalse);
}

void TvxFilerWriter::WriteString(const QString& Value) {
    const bool ascii = std::all_of(Value.cbegin(), Value.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray utf8 = Value.toUtf8();
    // A lone surrogate has no UTF-8 form; such text keeps its code units in the UTF-16 form.
    const bool utf8Exact = ascii || QString::fromUtf8(utf8) == Value;
    // UTF-8 must be strictly shorter than UTF-16 to be chosen. "abc" takes 3 bytes against 6 and
    // passes; a single "é" takes 2 against 2 and goes to the wide form, as does the empty text
    // with 0 against 0.
    if (utf8.size() < 2 * Value.size() && utf8Exact) {
        // ASCII bytes are the same in Latin-1 and UTF-8, so these two forms can be read back with
        // fromLatin1. Other text needs the UTF-8 tag, or each byte would be decoded as a character
        // of its own.
        if (ascii) {
            if (utf8.size() < 256) {
                WriteValue(TValueType::vaString);
                const char len = static_cast<char>(static_cast<uint8_t>(utf8.size()));
                writeRaw(&len, 1);
            } else {
                WriteValue(TValueType::vaLString);
                writeUInt32(static_cast<uint32_t>(utf8.size()));
            }
        } else {
            WriteValue(TValueType::vaUTF8String);
            writeUInt32(static_cast<uint32_t>(utf8.size()));
        }
        writeRaw(utf8.constData(), utf8.size());
        return;
    }
    WriteValue(TValueType::vaWString);
    // Counts code units, to match ReadString, which doubles the length to get the bytes.
    writeUInt32(static_cast<uint32_t>(Value.size()));
    QByteArray raw(Value.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const char16_t u = Value[i].unicode();
        raw[2 * i] = static_cast<char>(u & 0xFF);
        raw[2 * i + 1] = static_cast<char>(u >> 8);
    }
    writeRaw(raw.constData(), raw.size());
}

void TvxFilerWriter::WriteListBegin() { WriteValue(TValueType::vaList); }

// The end mark is the tag that EndOfList looks for, so a bare vaNull written as a list element
// would end the list early.
void TvxFilerWriter::WriteListEnd() { WriteValue(TValueType::vaNull); }

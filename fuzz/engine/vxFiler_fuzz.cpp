// Feeds arbitrary bytes to the tagged value reader. The reader must fail only with EFilerReadError, never
// crash or read out of bounds; every value it does read must come back unchanged through the writer.
#include "engine/vxFiler.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

void roundTripInteger(int32_t v) {
    QByteArray image;
    QBuffer out(&image);
    out.open(QIODevice::WriteOnly);
    TvxFilerWriter(out).WriteInteger(v);
    QBuffer in(&image);
    in.open(QIODevice::ReadOnly);
    if (TvxFilerReader(in).ReadInteger() != v || !in.atEnd()) std::abort();
}

void roundTripString(const QString& s) {
    QByteArray image;
    QBuffer out(&image);
    out.open(QIODevice::WriteOnly);
    TvxFilerWriter(out).WriteString(s);
    QBuffer in(&image);
    in.open(QIODevice::ReadOnly);
    if (TvxFilerReader(in).ReadString() != s || !in.atEnd()) std::abort();
}

// Reads values in the order the index properties hold them.
void readProperties(TvxFilerReader& r) {
    r.ReadInteger();
    r.ReadInteger();
    r.ReadInteger();
    r.ReadListBegin();
    while (!r.EndOfList()) roundTripString(r.ReadString());
    r.ReadListEnd();
    r.ReadInteger();
    roundTripString(r.ReadString());
    r.ReadBoolean();
    r.ReadBoolean();
    r.ReadBoolean();
}

// Reads whatever the next tag announces.
void readByTags(TvxFilerReader& r) {
    for (int steps = 0; steps < 10000; ++steps) {
        switch (r.NextValue()) {
            case TValueType::vaInt8:
            case TValueType::vaInt16:
            case TValueType::vaInt32:
                roundTripInteger(r.ReadInteger());
                break;
            case TValueType::vaFalse:
            case TValueType::vaTrue:
                r.ReadBoolean();
                break;
            case TValueType::vaList:
                r.ReadListBegin();
                break;
            case TValueType::vaNull:
                r.ReadListEnd();
                break;
            default:
                roundTripString(r.ReadString());  // fails on anything that is not a text
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    TvxFilerReader reader(device);
    try {
        if (data[0] & 1) {
            readProperties(reader);
        } else {
            readByTags(reader);
        }
    } catch (const EFilerReadError&) {
    }
    return 0;
}

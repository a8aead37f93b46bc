// Filter parser on untrusted text: either a FilterError or a filter that evaluates on any row.
#include "dac/Filter.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>

using namespace dac;

// Parses the input against fixed fields and runs an accepted filter on two fixed rows; match
// results are ignored, so only crashes, other exceptions and bad error positions count as
// findings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FieldDefs defs = [] {
        FieldDefs d;
        d.add("RecipeBaseNo", FieldType::ftAutoInc, 0, true);
        d.add("RT_Lingvo", FieldType::ftString, 2);
        d.add("Price", FieldType::ftFloat);
        d.add("Published", FieldType::ftDate);
        d.add("Modified", FieldType::ftDateTime);
        d.add("Vegan", FieldType::ftBoolean);
        d.add("Raw", FieldType::ftBlob);
        return d;
    }();
    // Values follow the field order of defs; the second row is all nulls.
    static const Row rows[] = {
        {1, "en", 2.5, QDate(2021, 3, 4), QDateTime(QDate(2021, 3, 4), QTime(10, 0), Qt::UTC), true,
         QByteArray("x")},
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
    };
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const Filter f = Filter::parse(text, defs);
        for (const Row& r : rows) (void)f.matches(r);
    } catch (const FilterError& e) {
        // Positions count from 1, and one past the end is allowed: empty text permits only 1.
        if (e.position() < 1 || e.position() > text.size() + 1) __builtin_trap();
    }
    return 0;
}

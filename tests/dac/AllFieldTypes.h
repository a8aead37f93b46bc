// A table definition with a field of every storable type, for the master-file and memory-table tests.
#pragma once

#include "dac/FieldDefs.h"

namespace vxtest {

inline dac::FieldDefs allFieldTypes() {
    using dac::FieldType;
    dac::FieldDefs d;
    d.add("Id", FieldType::ftAutoInc, 0, true);
    d.add("Name", FieldType::ftWideString, 35);
    d.add("Code", FieldType::ftString, 3, true);
    d.add("Note", FieldType::ftWideMemo);
    d.add("Amount", FieldType::ftFloat);
    d.add("Big", FieldType::ftLargeint);
    d.add("Small", FieldType::ftSmallint);
    d.add("Flag", FieldType::ftBoolean);
    d.add("Day", FieldType::ftDate);
    d.add("At", FieldType::ftDateTime);
    d.add("Clock", FieldType::ftTime);
    d.add("Raw", FieldType::ftBlob);
    return d;
}

}  // namespace vxtest

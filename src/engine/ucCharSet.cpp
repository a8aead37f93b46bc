/*
 * Fills and edits a table with one byte per UTF-16 code unit, where 1 marks a member. The Set
 * methods replace the contents, while AddCharSet and RemoveCharSet change just the codes present
 * in their argument.
 */
#include "engine/ucCharSet.h"

TAnsiCharSet ansiCharSet(const char* latin1Chars) {
    TAnsiCharSet set;
    for (const char* p = latin1Chars; p && *p; ++p) {
        // Where char is signed, code 0xE9 without the cast would become a huge index, and set()
        // would throw.
        set.set(static_cast<uint8_t>(*p));
    }
    return set;
}

TtpCharSet::TtpCharSet() { FCharInSet.fill(0); }

void TtpCharSet::SetString(const QString& str) {
    FCharInSet.fill(0);
    for (QChar c : str) {
        FCharInSet[c.unicode()] = 1;
    }
}

QString TtpCharSet::GetString() const {
    QString out;
    // A 32-bit counter can reach 65536 and end the loop; a char16_t would wrap to 0.
    for (uint32_t c = 0; c < FCharInSet.size(); ++c) {
        if (FCharInSet[c]) {
            out.append(QChar(static_cast<char16_t>(c)));
        }
    }
    return out;
}

void TtpCharSet::SetCharSet(const TAnsiCharSet& crSet) {
    FCharInSet.fill(0);
    AddCharSet(crSet);
}

void TtpCharSet::SetTpCharSet(const TtpCharSet& crSet) { FCharInSet = crSet.FCharInSet; }

void TtpCharSet::AddCharSet(const TAnsiCharSet& crSet) {
    for (size_t c = 0; c < crSet.size(); ++c) {
        if (crSet.test(c)) {
            FCharInSet[c] = 1;
        }
    }
}

void TtpCharSet::RemoveCharSet(const TAnsiCharSet& crSet) {
    for (size_t c = 0; c < crSet.size(); ++c) {
        if (crSet.test(c)) {
            FCharInSet[c] = 0;
        }
    }
}

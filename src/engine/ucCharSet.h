// TtpCharSet: a set over all 65536 UTF-16 code units with a one-lookup membership test. The engine keeps
// its word delimiters in one. A set costs 64 KiB; allocate it once and reuse it.
#pragma once

#include <QString>

#include <array>
#include <bitset>
#include <cstdint>

// A set of single-byte characters (code units 0 to 255), bit n = code unit n.
using TAnsiCharSet = std::bitset<256>;

// Builds a TAnsiCharSet from the Latin-1 characters of a literal, for example ansiCharSet("abc").
TAnsiCharSet ansiCharSet(const char* latin1Chars);

class TtpCharSet {
public:
    TtpCharSet();  // empty

    // Clears the set, then adds every code unit of str.
    void SetString(const QString& str);
    // All members in ascending code order.
    QString GetString() const;
    bool CharInSet(char16_t ch) const { return FCharInSet[ch] != 0; }
    bool CharInSet(QChar ch) const { return FCharInSet[ch.unicode()] != 0; }
    // Clears the set, then adds the members of crSet as the code units 0 to 255.
    void SetCharSet(const TAnsiCharSet& crSet);
    // Copies all 65536 flags of another set.
    void SetTpCharSet(const TtpCharSet& crSet);
    // Adds / removes the members of crSet; code units above 255 are never touched.
    void AddCharSet(const TAnsiCharSet& crSet);
    void RemoveCharSet(const TAnsiCharSet& crSet);

private:
    std::array<uint8_t, 65536> FCharInSet;
};

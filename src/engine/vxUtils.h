// Character-level tools of the full-text engine: the default upper-case procedure and sound-alike (likeness)
// function, the caret coding of control characters, the word scanner, text reversal, replace-all, rounding
// to 16, and bytes as printable text (three bytes to four characters, uuencode's mapping).
//
// Characters are UTF-16 code units throughout; nothing here combines surrogate pairs. The two 65536-entry
// tables are built once per process, on first use, and are read-only afterwards (safe from any thread).
#pragma once

#include <QString>

#include <cstdint>

class TtpCharSet;

// Entry c: the platform's one-character upper-case mapping of c (itself when it has none).
char16_t vxUpperCaseOf(char16_t c);
// Entry c: the plain upper-case Latin letter for the accented Latin-1 letters, else vxUpperCaseOf(c).
char16_t vxAccentFoldOf(char16_t c);
// The Soundex digit of a code unit 0..255 ('1'..'6'), or 0 when it has none (vowels, H, W, Y, > 255).
char16_t vxLikenessCodeOf(char16_t c);

// Upper-cases Len code units at P in place through the upper-case table; nothing when Len <= 0.
void UpperCaseBuffer(char16_t* P, int32_t Len);

// Five characters: the first two letters of S accent-folded and upper-cased, then up to three Soundex digits
// of the rest, equal neighbours collapsed, padded with "0". "00000" for fewer than two characters.
QString LikenessCode(const QString& S);

// "^M" -> 13, "^^" -> "^" (a caret followed by 65..95 becomes that code minus 64); anything else is copied.
QString CaretDecode(const QString& S);
// "^" -> "^^", a code below 32 -> "^" + (code + 64). CaretDecode(CaretEncode(s)) == s unless s holds code 0.
QString CaretEncode(const QString& S);

// Skips the delimiters at P, then takes the word up to the next delimiter. P and Len advance past everything
// consumed; at most MaxLen characters of the word are returned (the rest is consumed and dropped). Empty when
// only delimiters remain (Len then reaches 0). REQUIRES: P points at Len readable code units.
QString ScanWord(const char16_t*& P, uint32_t& Len, int32_t MaxLen, const TtpCharSet& Delims);

// The code units of S in reverse order.
QString ReverseText(const QString& S);

// Replaces every occurrence of Search in Source, left to right; replaced text is never searched again. An
// empty Search finds nothing.
QString ReplaceAll(const QString& Search, const QString& Replacement, const QString& Source);

// (N + 15) with the low four bits cleared.
int64_t RoundUp16(int64_t N);

// 4 * ceil(Len / 3) characters, uuencode's mapping (0 as the backquote). Empty for Len <= 0 or no Data.
QString BytesToText(const void* Data, int32_t Len);

// Decodes S into Data; Len is the number of bytes wanted. When Len >= 3 * length(S) / 4 all of S is decoded
// (nothing when length(S) is not a multiple of 4), which writes at most Len bytes; otherwise exactly Len
// bytes are written. Characters missing at the end of S count as zero; nothing is read past S. REQUIRES: Data
// holds Len bytes.
void TextToBytes(const QString& S, void* Data, int32_t Len);

// Upper-cases Len code units at P in place with the upper case of the user's default locale
// (QLocale::system()), unit by unit: a unit whose locale upper case is more than one unit ("ß") stays as it
// is, so the length never changes. The mapping is tabled once per locale.
void vxLocaleUpperCaseBuffer(char16_t* P, qsizetype Len);

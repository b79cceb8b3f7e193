#pragma once

// The scrambled storage form of the dish tables' texts (docs/dish-base.md,
// "The scrambled form"): a character a group of four decimal digits, its
// Windows-1251 code plus the installation's key offset. Every conversion
// between the plain text, the stored text and the characters' codes lives
// here: Set_Code one way; Set_Str, setStrIfClean and storedTextToCodes the
// other. The reader helper sends a clean stored text as its codes
// (storedTextToCodes); the server unscrambles what came as text
// (setStrIfClean, Set_Str).
//
// Groups are read to codes one way or another (CodesPath): a group at a time
// (the reference), or SSE2 or AVX2 blocks that give the same results. The
// fastest the CPU runs is chosen once, at first use; both setStrIfClean and
// storedTextToCodes take it.

#include <QString>

#include <cstdint>

namespace korvel {

// Set_Code: a plain text in its stored, scrambled form, four digits per
// character (Windows-1251 code + env().KeyOffset).
QString Set_Code(const QString& plain);
// The same under the key offset given (that of rows read earlier).
QString Set_Code(const QString& plain, int keyOffset);
// Set_Str: a scrambled text back in plain; the empty text on failure (logged).
QString Set_Str(const QString& scrambled);
// Set_Str of a text made wholly of four-digit groups that all decode, without
// any log line: false (and *plain untouched) for any other text, which
// Set_Str itself must then read.
bool setStrIfClean(const QString& scrambled, QString* plain);
// Whether Set_Code(plain) is a non-empty text of zeros only, which a number
// reader takes for 0: only a text of characters coded 0 under key offset 0.
bool scrambledIsZeros(const QString& plain);
// Num_Code4: n's decimal text padded with leading zeros to four characters
// (one group of the scrambled form); a longer text is shown in a box and
// gives the empty text.
QString Num_Code4(std::int16_t n);

}  // namespace korvel

namespace korvel::db {

// The codes of a stored Jet 4 text (as decodeJet4Text reads it) that is not
// empty and nothing but four-digit groups whose values less keyOffset are
// 0..255: written to codes, which has room for size / 4 bytes, and their
// count returned. -1 for any other text (codes then holds nothing of use).
qsizetype storedTextToCodes(const unsigned char* bytes, std::uint32_t size, int keyOffset,
                            unsigned char* codes);

// The ways groups are read to codes, with the same results: a group at a
// time (the reference the others are held against), SSE2 blocks, AVX2
// blocks (each leaving what is too short for its blocks to the one before).
// The fastest the CPU runs is used, or the one last given to useCodesPath;
// tests and benchmarks run each.
enum class CodesPath { Portable, Sse2, Avx2 };
bool cpuRunsCodesPath(CodesPath path);
CodesPath codesPathInUse();
// Not while another thread converts.
void useCodesPath(CodesPath path);
qsizetype storedTextToCodes(CodesPath path, const unsigned char* bytes, std::uint32_t size,
                            int keyOffset, unsigned char* codes);

}  // namespace korvel::db

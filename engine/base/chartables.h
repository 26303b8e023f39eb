// Case folding and key comparison tables for code page 437.
//
// A table is 256 bytes; entry i is what character i becomes. The index code
// depends on the exact orders of CompareText and CompareBuffers, including
// their `pos` outputs.
#pragma once

#include <cstddef>
#include <cstdint>

class TcvBuffer;

extern const uint8_t* cvUpperTable;
extern const uint8_t* cvLowerTable;
// Collating table of key comparisons; null means plain unsigned byte order.
extern const uint8_t* cvKeyCompareTable;

// Replaces each character by its table entry, in place, stopping after n
// characters or at the terminating zero. Null text or table: nothing happens.
void TranslateText(char* text, const uint8_t* table, size_t n);

// -1, 0 or 1 for a against b, through the table when there is one.
int CompareChars(uint8_t a, uint8_t b, const uint8_t* table);

// Compares two zero-terminated texts; pos receives the characters examined.
int CompareText(const char* a, const char* b, const uint8_t* table, int32_t& pos);

// Compares two buffers, the shorter padded with `pad`; pos receives the position reached.
int CompareBuffers(const TcvBuffer* a, const TcvBuffer* b, const uint8_t* table, uint8_t pad, int32_t& pos);

// The Windows-1252 upper-case mapping of single bytes, used where the engine
// upper-cases file names, expression text and buffers ("ANSI" upper case).
uint8_t AnsiUpperChar(uint8_t c);
void AnsiUpperBuff(char* text, size_t n);

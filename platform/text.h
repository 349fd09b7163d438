// Text conversions between the system's 8-bit texts (UTF-8), UTF-16 and the 8-bit
// code page of the drawing layer (Latin-1 here). Every output is terminated and cut
// at a character boundary when the buffer is short; nothing is written past it.
#pragma once

using WCHAR = char16_t;

// UTF-16 wc to UTF-8 into c (at most clen bytes with the terminator). Returns the
// length of wc in UTF-16 units, not the bytes written. Unpaired surrogates become U+FFFD.
int wchar2char(char* c, int clen, const WCHAR* wc);
// UTF-16 wc to Latin-1 into c, one byte per UTF-16 unit ('?' where Latin-1 has no
// character). Returns the length of wc in UTF-16 units.
int wchar2oem(char* c, int clen, const WCHAR* wc);
// UTF-8 c to UTF-16 into wc (at most wclen units with the terminator). Returns the
// units written without the terminator; -1 only for a null text or no room at all.
// Malformed bytes become U+FFFD; a text too long is cut, never refused.
int char2wchar(WCHAR* wc, int wclen, const char* c);

// TestIconv.h - glibc's iconv as the oracle for text in the library's code sets.
#pragma once

#include <string>

// iconv's name for a code-set id (UTF-8 for any it does not know).
const char* IconvName(int codeSet);

// Text converted by glibc's iconv; false when it has a character the target cannot hold.
bool Iconv(int from, int to, const std::string& in, std::string* out);

// UTF-8 text in codeSet (a test failure when iconv cannot convert it).
std::string InCodeSet(int codeSet, const std::string& utf8);

// The text in a code set with its terminator appended, ready to pass as an argument.
std::string Terminated(const std::string& text, int codeSet);

// TestLogFile.h - helpers for tests that read the library's log.
#pragma once

#include <string>

// Points the log at a fresh file in a new temporary folder (resets the log's state, so the next
// write opens it anew) and returns the host path of the file.
std::string UseFreshLog(const char* testName);

// The log file's content decoded from UTF-16LE to UTF-8 (without the byte-order mark). Empty
// when the file does not exist. `hasBom` tells whether the file began with FF FE.
std::string ReadLogUtf8(const std::string& hostPath, bool* hasBom = nullptr);

// UTF-8 <-> UTF-16 for assertions.
std::u16string Utf16(const std::string& utf8);
std::string Utf8(const std::u16string& utf16);

// The host folder's platform form ("Z:\\tmp\\x").
std::u16string PlatformFormOf(const std::string& hostFolder);

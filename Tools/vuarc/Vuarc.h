// Vuarc.h - what the commands of vuarc share.
#pragma once

#include <cstdint>
#include <string>

constexpr int VUARC_EXIT_OK = 0;
constexpr int VUARC_EXIT_FAILED = 1; // an error, or damage found by "test"
constexpr int VUARC_EXIT_USAGE = 2;

struct VUARC_OPTIONS
{
    int Version = 6;
    std::string KeyString;
    bool HasKey = false;
    bool Compress = true;
};

int VuarcCreate(const VUARC_OPTIONS& options, const std::string& archive, const std::string& directory);
int VuarcList(const VUARC_OPTIONS& options, const std::string& archive);
int VuarcExtract(const VUARC_OPTIONS& options, const std::string& archive, const std::string& directory);
int VuarcTest(const VUARC_OPTIONS& options, const std::string& archive);

// Progress on a terminal: a line on stderr redrawn at most ten times a second; nothing when
// stderr is not a terminal.
class VuarcProgress
{
public:
    explicit VuarcProgress(const char* what);
    ~VuarcProgress();
    void Update(uint64_t done, uint64_t total);
    void Finish(); // ends the line (before other output)

private:
    const char* What;
    bool Enabled;
    bool Shown = false;
    uint64_t LastMilliseconds = 0;
};

// Errors to stderr, prefixed with the tool's name. Returns VUARC_EXIT_FAILED.
int VuarcFail(const std::string& message);

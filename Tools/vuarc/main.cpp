// vuarc - builds, lists, extracts and checks the library's archives (".VUA").
//
//   vuarc create [-v VERSION] [-k KEY] [--no-compress] ARCHIVE DIR
//   vuarc list [-k KEY] ARCHIVE
//   vuarc extract [-k KEY] ARCHIVE DIR
//   vuarc test [-k KEY] ARCHIVE
//
// Listing, extracting and testing read through the library's own archive reader. Exit status 0
// on success, 1 on an error or (test) damage found, 2 on a usage error. Starts only the memory
// manager and the code-set tables; the log stays off.

#include "Vuarc.h"
#include "VuChar.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void Usage()
{
    // Goes to stderr even when help was asked for, leaving stdout to the results of the commands.
    std::fputs("usage: vuarc create [-v VERSION] [-k KEY] [--no-compress] ARCHIVE DIR\n"
               "       vuarc list [-k KEY] ARCHIVE\n"
               "       vuarc extract [-k KEY] ARCHIVE DIR\n"
               "       vuarc test [-k KEY] ARCHIVE\n"
               "  create   pack the tree under DIR (version 6 unless -v 0..6; members are\n"
               "           compressed where that saves space unless --no-compress)\n"
               "  list     print every member: size, stored size, time (UTC) and path\n"
               "  extract  write every member below DIR\n"
               "  test     read every member and report damage (exit status 1)\n"
               "  -k KEY   the key string the archive was scrambled with (default: built-in)\n",
               stderr);
}

int UsageError(const char* message)
{
    std::fprintf(stderr, "vuarc: %s\n", message);
    Usage();
    return VUARC_EXIT_USAGE;
}

bool ParseVersion(const char* text, int* version)
{
    // Exactly one digit is accepted, so "06" and "10" are refused. *version is written only on
    // success and otherwise keeps its default.
    if (std::strlen(text) != 1 || text[0] < '0' || text[0] > '6')
        return false;
    *version = text[0] - '0';
    return true;
}

uint64_t NowMilliseconds()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed, so differences between two
    // calls can be trusted for the redraw limit.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

VuarcProgress::VuarcProgress(const char* what) : What(what), Enabled(isatty(STDERR_FILENO) != 0) {}

VuarcProgress::~VuarcProgress()
{
    Finish();
}

void VuarcProgress::Finish()
{
    // The newline is written only while a progress line is showing. Clearing Shown makes a second
    // call harmless, such as the destructor's after an explicit Finish.
    if (Shown)
        std::fputs("\n", stderr);
    Shown = false;
}

void VuarcProgress::Update(uint64_t done, uint64_t total)
{
    if (!Enabled)
        return;
    uint64_t now = NowMilliseconds();
    // The first call draws at once, later ones wait until 100 ms have passed, and done == total
    // gets through regardless so that the final state is seen.
    if (Shown && now - LastMilliseconds < 100 && done != total)
        return;
    LastMilliseconds = now;
    Shown = true;
    // Rounds down: 3 of 8 gives 300 / 8 = 37. A total of zero shows 100 and avoids the division.
    unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 100;
    // The carriage return moves back to the start of the line, so each drawing covers the one
    // before.
    std::fprintf(stderr, "\r%s %3u%% (%llu of %llu)", What, percent, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    std::fflush(stderr);
}

int VuarcFail(const std::string& message)
{
    std::fprintf(stderr, "vuarc: %s\n", message.c_str());
    return VUARC_EXIT_FAILED;
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        Usage();
        return VUARC_EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help")
    {
        Usage();
        return VUARC_EXIT_OK;
    }
    VUARC_OPTIONS options;
    std::vector<std::string> operands;
    for (int i = 2; i < argc; i++)
    {
        std::string arg = argv[i];
        // As the last word, "-k" has no value to take and falls through to the unknown option
        // error.
        if (arg == "-k" && i + 1 < argc)
        {
            options.KeyString = argv[++i];
            options.HasKey = true;
        }
        else if (arg == "-v" && i + 1 < argc && command == "create")
        {
            // "-v" and "--no-compress" are recognised for "create" only; the other commands report
            // them as unknown options.
            if (!ParseVersion(argv[++i], &options.Version))
                return UsageError("the version must be 0 to 6");
        }
        else if (arg == "--no-compress" && command == "create")
        {
            options.Compress = false;
        }
        else if (arg == "--")
        {
            // Everything after "--" is an operand, even with a leading dash. This loop uses up the
            // arguments, which ends the outer loop too.
            for (i++; i < argc; i++)
                operands.push_back(argv[i]);
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            // A lone "-" ends up here as well, since there is no reading from stdin or writing to
            // stdout in its place.
            return UsageError(("unknown option " + arg).c_str());
        }
        else
        {
            operands.push_back(arg);
        }
    }
    // The number of operands each command takes; 0 marks a command that does not exist.
    const size_t wanted = command == "create" || command == "extract" ? 2
                          : command == "list" || command == "test"    ? 1
                                                                      : 0;
    if (wanted == 0)
        return UsageError(("unknown command " + command).c_str());
    if (operands.size() != wanted)
        return UsageError("wrong number of arguments");

    // Comes before the library is started, so its start is not logged either.
    SetLogDisabled(1);
    // Has to precede the commands, which allocate their archive state from this memory manager.
    if (MemoryStart() != 0)
        return VuarcFail("the memory manager did not start");
    int status;
    // The commands convert member names between code sets, so none of them runs without the
    // tables. A failure here still passes through MemoryEnd.
    if (BuildCodeTables() != 0)
        status = VuarcFail("the built-in code-set tables are damaged");
    else if (command == "create")
        status = VuarcCreate(options, operands[0], operands[1]);
    else if (command == "list")
        status = VuarcList(options, operands[0]);
    else if (command == "extract")
        status = VuarcExtract(options, operands[0], operands[1]);
    else
        status = VuarcTest(options, operands[0]);
    // The commands keep their library objects in local owners, which have released them by the
    // time the memory manager shuts down.
    MemoryEnd();
    return status;
}

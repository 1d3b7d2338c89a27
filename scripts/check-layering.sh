#!/usr/bin/env bash
# Keeps Source/Library/Main platform-independent. Fails when a file directly in Main (not its
# Windows or Stubs folders):
#   - calls a platform function by name. The names are every function the stand-in headers
#     Source/Platform/Win32*.h declare with WINAPI, so the list grows with the stand-ins. Calls
#     through a table or an object (`Table.Name(`, `object->Name(`) are not direct calls and
#     pass; so do comments and string literals, which are blanked before the search.
#   - includes a header of Main/Windows or an internal header of Source/Platform
#     (Platform*.h). Headers that both halves use live in Main; the Windows halves include
#     them, never the other way round.
# Main may include the Win32*.h stand-in headers for the types and constants its records hold
# (handles, rectangles, device state layouts): on a real Windows build they are the system
# headers, which declare types and functions together, so the rule is on calls, not includes.
#   check-layering.sh [source tree root, default: this repository]
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
main="$root/Source/Library/Main"
platform="$root/Source/Platform"

names=$(grep -ohE '\bWINAPI[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' "$platform"/Win32*.h |
    sed -E 's/^WINAPI[[:space:]]+//; s/[[:space:]]*\($//' | sort -u)
if [[ -z "$names" ]]; then
    echo "check-layering: no platform function names found in $platform/Win32*.h" >&2
    exit 1
fi
# One pass over all files: blank comments and string/character literals (keeping line numbers),
# then look for calls by name and for includes of platform-side headers.
failed=0
NAMES="$names" MAIN="$main" PLATFORM="$platform" ROOT="$root" perl -e '
    my %platform_name = map { $_ => 1 } split /\n/, $ENV{NAMES};
    my ($main, $platform, $root) = @ENV{qw(MAIN PLATFORM ROOT)};
    my $bad = 0;
    for my $file (sort(glob("$main/*.cpp"), glob("$main/*.h"))) {
        (my $relative = $file) =~ s{^\Q$root\E/}{};
        open(my $in, "<", $file) or die "$file: $!";
        local $/;
        my $text = <$in>;
        close($in);
        for my $include ($text =~ /^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/mg) {
            (my $base = $include) =~ s{.*/}{};
            next unless $include =~ m{^Windows/} || -e "$main/Windows/$base"
                || ($base =~ /^Platform.*\.h$/ && -e "$platform/$base");
            print "$relative: Main includes \"$include\", a platform-side header\n";
            $bad = 1;
        }
        $text =~ s{/\*.*?\*/}{ (my $c = $&) =~ s/[^\n]//g; $c }gse;
        $text =~ s{//[^\n]*}{}g;
        $text =~ s{"(?:\\.|[^"\\\n])*"}{""}g;
        $text =~ s{\x27(?:\\.|[^\x27\\\n])*\x27}{\x27\x27}g;
        my $number = 0;
        for my $line (split /\n/, $text, -1) {
            $number++;
            next if $line =~ /^\s*#/;
            while ($line =~ /(?<![A-Za-z0-9_.>])([A-Za-z_][A-Za-z0-9_]*)\s*\(/g) {
                next unless $platform_name{$1};
                print "$relative:$number: Main calls the platform function $1\n";
                $bad = 1;
            }
        }
    }
    exit $bad;
' || failed=1

if [[ "$failed" != 0 ]]; then
    echo "check-layering: move these calls into Main/Windows behind a function of the Windows half" >&2
    exit 1
fi
echo "check-layering: Main makes no platform calls and includes no platform-side header"

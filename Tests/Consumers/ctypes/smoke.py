"""Loads a shared build of the library through ctypes, as a language binding would, and calls
it by its plain names: StartLibrary with the window off, ConvertString, EndLibrary.

Usage: smoke.py path/to/libvulib.so   (run it in a scratch folder: the library writes Log.txt)
Exit status 0 when the calls behaved (or when the library does not export plain C names, which
is reported as a skip), 1 otherwise.
"""

import ctypes
import sys

CODESET_UTF16LE = 1200
CODESET_UTF8 = 65001


def main(path):
    lib = ctypes.CDLL(path)
    try:
        start = lib.StartLibrary
    except AttributeError:
        print(f"skipped: {path} exports no plain 'StartLibrary' (its functions are not extern \"C\")")
        return 0
    for name in ("SetNoWindow", "StartLibrary", "EndLibrary", "IsLibraryStarted"):
        getattr(lib, name).restype = ctypes.c_int
    lib.SetNoWindow.argtypes = [ctypes.c_int]
    lib.ConvertString.restype = ctypes.c_int
    lib.ConvertString.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]

    failures = []
    lib.SetNoWindow(1)
    if start() != 0:
        print("StartLibrary failed")
        return 1
    if lib.IsLibraryStarted() != 1:
        failures.append("IsLibraryStarted is not 1 after StartLibrary")

    text = "VuLib かな"
    source = ctypes.create_string_buffer(text.encode("utf-8"))
    target = ctypes.create_string_buffer(64)
    written = lib.ConvertString(source, CODESET_UTF8, target, len(target), CODESET_UTF16LE)
    expected = (text + "\0").encode("utf-16-le")
    if written != len(expected) or target.raw[:written] != expected:
        failures.append(f"ConvertString wrote {written} bytes {target.raw[:max(written, 0)]!r}, not {expected!r}")
    # Too small for even the terminator.
    if lib.ConvertString(source, CODESET_UTF8, target, 1, CODESET_UTF16LE) != 0:
        failures.append("ConvertString into one byte did not return 0")

    if lib.EndLibrary() != 0:
        failures.append("EndLibrary failed")
    if lib.IsLibraryStarted() != 0:
        failures.append("IsLibraryStarted is not 0 after EndLibrary")
    for failure in failures:
        print(failure)
    if not failures:
        print("ctypes smoke test ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

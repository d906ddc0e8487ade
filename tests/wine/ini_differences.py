#!/usr/bin/python3
"""Runs the INI reader cases of tests/config built for Windows, where
GetPrivateProfileStringA answers them, and passes when Wine's answers differ
from the Linux reader's in exactly the known cases below (each one printed).
A new difference, or a known one that went away, fails.
    ini_differences.py EMULATOR... TEST_EXE"""
import re
import subprocess
import sys

KNOWN = {
    # The file starts with a UTF-8 byte order mark: Windows then decodes the
    # whole file as UTF-8, so a key written in GBK bytes no longer matches;
    # the Linux reader compares the bytes as they are.
    ("IniFile.LookupFollowsPrivateProfileRules", "config/\xc4\xa3\xd0\xcd"),
    # "/etc/x.ini" is an absolute name only on Linux; on Windows it is taken
    # relative to the program folder (the reader's own rule, not the INI API).
    ("IniReaderFile.RelativeNamesResolveAgainstTheProgramFolder", "(untraced)"),
}


def main():
    run = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=600)
    text = run.stdout.decode("latin-1")
    found = set()
    current = None
    traced = False
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\[ RUN      \] (\S+)", line)
        if m:
            current, traced = m.group(1), False
            continue
        if line.startswith("Google Test trace:") and current and i + 1 < len(lines):
            trace = lines[i + 1].split(": ", 1)[-1]
            found.add((current, trace))
            traced = True
            continue
        m = re.match(r"\[  FAILED  \] (\S+) \(", line)
        if m and not traced:
            found.add((m.group(1), "(untraced)"))
    ran = len(re.findall(r"^\[ RUN      \]", text, re.M))
    for test, case in sorted(found):
        mark = "known" if (test, case) in KNOWN else "NEW"
        print(f"difference ({mark}): {test}: {case!r}")
    for test, case in sorted(KNOWN - found):
        print(f"known difference no longer seen: {test}: {case!r}")
    if ran == 0:
        print(text)
        print("no INI case ran")
        return 1
    ok = found == KNOWN
    print(f"{ran} INI tests ran under Wine; differences {'as known' if ok else 'CHANGED'}")
    if not ok:
        print(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

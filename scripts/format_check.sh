#!/usr/bin/env bash
# Fails when a C or C++ source tracked by git is not formatted the way
# .clang-format says; prints clang-format's own complaints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror

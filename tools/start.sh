#!/usr/bin/env bash
# Installs what Korvel needs, builds it and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake --preset default >/dev/null
# The program, its component libraries and data set; the tests are built by tools/test.sh.
cmake --build --preset default --target KorvelExcel
exec ./build/default/bin/KorvelExcel "$@"

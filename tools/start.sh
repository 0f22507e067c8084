#!/usr/bin/env bash
# Installs what Korvel needs, builds it and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/default/bin/KorvelExcel "$@"

#!/usr/bin/env bash
# Installs what is missing, builds Sortbay and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel --target sortbay
exec build/sortbay "$@"

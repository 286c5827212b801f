#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CCACHE_SLOPPINESS=time_macros
# Relative paths let clones in other folders share cached objects.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program and what it links: tests and benchmarks are the test
# command's work, and building them first would keep the window waiting.
cmake --build build -j "$(nproc)" --target zem_rivir

exec build/src/app/zem_rivir

#!/usr/bin/env bash
# Sets the program of one commit against another's in one run: builds the
# timing driver (bench/program_timing_driver.cpp, as this checkout has it)
# against each commit in a worktree of its own, then runs both alternately
# under a virtual display and prints, per figure, both medians, their ratio
# (new/old) and the median of each round's own ratio. Figures: start, open of
# a kit (5,000 samples, 1.07 GB of 16-bit audio as made) to its first paint,
# save over it, quit, the start after a kill with the kit open, each
# process's peak memory; the sizes each session really opened and saved
# (every save writes 32-bit floats, and the next round opens what it wrote),
# and `cp` + `sync` of the saved file in the same round, with the save's
# time over it; the reopen of the saved file before anything else read it,
# against the same reopen from the cache.
#
#   scripts/bench_against.sh <old-commit> [new-commit] [rounds]
#
# new-commit defaults to HEAD, rounds to 7 (plus one warm-up round). The
# worktrees and their builds stay in $BENCH_WORK (default: build-against
# beside this checkout's build) for the next run; the kits (up to 7 GB
# while it runs) go in $BENCH_WORK/run and are removed at the end.
# KIT_SAMPLES and KIT_FRAMES (stereo 16-bit frames per sample) set the kit.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

[ $# -ge 1 ] || { sed -n '2,16p' "$0" >&2; exit 2; }
old=$(git rev-parse --verify "$1^{commit}")
new=$(git rev-parse --verify "${2:-HEAD}^{commit}")
rounds=${3:-7}
work=${BENCH_WORK:-$here/build-against}
mkdir -p "$work"
work=$(cd "$work" && pwd)

bash scripts/setup.sh

# The driver's target, for commits whose bench folder does not have it.
target='
if(ZEM_GUI)
  add_executable(zem_program_timing program_timing_driver.cpp)
  target_link_libraries(zem_program_timing PRIVATE zem_app zem_audio GTest::gtest)
  target_include_directories(zem_program_timing PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  zem_warnings(zem_program_timing)
endif()'

build() {
  local commit=$1 tree="$work/tree-${1:0:12}"
  if [ ! -d "$tree" ]; then
    git worktree add --detach "$tree" "$commit" >&2
  fi
  git -C "$tree" checkout -q --detach "$commit"
  git -C "$tree" checkout -q -- bench/CMakeLists.txt
  cp "$here/bench/program_timing_driver.cpp" "$tree/bench/program_timing_driver.cpp"
  grep -q zem_program_timing "$tree/bench/CMakeLists.txt" || printf '%s\n' "$target" >>"$tree/bench/CMakeLists.txt"
  (
    cd "$tree"
    # Relative paths let the worktrees share cached objects.
    export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$tree" CCACHE_NOHASHDIR=1
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j4 --target zem_program_timing >&2
  )
  echo "$tree/build/bench/zem_program_timing"
}

echo "old: $(git log -1 --format='%h %s' "$old")"
echo "new: $(git log -1 --format='%h %s' "$new")"
old_bin=$(build "$old")
new_bin=$(build "$new")

trap 'rm -rf "$work/run"' EXIT
rm -rf "$work/run"
xvfb-run -a -s "-screen 0 1920x1080x24" python3 scripts/bench_against.py --old "$old_bin" --new "$new_bin" \
  --work "$work/run" --rounds "$rounds" --samples "${KIT_SAMPLES:-5000}" --frames "${KIT_FRAMES:-53688}"

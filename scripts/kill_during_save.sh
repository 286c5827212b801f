#!/usr/bin/env bash
# Ends the real program window at random moments of a user's session, a
# large library opened, audio imported, edited, saved over itself or as a new
# name, and quit, and checks right after each end, before anything starts
# again:
#   - the temporary folder ($TMPDIR, private to the run) holds nothing of the
#     program's, and the library's folder nothing but the user's files;
#   - the library is its old bytes or the whole new file (the edit and every
#     imported sample), a new name either does not exist or is the whole new
#     file, and a session that got as far as quitting saved it;
#   - files that only look like the program's (names it once used, with the
#     id of a process that is gone) are still there, byte for byte.
# The steps and the temporary folder (on the disk, and on a tmpfs) take turns
# over the tries; the moment within a step is random. Needs a display
# (xvfb-run).
#
# KILL gives the program no chance to act; TERM, HUP and INT (a
# comma-separated list of signals, taken in turn) let it end itself.
#
# With "named" as the last argument every file the program makes is named, as
# where the file system refuses unnamed files. A KILL may then leave files of
# its own, which are counted, not failed; the other signals must still leave
# nothing; and a start after each try must leave every file there as it was,
# whatever it looks like.
#
#   scripts/kill_during_save.sh [tries] [samples] [frames per sample] [driver binary] [signals] [unnamed|named]
set -euo pipefail
cd "$(dirname "$0")/.."

tries=${1:-12}
samples=${2:-48}
frames=${3:-88200}
driver=${4:-build/tests/zem_save_driver}
IFS=, read -r -a signals <<<"${5:-KILL}"
temporaries=${6:-unnamed}
[ -x "$driver" ] || { echo "no driver at $driver (build the zem_save_driver target)" >&2; exit 2; }
case "$temporaries" in
  unnamed) named_flag=() ;;
  named) named_flag=(--named-temporaries) ;;
  *) echo "unknown kind of temporaries: $temporaries" >&2; exit 2 ;;
esac
hits=8

fs_type() { stat -f -c %T "$1"; }
is_tmpfs() { case "$(fs_type "$1")" in tmpfs | ramfs) return 0 ;; *) return 1 ;; esac; }

# The library and the disk's temporary folder: on a disk, not a tmpfs (the
# first of $ZEM_DISK_DIR, /var/tmp, /tmp and the source folder that is).
disk_base=
for d in "${ZEM_DISK_DIR:-}" /var/tmp /tmp "$PWD"; do
  if [ -n "$d" ] && [ -d "$d" ] && [ -w "$d" ] && ! is_tmpfs "$d"; then disk_base=$d; break; fi
done
[ -n "$disk_base" ] || { echo "no writable folder on a disk" >&2; exit 2; }
work=$(mktemp -d "$disk_base/zem_kill_save_XXXXXX")
mounted=
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -s KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$work" "${shm_work:-}"
}
trap cleanup EXIT

# The tmpfs temporary folder: /dev/shm, else one mounted here (root only).
shm_work=
kinds=(disk)
if [ -d /dev/shm ] && [ -w /dev/shm ] && is_tmpfs /dev/shm; then
  shm_work=$(mktemp -d /dev/shm/zem_kill_save_XXXXXX)
elif [ "$(id -u)" -eq 0 ] && mkdir "$work/ram" && mount -t tmpfs -o size=1g,mode=0700 tmpfs "$work/ram" 2>/dev/null; then
  mounted="$work/ram"
  shm_work="$work/ram"
else
  echo "SKIPPED the tmpfs temporary folder: /dev/shm is no writable tmpfs and this user cannot mount one" \
       "(uid $(id -u)); only the disk's is tried" >&2
fi
declare -A tmp_of=([disk]="$work/tmp")
if [ -n "$shm_work" ]; then
  kinds+=(tmpfs)
  tmp_of[tmpfs]="$shm_work/tmp"
  mkdir "${tmp_of[tmpfs]}"
fi
mkdir "${tmp_of[disk]}" "$work/config" "$work/lib"
export XDG_CONFIG_HOME="$work/config"
echo "library folder on $(fs_type "$work/lib"); temporary folders: $(for k in "${kinds[@]}"; do
  printf '%s (%s) ' "$k" "$(fs_type "${tmp_of[$k]}")"; done)"

lib="$work/lib"
target="$lib/library.zem"
saved_as="$lib/library copy.zem"
"$driver" --kit "$work/old.zem" "$samples" "$frames"
"$driver" --hits "$work/hits" "$hits" 44100

# What the user has in the library's folder before each try: the library,
# the recordings to import, and files that only look like the program's,
# named with the id of a process that is gone; made once, copied for each
# try.
tag=$(printf '%08x' "$(sh -c 'echo $$')")
mkdir "$work/as_user" "$work/as_user_tmp"
cp "$work/old.zem" "$work/as_user/library.zem"
cp -r "$work/hits" "$work/as_user/recordings"
for name in "zem-rivir-$tag-0123456789abcdef.zem" "zem-rivir-$tag-zemQ1w2E3" "zem-rivir-$tag.lock" \
            "zem-rivir-$tag.kept"; do
  head -c 3000 /dev/urandom >"$work/as_user_tmp/$name"
done
for name in "library_temp${tag}89abcdef.zem" "library_temp${tag}89abcdef.zem.physical" \
            ".library_temp${tag}89abcdef.zem.a1b2c3d4.tmp" ".library.zem.x9y8z7w6.tmp"; do
  head -c 3000 /dev/urandom >"$work/as_user/$name"
done
fresh_folders() {
  local tmp=$1 sums="$work/sums_${1//\//_}"
  rm -rf "$lib"
  cp -r "$work/as_user" "$lib"
  find "$tmp" -mindepth 1 -delete
  cp -r "$work/as_user_tmp/." "$tmp"
  [ -e "$sums" ] || find "$lib" "$tmp" -type f ! -path "$target" -print0 | xargs -0 sha256sum >"$sums"
  cp "$sums" "$work/user_files"
}

# Everything in the two folders that is neither the user's nor planted, one
# path a line.
strangers() {
  find "$lib" "$1" -mindepth 1 |
    grep -v -x -F -f <(printf '%s\n' "$target" "$saved_as" "$lib/recordings"; cut -c67- "$work/user_files") || true
}
# How many of the user's and the planted files are gone or changed.
user_files_lost() { sha256sum --quiet -c "$work/user_files" 2>/dev/null | grep -c . || true; }

# The file as the program saved it: "old", "new" (opens, holds the edit and
# every sample), "none", or what else it is.
state_of() {
  if [ ! -e "$1" ]; then echo none
  elif cmp -s "$1" "$work/old.zem"; then echo old
  else "$driver" --check "$1" "$new_samples"; fi
}

steps=(open import edit save saveas quit)
# The driver's arguments for one flow: "over" saves over the library, "as"
# saves as a new name.
session_args() {
  local args=(--steps "$target" --import "$lib/recordings")
  [ "$1" = as ] && args+=(--save-as "$saved_as")
  printf '%s\n' "${args[@]}" "${named_flag[@]}"
}

# Whole sessions, not ended, twice per flow: how long each step takes at
# least, and that it ends in the whole new file with nothing left behind.
declare -A span_ms
new_samples=-1
shortest() { [ -z "${span_ms[$1]:-}" ] || [ "$2" -lt "${span_ms[$1]}" ] && span_ms[$1]=$2 || true; }
for flow in over as over as; do
  fresh_folders "${tmp_of[disk]}"
  mapfile -t args < <(session_args "$flow")
  TMPDIR="${tmp_of[disk]}" "$driver" "${args[@]}" >"$work/whole" 2>"$work/whole_err" ||
    { cat "$work/whole" "$work/whole_err" >&2; echo "the whole $flow session failed" >&2; exit 1; }
  ended=$(date +%s%N)
  declare -A at=()
  while read -r word name when; do
    case "$word" in
      step) at[$name]=$when ;;
      samples) new_samples=$name ;;
    esac
  done <"$work/whole"
  at[end]=$ended
  save_step=save; [ "$flow" = as ] && save_step=saveas
  shortest open $(( (at[import] - at[open]) / 1000000 ))
  shortest import $(( (at[edit] - at[import]) / 1000000 ))
  shortest edit $(( (at[save] - at[edit]) / 1000000 ))
  shortest $save_step $(( (at[quit] - at[save]) / 1000000 ))
  shortest quit $(( (at[end] - at[quit]) / 1000000 ))
  saved=$target; [ "$flow" = as ] && saved=$saved_as
  [ "$(state_of "$saved")" = new ] || { echo "the whole $flow session did not save the edit" >&2; exit 1; }
  left=$(strangers "${tmp_of[disk]}")
  [ -z "$left" ] || { echo "the whole $flow session left files:" >&2; echo "$left" >&2; exit 1; }
done
echo "steps take about: $(for s in "${steps[@]}"; do printf '%s %s ms, ' "$s" "${span_ms[$s]}"; done)" \
     "$new_samples samples saved"

# Where a signal lands: the step the driver announced last before it ended.
mkfifo "$work/idle"
exec 4<>"$work/idle"
declare -A tried left_by lost_by failed_by landed
failures=0
nk=${#kinds[@]}; ns=${#signals[@]}; combos=$(( ${#steps[@]} * nk * ns ))
for ((i = 0; i < tries; i++)); do
  step=${steps[$(( i % ${#steps[@]} ))]}
  kind_index=$(( i / ${#steps[@]} % nk )); kind=${kinds[$kind_index]}
  sig_index=$(( i / (${#steps[@]} * nk) % ns )); sig=${signals[$sig_index]}
  rep=$(( i / combos )); reps=$(( (tries + combos - 1) / combos ))
  case "$step" in
    save) flow=over ;;
    saveas) flow=as ;;
    *) flow=$( (( (rep + sig_index + kind_index) % 2 == 0 )) && echo over || echo as) ;;
  esac
  tmp=${tmp_of[$kind]}
  fresh_folders "$tmp"
  rm -f "$work/out"; mkfifo "$work/out"
  mapfile -t args < <(session_args "$flow")
  # A background job of a script starts with INT ignored; the user's
  # Ctrl+C reaches a program started at its default, so this one is too.
  TMPDIR="$tmp" env --default-signal=INT "$driver" "${args[@]}" >"$work/out" 2>"$work/err" &
  pid=$!
  # Held open to the end: a session that ends before the signal quits as it
  # would, instead of dying of a closed pipe.
  exec 3<"$work/out"
  wanted=$( [ "$step" = saveas ] && echo save || echo "$step")
  # Spread over the step: the repetition's slot, a random point in it;
  # worked out now, so that nothing starts between the step and the signal.
  us=$(( (rep * 32768 + RANDOM) * span_ms[$step] * 1000 / (reps * 32768) ))
  printf -v delay '%d.%06d' $((us / 1000000)) $((us % 1000000))
  seen=
  declare -A at=()
  while read -r word name when <&3; do
    [ "$word" = step ] && seen=$name && at[$name]=$when
    [ "$seen" = "$wanted" ] && break
  done
  if [ "$seen" = "$wanted" ]; then
    # The shell's own wait, on a pipe nobody writes to.
    read -r -t "$delay" -u 4 _ || true
    kill -s "$sig" "$pid" 2>/dev/null || true
  fi
  status=0; wait "$pid" 2>/dev/null || status=$?
  pid=
  while read -r word name when <&3; do [ "$word" = step ] && seen=$name && at[$name]=$when; done
  exec 3<&-
  # The steps this session went through whole: how long they take now (the
  # machine's load changes), halfway from what was known.
  save_step=save; [ "$flow" = as ] && save_step=saveas
  for pair in open:import import:edit edit:save "$save_step:quit"; do
    from=${pair%:*}; to=${pair#*:}; from_step=${from/saveas/save}
    if [ -n "${at[$from_step]:-}" ] && [ -n "${at[$to]:-}" ]; then
      span_ms[$from]=$(( (span_ms[$from] + (at[$to] - at[$from_step]) / 1000000 + 1) / 2 ))
    fi
  done
  key="$sig $step"
  tried[$key]=$(( ${tried[$key]:-0} + 1 ))
  [ "$seen" = save ] && [ "$flow" = as ] && seen=saveas
  landed["$sig $seen"]=$(( ${landed["$sig $seen"]:-0} + 1 ))
  problems=()
  sig_status=$(( 128 + $(kill -l "$sig") ))
  if [ "$status" -ne 0 ] && [ "$status" -ne "$sig_status" ]; then
    problems+=("the driver failed (status $status): $(cat "$work/err")")
  fi

  # Nothing of the program's is left, nothing of the user's is lost.
  left=$(strangers "$tmp")
  mapfile -t left_lines <<<"$left"
  count=${#left_lines[@]}; [ -n "$left" ] || count=0
  left_by[$key]=$(( ${left_by[$key]:-0} + count ))
  after=
  if [ "$count" -gt 0 ] && [ "$temporaries" = named ] && [ "$sig" = KILL ]; then
    # What the kill left stays where it is: a later start must leave it, and
    # everything else, as it is.
    printf '%s\n' "$left" | grep -v -x -F "$saved_as" | tr '\n' '\0' | xargs -0 -r sha256sum >>"$work/user_files"
    printf '%s\n%s\n' "$target" - | TMPDIR="$tmp" "$driver" --await "${named_flag[@]}" >/dev/null 2>&1 ||
      problems+=("a start after the kill failed")
    after=" after a later start"
  elif [ "$count" -gt 0 ]; then
    problems+=("$count files left: $(echo "$left" | tr '\n' ' ')")
  fi
  lost=$(user_files_lost)
  lost_by[$key]=$(( ${lost_by[$key]:-0} + lost ))
  [ "$lost" -eq 0 ] || problems+=("$lost of the user's and planted files gone or changed$after")

  # The library old or whole new; a new name absent or whole new; a session
  # that reached its quit saved.
  library=$(state_of "$target")
  copy=$(state_of "$saved_as")
  saved_state=$( [ "$flow" = as ] && echo "$copy" || echo "$library")
  if [ "$flow" = over ]; then
    case "$library" in old | new) ;; *) problems+=("library $library") ;; esac
    [ "$copy" = none ] || problems+=("a new name appeared: $copy")
  else
    [ "$library" = old ] || problems+=("the library saved as a new name became $library")
    case "$copy" in none | new) ;; *) problems+=("the new name is $copy") ;; esac
  fi
  if [ "$seen" = quit ] && [ "$saved_state" != new ]; then problems+=("quitting with the save $saved_state"); fi
  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    failed_by[$key]=$(( ${failed_by[$key]:-0} + 1 ))
    echo "try $((i + 1)) ($sig during $step, $flow, temporary folder on $kind, last step seen ${seen:-none}):" \
         "$(printf '%s; ' "${problems[@]}")" >&2
  fi
done

echo "tries $tries with temporaries $temporaries; per signal and step: tries, files left behind," \
     "user's files lost, tries failed:"
for sig in "${signals[@]}"; do
  for step in "${steps[@]}"; do
    key="$sig $step"
    [ -n "${tried[$key]:-}" ] || continue
    echo "  $sig during $step: ${tried[$key]} tries, ${left_by[$key]:-0} files left, ${lost_by[$key]:-0} lost," \
         "${failed_by[$key]:-0} failed"
  done
  echo "  $sig ended the session in: $(for s in "${steps[@]}"; do printf '%s %s, ' "$s" "${landed["$sig $s"]:-0}"; done)"
done
echo "tries failed: $failures of $tries"
[ "$failures" -eq 0 ]

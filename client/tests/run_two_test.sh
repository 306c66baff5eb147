#!/usr/bin/env bash
# scripts/run --two as a newcomer meets it, on a virtual X display. A first scripts/run, where the user
# signs in as 10001 in the login window and quits; a copy left by an older --two holding that first
# run's user list; then scripts/run --two, whose clients must come up as two main windows of two
# different signed-in users (10001 and 10002), side by side on the screen.
#
#   run_two_test.sh BUILD
#
# It runs the programs of the build folder BUILD (the dev build) from a scratch copy of its program
# folder through KIVORA_BUILD_DIR, so it builds nothing, and its server takes free ports
# (KIVORA_SERVER_OPTIONS). With KIV_SHOTS=<folder> the screen with the two clients is kept as
# <folder>/run_two.xwd.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_two_test.sh BUILD}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kivora-run-two.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in first.log two.log build/bin/server-data/console.log; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; tail -n 40 "$work/$f" >&2; }
  done
  exit 1
}

# Polls the command until it succeeds; the step that never came is named.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 3000); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

# The display, with a screen as large as a small desktop's.
mkdir -p "$work/fb"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -fbdir "$work/fb" 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "the X display started" test -s "$work/display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# The scratch build folder: the program folder as the build made it, and the user-list tool.
scratch=$work/build
mkdir -p "$scratch/tools/bin" "$work/home" "$work/runtime"
cp -a "$build/bin" "$scratch/bin"
rm -rf "$scratch/bin/Datas" "$scratch/bin/DBConfig.ini" "$scratch/bin/server-data"
find "$scratch/bin" -mindepth 1 -maxdepth 1 -regex '.*/[0-9]+' -exec rm -rf {} +
cp "$build/tools/bin/kivora-login-info" "$scratch/tools/bin/"
chmod 700 "$work/runtime"
export KIVORA_BUILD_DIR=$scratch HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config
# The server on free ports, the web site's included: other tests' clients look for a site at 8080.
export KIVORA_SERVER_OPTIONS="--login-port 0 --home-port 0 --update-port 0 --lobby-port 0 --room-port 0 --data-port 0 --web-port 0"
export QT_QPA_PLATFORM=xcb PULSE_SERVER=unix:/nonexistent/kivora-test-pulse

windows_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
main_windows() { windows_named '^Kivora娱乐$'; }
count_is() { [ "$("$1" | wc -l)" -eq "$2" ]; }
login_window() { windows_named '^登录Kivora娱乐$'; }
has_login_window() { [ -n "$(login_window)" ]; }
online() { "$scratch/bin/kivora-server" admin --data "$scratch/bin/server-data" online 2>/dev/null; }
both_online() {
  local users
  users=$(online)
  grep -q '^10001 user ' <<<"$users" && grep -q '^10002 user ' <<<"$users"
}

# 1. The first run: the user types 10001 and the password into the login window and signs in.
(cd "$source_dir" && exec bash scripts/run) >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for "the first run's login window" has_login_window
login=$(login_window | head -n 1)
xdotool windowfocus --sync "$login"
xdotool type --delay 40 10001
xdotool key Tab
xdotool type --delay 40 kivora
xdotool key Return
wait_for "the first run's main window" count_is main_windows 1
# The user quits; the client's pid is the main window's.
kill "$(xdotool getwindowpid "$(main_windows | head -n 1)")"
wait "$first" 2>/dev/null || true
[ -f "$scratch/bin/Datas/LoginInfo.dat" ] || fail "the first run left no user list"
# A copy made by an older --two took the program folder's user list along.
mkdir -p "$scratch/two/10002/Datas"
cp "$scratch/bin/Datas/LoginInfo.dat" "$scratch/two/10002/Datas/"

# 2. --two: two main windows, of two different users, signed in at once.
(cd "$source_dir" && exec bash scripts/run --two) >"$work/two.log" 2>&1 &
two=$!
pids+=("$two")
wait_for "two main windows" count_is main_windows 2
wait_for "10001 and 10002 both signed in" both_online
mapfile -t windows < <(main_windows)
declare -A folder_of=()
rects=()
for window in "${windows[@]}"; do
  pid=$(xdotool getwindowpid "$window")
  folder=$(basename "$(readlink "/proc/$pid/cwd")")
  folder_of[$folder]=$window
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # shellcheck disable=SC2153  # X, Y, WIDTH and HEIGHT come from xdotool
  rects+=("$X $Y $WIDTH $HEIGHT")
  { [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 800 ]; } ||
    fail "the main window of $folder is not on the screen: $X,$Y ${WIDTH}x$HEIGHT"
done
if [ -z "${folder_of[10001]:-}" ] || [ -z "${folder_of[10002]:-}" ]; then
  fail "the main windows belong to the folders ${!folder_of[*]}, not to 10001 and 10002"
fi
read -r x1 y1 w1 h1 <<<"${rects[0]}"
read -r x2 y2 w2 h2 <<<"${rects[1]}"
if [ "$x1" -lt $((x2 + w2)) ] && [ "$x2" -lt $((x1 + w1)) ] && [ "$y1" -lt $((y2 + h2)) ] && [ "$y2" -lt $((y1 + h1)) ]; then
  fail "the main windows overlap: ${rects[0]} and ${rects[1]}"
fi
if [ -n "${KIV_SHOTS:-}" ]; then
  mkdir -p "$KIV_SHOTS"
  cp "$work/fb/Xvfb_screen0" "$KIV_SHOTS/run_two.xwd"
fi
echo "two main windows of 10001 and 10002 side by side: ${rects[0]} and ${rects[1]}"

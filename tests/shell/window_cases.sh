#!/usr/bin/env bash
# One window test per run, under its own X server and session bus:
#   window_cases.sh CASE PROGRAM PROBE WRITE_PENDING ARTEFACT_DIR
# Every case works in a fresh HOME; the program's settings there keep it off
# the network. Waiting is polling with a limit, never a fixed pause.
set -u
case_name=$1 program=$2 probe=$3 write_pending=$4 artefacts=$5

root=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$artefacts"
chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/lv-kestrelwarden
# A later start hands over to the running window within this bound; the
# sanitizer build alone needs about 0.7 s to start, and more on a loaded
# machine (LVKW_HANDOVER_MS=2000 for the strict figure on a quiet one).
handover_ms=${LVKW_HANDOVER_MS:-6000}

fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in "$root"/*.out "$root"/*.err; do [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; } >&2; done
  exit 1
}
now_ms() { date +%s%3N; }
# wait_for LIMIT_MS COMMAND...: polls COMMAND until it succeeds or time runs out.
wait_for() {
  local end=$(( $(now_ms) + $1 )); shift
  until "$@"; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.02
  done
}
settings() {
  mkdir -p "$data"
  printf '{"checkOnStart":false,"updateMode":"%s","offline":true}' "$1" > "$data/settings.json"
}
# The top-level windows titled "LV-Kestrelwarden".
window_ids() { xwininfo -root -tree 2>/dev/null | awk '/"LV-Kestrelwarden": \(/ {print $1}'; }
window_count() { window_ids | wc -l; }
has_window() { [ "$(window_count)" -ge 1 ]; }
map_state() { xwininfo -id "$(window_ids | head -n1)" 2>/dev/null | awk '/Map State:/ {print $3}'; }
is_viewable() { [ "$(map_state)" = IsViewable ]; }
is_unmapped() { [ "$(map_state)" = IsUnMapped ]; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }
in_file() { grep -qF -- "$2" "$1"; }
no_sanitizer_report() { ! grep -q "Sanitizer" "$1"; }

# xvfb-run hands over once the server is up, but on a loaded machine its
# first connections can still be refused: wait until it answers.
if [ -n "${DISPLAY:-}" ]; then
  wait_for 20000 xwininfo -root > /dev/null 2>&1 || fail "the X server $DISPLAY does not answer"
fi

# Starts a process in the background; its pid lands in $last.
start() {
  local name=$1; shift
  "$@" > "$root/$name.out" 2> "$root/$name.err" &
  last=$!
  started+=("$last")
}

no_bus_address=unix:path=$root/no-such-bus
# A later start that cannot reach the running window over a session bus
# (COMMAND...): it ends with 0 and the notice, and opens no window.
# Not a hand-over: the bound is only for a start that would stay.
second_start_stops() {
  local begin; begin=$(now_ms)
  start second "$@"
  local pid=$last
  wait_for 30000 ended "$pid" || fail "the second start still runs ($(window_count) windows)"
  wait "$pid"; local status=$?
  echo "the second start ended with $status after $(( $(now_ms) - begin )) ms"
  [ $status -eq 0 ] || fail "the second start ended with $status"
  in_file "$root/second.err" "LV-Kestrelwarden is already running" || fail "no notice from the second start"
  [ "$(window_count)" -eq 1 ] || fail "$(window_count) windows"
}
# The staying probe (PID) still serves commands: SIGUSR1 has it ask app_info.
still_answers() {
  running "$1" || fail "the first instance ended"
  kill -USR1 "$1"
  wait_for 20000 in_file "$root/first.out" '"answered":"1.4.4"' || fail "the first window does not answer"
}

case $case_name in
probe)
  "$probe" --snapshot "$artefacts/probe-screen.png" > "$root/probe.out" 2> "$root/probe.err"
  status=$?
  cat "$root/probe.out"
  [ $status -eq 0 ] || fail "probe ended with $status"
  no_sanitizer_report "$root/probe.err" || fail "sanitizer report"
  ;;

style_walk)
  # Every view of the real window over the `basic` world, one PNG each into
  # the artefacts; any error in the page, any path the window could not
  # serve or a load of the preview backend fails it.
  "$probe" --walk basic --shots "$artefacts/walk" > "$root/walk.out" 2> "$root/walk.err"
  status=$?
  grep '"check"' "$root/walk.out" | grep -v '"ok":true'
  grep '"walk_ms"' "$root/walk.out"
  [ $status -eq 0 ] || fail "the walk ended with $status"
  no_sanitizer_report "$root/walk.err" || fail "sanitizer report"
  ;;

startup)
  # A start as a user sees it: from the window's first frame until the page
  # has started, no frame is light (the window and the view take the page's
  # background before the page draws), and the first screen is laid out with
  # the page's fonts already loaded (no stand-in font drawn first). A home
  # without installations keeps the world cheap to make.
  "$probe" --prepare empty > "$root/prepare.out" 2> "$root/prepare.err" || fail "cannot prepare the home"
  "$probe" --startup empty --snapshot "$artefacts/startup-screen.png" > "$root/startup.out" 2> "$root/startup.err"
  status=$?
  grep '"startup"' "$root/startup.out"
  [ $status -eq 0 ] || fail "a light frame, a font still loading at the first screen, or the page did not start (status $status)"
  no_sanitizer_report "$root/startup.err" || fail "sanitizer report"
  ;;

probe_restart)
  # Local storage written by one start is read by the next with the same HOME.
  "$probe" --only storage > "$root/first.out" 2> "$root/first.err" || fail "first start"
  "$probe" --only storage --expect-storage > "$root/second.out" 2> "$root/second.err" || fail "storage lost"
  cat "$root/second.out"
  ;;

probe_close)
  # With a run claim held by a sleeping task, closing the window ends the
  # process at once, and its WebKit processes follow.
  start close "$probe" --close-with-claim
  pid=$last
  wait_for 60000 in_file "$root/close.out" '"claimed":true' || fail "the claim was never taken"
  closed_at=$(now_ms)
  wait_for 1000 ended "$pid" || fail "still running 1 s after the window closed"
  wait "$pid"; status=$?
  echo "ended $(( $(now_ms) - closed_at )) ms after the close"
  [ $status -eq 0 ] || fail "ended with $status"
  no_sanitizer_report "$root/close.err" || fail "sanitizer report"
  children=$(grep -o '"children":\[[^]]*\]' "$root/close.out" | grep -o '[0-9]\+')
  [ -n "$children" ] || fail "no WebKit processes were seen"
  for child in $children; do
    wait_for 2000 ended "$child" || fail "WebKit process $child outlived the window by 2 s"
  done
  "$probe" --claim-check --only claim_free > "$root/next.out" 2> "$root/next.err" || fail "the next start found a claim or a plan"
  cat "$root/next.out"
  ;;

probe_raise)
  # A later start brings the hidden window back: deiconify, show, present.
  start first "$probe" --stay --hide
  first=$last
  wait_for 60000 in_file "$root/first.out" '"ready":true' || fail "the first probe never loaded"
  wait_for 2000 is_unmapped || fail "the window did not hide"
  begin=$(now_ms)
  "$probe" > "$root/second.out" 2> "$root/second.err"; status=$?
  [ $status -eq 0 ] || fail "the second start ended with $status"
  [ $(( $(now_ms) - begin )) -le $handover_ms ] || fail "the second start took over $handover_ms ms"
  wait_for 2000 is_viewable || fail "the window was not shown again"
  steps=$(grep -o '"raise":"[a-z]*"' "$root/first.out" | tr '\n' ' ')
  [ "$steps" = '"raise":"deiconify" "raise":"show" "raise":"present" ' ] || fail "raise steps: $steps"
  running "$first" || fail "the first probe ended"
  ;;

single_instance)
  settings off
  start first "$program"
  first=$last
  wait_for 60000 has_window || fail "no window"
  size=$(xwininfo -id "$(window_ids | head -n1)" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [ "$size" = 1280x820 ] || fail "inner size $size"
  # The first hand-over can meet the first instance still loading its page;
  # the bound is for the second, against a running window.
  for attempt in 1 2; do
    begin=$(now_ms)
    "$program" > "$root/second.out" 2> "$root/second.err"; status=$?
    elapsed=$(( $(now_ms) - begin ))
    echo "start $((attempt + 1)) ended with $status after $elapsed ms"
    [ $status -eq 0 ] || fail "start $((attempt + 1)) ended with $status"
  done
  [ $elapsed -le $handover_ms ] || fail "a later start took $elapsed ms"
  running "$first" || fail "the first instance ended"
  [ "$(window_count)" -eq 1 ] || fail "$(window_count) windows"
  ;;

no_bus)
  # Without a session bus the lock file keeps one instance per user.
  settings off
  export DBUS_SESSION_BUS_ADDRESS=$no_bus_address
  start first "$program"
  first=$last
  wait_for 60000 has_window || fail "no window"
  second_start_stops "$program"
  running "$first" || fail "the first instance ended"
  ;;

bus_then_no_bus)
  # The first start holds the name on the session bus; one without a bus
  # cannot see it there, and finds it by the lock file.
  settings off
  start first "$probe" --stay
  first=$last
  wait_for 60000 in_file "$root/first.out" '"ready":true' || fail "the first probe never loaded"
  second_start_stops env DBUS_SESSION_BUS_ADDRESS="$no_bus_address" "$program"
  still_answers "$first"
  ;;

no_bus_then_bus)
  # The reverse: the first runs without a bus, the later one takes the free
  # name on the bus and still finds the first by the lock file.
  settings off
  start first env DBUS_SESSION_BUS_ADDRESS="$no_bus_address" "$probe" --stay
  first=$last
  wait_for 60000 in_file "$root/first.out" '"ready":true' || fail "the first probe never loaded"
  second_start_stops "$program"
  still_answers "$first"
  ;;

no_display)
  settings off
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" > "$root/run.out" 2> "$root/run.err"; status=$?
  [ $status -eq 101 ] || fail "ended with $status"
  message=$(cat "$root/run.err")
  [[ $message == "error while running LV-Kestrelwarden"* ]] || fail "message: $message"
  ;;

applied_update)
  # A verified newer build in the update folder, updateMode "auto": the
  # program puts it in place of itself, starts it and ends with 0, no window.
  settings auto
  mkdir -p "$root/bin"
  copy=$root/bin/lv-kestrelwarden-linux-x86_64
  cp "$program" "$copy"
  printf '#!/bin/sh\necho relaunched > "%s"\n' "$root/marker" > "$root/download"
  chmod +x "$root/download"
  "$write_pending" 99.0.0 "$root/download" > "$root/pending.out" 2> "$root/pending.err" || fail "cannot write the pending record"
  download=$(cat "$root/pending.out")
  start update "$copy"
  pid=$last
  saw_window=0
  note_window() { has_window && saw_window=1; ended "$pid"; }
  wait_for 60000 note_window || fail "still running"
  wait "$pid"; status=$?
  [ $status -eq 0 ] || fail "ended with $status"
  [ $saw_window -eq 0 ] && ! has_window || fail "a window appeared"
  cmp -s "$copy" "$root/download" || fail "the program was not replaced"
  wait_for 5000 test -f "$root/marker" || fail "the new build was not started"
  ! grep -q "99.0.0" "$data/update-state.json" || fail "the pending record is left"
  [ ! -e "$download" ] || fail "the download is left"
  ;;

*)
  fail "unknown case"
  ;;
esac
echo "PASS ($case_name)"

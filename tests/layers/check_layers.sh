#!/usr/bin/env bash
# The house's layering, checked from the project's own #include lines:
#  - the ground floor: core/util/utf8 includes nothing of the project, and
#    core/error only utf8 (its messages are valid UTF-8); above them the rest
#    of core/util, which includes only util and error;
#  - in core/, each module has a floor (core/README.md) and includes only
#    modules on its own floor or below; a module is a folder of core/ or a
#    file at its top;
#  - core never includes app;
#  - in app/, only app/shell includes GTK, GLib, GIO or WebKit (the tests of
#    the window in tests/shell may too);
#  - in app/, the commands sit below the dispatcher: only the dispatcher
#    includes app/commands/ from outside it, and only the bridge message and
#    the shell include the dispatcher.
# Prints every include that breaks a rule and exits 1 when there is one.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2

fail=0
report() {  # file:line:text, rule
  echo "layering: $1 (${2})"
  fail=1
}

# project includes of the files below a folder: file:line:path
project_includes() {
  grep -rsnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' --include='*.cpp' --include='*.hpp' --include='*.in' "$@" |
    sed -E 's/#[[:space:]]*include[[:space:]]+"([^"]+)"/\1/; s/:[[:space:]]+/:/'
}

while IFS=: read -r file line path; do
  case "$path" in
    core/util/utf8.hpp | "${file%.cpp}.hpp") ;;
    *) report "$file:$line: includes $path" "core/error includes only core/util/utf8" ;;
  esac
done < <(project_includes core/error.hpp core/error.cpp)

while IFS=: read -r file line path; do
  case "$path" in
    "${file%.cpp}.hpp") ;;
    *) report "$file:$line: includes $path" "core/util/utf8 includes nothing of the project" ;;
  esac
done < <(project_includes core/util/utf8.hpp core/util/utf8.cpp)

while IFS=: read -r file line path; do
  case "$path" in
    core/util/* | core/error.hpp) ;;
    *) report "$file:$line: includes $path" "core/util includes only util and error" ;;
  esac
done < <(project_includes core/util)

# The floors of core/, from the ground up.
declare -A floor=(
  [util/utf8]=0 [error]=1 [util]=2
  [version]=3 [display]=3 [plan]=3 [net]=3
  [model]=4 [registry]=4
  [paths]=5 [sources]=5 [repos]=5
  [detect]=6 [layout]=6 [reaper_install]=6 [selfupdate]=6
  [manager]=7
  [exec]=8
  [backup]=9 [catalog]=9
  [planner]=10
)
# The module of a path, in `module`, without a subshell (this runs for
# every include): core/exec/run.cpp -> exec; core/paths.hpp -> paths;
# core/util/utf8.hpp -> util/utf8.
core_module() {
  local rest=${1#core/}
  case "$rest" in
    util/utf8.*) module=util/utf8 ;;
    */*) module=${rest%%/*} ;;
    *) module=${rest%%.*} ;;
  esac
}
while IFS=: read -r file line path; do
  if [[ "$path" == app/* ]]; then
    report "$file:$line: includes $path" "core never includes app"
    continue
  fi
  [[ "$path" == core/* && "$path" != core/build_config.hpp ]] || continue
  core_module "$file"
  from=$module
  core_module "$path"
  to=$module
  # util and error have the stricter rules above.
  [[ "$from" == "$to" || "$from" == util* || "$from" == error ]] && continue
  if [[ -z "${floor[$from]:-}" || -z "${floor[$to]:-}" ]]; then
    report "$file:$line: includes $path" "every module of core has a floor in tests/layers/check_layers.sh"
  elif ((floor[$to] > floor[$from])); then
    report "$file:$line: includes $path" "core/$from (floor ${floor[$from]}) includes only floors up to its own; core/$to is on ${floor[$to]}"
  fi
done < <(project_includes core)

while IFS=: read -r file line path; do
  [[ -n "$file" ]] || continue
  case "$file" in
    app/shell/*) ;;
    *) report "$file:$line: includes <$path>" "only app/shell includes GTK, GLib or WebKit" ;;
  esac
done < <(grep -rsnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<(gtk|gdk|glib|gio|webkit2|jsc|JavaScriptCore|libsoup)[^>]*>' \
           --include='*.cpp' --include='*.hpp' core app |
         sed -E 's/#[[:space:]]*include[[:space:]]+<([^>]+)>/\1/; s/:[[:space:]]+/:/')

while IFS=: read -r file line path; do
  case "$file:$path" in
    app/commands/*:app/commands/* | app/dispatcher.*:app/commands/*) ;;
    *:app/commands/*) report "$file:$line: includes $path" "only the dispatcher includes the commands" ;;
    app/dispatcher.*:app/dispatcher.hpp | app/bridge_message.*:app/dispatcher.hpp) ;;
    app/shell/*:app/dispatcher.hpp) ;;
    *:app/dispatcher.hpp) report "$file:$line: includes $path" "only the bridge and the shell include the dispatcher" ;;
  esac
done < <(project_includes app)

((fail)) && exit 1
echo "layering: ok"

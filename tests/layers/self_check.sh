#!/usr/bin/env bash
# The layering check finds each kind of break in a small tree made to break
# every rule once (the ctest `layering` runs it over the real tree).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/check_layers.sh" "$here/bad_tree")
rc=$?
expected=(
  "core/error.cpp:2: includes core/model.hpp"
  "core/util/utf8.cpp:2: includes core/error.hpp"
  "core/util/joins.cpp:2: includes core/paths.hpp"
  "core/version.cpp:1: includes app/host.hpp"
  "core/model.cpp:2: includes core/planner/planner.hpp"
  "core/gadget.cpp:1: includes core/model.hpp"
  "app/commands/window.cpp:1: includes <webkit2/webkit2.h>"
  "app/commands/window.cpp:3: includes app/dispatcher.hpp"
  "app/plans/plan.cpp:1: includes app/commands/plan_commands.hpp"
)
ok=1
[[ $rc -eq 1 ]] || { echo "self check: exit status $rc, expected 1"; ok=0; }
for line in "${expected[@]}"; do
  grep -qF "layering: $line " <<<"$out" || { echo "self check: missing \"$line\""; ok=0; }
done
count=$(grep -c '^layering: ' <<<"$out")
[[ $count -eq ${#expected[@]} ]] || { echo "self check: $count reports, expected ${#expected[@]}:"; echo "$out"; ok=0; }
((ok)) && echo "self check: ok"
((ok))

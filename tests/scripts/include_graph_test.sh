#!/bin/sh
# The include-graph check passes on the source tree and names each fault in a tree that has them:
# an App header reaching ImGui through a header of ours, and the platform including the App.
set -eu
check="$1/scripts/check-include-graph"
"$check" "$1/src"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/app" "$tree/platform/x11" "$tree/ui" "$tree/calibration"
printf '#include "ui/widgets.h"\n' > "$tree/app/app.h"
printf '#include <imgui.h>\n' > "$tree/ui/widgets.h"
printf '#include "app/app.h"\n' > "$tree/platform/x11/x11_desktop.cpp"
printf '#include <GL/gl.h>\n' > "$tree/calibration/solve.cpp"
if out=$("$check" "$tree"); then
  echo "the check passed a tree with faults"; exit 1
fi
echo "$out" | grep -q '^app/app.h: reaches a toolkit header: app/app.h -> ui/widgets.h -> imgui.h$'
echo "$out" | grep -q '^ui/widgets.h: reaches a toolkit header'
echo "$out" | grep -q '^calibration/solve.cpp: reaches a toolkit header'
echo "$out" | grep -q '^platform/x11/x11_desktop.cpp: includes app/app.h from above the platform$'

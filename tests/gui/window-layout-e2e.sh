#!/usr/bin/env bash
# The window's size, place and divider outlast the program, under a virtual X display
# with no window manager, in the testbed (all-answer; nothing is traced):
#   1. with a fresh configuration, the window is resized to 900x600 and moved; closing it
#      writes window/geometry and window/divider;
#   2. started again, it has that size and place (within a few px); its divider is
#      dragged 100 px to the right, and closing writes the divider there;
#   3. started a third time, size and place come back again, and so does the divider
#      (read back from the file the last close writes).
# window-layout-e2e.sh <orbitrace program>. Needs root (network namespaces); exits 77
# (skipped) without it.
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/window-e2e-lib.sh"

width=900 height=600 left=40 top=30
drag=100
tolerance=4

# geometry_of <window>: "x y width height" as the X server has it.
geometry_of() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '{ v[$1] = $2 } END { print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
}
near() { [ $(($1 - $2)) -le "$tolerance" ] && [ $(($2 - $1)) -le "$tolerance" ]; }
# wait_for_geometry <x y width height>: up to 2 s.
wait_for_geometry() {
  local x y w h
  for _ in $(seq 40); do
    read -r x y w h <<<"$(geometry_of "$main")"
    near "$x" "$1" && near "$y" "$2" && near "$w" "$3" && near "$h" "$4" && return 0
    sleep 0.05
  done
  return 1
}

e2e_begin all-answer
config="$work/config/Kestrix/Orbitrace.conf"
new_config "$work/config"
start_window "$work/config"
grep -q '^\[window\]' "$config" && fail "a fresh configuration already holds the window's layout"

xdotool windowsize "$main" "$width" "$height"
xdotool windowmove "$main" "$left" "$top"
wait_for_geometry "$left" "$top" "$width" "$height" ||
  fail "the window did not take ${width}x${height} at $left,$top: $(geometry_of "$main")"
sleep 0.3  # the window lays itself out for its new size

read -r _ _ width_now height_now <<<"$(geometry_of "$main")"
close_and_wait 1500
sizes_default=$("$splitter_sizes" "$config") || fail "the first close wrote no divider"
read -r column_before _ <<<"$sizes_default"

start_window "$work/config"
wait_for_geometry "$left" "$top" "$width" "$height" ||
  fail "without a drag the size did not come back: $(geometry_of "$main")"
# The divider's handle (10 px wide) follows the left column, whatever that column's width.
handle_x=$((column_before + 5))
handle_y=$((height_now / 2))
xdotool mousemove --window "$main" "$handle_x" "$handle_y"
xdotool mousedown 1
for step in 1 2 3 4 5; do
  xdotool mousemove --window "$main" $((handle_x + drag * step / 5)) "$handle_y"
  sleep 0.05
done
xdotool mouseup 1
sleep 0.3
close_and_wait 1500
grep -q '^geometry=' "$config" || fail "closing wrote no window/geometry"
sizes_dragged=$("$splitter_sizes" "$config") || fail "closing wrote no window/divider"
read -r column_dragged _ <<<"$sizes_dragged"
near "$column_dragged" $((column_before + drag)) ||
  fail "the drag left the divider at $column_dragged, not $((column_before + drag)) ($sizes_default before)"

start_window "$work/config"
wait_for_geometry "$left" "$top" "$width" "$height" ||
  fail "started again, the window is at $(geometry_of "$main"), not ${width}x${height} at $left,$top"
close_and_wait 1500
sizes_restored=$("$splitter_sizes" "$config") || fail "the last close wrote no window/divider"
[ "$sizes_restored" = "$sizes_dragged" ] ||
  fail "started again, the divider came back as '$sizes_restored', not '$sizes_dragged'"
echo "ok: ${width_now}x${height_now} at $left,$top and the divider ($sizes_dragged, dragged from $sizes_default) came back"

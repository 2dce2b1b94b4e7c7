#!/usr/bin/env bash
# Renders the application icon into the PNG sizes the window and the desktop entry use:
# orbitrace/window/resources/icons/orbitrace-<N>.png, 32-bit RGBA.
#
# orbitrace.svg is the icon; orbitrace-small.svg is the same picture with fewer and
# heavier strokes, used at 32 px and below where the globe's grid and the thin orbit
# would blur into each other. Both are this project's own artwork.
#
# The PNGs are committed, so a build needs no SVG renderer. Afterwards the Qt resource
# file is rewritten (by scripts/make-flags.sh --qrc-only) so that it lists the same sizes.
#
# Needs: rsvg-convert (librsvg2-bin).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
icons="$top/orbitrace/window/resources/icons"

# Keep in step with ICON_SIZES in scripts/make-flags.sh.
LARGE=(256 128 64 48)
SMALL=(32 24 16)

die() { echo "make-icons: $*" >&2; exit 1; }
command -v rsvg-convert >/dev/null || die "rsvg-convert not found (apt-get install librsvg2-bin)"

render() {  # svg size
  local png="$icons/orbitrace-$2.png"
  rsvg-convert -w "$2" -h "$2" -o "$png" "$1"
  # rsvg-convert writes 8-bit RGBA; say so loudly should that ever change.
  file -b "$png" | grep -q "$2 x $2, 8-bit/color RGBA" || die "$png: $(file -b "$png")"
}

for n in "${LARGE[@]}"; do render "$icons/orbitrace.svg" "$n"; done
for n in "${SMALL[@]}"; do render "$icons/orbitrace-small.svg" "$n"; done
echo "make-icons: wrote ${#LARGE[@]}+${#SMALL[@]} sizes into $icons"

if [ -f "$top/orbitrace/window/resources/orbitrace.qrc" ]; then
  "$top/scripts/make-flags.sh" --qrc-only
else
  echo "make-icons: no orbitrace.qrc yet; scripts/make-flags.sh writes it with the flags"
fi

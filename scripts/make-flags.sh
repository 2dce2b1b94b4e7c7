#!/usr/bin/env bash
# Makes the flag images the window shows beside each located hop, and the Qt resource
# file that carries them together with the application icons.
#
#   scripts/make-flags.sh             fetch the flag artwork, render all flags, write the .qrc
#   scripts/make-flags.sh --qrc-only  only rewrite orbitrace/window/resources/orbitrace.qrc from the
#                                     flags and icons already in the tree (no fetch, no render)
#
# The output (orbitrace/window/resources/flags/FLAG_XX.png, 32x32 RGBA, FLAG_XX@2x.png, 64x64 for
# screens of pixel ratio 2, and orbitrace.qrc) is
# committed, so that a build needs neither the npm client nor the flag-icons package:
# run this only to change the set of codes, the look, or the pinned artwork version.
#
# Artwork: the 4x3 SVG flags of the npm package flag-icons, MIT licence (its licence text
# is kept next to the output as flags/LICENSE.flag-icons). Codes that package has no flag
# for are drawn by hand under orbitrace/window/resources/flags-src/XX.svg, which wins over the
# package; UK is drawn with the GB artwork.
#
# Each image: the flag scaled into the top of the square with a thin frame, and the
# two-letter code in bold dark text on a light, bordered box underneath.
#
# Needs: npm, rsvg-convert (librsvg2-bin), python3 with PIL (python3-pil), and
# DejaVu Sans Bold (fonts-dejavu-core). PYTHON and FLAG_FONT override the defaults.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
res="$top/orbitrace/window/resources"
out="$res/flags"
own="$res/flags-src"

FLAG_ICONS_PKG=flag-icons@7.6.0
FLAG_ICONS_INTEGRITY='sha512-hir/PsXwr0EESyizKrXJzmkzpLIMf+1vlNKLqAfvdh+bsU94a7LYWTiubkHKqptGoCPzOUGcm6c4PfC9/BaGSQ=='

CODES=(
  AD AE AF AG AI AL AM AN AO AR AS AT AU AW AZ BA BB BD BE BF BG BH BI BJ BM BN BO BR BS BT
  BW BY BZ CA CD CF CG CH CI CK CL CM CN CO CR CU CV CY CZ DE DJ DK DM DO DZ EC EE EG ER ES
  ET EU FI FJ FK FM FO FR GA GB GD GE GG GH GI GL GM GN GQ GR GS GT GU GW GY HK HN HR HT HU
  ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK
  LR LS LT LU LV LY MA MC MD MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NE NF
  NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PT PW PY QA RO RS RU RW SA SB SC
  SD SE SG SH SI SK SL SM SN SO SR ST SV SY SZ TC TD TG TH TI TJ TL TM TN TO TR TT TV TW TZ
  UA UG UK US UY UZ VA VC VE VG VI VN VU WF WS YE ZA ZM ZW
)
# Codes drawn with another code's artwork.
declare -A ALIAS=([UK]=GB)

# Icon sizes as scripts/make-icons.sh renders them, largest first.
ICON_SIZES=(256 128 64 48 32 24 16)

die() { echo "make-flags: $*" >&2; exit 1; }

write_qrc() {
  local qrc="$res/orbitrace.qrc" tmpq code n
  for code in "${CODES[@]}"; do
    [ -f "$out/FLAG_$code.png" ] || die "missing $out/FLAG_$code.png"
    [ -f "$out/FLAG_$code@2x.png" ] || die "missing $out/FLAG_$code@2x.png"
  done
  for n in "${ICON_SIZES[@]}"; do
    [ -f "$res/icons/orbitrace-$n.png" ] || die "missing $res/icons/orbitrace-$n.png (run scripts/make-icons.sh)"
  done
  tmpq=$(mktemp "$res/.orbitrace.qrc.XXXXXX")
  {
    echo '<!DOCTYPE RCC>'
    echo '<!-- Written by scripts/make-flags.sh; edit that script, not this file. -->'
    echo '<RCC version="1.0">'
    echo '<qresource prefix="/">'
    for code in "${CODES[@]}"; do
      echo "    <file>flags/FLAG_$code.png</file>"
      echo "    <file>flags/FLAG_$code@2x.png</file>"
    done
    for n in "${ICON_SIZES[@]}"; do echo "    <file>icons/orbitrace-$n.png</file>"; done
    echo '</qresource>'
    echo '</RCC>'
  } >"$tmpq"
  mv "$tmpq" "$qrc"
  echo "make-flags: wrote $qrc (${#CODES[@]} flags, ${#ICON_SIZES[@]} icons)"
}

case "${1:-}" in
  --qrc-only) write_qrc; exit 0 ;;
  "") ;;
  *) die "unknown argument '$1' (only --qrc-only is known)" ;;
esac

if [ -z "${PYTHON:-}" ]; then
  # Debian's PIL belongs to the system interpreter, which a python3 earlier in PATH may hide.
  if [ -x /usr/bin/python3 ]; then PYTHON=/usr/bin/python3; else PYTHON=python3; fi
fi
FLAG_FONT=${FLAG_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}
command -v npm >/dev/null || die "npm not found"
command -v rsvg-convert >/dev/null || die "rsvg-convert not found (apt-get install librsvg2-bin)"
"$PYTHON" -c 'import PIL' 2>/dev/null || die "$PYTHON has no PIL (apt-get install python3-pil, or set PYTHON)"
[ -f "$FLAG_FONT" ] || die "font $FLAG_FONT not found (apt-get install fonts-dejavu-core, or set FLAG_FONT)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "$FLAG_ICONS_PKG" >/dev/null)
tarball=$(ls "$work"/flag-icons-*.tgz)
got="sha512-$("$PYTHON" -c 'import base64, hashlib, sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")"
[ "$got" = "$FLAG_ICONS_INTEGRITY" ] || die "$FLAG_ICONS_PKG does not match its pinned checksum ($got)"
tar -xzf "$tarball" -C "$work"
art="$work/package/flags/4x3"

# Render each flag at eight times its final size; the compositor boxes it down, which
# keeps thin stripes and small emblems from turning into aliasing noise.
FLAG_W=26 FLAG_H=19 OVERSAMPLE=8
mkdir -p "$work/big"
for code in "${CODES[@]}"; do
  from=${ALIAS[$code]:-$code}
  svg="$own/$from.svg"
  [ -f "$svg" ] || svg="$art/${from,,}.svg"
  [ -f "$svg" ] || die "no artwork for $code (add $own/$code.svg)"
  rsvg-convert -w $((FLAG_W * OVERSAMPLE)) -h $((FLAG_H * OVERSAMPLE)) -o "$work/big/$code.png" "$svg"
done

mkdir -p "$work/out"
"$PYTHON" - "$work/big" "$work/out" "$FLAG_FONT" "$FLAG_W" "$FLAG_H" "${CODES[@]}" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont

big, dest, font_path = sys.argv[1:4]
fw, fh = int(sys.argv[4]), int(sys.argv[5])
codes = sys.argv[6:]

SIZE = 32
FY = 1                                # the flag inside a 1 px frame at the top
FRAME = (40, 40, 40, 120)             # shows a white flag's edge on a white list
LABEL_TOP = FY + fh                   # the code's box shares the frame's bottom row
BOX_FILL, BOX_LINE, TEXT = (248, 248, 248, 255), (90, 90, 90, 255), (17, 17, 17, 255)
PAD = 2                               # between the border and the glyphs, each side

# Each flag twice: at 32x32 for ordinary screens and at 64x64 ("@2x") for screens of
# pixel ratio 2 and more, every measure above scaled by K so that both look alike.
for code in codes:
    art = Image.open(f"{big}/{code}.png").convert("RGBA")
    for k, suffix in ((1, ""), (2, "@2x")):
        size, w, h, pad = SIZE * k, fw * k, fh * k, PAD * k
        fx, fy = (size - w) // 2, FY * k
        label_top = fy + h
        font = ImageFont.truetype(font_path, 9 * k)
        img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        img.paste(art.resize((w, h), Image.BOX), (fx, fy))
        d = ImageDraw.Draw(img)
        d.rectangle([fx - k, fy - k, fx + w + k - 1, fy + h + k - 1], outline=FRAME, width=k)

        left, top, right, bottom = font.getbbox(code)
        box_w = (right - left) + 2 * (pad + k)
        box_x = (size - box_w) // 2
        # The glyphs must stay inside the border; the rows under the capitals take the
        # tails of J and Q.
        if box_x < 0 or label_top + 2 * k + (bottom - top) > size - k:
            sys.exit(f"label {code}{suffix} does not fit its box")
        d.rectangle([box_x, label_top, box_x + box_w - 1, size - 1], fill=BOX_FILL, outline=BOX_LINE, width=k)
        d.text((box_x + k + pad - left, label_top + 2 * k - top), code, font=font, fill=TEXT)
        name = f"{dest}/FLAG_{code}{suffix}.png"
        img.save(name, optimize=True)

        back = Image.open(name)
        if back.size != (size, size) or back.mode != "RGBA":
            sys.exit(f"FLAG_{code}{suffix}.png came out {back.size} {back.mode}")
PY

# Replace the whole set, so a code dropped from the list leaves no stale image behind.
mkdir -p "$out"
rm -f "$out"/FLAG_*.png
cp "$work"/out/FLAG_*.png "$out"/
cp "$work/package/LICENSE" "$out/LICENSE.flag-icons"
count=$(find "$out" -maxdepth 1 -name 'FLAG_*.png' | wc -l)
[ "$count" -eq $((2 * ${#CODES[@]})) ] || die "wrote $count flags, expected ${#CODES[@]}"
echo "make-flags: wrote $count flags from $FLAG_ICONS_PKG into $out"

write_qrc

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the program's pictures in resources/ with ImageMagick (`convert`):
#   background.png  800 x 450, RGBA 8 bits per channel: MainWindow's decorative backdrop
#   icon.png        32 x 32, RGBA: the window icon
#   icons/NxN/org.example.SongSaver.png   the same icon for the desktop's icon theme (hicolor),
#                   N = 16 22 24 32 48 64 128 256, each drawn at its own size
#   help.png        1366 x 736, RGBA: a mock browser showing where a user's UID sits in the
#                   address of a shared homepage; everything that matters lies in the
#                   top-left 720 x 392, the part the help window shows.
# Usage: tools/make_resources.sh [output folder]   (default: resources/ beside this script)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../resources"}
mkdir -p "$out"

cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
[[ -f "$cjk_font" ]] || { echo "make_resources: $cjk_font is missing (install fonts-wqy-microhei)" >&2; exit 1; }
latin_font=DejaVu-Sans

# Always 8-bit RGBA, whatever the drawing would let ImageMagick shrink it to.
rgba=(-depth 8 -define png:color-type=6 -define png:bit-depth=8 -strip)

# --- background: a pale vertical wash with a few soft, translucent rings ------------------
convert -size 800x450 gradient:'#f4f7fb'-'#e3ebf5' \
    -fill none -stroke 'rgba(120,150,200,0.18)' -strokewidth 2 \
    -draw 'circle 700,80 760,80' -draw 'circle 700,80 800,80' \
    -draw 'circle 60,420 130,420' -draw 'circle 760,430 790,430' \
    -stroke 'rgba(120,150,200,0.10)' -strokewidth 1 \
    -draw 'line 0,100 800,100' \
    -alpha set -channel A -evaluate set 92% +channel \
    "${rgba[@]}" "$out/background.png"

# --- icon: a blue rounded square with a white double note --------------------------------
convert -size 32x32 xc:none \
    -fill '#2f6fd6' -draw 'roundrectangle 1,1 30,30 6,6' \
    -fill white -stroke none \
    -draw 'ellipse 10,23 4,3 0,360' -draw 'ellipse 22,21 4,3 0,360' \
    -draw 'rectangle 13,8 14,23' -draw 'rectangle 25,6 26,21' \
    -draw 'polygon 13,8 26,5 26,9 13,12' \
    "${rgba[@]}" "$out/icon.png"

# --- the icon at each size of the icon theme ------------------------------------------------
# The 32 x 32 drawing above scaled, not its pixels: a resampled 32 x 32 picture would be blurred
# at 256 and muddy at 16. Stems are snapped to whole pixels so that they stay sharp at the
# small sizes; at 32 every figure comes out as above, so 32x32 equals icon.png.
draw_icon() {
    local size=$1 dest=$2
    mkdir -p "$(dirname "$dest")"
    local -a mvg
    # ImageMagick puts a pixel's centre on the whole number, so a point scales about the
    # centres (p) while a rectangle, which fills whole pixels, scales by its outer edges.
    mapfile -t mvg < <(awk -v n="$size" '
        function p(v) { return sprintf("%.4g", (v + 0.5) * k - 0.5) }
        function r(v) { return sprintf("%.4g", v * k) }
        function pt(x, y) { return p(x) "," p(y) }
        function edge(v) { return int(v + 0.5) }
        function rect(x0, y0, x1, y1,   l, t, rr, b) {
            l = edge(x0 * k); t = edge(y0 * k); rr = edge((x1 + 1) * k); b = edge((y1 + 1) * k)
            if (rr <= l) rr = l + 1
            return l "," t " " rr - 1 "," b - 1
        }
        function box(x0, y0, x1, y1) { return sprintf("%.4g,%.4g %.4g,%.4g", x0 * k, y0 * k, (x1 + 1) * k - 1, (y1 + 1) * k - 1) }
        BEGIN {
            k = n / 32
            print "roundrectangle " box(1, 1, 30, 30) " " r(6) "," r(6)
            print "ellipse " pt(10, 23) " " r(4) "," r(3) " 0,360"
            print "ellipse " pt(22, 21) " " r(4) "," r(3) " 0,360"
            print "rectangle " rect(13, 8, 14, 23)
            print "rectangle " rect(25, 6, 26, 21)
            # The beam meets the outer side of each stem at every size, as it does at 32.
            bl = edge(13 * k); br = edge(27 * k) - 1
            print "polygon " bl "," p(8) " " br "," p(5) " " br "," p(9) " " bl "," p(12)
        }')
    convert -size "${size}x${size}" xc:none \
        -fill '#2f6fd6' -draw "${mvg[0]}" \
        -fill white -stroke none \
        -draw "${mvg[1]}" -draw "${mvg[2]}" -draw "${mvg[3]}" -draw "${mvg[4]}" -draw "${mvg[5]}" \
        "${rgba[@]}" "$dest"
}
icon_sizes=(16 22 24 32 48 64 128 256)
for n in "${icon_sizes[@]}"; do
    draw_icon "$n" "$out/icons/${n}x${n}/org.example.SongSaver.png"
done
cmp -s "$out/icon.png" "$out/icons/32x32/org.example.SongSaver.png" ||
    { echo "make_resources: icons/32x32 no longer matches icon.png" >&2; exit 1; }

# --- help picture --------------------------------------------------------------------------
address_prefix='https://songs.example.test/personal?uid='
uid_value='6a0f3c29e1'
address_suffix='&share=1'
address_size=17
# Width of a piece of the address as the address bar draws it, so the red frame fits the uid.
text_width() {
    convert -font "$latin_font" -pointsize "$address_size" label:"$1" -format '%w' info:
}
bar_x=150; bar_y=52; bar_h=30
text_x=$((bar_x + 30)); text_y=$((bar_y + 22))
prefix_w=$(text_width "$address_prefix")
uid_w=$(text_width "$uid_value")
full_w=$(text_width "$address_prefix$uid_value$address_suffix")
uid_x0=$((text_x + prefix_w - 3)); uid_x1=$((text_x + prefix_w + uid_w))
arrow_tip_x=$(((uid_x0 + uid_x1) / 2)); arrow_tip_y=$((bar_y + bar_h + 6))
note_x=330
note_w=$(convert -font "$cjk_font" -pointsize 22 label:'UID 就是地址里 uid 的“=”之后、' -format '%w' info:)

convert -size 1366x736 xc:white \
    -fill '#dfe3e8' -draw 'rectangle 0,0 1365,40' \
    -fill white -draw 'roundrectangle 12,8 232,40 6,6' \
    -fill '#444' -font "$cjk_font" -pointsize 14 -draw "text 26,30 '我的主页 - 歌曲分享'" \
    -fill '#888' -font "$latin_font" -pointsize 14 -draw "text 210,29 'x'" \
    -fill '#f3f4f6' -draw 'rectangle 0,41 1365,93' \
    -fill '#888' -pointsize 20 -draw "text 18,76 '<'" -draw "text 50,76 '>'" \
    -stroke '#888' -strokewidth 2 -fill none -draw 'arc 86,58 106,78 -60,250' -stroke none \
    -fill white -stroke '#c4c8ce' -strokewidth 1 \
    -draw "roundrectangle $bar_x,$bar_y 1340,$((bar_y + bar_h)) 14,14" -stroke none \
    -fill '#2a8f3a' -draw "rectangle $((bar_x + 12)),$((bar_y + 11)) $((bar_x + 19)),$((bar_y + 19))" \
    -fill '#222' -font "$latin_font" -pointsize "$address_size" \
    -draw "text $text_x,$text_y '$address_prefix$uid_value$address_suffix'" \
    -fill none -stroke "#e01010" -strokewidth 2 \
    -draw "rectangle $uid_x0,$((bar_y + 3)) $uid_x1,$((bar_y + bar_h - 3))" \
    -strokewidth 4 -draw "line $arrow_tip_x,$((arrow_tip_y + 8)) $((arrow_tip_x - 50)),$((arrow_tip_y + 80))" \
    -stroke none -fill '#e01010' \
    -draw "polygon $arrow_tip_x,$arrow_tip_y $((arrow_tip_x - 14)),$((arrow_tip_y + 14)) $((arrow_tip_x + 6)),$((arrow_tip_y + 22))" \
    -font "$cjk_font" -pointsize 22 \
    -draw "text $note_x,$((arrow_tip_y + 112)) 'UID 就是地址里 uid 的“=”之后、'" \
    -draw "text $note_x,$((arrow_tip_y + 144)) '下一个“&”之前的那段文字'" \
    -fill '#ccd6e4' -draw 'circle 90,150 90,185' \
    -fill '#333' -pointsize 20 -draw "text 40,225 '示例用户'" \
    -fill '#777' -pointsize 15 -draw "text 40,250 '作品 25 首'" \
    -fill '#eef1f5' -draw 'rectangle 40,270 290,300' -draw 'rectangle 40,310 290,340' -draw 'rectangle 40,350 290,380' \
    -fill '#555' -pointsize 15 -draw "text 56,291 '示例歌曲一'" -draw "text 56,331 '示例歌曲二'" -draw "text 56,371 '示例歌曲三'" \
    -fill '#eef1f5' -draw 'rectangle 40,400 1320,700' \
    "${rgba[@]}" "$out/help.png"

# The note and the frame must sit inside the part the help window shows.
if (( uid_x1 >= 720 || note_x + note_w >= 720 || text_x + full_w > 1340 )); then
    echo "make_resources: the uid mark no longer fits the visible 720 x 392 corner" >&2
    exit 1
fi
echo "make_resources: wrote background.png icon.png icons/ help.png to $out"

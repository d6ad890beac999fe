#!/bin/bash
# scripts/run demo without a display: the viewer's summary must show decoded pictures of the host's screen size
# with the brightness of the blue background the demo draws (a black or absent picture reads 0.0).
set -uo pipefail
run=$1
build=$2
out=$(env -u DISPLAY -u WAYLAND_DISPLAY ZORVANE_RUN_SKIP_SETUP=1 ZORVANE_BUILD_DIR="$build" "$run" demo 8 2>&1)
status=$?
echo "$out"
fail() {
  echo "FAIL: $1" >&2
  exit 1
}
[[ $status -eq 0 ]] || fail "scripts/run demo ended with status $status"
grep -q '^--- espectador ---$' <<<"$out" || fail "no viewer summary"
frames=$(sed -n 's/^resumo: .* quadros decodificados=\([0-9]*\) .*/\1/p' <<<"$out")
[[ -n $frames && $frames -gt 0 ]] || fail "no decoded frames"
grep -q '^resumo: estado=Playing .* codec=H.264 1280x720 ' <<<"$out" || fail "not playing H.264 at the host's 1280x720"
brightness=$(sed -n 's|^último quadro: brilho médio \([0-9.]*\)/255$|\1|p' <<<"$out")
[[ -n $brightness ]] || fail "no brightness line"
# The background 0x2060a0 averages 96; the ball and the encoder move it a little.
awk -v b="$brightness" 'BEGIN { exit !(b > 60 && b < 130) }' || fail "brightness $brightness is not the demo's picture"
echo "PASS: $frames frames, brightness $brightness"

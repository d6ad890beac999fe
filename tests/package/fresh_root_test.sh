#!/usr/bin/env bash
# The packed folder, unpacked on a fresh Debian 12 root that has only what a desktop runs (an X server with the X11
# client libraries, Mesa, PipeWire and D-Bus; no development package and no GStreamer): its element report, the
# demo (a room server, a display with a ball moving, --publish and --watch), the outside program its window starts,
# and the AppImage's image run the same way.
# Usage: fresh_root_test.sh SOURCE_DIR BUILD_DIR, as root. Skips (status 77) unless ZORVANE_TEST_PACKAGE=1.
set -euo pipefail

# What the root gets beyond debootstrap's minimal base: the desktop's run-time libraries and services.
root_packages=(
  # an X server and the X11 client libraries
  xvfb libx11-6 libx11-xcb1 libxcb1 libxcb-dri3-0 libxcb-keysyms1 libxcb-randr0 libxcb-render0 libxcb-shm0
  libxcb-xfixes0 libxcb-xkb1 libxcb-xtest0 libxcomposite1 libxcursor1 libxdamage1 libxext6 libxfixes3 libxi6
  libxinerama1 libxkbcommon0 libxrandr2 libxrender1 libxss1
  # Mesa: OpenGL ES through EGL, GBM, and the Wayland client libraries that come with it
  libgl1-mesa-dri libegl1 libegl-mesa0 libgles2 libgbm1 libwayland-client0 libwayland-cursor0 libwayland-egl1
  # sound and the session: PipeWire with its PulseAudio service, ALSA, GLib and the session bus
  pipewire pipewire-pulse wireplumber libasound2 libglib2.0-0 dbus
)

fail() {
  echo "FALHOU: $*" >&2
  # The logs of what ran inside the root, for the reader of a failure.
  if [[ -n ${work:-} ]]; then
    for log in "$work"/*.log; do
      [[ -f $log ]] || continue
      echo "--- $(basename "$log")" >&2
      tail -n 40 "$log" >&2
    done
  fi
  exit 1
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS pass first.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# --- Inside the test's own mount and process namespaces ---------------------------------------------------
# Everything started here ends with this shell, and the root's mounts vanish with it.
if [[ ${1:-} == --inside ]]; then
  src=$2 build=$3 work=$4
  root=$work/root
  name=$(basename "$(find "$work/out" -maxdepth 1 -name 'zorvane-app-*.tar.gz')" .tar.gz)
  app=/opt/$name/zorvane-app
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
  mkdir -m 1777 "$root/tmp/.X11-unix"
  mkdir -p -m 0700 "$root/run/user/0"

  # A program of the root with only the root's own environment; chroot and env exec it, so $! is the program.
  in_root=(chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root XDG_RUNTIME_DIR=/run/user/0 LANG=C.UTF-8
    NO_COLOR=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus)

  echo "--- bibliotecas"
  missing=$("${in_root[@]}" sh -c "find /opt/$name -type f \\( -name '*.so*' -o -name zorvane-app -o -name gst-plugin-scanner \\) \
    -exec ldd {} \\; | grep 'not found' | sort -u" || true)
  [[ -z $missing ]] || fail "bibliotecas que faltam na raiz: $missing"
  [[ ! -e $root/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0 ]] || fail "a raiz tem um GStreamer"
  dev=$("${in_root[@]}" dpkg-query -W -f '${db:Status-Status} ${Package}\n' '*-dev' 2>/dev/null | sed -n 's/^installed //p' || true)
  [[ -z $dev ]] || fail "a raiz tem pacotes de desenvolvimento: $dev"
  echo "nenhuma falta; a raiz não tem GStreamer nem pacotes -dev"

  echo "--- --dry-run"
  # The first run scans the plug-ins; GStreamer's own log tells which scanner ran and which files it loaded.
  report=$("${in_root[@]}" GST_DEBUG=GST_PLUGIN_LOADING:6 GST_DEBUG_NO_COLOR=1 "$app" --dry-run 2>"$work/gst-loading.txt")
  printf '%s\n' "$report"
  folder=/opt/$name/gstreamer/lib/gstreamer-1.0
  grep -q "Trying GST_PLUGIN_SCANNER env var: $folder/gst-plugin-scanner" "$work/gst-loading.txt" ||
    fail "o GStreamer não usou o scanner do pacote"
  grep -q "Plugin scanner child running" "$work/gst-loading.txt" || fail "o scanner do pacote não rodou"
  loaded=$(sed -n 's/.*Plugin scanner loading file \([^ ]*\)\. tag.*/\1/p' "$work/gst-loading.txt" | sort -u)
  [[ $(wc -l <<<"$loaded") -eq $(find "$root$folder" -name '*.so' | wc -l) ]] ||
    fail "o scanner não carregou todos os plug-ins do pacote: $loaded"
  if grep -v "^$folder/" <<<"$loaded"; then fail "plug-ins de fora do pacote"; fi
  echo "o scanner do pacote carregou os $(wc -l <<<"$loaded") plug-ins de $folder"
  grep -qxF "plugins do pacote portátil dir=/opt/$name/gstreamer/lib/gstreamer-1.0" <(sed 's/^.* zorvane_app: //' <<<"$report") ||
    fail "o --dry-run não usou a pasta de plug-ins do pacote"
  required=$(sed -n '/^elementos obrigatórios:/,/^[^ ]/{/^  /p}' <<<"$report")
  [[ $(wc -l <<<"$required") -ge 15 ]] || fail "o relatório não listou os elementos obrigatórios"
  if grep -v ': ok$' <<<"$required"; then fail "elementos obrigatórios ausentes"; fi
  # The folder gives the program what the build machine's own GStreamer gives it.
  export GST_REGISTRY=$work/host-registry.bin NO_COLOR=1 XDG_STATE_HOME=$work/host-state
  log_line='^[0-9]{4}-[0-9]{2}-[0-9]{2}T'
  expected=$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/src/app/zorvane-app" --dry-run | grep -vE "$log_line")
  diff <(printf '%s\n' "$expected") <(grep -vE "$log_line" <<<"$report") ||
    fail "o relatório do pacote difere do da máquina de construção"

  echo "--- servidor de som, tela e servidor de salas"
  mkdir -p "$root/root/.config/pipewire/pipewire.conf.d"
  cat >"$root/root/.config/pipewire/pipewire.conf.d/null-sink.conf" <<'EOF'
context.objects = [
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "desktop-sink"
      media.class = "Audio/Sink" audio.position = [ FL FR ] } }
]
EOF
  # The root has no Bluetooth and no logind; WirePlumber's Bluetooth monitor would end it for want of logind.
  mkdir -p "$root/root/.config/wireplumber/bluetooth.lua.d"
  echo 'bluez_monitor.enabled = false' >"$root/root/.config/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua"
  "${in_root[@]}" dbus-daemon --session --address=unix:path=/run/user/0/bus --nofork --nopidfile >"$work/dbus.log" 2>&1 &
  wait_for 30 test -S "$root/run/user/0/bus" || fail "o barramento de sessão não abriu"
  "${in_root[@]}" pipewire >"$work/pipewire.log" 2>&1 &
  wait_for 30 test -S "$root/run/user/0/pipewire-0" || fail "o PipeWire não abriu"
  "${in_root[@]}" wireplumber >"$work/wireplumber.log" 2>&1 &
  "${in_root[@]}" pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  wait_for 30 test -S "$root/run/user/0/pulse/native" || fail "o serviço PulseAudio do PipeWire não abriu"

  "${in_root[@]}" Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  wait_for 30 grep -q '[0-9]' "$work/display" || fail "o Xvfb da raiz não abriu: $(cat "$work/xvfb.log")"
  display=:$(tr -dc '0-9' <"$work/display")
  # The ball is drawn by the build machine's GStreamer, a client of the root's X server through its socket.
  DISPLAY=$display gst-launch-1.0 -q videotestsrc pattern=ball is-live=true background-color=0xff2060a0 ! \
    video/x-raw,width=1280,height=720,framerate=30/1 ! videoconvert ! ximagesink >"$work/ball.log" 2>&1 &
  wait_for 30 sh -c "DISPLAY=$display xwininfo -root -children | grep -q '1280x720'" ||
    fail "a janela da bola não apareceu: $(cat "$work/ball.log")"

  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$build/tools/roomserver/zorvane-roomserver" --listen "127.0.0.1:$port" >"$work/roomserver.log" 2>&1 &
  wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || fail "o servidor de salas não abriu a porta $port"
  url=ws://127.0.0.1:$port
  echo "tela $display, servidor $url"

  echo "--- demo"
  "${in_root[@]}" DISPLAY="$display" ZORVANE_CAPTURE=x11 "$app" --publish "$url" demo 60 >"$work/host.log" 2>&1 &
  wait_for 90 grep -q '^transmitindo ' "$work/host.log" || fail "a transmissão não começou"
  grep "^transmitindo " "$work/host.log"
  "${in_root[@]}" "$app" --watch "$url" demo - 8 >"$work/viewer.log" 2>&1 || true
  grep -E '^(resumo|último quadro|camada|áudio)' "$work/viewer.log" || true
  frames=$(sed -n 's/^resumo: .*quadros decodificados=\([0-9]*\).*/\1/p' "$work/viewer.log")
  [[ ${frames:-0} -gt 0 ]] || fail "o espectador não decodificou quadros"
  # The transmission's sound, taken and played by the folder's PulseAudio plug-in through the root's PipeWire.
  grep -q '^áudio: sim' "$work/viewer.log" || fail "o espectador não ouviu o áudio da transmissão"

  echo "--- janela e programa de fora"
  # pw-dump (the mixer check at window start) notes its variables and its parent's first ones, then runs as itself.
  mkdir -p "$root/opt/test-bin"
  cat >"$root/opt/test-bin/pw-dump" <<'EOF'
#!/bin/sh
tr '\0' '\n' < /proc/$PPID/environ > /tmp/app-env.txt
env > /tmp/child-env.part && mv /tmp/child-env.part /tmp/child-env.txt
exec /usr/bin/pw-dump "$@"
EOF
  chmod 0755 "$root/opt/test-bin/pw-dump"
  # Started as an AppImage launcher would leave it: those variables must not reach outside programs either.
  "${in_root[@]}" PATH=/opt/test-bin:/usr/bin:/bin DISPLAY="$display" ZORVANE_HOTKEYS=off \
    ZORVANE_UPDATE_URL=https://127.0.0.1:9/update.json GST_REGISTRY_REUSE_PLUGIN_SCANNER=no \
    GST_PTP_HELPER_1_0=/nonexistent ARGV0=zorvane-app OWD=/root "$app" >"$work/window.log" 2>&1 &
  window=$!
  wait_for 90 test -f "$root/tmp/child-env.txt" || fail "a janela não rodou o pw-dump"
  kill "$window"
  wait "$window" || true
  grep -qx "ARGV0=zorvane-app" "$root/tmp/app-env.txt" || fail "o pw-dump não veio do programa"
  for v in GST_REGISTRY_REUSE_PLUGIN_SCANNER GST_PLUGIN_SYSTEM_PATH_1_0 GST_PLUGIN_PATH_1_0 GST_PLUGIN_SCANNER_1_0 \
    GST_PLUGIN_SCANNER GST_PTP_HELPER_1_0 APPDIR APPIMAGE ARGV0 OWD LIBVA_DRIVERS_PATH; do
    if grep -q "^$v=" "$root/tmp/child-env.txt"; then fail "$v chegou ao pw-dump"; fi
  done
  grep -q "^DISPLAY=$display$" "$root/tmp/child-env.txt" || fail "o pw-dump não recebeu o resto do ambiente"
  grep -h "plugins do pacote portátil dir=$folder" "$root"/root/.local/state/zorvane-app/logs/* ||
    fail "o registro da janela não mostra a pasta de plug-ins"
  echo "pw-dump começou sem as variáveis do pacote"

  echo "--- imagem do AppImage"
  image=$("${in_root[@]}" /opt/appdir/AppRun --dry-run)
  grep -q "plugins do pacote portátil dir=/opt/appdir/usr/lib/gstreamer-1.0" <<<"$image" ||
    fail "o AppRun não usou a pasta de plug-ins da imagem: $image"
  if sed -n '/^elementos obrigatórios:/,/^[^ ]/{/^  /p}' <<<"$image" | grep -v ': ok$'; then
    fail "elementos obrigatórios ausentes na imagem"
  fi
  echo "AppRun --dry-run: todos os elementos obrigatórios ok"
  exit 0
fi

# --- Outside: the package and the root ----------------------------------------------------------------------
src=$1 build=$2
if [[ ${ZORVANE_TEST_PACKAGE:-} != 1 ]]; then
  echo "ignorado: ZORVANE_TEST_PACKAGE=1 pede este teste"
  exit 77
fi
[[ $(id -u) == 0 ]] || fail "precisa de root (debootstrap, chroot, montagens)"
work=$(mktemp -d /var/tmp/zorvane-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "--- scripts/package"
ZORVANE_BUILD_DIR=$build ZORVANE_PACKAGE_DIR=$work/out "$src/scripts/package"
archive=$(find "$work/out" -maxdepth 1 -name 'zorvane-app-*.tar.gz')
image=$(find "$work/out" -maxdepth 1 -name 'zorvane-app-*.squashfs')
[[ -f $archive && -f $image ]] || fail "scripts/package não fez o arquivo e a imagem"
echo "arquivo: $(basename "$archive"), $(stat -c %s "$archive") bytes; imagem: $(stat -c %s "$image") bytes"

# debootstrap's minimal base from this machine's mirror, shared with the other fresh-root runs, and once per
# package list that base with the desktop's packages.
base=${FRESH_BASE:-/var/tmp/fresh-root.base.tar}
if [[ ! -f $base ]]; then
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
  [[ -n $mirror ]] || fail "nenhum espelho apt em /etc/apt/sources.list.d"
  command -v debootstrap >/dev/null || fail "falta o debootstrap (scripts/setup o instala)"
  debootstrap --variant=minbase bookworm "$work/boot" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 5 "$work/debootstrap.log")"
  tar -C "$work/boot" -cf "$base.$$" . && mv "$base.$$" "$base"
  rm -rf "$work/boot"
fi
key=$( (sha256sum <"$base" | cut -c1-16; printf '%s\n' "${root_packages[@]}") | sha256sum | cut -c1-16)
desktop=/var/tmp/zorvane-desktop-root.$key.tar
if [[ ! -f $desktop ]]; then
  echo "--- raiz nova: ${root_packages[*]}"
  mkdir "$work/make"
  tar -C "$work/make" -xf "$base"
  cp /etc/apt/sources.list.d/*.sources "$work/make/etc/apt/sources.list.d/" 2>/dev/null || true
  cp /etc/resolv.conf "$work/make/etc/resolv.conf"
  # Nothing of the root is started while it is installed.
  printf '#!/bin/sh\nexit 101\n' >"$work/make/usr/sbin/policy-rc.d"
  chmod 0755 "$work/make/usr/sbin/policy-rc.d"
  unshare --mount --propagation private bash -c '
    set -e
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $2 && apt-get clean"
  ' root-install "$work/make" "${root_packages[*]}" >"$work/apt.log" 2>&1 || fail "apt-get na raiz: $(tail -n 20 "$work/apt.log")"
  rm -f "$work/make/usr/sbin/policy-rc.d"
  tar -C "$work/make" -cf "$desktop.$$" . && mv "$desktop.$$" "$desktop"
  rm -rf "$work/make"
fi
mkdir "$work/root"
tar -C "$work/root" -xf "$desktop"
tar -C "$work/root/opt" -xzf "$archive"
unsquashfs -q -n -d "$work/root/opt/appdir" "$image" >/dev/null

unshare --mount --pid --fork --propagation private "$0" --inside "$src" "$build" "$work"
echo "ok: pasta e imagem rodaram na raiz nova"

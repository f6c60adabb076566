#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root with
# dpkg-deb -x, its desktop entry and AppStream metadata validated, and the
# installed program started under Xvfb with a window manager and an empty data
# folder. The window "Vitrova Paylaşım Aracı" appears with the icon, is closed
# through the window manager (WM_DELETE_WINDOW, the program's normal close
# protocol), and the program exits 0 having written settings.json and read its
# installed fonts folder.
# Usage: installed_program.sh PACKAGE.deb
set -euo pipefail

deb=$1
app_id=com.vitrova.Vitrova
title="Vitrova Paylaşım Aracı"

for tool in dpkg-deb Xvfb openbox wmctrl xprop inotifywait desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/bootstrap installs it)"
    exit 77
  fi
done

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for file in "$scratch"/*.out "$scratch"/*.err; do
    [ -s "$file" ] && { echo "--- $(basename "$file")" >&2; tail -n 40 "$file" >&2; }
  done
  exit 1
}

# Polls `condition` (a command) every tenth of a second for up to `seconds`.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# --- the package's contents --------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml
for path in "$usr/bin/vitrova" "$usr/share/vitrova/app/assets/fonts" "$desktop" "$metainfo" \
  "$usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -e "$path" ] || fail "the package lacks ${path#"$root"}"
done
for size in 16 22 24 32 48 64 128 256 512; do
  [ -s "$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" ] || fail "no ${size}x${size} icon"
done

# Depends is dpkg-shlibdeps' reading of the linked libraries.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libvips42 libc6; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.out" 2>&1 ||
  fail "appstreamcli rejects the metadata"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ -x "$usr/bin/$(entry Exec)" ] || fail "Exec=$(entry Exec) is not the installed program"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon=$(entry Icon) is not the installed icon"
[ "$(entry Name)" = "Vitrova" ] || fail "Name=$(entry Name)"
[ -n "$(entry 'Comment\[tr\]')" ] || fail "no Turkish comment"

# --- the installed program on a desktop --------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
pids+=($!)
wait_for 20 test -s "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"
unset WAYLAND_DISPLAY QT_PLUGIN_PATH QT_QPA_PLATFORM LD_LIBRARY_PATH

openbox --sm-disable >"$scratch/openbox.out" 2>&1 &
pids+=($!)
wait_for 20 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"

fonts=$usr/share/vitrova/app/assets/fonts
inotifywait --monitor --event open --outfile "$scratch/fonts.out" "$fonts" 2>"$scratch/inotify.err" &
pids+=($!)
wait_for 20 grep -q "Watches established" "$scratch/inotify.err" || fail "inotifywait did not start"

data=$scratch/data
mkdir -p "$data"
XDG_DATA_HOME=$data "$usr/bin/vitrova" >"$scratch/vitrova.out" 2>"$scratch/vitrova.err" &
app=$!
pids+=("$app")

window_id() {
  wmctrl -l | while read -r id _desktop _host name; do
    if [ "$name" = "$title" ]; then
      echo "$id"
    fi
  done
}
has_window() {
  kill -0 "$app" 2>/dev/null || fail "the program ended before its window appeared"
  [ -n "$(window_id)" ]
}
wait_for 60 has_window || fail "no window titled \"$title\" within 60 seconds"
id=$(window_id)

# The window carries the icon, and the class the desktop entry names.
# (Read whole: grep -q would cut xprop short, which pipefail counts as failure.)
icons=$(xprop -len 100000000 -id "$id" _NET_WM_ICON)
for size in 16 48 256; do
  [[ $icons == *"Icon ($size x $size)"* ]] || fail "the window has no ${size}x${size} icon"
done
class=$(xprop -id "$id" WM_CLASS)
[[ $class == *"\"$(entry StartupWMClass)\""* ]] || fail "WM_CLASS is not $(entry StartupWMClass): $class"

# Closed the way a user closes it: the window manager asks the program.
wmctrl -i -c "$id"
ended() { ! kill -0 "$app" 2>/dev/null; }
wait_for 60 ended || fail "the program did not end within 60 seconds of the close request"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program exited with status $status"

settings=$data/Vitrova/settings.json
[ -s "$settings" ] || fail "no settings.json in the data folder"
grep -q '"appearance": "system"' "$settings" || fail "settings.json lacks the defaults: $(cat "$settings")"
grep -q "Uygulama başlatıldı." "$data/Vitrova/app.log" || fail "app.log does not say the program started"
grep -q "OPEN" "$scratch/fonts.out" || fail "the program did not look into its installed fonts folder"

echo "installed program: window shown, closed, settings.json written"

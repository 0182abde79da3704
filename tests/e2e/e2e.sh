#!/bin/bash
# End-to-end scenarios: the built program under Xvfb with openbox, driven by xdotool as a person
# would, checked on screenshots. Usage: e2e.sh BUILD_DIR SCENARIO (E2E_KEEP=1 keeps the screenshots)
set -euo pipefail

BUILD=$(cd "$1" && pwd)
SCENARIO=$2
APP="${VELMORA_APP:-$BUILD/velmora}"  # or the program as a package installs it
CHECK="$BUILD/tests/e2e/e2e-check"
MAKE_VIDEO="$BUILD/tools/make-sample-video"
DATA=$(cd "$(dirname "$0")/../data" && pwd)
WORK=$(mktemp -d /tmp/velmora-e2e.XXXXXX)
export XDG_RUNTIME_DIR="$WORK/runtime" && mkdir -m 700 "$XDG_RUNTIME_DIR"
PIDS=()
APP_PID=""
# A trace of every command, kept with the screenshots when a scenario fails or is cut off.
exec {TRACE}>"$WORK/trace.log"
BASH_XTRACEFD=$TRACE
PS4='+ $(date +%T.%N | cut -c1-12) '
set -x

cleanup() {
    local rc=$?
    set +x
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ $rc -ne 0 ]; then
        echo "--- program stderr:"; cat "$WORK/app.err" 2>/dev/null || true
        echo "--- last commands:"; tail -n 20 "$WORK/trace.log"
    fi
    if [ $rc -ne 0 ] || [ -n "${E2E_KEEP:-}" ]; then
        echo "--- screenshots kept in $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && timeout 10 import -window root "$WORK/failure.png" 2>/dev/null || true
    exit 1
}
step() { echo "== $*"; }

# Polls a command every 0.1 s for at most $1 seconds.
wait_for() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}

start_desktop() {
    # Xvfb picks a free display itself and writes its number, so runs never race for one.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    PIDS+=($!)
    wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$WORK/display")"
    wait_for 10 xdpyinfo || fail "Xvfb does not answer on $DISPLAY"
    local try
    for try in 1 2; do
        openbox --sm-disable >>"$WORK/openbox.log" 2>&1 &
        PIDS+=($!)
        wait_for 15 wmctrl -m && return 0
    done
    fail "openbox did not start: $(cat "$WORK/openbox.log")"
}

# The program's visible windows whose title is exactly $1 (xdotool's own match ignores case, and
# the window manager's frames may carry the title too).
windows_named() {
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$APP_PID" --name "^$1\$" 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && echo "$w"
    done
}
window() { windows_named "$1" | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }

is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# True when the control window is centred on the desktop, frame included.
centred() {
    local x y w h
    eval "$(xwininfo -id "$CONTROL" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
        /Width/{print "w="$2} /Height/{print "h="$2}')"
    local left right top bottom
    read -r left right top bottom < <(xprop -id "$CONTROL" _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $3, $4, $5, $6}')
    local fx=$((x - left)) fy=$((y - top)) fw=$((w + left + right)) fh=$((h + top + bottom))
    CONTROL_FRAME="$fx,$fy ${fw}x$fh"
    [ "$fx" -eq $(((1280 - fw) / 2)) ] && [ "$fy" -eq $(((1024 - fh) / 2)) ]
}

APP_ENV=()  # more environment for the program

start_app() {
    env "${APP_ENV[@]}" "$APP" >"$WORK/app.out" 2>"$WORK/app.err" &
    APP_PID=$!
    wait_for 15 has_window Velmora || fail "the control window did not open"
    CONTROL=$(window Velmora)
    wait_for 10 is_active "$CONTROL" || fail "the control window did not become active"
    wait_for 5 centred || fail "control window frame at $CONTROL_FRAME, not centred on the 1280x1024 desktop"
    echo "control window frame centred: $CONTROL_FRAME"
    # Out of the video windows' way.
    xdotool windowmove "$CONTROL" 800 600
    sleep 0.3
}

# A click at window-relative client coordinates, after moving the pointer there as a hand would:
# a press with no motion since a dialog closed over the spot does not reach the button.
click() {
    xdotool mousemove --window "$1" $(($2 + 7)) $(($3 + 5))
    sleep 0.1
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Keys typed into a window, as a person would after bringing it to the front.
keys_to() {
    local w=$1; shift
    # Bounded: a window manager may refuse to activate a window, and --sync would wait for ever.
    timeout 5 xdotool windowactivate --sync "$w" 2>/dev/null || true
    sleep 0.2
    timeout 5 xdotool key "$@"
}
click_avi_radio() { click "$CONTROL" 80 48; }
click_open() { click "$CONTROL" 136 88; }
click_stop() { click "$CONTROL" 136 128; }

# The file dialog: paste the path into its name box and confirm.
choose_file() {
    wait_for 10 has_window Open || fail "the open dialog did not appear"
    local dialog; dialog=$(window Open)
    printf '%s' "$1" | timeout 5 xclip -selection clipboard
    keys_to "$dialog" ctrl+a ctrl+v
    sleep 0.2
    keys_to "$dialog" Return
    # The completer may take the first Return.
    if ! wait_for 2 no_window Open; then
        keys_to "$dialog" Return
        wait_for 5 no_window Open || fail "the open dialog did not accept $1"
    fi
}

cancel_dialog() {
    wait_for 10 has_window Open || fail "the open dialog did not appear"
    local dialog; dialog=$(window Open)
    keys_to "$dialog" Escape
    wait_for 5 no_window Open || fail "the open dialog did not close on Escape"
}

# From the idle window: "Entrada de AVI", "Abrir vídeo", the file; then the video windows in place.
first_run_on() {
    click_avi_radio
    click_open
    choose_file "$1"
    arrange_video_windows
}

# "Abrir vídeo" during a run, on a video of the given background colour, seen playing.
nested_run_on() {
    click_open
    choose_file "$1"
    wait_for 10 shows "$2" Salida || fail "the nested run on $(basename "$1") did not play"
}

# A long red run, and during it a long green one (nested) that is seen playing.
nested_long_runs() {
    make_video "$WORK/fuera.avi" 900 320 240 $RED
    make_video "$WORK/dentro.avi" 900 320 240 $GREEN
    start_app
    first_run_on "$WORK/fuera.avi"
    changing Salida || fail "the first run is not playing"
    nested_run_on "$WORK/dentro.avi" green
}

# Places the video windows side by side, clear of the control window and of each other.
# Large enough for the faces to be seen clearly.
arrange_video_windows() {
    wait_for 20 has_window Entrada || fail "Entrada did not open"
    wait_for 20 has_window Salida || fail "Salida did not open"
    xdotool windowsize "$(window Entrada)" 620 540 windowmove "$(window Entrada)" 0 0
    xdotool windowsize "$(window Salida)" 620 540 windowmove "$(window Salida)" 640 0
    sleep 0.5
}

# X tools are bounded: none of them may hold a scenario for ever.
shot() { timeout 10 import -window "$(window "$1")" "$2" 2>/dev/null; }

same_pictures() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }

# True once the window's picture has stopped changing for a second.
settled() {
    local name=$1 a="$WORK/settle-a.png" b="$WORK/settle-b.png"
    shot "$name" "$a"; sleep 1; shot "$name" "$b"
    same_pictures "$a" "$b"
}
wait_settled() { wait_for "$2" settled "$1"; }

# True when the window's picture changes within two seconds.
changing() {
    local name=$1 a="$WORK/change-a.png" b="$WORK/change-b.png"
    shot "$name" "$a"; sleep 2; shot "$name" "$b"
    ! same_pictures "$a" "$b"
}

# The text of the message box on screen, copied with Ctrl+C as a user could; then OK by Enter.
read_and_close_box() {
    local box=""
    local end=$((SECONDS + 10))
    while [ -z "$box" ] && [ $SECONDS -lt $end ]; do
        for w in $(windows_named Velmora); do
            [ "$w" != "$CONTROL" ] && box=$w
        done
        sleep 0.1
    done
    [ -n "$box" ] || fail "no message box appeared"
    printf "" | timeout 5 xclip -selection clipboard
    keys_to "$box" ctrl+c
    sleep 0.3
    BOX_TEXT=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
    keys_to "$box" Return
    wait_for 5 box_gone "$box" || fail "the message box did not close on Enter"
}

box_gone() { ! windows_named Velmora | grep -qx "$1"; }

expect_box() {
    read_and_close_box
    grep -qF "$1" <<<"$BOX_TEXT" || fail "expected the box to say '$1', it said: $BOX_TEXT"
    echo "box said: $1"
}

close_control_and_expect_exit() {
    wmctrl -i -c "$CONTROL"
    local end=$((SECONDS + ${1:-20}))
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "the program did not end after its window was closed"
        sleep 0.1
    done
    local rc=0
    wait "$APP_PID" || rc=$?
    APP_PID=""
    [ $rc -eq 0 ] || fail "the program ended with exit code $rc"
    if grep -E "Segmentation|Aborted|terminate called|QObject::|ASSERT|runtime error" "$WORK/app.err"; then
        fail "the program reported errors"
    fi
    echo "program ended with exit code 0"
}

make_video() {  # file frames width height [background R,G,B]
    "$MAKE_VIDEO" "$1" "$DATA" --frames "$2" --size "$3x$4" ${5:+--background "$5"} || fail "cannot write $1"
}

# The test camera, loaded into the program; more TESTCAM_ settings as arguments. Its picture as
# BMP: reading the PNG, libpng warns on standard error, which must stay the program's own.
use_test_camera() {
    rm -f "$WORK/camera.log"
    [ -f "$WORK/astronaut.bmp" ] || convert "$DATA/astronaut.png" "$WORK/astronaut.bmp"
    APP_ENV=(LD_PRELOAD="$BUILD/libvelmora-testcam.so" TESTCAM_SOURCE="$WORK/astronaut.bmp"
             TESTCAM_LOG="$WORK/camera.log" "$@")
}
# Nothing on the program's standard error: it reports its failures in its own boxes.
quiet_terminal() {
    [ ! -s "$WORK/app.err" ] || fail "the program wrote to standard error: $(head -c 600 "$WORK/app.err")"
    echo "nothing on standard error"
}
camera_log_count() { grep -c "^$1" "$WORK/camera.log" || true; }
# Every open of the camera closed, every buffer unmapped, and streaming stopped where it started
# (an unplugged camera can no longer be told to stop).
camera_released() {
    local opens closes maps unmaps on off
    opens=$(camera_log_count "open "); closes=$(camera_log_count "close ")
    maps=$(camera_log_count "mmap "); unmaps=$(camera_log_count "munmap ")
    on=$(camera_log_count "streaming on"); off=$(camera_log_count "streaming off")
    echo "camera: $opens opened, $closes closed, $maps mapped, $unmaps unmapped, streaming $on on, $off off"
    [ "$opens" -gt 0 ] && [ "$opens" = "$closes" ] && [ "$maps" = "$unmaps" ] &&
        { [ "${1:-}" = unplugged ] || [ "$on" = "$off" ]; }
}

# Videos told apart on screen by their background.
RED=200,40,40 GREEN=40,170,40 BLUE=40,40,200
colour_of() { shot "$1" "$WORK/colour.png" && "$CHECK" colour "$WORK/colour.png"; }
shows() { [ "$(colour_of "$2")" = "$1" ]; }  # colour window

# True when the window keeps still for a few seconds: no run is drawing into it.
stays_still() { ! changing "$1" && ! changing "$1"; }

# A headless Wayland compositor (sway) instead of X: sway will not run as root, so it runs as
# nobody, and the program (root) connects to its socket by its full path.
start_wayland() {
    local runtime="$WORK/wayland"
    mkdir -m 700 "$runtime" && chown 65534:65534 "$runtime"
    printf 'output HEADLESS-1 resolution 1280x1024\ndefault_border normal\n' >"$WORK/sway.conf"
    chmod 644 "$WORK/sway.conf"; chmod 755 "$WORK"
    env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
        setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$WORK/sway.conf" >"$WORK/sway.log" 2>&1 &
    PIDS+=($!)
    wait_for 15 compgen -G "$runtime/wayland-*[0-9]" || fail "sway did not start: $(cat "$WORK/sway.log")"
    export WAYLAND_DISPLAY; WAYLAND_DISPLAY=$(compgen -G "$runtime/wayland-*[0-9]" | head -n 1)
    wait_for 10 compgen -G "$runtime/sway-ipc.*.sock" || fail "sway's control socket did not appear"
    export SWAYSOCK; SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock" | head -n 1)
    unset DISPLAY
    # A keyboard for the whole scenario: each wtype brings its own and takes it away again, and a
    # client that only binds a keyboard once one is there would miss the keys of a short one.
    wtype -s 3600000 -k Shift_L &
    PIDS+=($!)
    wait_for 5 sh -c 'swaymsg -t get_seats | grep -q "virtual keyboard"' || fail "no keyboard on the seat"
}
# The program's windows as sway knows them: "title app_id x y width height", one a line.
wl_windows() {
    timeout 5 swaymsg -t get_tree | jq -r '.. | objects | select(.pid? and .name?) |
        "\(.name)\t\(.app_id)\t\(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height)"'
}
wl_has() { wl_windows | cut -f1 | grep -qx "$1"; }
wl_gone() { ! wl_has "$1"; }
wl_shot() {  # title file
    local x y w h
    read -r x y w h < <(wl_windows | awk -F'\t' -v t="$1" '$1 == t {print $3}')
    [ -n "$w" ] && timeout 10 grim -g "$x,$y ${w}x$h" "$2"
}
wl_changing() {
    wl_shot "$1" "$WORK/wl-a.png" && sleep 2 && wl_shot "$1" "$WORK/wl-b.png" && ! same_pictures "$WORK/wl-a.png" "$WORK/wl-b.png"
}
wl_settled() {
    wl_shot "$1" "$WORK/wl-a.png" && sleep 1 && wl_shot "$1" "$WORK/wl-b.png" && same_pictures "$WORK/wl-a.png" "$WORK/wl-b.png"
}
wl_keys() { timeout 5 wtype "$@"; }

if [ "$SCENARIO" = wayland ]; then
    start_wayland
    make_video "$WORK/corta.avi" 400 320 240
    QT_QPA_PLATFORM=wayland "$APP" >"$WORK/app.out" 2>"$WORK/app.err" &
    APP_PID=$!
    step "the control window opens on Wayland, under the menu entry's app id"
    wait_for 20 wl_has Velmora || fail "the control window did not open: $(cat "$WORK/app.err")"
    app_id=$(wl_windows | awk -F'\t' '$1 == "Velmora" {print $2}')
    [ "$app_id" = org.velmora.Velmora ] || fail "app id $app_id, not org.velmora.Velmora"
    echo "app id $app_id"
    step "keyboard only: Tab to the source, Down to 'Entrada de AVI', Enter, the file's path, Enter"
    wl_keys -k Tab; sleep 0.3; wl_keys -k Down; sleep 0.3; wl_keys -k Return
    wait_for 10 wl_has Open || fail "the open dialog did not appear"
    sleep 0.5
    wl_keys "$WORK/corta.avi"; sleep 0.3; wl_keys -k Return
    if ! wait_for 2 wl_gone Open; then wl_keys -k Return; fi
    wait_for 5 wl_gone Open || fail "the open dialog did not take the file"
    step "both video windows open and play"
    wait_for 20 wl_has Entrada || fail "Entrada did not open"
    wait_for 20 wl_has Salida || fail "Salida did not open"
    wait_for 10 wl_changing Salida || fail "the run is not playing"
    timeout 10 grim "$WORK/wayland-desktop.png" || true
    step "a key in Salida ends the run"
    timeout 5 swaymsg '[title="^Salida$"] focus' >/dev/null
    sleep 0.3
    wl_keys x
    wait_for 10 wl_settled Salida || fail "the run went on after a key in Salida"
    ! wl_changing Salida || fail "the run went on after a key in Salida"
    step "closing the control window ends the program"
    timeout 5 swaymsg '[title="^Velmora$"] kill' >/dev/null
    end=$((SECONDS + 10))
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "the program did not end after its window was closed"
        sleep 0.1
    done
    rc=0; wait "$APP_PID" || rc=$?; APP_PID=""
    [ $rc -eq 0 ] || fail "the program ended with exit code $rc"
    [ ! -s "$WORK/app.err" ] || fail "the program wrote to standard error: $(cat "$WORK/app.err")"
    echo "program ended with exit code 0, nothing on standard error"
    [ -n "${E2E_SCREENSHOT:-}" ] && cp "$WORK/wayland-desktop.png" "$E2E_SCREENSHOT"
    echo "PASS: $SCENARIO"
    exit 0
fi

start_desktop
case "$SCENARIO" in
play-and-restart)
    # Long enough to be seen playing: a 320x240 frame takes some 30 ms.
    make_video "$WORK/corta.avi" 150 320 240
    start_app
    step "choose 'Entrada de AVI', press 'Abrir vídeo', pick a video with faces"
    click_avi_radio
    click_open
    choose_file "$WORK/corta.avi"
    arrange_video_windows
    step "the video ends: both windows keep its last frame"
    wait_settled Salida 30 || fail "the run did not end"
    shot Entrada "$WORK/entrada.png"; shot Salida "$WORK/salida.png"
    "$CHECK" bars "$WORK/entrada.png" "$WORK/salida.png" || fail "Salida does not hide the eyes of Entrada"
    has_window Entrada && has_window Salida || fail "a video window closed at the end"
    step "a new run starts at once"
    click_open
    choose_file "$WORK/corta.avi"
    wait_for 10 changing Salida || fail "the second run did not play"
    wait_settled Salida 30 || fail "the second run did not end"
    close_control_and_expect_exit
    ;;
stop-and-keys)
    make_video "$WORK/larga.avi" 900 320 240
    start_app
    click_avi_radio
    step "'Parar vídeo' ends a run"
    click_open
    choose_file "$WORK/larga.avi"
    arrange_video_windows
    changing Salida || fail "the run is not playing"
    click_stop
    wait_settled Salida 10 || fail "the run went on after 'Parar vídeo'"
    step "a key pressed in Salida ends a run"
    click_open
    choose_file "$WORK/larga.avi"
    wait_for 10 changing Salida || fail "the run did not start"
    keys_to "$(window Salida)" x
    wait_settled Salida 10 || fail "the run went on after a key in Salida"
    step "a key pressed in a video window while no run is active does not end the next run"
    keys_to "$(window Salida)" y
    sleep 0.5
    click_open
    choose_file "$WORK/larga.avi"
    wait_for 10 changing Salida || fail "the run did not start"
    changing Salida || fail "the run ended by a key pressed before it started"
    click_stop
    wait_settled Salida 10 || fail "the run went on after 'Parar vídeo'"
    close_control_and_expect_exit
    ;;
messages)
    printf 'esto no es un vídeo\n' >"$WORK/texto.avi"
    make_video "$WORK/corta.avi" 10 320 240
    start_app
    step "camera with no camera"
    click_open
    expect_box "No se puede encontrar ninguna cámara."
    no_window Entrada && no_window Salida || fail "a video window opened without a camera"
    quiet_terminal
    step "a file that is not a video"
    click_avi_radio
    click_open
    choose_file "$WORK/texto.avi"
    expect_box "El archivo no se encuentra o no es un AVI válido."
    no_window Entrada || fail "a video window opened for a file that is not a video"
    step "cancelling the dialog leaves earlier windows as they were"
    click_open
    choose_file "$WORK/corta.avi"
    arrange_video_windows
    wait_settled Salida 20 || fail "the run did not end"
    shot Entrada "$WORK/before-e.png"; shot Salida "$WORK/before-s.png"
    click_open
    cancel_dialog
    sleep 1
    shot Entrada "$WORK/after-e.png"; shot Salida "$WORK/after-s.png"
    same_pictures "$WORK/before-e.png" "$WORK/after-e.png" || fail "Entrada changed after a cancel"
    same_pictures "$WORK/before-s.png" "$WORK/after-s.png" || fail "Salida changed after a cancel"
    close_control_and_expect_exit
    ;;
close-during-run)
    make_video "$WORK/larga.avi" 900 320 240
    start_app
    click_avi_radio
    click_open
    choose_file "$WORK/larga.avi"
    arrange_video_windows
    changing Salida || fail "the run is not playing"
    step "closing the control window during a run"
    close_control_and_expect_exit 20
    ;;
close-idle)
    start_app
    step "closing the control window with no run"
    close_control_and_expect_exit 5
    ;;
keys-in-picture)
    # Once a click has put the focus into a window's picture, its view takes the arrow and page
    # keys for itself; they must end the run all the same.
    make_video "$WORK/larga.avi" 900 320 240
    start_app
    click_avi_radio
    for target in "Entrada Left" "Salida Page_Down" "Salida Up"; do
        read -r name key <<<"$target"
        step "a click into the picture of $name, then $key, ends the run"
        click_open
        choose_file "$WORK/larga.avi"
        arrange_video_windows
        wait_for 10 changing Salida || fail "the run is not playing"
        click "$(window "$name")" 310 270
        sleep 0.3
        timeout 5 xdotool key "$key"
        wait_settled Salida 10 || fail "the run went on after $key in the picture of $name"
        stays_still Salida || fail "the run went on after $key in the picture of $name"
    done
    step "Shift, Alt, Super and Caps Lock alone in Salida leave the run playing; a letter ends it"
    click_open
    choose_file "$WORK/larga.avi"
    arrange_video_windows
    wait_for 10 changing Salida || fail "the run is not playing"
    for key in Shift_L Alt_L Super_L Caps_Lock; do
        keys_to "$(window Salida)" "$key"
        changing Salida || fail "the run ended after $key alone"
    done
    keys_to "$(window Salida)" Caps_Lock  # as it was
    keys_to "$(window Salida)" x
    wait_settled Salida 10 || fail "the run went on after a letter in Salida"
    stays_still Salida || fail "the run went on after a letter in Salida"
    close_control_and_expect_exit 5
    ;;
stop-then-open)
    # "Parar vídeo" and at once "Abrir vídeo", within one frame of a large video: the stop is not
    # lost to the run the second click starts.
    make_video "$WORK/grande.avi" 300 1920 1080 $RED
    make_video "$WORK/corta.avi" 40 320 240 $GREEN
    start_app
    first_run_on "$WORK/grande.avi"
    changing Salida || fail "the run is not playing"
    step "'Parar vídeo' then 'Abrir vídeo', dialog cancelled: nothing plays afterwards"
    stop_then_open() {
        xdotool mousemove --window "$CONTROL" 136 128 click 1 mousemove --window "$CONTROL" 136 88 click 1
    }
    stop_then_open
    cancel_dialog
    wait_settled Salida 10 || fail "the stopped run went on after the cancelled dialog"
    stays_still Salida || fail "the stopped run went on after the cancelled dialog"
    shows red Salida || fail "Salida does not show the stopped video"
    step "the same with a file chosen: it plays to its end, and the stopped run does not resume"
    click_open
    choose_file "$WORK/grande.avi"
    wait_for 20 changing Salida || fail "the large video did not play again"
    stop_then_open
    choose_file "$WORK/corta.avi"
    wait_for 20 shows green Salida || fail "the second run did not play"
    wait_settled Salida 30 || fail "the second run did not end"
    stays_still Salida || fail "the stopped run resumed after the second one ended"
    shows green Salida || fail "Salida does not show the end of the second video"
    close_control_and_expect_exit 5
    ;;
nested-cancel-and-bad-file)
    make_video "$WORK/fuera.avi" 700 320 240 $RED
    printf 'esto no es un vídeo\n' >"$WORK/texto.avi"
    start_app
    first_run_on "$WORK/fuera.avi"
    changing Salida || fail "the run is not playing"
    step "a second 'Abrir vídeo' during the run, dialog cancelled: the run plays on"
    click_open
    cancel_dialog
    wait_for 10 changing Salida || fail "the run froze after a nested dialog was cancelled"
    step "a second run on a file that is not a video: its message, then the first run plays on"
    click_open
    choose_file "$WORK/texto.avi"
    expect_box "El archivo no se encuentra o no es un AVI válido."
    wait_for 10 changing Salida || fail "the run froze after the nested run's message"
    step "the first run plays to the end of its video"
    wait_settled Salida 120 || fail "the run did not end"
    shows red Entrada && shows red Salida || fail "the windows do not show the video's last frame"
    close_control_and_expect_exit 5
    ;;
nested-play-through)
    make_video "$WORK/fuera.avi" 500 320 240 $RED
    make_video "$WORK/dentro.avi" 60 320 240 $GREEN
    start_app
    first_run_on "$WORK/fuera.avi"
    changing Salida || fail "the run is not playing"
    step "a second run during the first plays its video to the end"
    nested_run_on "$WORK/dentro.avi" green
    step "then the first run goes on from where it was, to its own end"
    wait_for 30 shows red Salida || fail "the first run did not resume after the nested run ended"
    changing Salida || fail "the first run is not playing on"
    wait_settled Salida 120 || fail "the first run did not end"
    shows red Entrada && shows red Salida || fail "the windows do not show the first video's last frame"
    shot Entrada "$WORK/entrada.png"; shot Salida "$WORK/salida.png"
    "$CHECK" bars "$WORK/entrada.png" "$WORK/salida.png" || fail "Salida does not hide the eyes of Entrada"
    close_control_and_expect_exit 5
    ;;
nested-stop)
    nested_long_runs
    step "'Parar vídeo' during the nested run ends both runs"
    started=$SECONDS
    click_stop
    wait_settled Salida 10 || fail "a run went on after 'Parar vídeo'"
    echo "both windows still $((SECONDS - started)) s after the click (1 s of it to see them still)"
    stays_still Salida || fail "the first run went on after 'Parar vídeo'"
    close_control_and_expect_exit 5
    ;;
nested-close)
    nested_long_runs
    changing Salida || fail "the nested run is not playing"
    step "closing the control window during the nested run ends the program"
    close_control_and_expect_exit 20
    ;;
nested-three-deep)
    # Three runs, each started during the one before and each ending its own way; the key in a
    # video window ends only the run that waits for it.
    make_video "$WORK/uno.avi" 1500 320 240 $RED
    make_video "$WORK/dos.avi" 1500 320 240 $GREEN
    make_video "$WORK/tres.avi" 60 320 240 $BLUE
    start_app
    first_run_on "$WORK/uno.avi"
    changing Salida || fail "the first run is not playing"
    nested_run_on "$WORK/dos.avi" green
    nested_run_on "$WORK/tres.avi" blue
    step "the third run plays to its end, and the second one goes on"
    wait_for 30 shows green Salida || fail "the second run did not resume after the third ended"
    changing Salida || fail "the second run is not playing on"
    step "a key in Salida ends the second run, and the first one goes on"
    keys_to "$(window Salida)" x
    wait_for 10 shows red Salida || fail "the first run did not resume after a key ended the second"
    changing Salida || fail "the first run is not playing on"
    step "'Parar vídeo' ends the first run"
    click_stop
    wait_settled Salida 10 || fail "the first run went on after 'Parar vídeo'"
    stays_still Salida || fail "a run went on after 'Parar vídeo'"
    shows red Salida || fail "Salida does not show the first video"
    close_control_and_expect_exit 5
    ;;
packaged)
    # The program, sample video and menu entry given by VELMORA_APP, VELMORA_SAMPLE and
    # VELMORA_DESKTOP_ENTRY (tests/package).
    start_app
    step "task bars on X11 match the window to its menu entry by its class"
    wm_class=$(xprop -id "$CONTROL" WM_CLASS | sed 's/.*, "\(.*\)"$/\1/')
    echo "window class $wm_class"
    grep -qx "StartupWMClass=$wm_class" "$VELMORA_DESKTOP_ENTRY" || fail "the menu entry does not name class $wm_class"
    first_run_on "$VELMORA_SAMPLE"
    changing Salida || fail "the sample video is not playing"
    timeout 10 import -window root "$WORK/desktop.png" || true
    click_stop
    wait_settled Salida 10 || fail "the run went on after 'Parar vídeo'"
    shot Entrada "$WORK/entrada.png"; shot Salida "$WORK/salida.png"
    "$CHECK" bars "$WORK/entrada.png" "$WORK/salida.png" || fail "Salida does not hide the eyes of Entrada"
    close_control_and_expect_exit 5
    ;;
camera-play)
    use_test_camera TESTCAM_DEVICE=2
    start_app
    step "Enter at start plays the camera, the only one, at /dev/video2"
    keys_to "$CONTROL" Return
    arrange_video_windows
    changing Salida || fail "the camera run is not playing"
    grep -q "^open /dev/video2 " "$WORK/camera.log" || fail "the camera at /dev/video2 was not opened"
    step "'Parar vídeo' ends the run and releases the camera"
    click_stop
    wait_settled Salida 10 || fail "the camera run went on after 'Parar vídeo'"
    wait_for 5 camera_released || fail "the camera was not released"
    shot Entrada "$WORK/entrada.png"; shot Salida "$WORK/salida.png"
    "$CHECK" bars "$WORK/entrada.png" "$WORK/salida.png" || fail "Salida does not hide the eyes of Entrada"
    step "a second run opens the camera again; a key in Entrada ends it"
    click_open
    wait_for 10 changing Salida || fail "the second camera run did not play"
    keys_to "$(window Entrada)" x
    wait_settled Salida 10 || fail "the camera run went on after a key in Entrada"
    wait_for 5 camera_released || fail "the camera was not released after the key"
    step "closing the window during a camera run ends the program and releases the camera"
    click_open
    wait_for 10 changing Salida || fail "the third camera run did not play"
    close_control_and_expect_exit 10
    camera_released || fail "the camera was not released when the program ended"
    [ "$(camera_log_count "streaming on")" -eq 3 ] || fail "expected three camera runs"
    quiet_terminal
    ;;
camera-unplug)
    # Ten seconds of a 30 fps camera: the run takes every frame off the camera as it comes.
    use_test_camera TESTCAM_UNPLUG_AFTER=300
    start_app
    keys_to "$CONTROL" Return
    arrange_video_windows
    changing Salida || fail "the camera run is not playing"
    step "the camera is unplugged: the run ends, its last frame stays in both windows"
    wait_settled Salida 30 || fail "the run did not end when the camera went"
    grep -q "^unplugged" "$WORK/camera.log" || fail "the camera was not unplugged"
    has_window Entrada && has_window Salida || fail "a video window closed"
    camera_released unplugged || fail "the camera was not released"
    shot Entrada "$WORK/entrada.png"; shot Salida "$WORK/salida.png"
    "$CHECK" bars "$WORK/entrada.png" "$WORK/salida.png" || fail "the last frames are not the same frame, masked"
    step "the next run finds no camera"
    click_open
    expect_box "No se puede encontrar ninguna cámara."
    close_control_and_expect_exit 5
    quiet_terminal
    ;;
camera-stall-and-busy)
    use_test_camera TESTCAM_STALL_AFTER=300
    start_app
    keys_to "$CONTROL" Return
    arrange_video_windows
    changing Salida || fail "the camera run is not playing"
    step "the camera stops sending: the run ends by itself and the window answers again"
    wait_settled Salida 30 || fail "the run did not end when the camera stopped"
    camera_released || fail "the camera was not released"
    click_open
    expect_box "No se puede encontrar ninguna cámara."
    close_control_and_expect_exit 5
    quiet_terminal
    step "a camera another program holds: no camera, no window, nothing left open"
    use_test_camera TESTCAM_BUSY=1
    start_app
    keys_to "$CONTROL" Return
    expect_box "No se puede encontrar ninguna cámara."
    no_window Entrada && no_window Salida || fail "a video window opened for a busy camera"
    camera_released || fail "the busy camera was left open"
    close_control_and_expect_exit 5
    quiet_terminal
    ;;
camera-start)
    # While a camera starts, the window answers: a close, a click on a source, "Parar vídeo".
    streaming() { [ "$(camera_log_count "streaming on")" -ge 1 ]; }
    now_ms() { echo $(($(date +%s%N) / 1000000)); }
    step "closed while a camera that sends nothing starts: the program ends within a second, no box"
    use_test_camera TESTCAM_STALL_AFTER=0
    start_app
    keys_to "$CONTROL" Return
    wait_for 10 streaming || fail "the camera did not start streaming"
    closed=$(now_ms)
    close_control_and_expect_exit 3
    echo "ended $(($(now_ms) - closed)) ms after the close"
    [ $(($(now_ms) - closed)) -lt 2000 ] || fail "the program took more than a second's wait to end"
    camera_released || fail "the camera was not released"
    quiet_terminal
    step "a camera slow to send its first frame: a click on a source is on screen at once"
    use_test_camera TESTCAM_WARMUP_MS=6000
    start_app
    import -window "$CONTROL" "$WORK/control-before.png"
    keys_to "$CONTROL" Return
    wait_for 10 streaming || fail "the camera did not start streaming"
    clicked=$(now_ms)
    click_avi_radio
    radio_moved() { import -window "$CONTROL" "$WORK/control-after.png" && ! same_pictures "$WORK/control-before.png" "$WORK/control-after.png"; }
    wait_for 3 radio_moved || fail "the click on 'Entrada de AVI' was not shown while the camera started"
    shown=$(($(now_ms) - clicked))
    echo "the click was on screen $shown ms later"
    [ "$shown" -lt 1500 ] || fail "the click took $shown ms to show"
    step "'Parar vídeo' while it starts: no box, no video window, the camera released"
    click_stop
    wait_for 5 camera_released || fail "the camera was not released after 'Parar vídeo'"
    sleep 1
    [ "$(windows_named Velmora | wc -l)" -eq 1 ] || fail "a message box came up after 'Parar vídeo'"
    no_window Entrada && no_window Salida || fail "a video window opened after 'Parar vídeo'"
    close_control_and_expect_exit 5
    quiet_terminal
    ;;
*)
    fail "unknown scenario $SCENARIO"
    ;;
esac
echo "PASS: $SCENARIO"

# What every end-to-end scenario uses: a desktop (Xvfb and openbox, or a headless sway), the
# program started and watched, and tools to drive it as a person would and to look at it.
# Sourced by each group's script with its own arguments: BUILD_DIR [SCENARIO]. Without a
# scenario, the group's SCENARIOS run one after the other, each on a desktop of its own.
# E2E_KEEP=1 keeps the screenshots.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
if [ -z "${2:-}" ]; then
    for scenario in $SCENARIOS; do
        bash "$0" "$BUILD" "$scenario" || exit 1
    done
    exit 0
fi
SCENARIO=$2
E2E=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
APP="${VELMORA_APP:-$BUILD/velmora}"  # or the program as a package installs it
CHECK="$BUILD/tests/e2e/e2e-check"
MAKE_VIDEO="$BUILD/tools/make-sample-video"
DATA=$(cd "$E2E/../data" && pwd)
WORK=$(mktemp -d /tmp/velmora-e2e.XXXXXX)
export XDG_RUNTIME_DIR="$WORK/runtime" && mkdir -m 700 "$XDG_RUNTIME_DIR"
PIDS=()
APP_PID=""
# A session bus of the scenario's own, as a desktop has: programs that look for each other on
# it (one copies window a session) never meet another scenario's, nor the machine's.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$WORK/dbus.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
# A trace of every command, kept with the screenshots when a scenario fails or is cut off, each
# line with the milliseconds since the scenario began. Read from bash's own clock: a `date` per
# traced line was two processes a line, a third of a scenario's time and most of its system time.
exec {TRACE}>"$WORK/trace.log"
BASH_XTRACEFD=$TRACE
TRACE_START=${EPOCHREALTIME/[.,]/}
PS4='+ $(( (${EPOCHREALTIME/[.,]/} - TRACE_START) / 1000 )) ms '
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
    local try xvfb wm="" end
    for try in 1 2 3; do
        # Xvfb picks a free display itself and writes its number, so runs never race for one.
        # The last try's number goes first: read before the new server writes, it would send this
        # try to a display that is gone.
        rm -f "$WORK/display"
        export DISPLAY=""
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >>"$WORK/xvfb.log" 2>&1 &
        xvfb=$!
        PIDS+=($xvfb)
        if wait_for 10 test -s "$WORK/display"; then
            export DISPLAY=":$(head -n 1 "$WORK/display")"
            if wait_for 10 xdpyinfo; then
                openbox --sm-disable >>"$WORK/openbox.log" 2>&1 &
                wm=$!
                PIDS+=($wm)
                # Up once it answers; given up on as soon as it has quit.
                end=$((SECONDS + 15))
                while kill -0 "$wm" 2>/dev/null && [ $SECONDS -lt $end ]; do
                    wmctrl -m >/dev/null 2>&1 && return 0
                    sleep 0.1
                done
            fi
        fi
        # Seen on a busy machine: the server answered xdpyinfo, and then the window manager could
        # not open its display. A new server, then.
        echo "desktop $try on ${DISPLAY:-no display} did not start; another"
        kill $wm "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        wm=""
    done
    fail "no desktop started: $(cat "$WORK/xvfb.log" "$WORK/openbox.log" 2>/dev/null)"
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
    # Out of the video windows' way. The program centres its window again while it sees it away
    # from the centre for up to a second after the frame came (a window manager may place it
    # itself), and on a busy machine it may see the centred window only after this move: moved
    # again until it stays.
    wait_for 15 moved_away || fail "the control window did not stay out of the video windows' way"
}

at_away() {
    local x y
    eval "$(xwininfo -id "$CONTROL" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}')"
    [ "$x" -ge 790 ] && [ "$y" -ge 590 ]
}
moved_away() {
    at_away || xdotool windowmove "$CONTROL" 800 600
    sleep 1
    at_away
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
click_camera_radio() { click "$CONTROL" 80 20; }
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
# A window not found (a run between its windows, say) fails the shot at once: `import` given no
# window would wait for a click to pick one, and a poll would lose its whole time to one miss.
shot() {
    local w
    w=$(window "$1")
    [ -n "$w" ] && timeout 10 import -window "$w" "$2" 2>/dev/null
}

same_pictures() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }

# True once the window's picture has stopped changing for a second: two shots taken a second
# apart, never an earlier look's picture left behind by a shot that failed.
settled() {
    local name=$1 a="$WORK/settle-a.ppm" b="$WORK/settle-b.ppm"
    rm -f "$a" "$b"
    shot "$name" "$a" && sleep 1 && shot "$name" "$b" && same_pictures "$a" "$b"
}
wait_settled() { wait_for "$2" settled "$1"; }

# Whether a window's picture changes within two seconds, shot by `$1` (shot or wl_shot) into $3 and
# $4: 0 when it changes, 1 when it stays still, 2 when it cannot be shot. Looked at every quarter
# second, so that a playing run is seen at once (it burns the cores while the scenario looks) and
# only a still window takes the whole two seconds. No earlier shot is left to be compared.
picture_changes() {
    local shoot=$1 name=$2 a=$3 b=$4 end
    rm -f "$a" "$b"
    "$shoot" "$name" "$a" || return 2
    end=$((${EPOCHREALTIME/[.,]/} + 2000000))
    while sleep 0.25; do
        rm -f "$b"
        "$shoot" "$name" "$b" || return 2
        same_pictures "$a" "$b" || return 0
        [ "${EPOCHREALTIME/[.,]/}" -lt $end ] || return 1
    done
}
# True when the window's picture changes within two seconds; a window that cannot be shot counts
# as changed, so that a window gone never passes for a still one.
changing() {
    local rc=0
    picture_changes shot "$1" "$WORK/change-a.ppm" "$WORK/change-b.ppm" || rc=$?
    [ $rc -ne 1 ]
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

# The program ends within $1 seconds, with exit code $2 (0) and no crash or Qt warning reported.
expect_exit() {
    local end=$((SECONDS + $1))
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ $SECONDS -lt $end ] || fail "the program did not end within $1 s of its window being closed"
        sleep 0.1
    done
    local rc=0
    wait "$APP_PID" || rc=$?
    APP_PID=""
    [ $rc -eq "${2:-0}" ] || fail "the program ended with exit code $rc, not ${2:-0}"
    if grep -E "Segmentation|Aborted|terminate called|QObject::|ASSERT|runtime error" "$WORK/app.err"; then
        fail "the program reported errors"
    fi
    echo "program ended with exit code $rc"
}

close_control_and_expect_exit() {
    wmctrl -i -c "$CONTROL"
    expect_exit "${1:-20}"
}

make_video() {  # file frames width height [background R,G,B]
    "$MAKE_VIDEO" "$1" "$DATA" --frames "$2" --size "$3x$4" ${5:+--background "$5"} || fail "cannot write $1"
}

# Nothing on the program's standard error: it reports its failures in its own boxes (and keeps
# Qt's reports of X's protocol errors, races inside Qt, off the terminal).
quiet_terminal() {
    [ ! -s "$WORK/app.err" ] || fail "the program wrote to standard error: $(head -c 600 "$WORK/app.err")"
    echo "nothing on standard error"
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
wl_changing() { picture_changes wl_shot "$1" "$WORK/wl-a.png" "$WORK/wl-b.png"; }  # false when it cannot be shot
wl_settled() {
    wl_shot "$1" "$WORK/wl-a.png" && sleep 1 && wl_shot "$1" "$WORK/wl-b.png" && same_pictures "$WORK/wl-a.png" "$WORK/wl-b.png"
}
wl_keys() { timeout 5 wtype "$@"; }

unknown_scenario() { fail "unknown scenario $SCENARIO"; }
passed() { echo "PASS: $SCENARIO"; }

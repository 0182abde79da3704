#!/bin/bash
# The copies window (velmora-copias) started as the file manager starts it from its menu entry,
# with files: copies made with bars beside each video, nothing for what is not a video, and a
# close during a copy that leaves nothing; a copy reviewed and saved again; on X11 and on Wayland.
# Usage: copies.sh BUILD_DIR [SCENARIO]; without a scenario, all of this group's.
SCENARIOS="copies-from-menu-entry copies-open-with-twice copies-close-during-copy copies-review copies-wayland"
source "$(dirname "$0")/helpers.sh"

TITLE="Velmora: copias enmascaradas"
ENTRY="${VELMORA_COPIES_ENTRY:-$E2E/../../packaging/org.velmora.Velmora.Copias.desktop}"

# Starts the program as the menu entry's Exec line does with these files (%F: each file an
# argument), the program found among the build's.
start_from_entry() {
    local exec program
    exec=$(sed -n 's/^Exec=//p' "$ENTRY")
    program=${exec%% *}
    [ "${exec#"$program"}" = " %F" ] || fail "the menu entry's Exec line '$exec' does not take files as %F"
    [ -x "$BUILD/$program" ] || fail "the menu entry names $program, which the build does not have"
    local type
    for file in "$@"; do
        type=$(file -b --mime-type "$file")
        case "$type" in
        video/*) grep -q "^MimeType=\(.*;\)\?$type;" "$ENTRY" || fail "the menu entry is not offered for $type ($file)" ;;
        esac
    done
    env "${APP_ENV[@]}" "$BUILD/$program" "$@" >"$WORK/app.out" 2>"$WORK/app.err" &
    APP_PID=$!
    echo "started $program with $# files"
}

# The copies window: its title starts with the share done while it copies ("37 % — TITLE").
copies_windows() {
    local w name
    for w in $(xdotool search --all --onlyvisible --name "$TITLE\$" 2>/dev/null); do
        name=$(xdotool getwindowname "$w" 2>/dev/null)
        [[ "$name" == "$TITLE" || "$name" =~ ^[0-9]+\ %\ —\ "$TITLE"$ ]] && echo "$w"
    done
}
has_copies() { [ -n "$(copies_windows)" ]; }
wl_has_copies() { wl_windows | cut -f1 | grep -qE "^([0-9]+ % — )?$TITLE\$"; }

# Every name in the folder, hidden ones too, one a line.
listing() { LC_ALL=C ls -A "$1"; }
in_progress() { compgen -G "$1/.*-enmascarado.*" >/dev/null; }

# A frame of the video and of its copy side by side: the copy differs by black bars over the eyes.
expect_bars() {  # input copy
    ffmpeg -v error -y -i "$1" -vf "select=eq(n\,20)" -frames:v 1 "$WORK/frame-in.png" &&
        ffmpeg -v error -y -i "$2" -vf "select=eq(n\,20)" -frames:v 1 "$WORK/frame-out.png" ||
        fail "cannot take a frame of $2"
    "$CHECK" bars "$WORK/frame-in.png" "$WORK/frame-out.png" || fail "$(basename "$2") does not hide the eyes"
}

# Two videos with faces, one with spaces in its name, and a text file; a folder of their own.
make_inputs() {
    mkdir "$WORK/videos"
    make_video "$WORK/videos/clase.avi" 60 640 480
    make_video "$WORK/mp4.avi" 50 480 360
    ffmpeg -v error -i "$WORK/mp4.avi" -c:v libx264 -pix_fmt yuv420p "$WORK/videos/entrevista de mayo.mp4" ||
        fail "cannot write the MP4"
    printf 'no soy un vídeo\n' >"$WORK/videos/notas.txt"
}
EXPECTED_AFTER="clase-enmascarado.avi
clase.avi
entrevista de mayo-enmascarado.mp4
entrevista de mayo.mp4
notas.txt"
copies_made() { [ "$(listing "$WORK/videos")" = "$EXPECTED_AFTER" ]; }

case "$SCENARIO" in
copies-from-menu-entry)
    start_desktop
    make_inputs
    step "started from the menu entry with two videos and a text file"
    start_from_entry "$WORK/videos/clase.avi" "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/notas.txt"
    wait_for 15 has_copies || fail "the window did not open"
    COPIES=$(copies_windows | head -n 1)
    wm_class=$(xprop -id "$COPIES" WM_CLASS | sed 's/.*, "\(.*\)"$/\1/')
    grep -qx "StartupWMClass=$wm_class" "$ENTRY" || fail "the menu entry does not name class $wm_class"
    # The project's icon on the window itself, for title bars and task lists that do not look
    # the class up in the menu entries.
    icon=$(xprop -id "$COPIES" _NET_WM_ICON)
    [[ "$icon" == "_NET_WM_ICON(CARDINAL) = "* ]] || fail "the window has no icon: ${icon:0:200}"
    step "a copy of each video, one after the other; nothing for the text file"
    wait_for 10 in_progress "$WORK/videos" || fail "no copy started"
    wait_for 120 copies_made || fail "the copies are not all there: $(listing "$WORK/videos" | tr '\n' ' ')"
    expect_bars "$WORK/videos/clase.avi" "$WORK/videos/clase-enmascarado.avi"
    expect_bars "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/entrevista de mayo-enmascarado.mp4"
    xdotool windowmove "$COPIES" 0 0
    wait_settled "$TITLE" 10 || fail "the window kept changing once the copies were done"
    shot "$TITLE" "$WORK/copies.png"
    [ -n "${E2E_SCREENSHOT:-}" ] && cp "$WORK/copies.png" "$E2E_SCREENSHOT"
    step "closing the window when all are done: no question, exit 0, nothing else written"
    wmctrl -i -c "$COPIES"
    expect_exit 5
    quiet_terminal
    copies_made || fail "the folder changed: $(listing "$WORK/videos" | tr '\n' ' ')"
    ;;
copies-open-with-twice)
    start_desktop
    make_inputs
    step "opened with one video, then opened again with the other and the first once more"
    start_from_entry "$WORK/videos/clase.avi"
    wait_for 15 has_copies || fail "the window did not open"
    env "${APP_ENV[@]}" "$BUILD/velmora-copias" "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/clase.avi" \
        >"$WORK/second.out" 2>"$WORK/second.err" &
    second=$!
    second_ended() { ! kill -0 "$second" 2>/dev/null; }
    wait_for 15 second_ended || fail "the second start did not end: it opened a window of its own"
    rc=0
    wait "$second" || rc=$?
    [ $rc -eq 0 ] || fail "the second start ended with status $rc: $(cat "$WORK/second.err")"
    step "one window copies both, each once"
    [ "$(copies_windows | wc -l)" -eq 1 ] || fail "$(copies_windows | wc -l) copies windows"
    wait_for 120 copies_made || fail "the copies are not all there: $(listing "$WORK/videos" | tr '\n' ' ')"
    expect_bars "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/entrevista de mayo-enmascarado.mp4"
    step "and again with no bus at all (the local socket): the same window takes the video"
    cp "$WORK/videos/clase.avi" "$WORK/otra.avi"
    env "${APP_ENV[@]}" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$BUILD/velmora-copias" "$WORK/otra.avi" \
        >"$WORK/third.out" 2>"$WORK/third.err" || fail "the third start ended with status $?: $(cat "$WORK/third.err")"
    [ "$(copies_windows | wc -l)" -eq 1 ] || fail "$(copies_windows | wc -l) copies windows"
    wait_for 60 test -s "$WORK/otra-enmascarado.avi" || fail "the window did not copy the third start's video"
    COPIES=$(copies_windows | head -n 1)
    # The copy's file is there a moment before the window has taken the copy as ended (on many
    # cores, while the copy frees its detectors): closed then, the window asks and stays open.
    idle() { [ "$(xdotool getwindowname "$COPIES" 2>/dev/null)" = "$TITLE" ]; }
    wait_for 10 idle || fail "the window still copies: $(xdotool getwindowname "$COPIES")"
    wmctrl -i -c "$COPIES"
    expect_exit 5
    ;;
copies-close-during-copy)
    start_desktop
    mkdir "$WORK/videos"
    make_video "$WORK/videos/larga.avi" 1500 640 480
    start_from_entry "$WORK/videos/larga.avi"
    wait_for 15 has_copies || fail "the window did not open"
    COPIES=$(copies_windows | head -n 1)
    wait_for 10 in_progress "$WORK/videos" || fail "the copy did not start"
    step "closed during the copy, Return to the question: the program ends, nothing is left"
    wmctrl -i -c "$COPIES"
    question() { [ "$(copies_windows | wc -l)" -eq 2 ]; }
    wait_for 10 question || fail "no question on closing during a copy"
    for w in $(copies_windows); do [ "$w" != "$COPIES" ] && box=$w; done
    closed=$SECONDS
    keys_to "$box" Return
    expect_exit 5
    quiet_terminal
    echo "ended $((SECONDS - closed)) s after Return"
    [ "$(listing "$WORK/videos")" = larga.avi ] || fail "left behind: $(listing "$WORK/videos" | tr '\n' ' ')"
    step "ended by SIGTERM during the copy (a logout): exit 143, nothing left"
    start_from_entry "$WORK/videos/larga.avi"
    wait_for 15 has_copies || fail "the window did not open again"
    wait_for 10 in_progress "$WORK/videos" || fail "the copy did not start again"
    kill -TERM "$APP_PID"
    expect_exit 5 143
    [ "$(listing "$WORK/videos")" = larga.avi ] || fail "left behind: $(listing "$WORK/videos" | tr '\n' ' ')"
    ;;
copies-review)
    start_desktop
    mkdir "$WORK/videos"
    make_video "$WORK/videos/clase.avi" 60 640 480
    start_from_entry "$WORK/videos/clase.avi"
    wait_for 15 has_copies || fail "the window did not open"
    COPIES=$(copies_windows | head -n 1)
    wait_for 120 test -s "$WORK/videos/clase-enmascarado.avi" || fail "no copy was made"
    idle() { [ "$(xdotool getwindowname "$COPIES" 2>/dev/null)" = "$TITLE" ]; }
    wait_for 10 idle || fail "the window still copies: $(xdotool getwindowname "$COPIES")"
    cp "$WORK/videos/clase-enmascarado.avi" "$WORK/first-copy.avi"
    step "the row of the copy chosen, R opens its review: the video, its faces, their pictures"
    click "$COPIES" 300 150
    keys_to "$COPIES" r
    REVIEW_TITLE="Revisar: clase.avi"
    wait_for 15 has_window "$REVIEW_TITLE" || fail "no review opened"
    REVIEW=$(window "$REVIEW_TITLE")
    xdotool windowsize "$REVIEW" 1000 560
    wait_settled "$REVIEW_TITLE" 10 || fail "the review kept changing"
    shot "$REVIEW_TITLE" "$WORK/review.png"
    [ -n "${E2E_SCREENSHOT_REVIEW:-}" ] && cp "$WORK/review.png" "$E2E_SCREENSHOT_REVIEW"
    step "the first face turned off with Space, saved with Ctrl+S: the review closes, the copy is made again"
    keys_to "$REVIEW" space
    keys_to "$REVIEW" ctrl+s
    wait_for 10 no_window "$REVIEW_TITLE" || fail "the review did not close on saving"
    rewritten() { ! cmp -s "$WORK/first-copy.avi" "$WORK/videos/clase-enmascarado.avi"; }
    wait_for 120 rewritten || fail "the copy was not written again"
    wait_for 30 idle || fail "the window still copies: $(xdotool getwindowname "$COPIES")"
    [ "$(listing "$WORK/videos")" = "clase-enmascarado.avi
clase.avi" ] || fail "left behind: $(listing "$WORK/videos" | tr '\n' ' ')"
    # The face turned off shows again where the first copy had its bar.
    ffmpeg -v error -y -i "$WORK/first-copy.avi" -vf "select=eq(n\,0)" -frames:v 1 "$WORK/frame-before.png" &&
        ffmpeg -v error -y -i "$WORK/videos/clase-enmascarado.avi" -vf "select=eq(n\,0)" -frames:v 1 "$WORK/frame-after.png" ||
        fail "cannot take a frame of the copies"
    "$CHECK" bars "$WORK/frame-after.png" "$WORK/frame-before.png" || fail "the face turned off is not bare in the copy saved again"
    wmctrl -i -c "$COPIES"
    expect_exit 5
    ;;
copies-wayland)
    start_wayland
    make_inputs
    step "on Wayland, from the menu entry, under its app id"
    APP_ENV=(QT_QPA_PLATFORM=wayland)
    start_from_entry "$WORK/videos/clase.avi" "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/notas.txt"
    wait_for 20 wl_has_copies || fail "the window did not open: $(cat "$WORK/app.err")"
    app_id=$(wl_windows | awk -F'\t' -v t="$TITLE" 'index($1, t) {print $2; exit}')
    [ "$app_id" = org.velmora.Velmora.Copias ] || fail "app id $app_id, not org.velmora.Velmora.Copias"
    wait_for 120 copies_made || fail "the copies are not all there: $(listing "$WORK/videos" | tr '\n' ' ')"
    expect_bars "$WORK/videos/entrevista de mayo.mp4" "$WORK/videos/entrevista de mayo-enmascarado.mp4"
    wait_for 10 wl_settled "$TITLE" || fail "the window kept changing once the copies were done"
    wl_shot "$TITLE" "$WORK/wayland-copies.png" || true
    step "a long copy, closed from the compositor: Return to the question ends it, nothing left"
    timeout 5 swaymsg "[title=\"^$TITLE\$\"] kill" >/dev/null
    expect_exit 5
    quiet_terminal
    make_video "$WORK/videos/larga.avi" 1500 640 480
    start_from_entry "$WORK/videos/larga.avi"
    wait_for 20 wl_has_copies || fail "the window did not open again"
    wait_for 10 in_progress "$WORK/videos" || fail "the long copy did not start"
    timeout 5 swaymsg "[title=\"$TITLE\$\"] kill" >/dev/null
    # The question: a second window of that title, floating above the first, with the keyboard.
    asked() {
        timeout 5 swaymsg -t get_tree | jq -e --arg t "$TITLE" \
            '[.. | objects | select(.type? == "floating_con" and .name? == $t and .focused? == true)] | length == 1'
    }
    wait_for 10 asked || fail "no question with the keyboard on closing during a copy"
    wl_keys -k Return
    expect_exit 5
    quiet_terminal
    [ "$(listing "$WORK/videos" | grep -vx larga.avi)" = "$EXPECTED_AFTER" ] || fail "left behind: $(listing "$WORK/videos" | tr '\n' ' ')"
    ;;
*)
    unknown_scenario
    ;;
esac
passed

#!/bin/bash
# Camera runs on the test camera (an LD_PRELOAD webcam): playing, unplugged, stalled, busy,
# and the window answering while a camera starts.
# Usage: camera.sh BUILD_DIR [SCENARIO]; without a scenario, all of this group's.
SCENARIOS="camera-play camera-unplug camera-stall-and-busy camera-start"
source "$(dirname "$0")/helpers.sh"

# The test camera, loaded into the program; more TESTCAM_ settings as arguments. Its picture as
# BMP: reading the PNG, libpng warns on standard error, which must stay the program's own.
use_test_camera() {
    rm -f "$WORK/camera.log"
    [ -f "$WORK/astronaut.bmp" ] || convert "$DATA/astronaut.png" "$WORK/astronaut.bmp"
    APP_ENV=(LD_PRELOAD="$BUILD/libvelmora-testcam.so" TESTCAM_SOURCE="$WORK/astronaut.bmp"
             TESTCAM_LOG="$WORK/camera.log" "$@")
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

start_desktop
case "$SCENARIO" in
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
    # While a camera starts, the window answers: a close, a click on a source, "Parar vídeo". The
    # camera is held (no frame, no wait for one ends) while the run waits for its first frame, until
    # the test has seen the window answer; a later click shown on screen proves that what came
    # before it was handled.
    waits() { camera_log_count "wait "; }
    waiting() { [ "$(waits)" -ge 1 ]; }
    hold() { touch "$WORK/hold"; }
    release() { rm -f "$WORK/hold"; }
    snapshot() { import -window "$CONTROL" "$WORK/control-$1.png"; }
    looks_as() { import -window "$CONTROL" "$WORK/control-now.png" && same_pictures "$WORK/control-$1.png" "$WORK/control-now.png"; }
    # OpenCV's one-second wait for a frame, never its own ten, so that a stop is seen within a second.
    one_second_waits() { awk '/^wait / && ($5 < 0 || $5 > 1000) { bad = 1 } END { exit bad }' "$WORK/camera.log"; }
    step "closed while a camera that sends nothing starts: the program ends after the wait in progress, no box"
    hold
    use_test_camera TESTCAM_STALL_AFTER=0 TESTCAM_HOLD="$WORK/hold"
    start_app
    keys_to "$CONTROL" Return
    wait_for 10 waiting || fail "the run did not wait for the camera's first frame"
    snapshot waiting
    wmctrl -i -c "$CONTROL"
    # The window manager passes the close on before it moves the window for a request made after
    # it; a click after the move then reaches the program after the close.
    place=$(xdotool getwindowgeometry "$CONTROL" | grep Position)
    wmctrl -i -r "$CONTROL" -e 0,760,560,-1,-1
    moved() { [ "$(xdotool getwindowgeometry "$CONTROL" | grep Position)" != "$place" ]; }
    wait_for 10 moved || fail "the window manager did not move the control window"
    click_avi_radio
    wait_for 10 eval '! looks_as waiting' || fail "the click on 'Entrada de AVI' after the close was not shown while the camera started"
    before=$(waits)
    release
    expect_exit 10
    [ "$(waits)" -eq "$before" ] || fail "the start-up waited for the camera again after the close"
    one_second_waits || fail "the program asked the camera for a longer wait than a second: $(grep "^wait " "$WORK/camera.log" | sort -u)"
    camera_released || fail "the camera was not released"
    quiet_terminal
    step "a camera slow to send its first frame: a click on a source is on screen while it starts"
    hold
    use_test_camera TESTCAM_HOLD="$WORK/hold"
    start_app
    snapshot camera
    keys_to "$CONTROL" Return
    wait_for 10 waiting || fail "the run did not wait for the camera's first frame"
    snapshot waiting
    click_avi_radio
    wait_for 10 eval '! looks_as waiting' || fail "the click on 'Entrada de AVI' was not shown while the camera started"
    step "'Parar vídeo' while it starts: no box, no video window, the camera released"
    # The stop gives "Parar vídeo" the focus: the window looks as at the start only once the click
    # after it is handled.
    click_stop
    click_camera_radio
    wait_for 10 looks_as camera || fail "the click on 'Entrada de cámara' after 'Parar vídeo' was not shown"
    release
    wait_for 10 camera_released || fail "the camera was not released after 'Parar vídeo'"
    # A box would be modal: a click on the window shown on screen says there is none.
    click_avi_radio
    wait_for 10 eval '! looks_as camera' || fail "the window did not answer after the camera was released"
    [ "$(windows_named Velmora | wc -l)" -eq 1 ] || fail "a message box came up after 'Parar vídeo'"
    no_window Entrada && no_window Salida || fail "a video window opened after 'Parar vídeo'"
    close_control_and_expect_exit 5
    quiet_terminal
    ;;
*)
    unknown_scenario
    ;;
esac
passed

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
    unknown_scenario
    ;;
esac
passed

#!/bin/bash
# Viewer runs: a video played, stopped by the button or a key, its messages, and closing
# the control window during a run or with none.
# Usage: viewer.sh BUILD_DIR [SCENARIO]; without a scenario, all of this group's.
# "packaged" plays the package's sample in its unpacked program (tests/package).
SCENARIOS="play-and-restart stop-and-keys keys-in-picture stop-then-open messages close-during-run close-idle"
source "$(dirname "$0")/helpers.sh"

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
*)
    unknown_scenario
    ;;
esac
passed

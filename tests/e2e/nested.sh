#!/bin/bash
# Nested runs: "Abrir vídeo" during a run starts a second one in the same windows; when it
# ends, the first goes on. Each scenario ends the runs a different way.
# Usage: nested.sh BUILD_DIR [SCENARIO]; without a scenario, all of this group's.
SCENARIOS="nested-cancel-and-bad-file nested-play-through nested-stop nested-close nested-three-deep"
source "$(dirname "$0")/helpers.sh"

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

start_desktop
case "$SCENARIO" in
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
*)
    unknown_scenario
    ;;
esac
passed

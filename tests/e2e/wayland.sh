#!/bin/bash
# The viewer on a Wayland session (a headless sway): its windows, keys and closing.
# Usage: wayland.sh BUILD_DIR [SCENARIO]; without a scenario, all of this group's.
SCENARIOS="wayland"
source "$(dirname "$0")/helpers.sh"

case "$SCENARIO" in
wayland)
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
    expect_exit 10
    quiet_terminal
    [ -n "${E2E_SCREENSHOT:-}" ] && cp "$WORK/wayland-desktop.png" "$E2E_SCREENSHOT"
    ;;

*)
    unknown_scenario
    ;;
esac
passed

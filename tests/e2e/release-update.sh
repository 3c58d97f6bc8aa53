#!/usr/bin/env bash
# A release build updates a unit whose update mode answers nothing, as a real
# unit's loader may: the user opens the instructions, switches the unit off
# and presses OK before it is back; the updater waits for its ports, which
# come back one by one, sends the release's images and nothing else (the
# "(Solvane Mode)" form: the three application images, to keep the time
# down), and once the unit has restarted out of its update mode reads it and
# says that the update took.
#
#   release-update.sh RELEASE-UPDATER ZARVIK-SIM RELEASE-IMAGE-FOLDER
#
# The updater is built with the images of the folder (tests/cmake/stand-in-release.sh).
source "$(dirname "$0")/e2e-lib.sh"

PACKAGE="$3"
export XDG_STATE_HOME="$WORK/state"
UPDATE_LOG="$XDG_STATE_HOME/brelmar-zarvik-firmware-updater/update.log"

start_display
start_app
start_sim --package "$PACKAGE" --update-mode-silent --update-mode-off 3000 --update-mode-gap 1500 \
    --restart-after-update --restart-away 4000
wait_for_unit

open_instructions solvane
kill -USR1 "$SIM_PID"
log "the unit is switched off into its update mode"
sleep 1
dialog_key Return
wait_for_update_end "Firmware Update Complete"
grep -q "waiting for the unit to come back in its update mode" "$UPDATE_LOG" ||
    fail "the update log does not say that the updater waited for the unit"
grep -q "the unit is back in its update mode after" "$UPDATE_LOG" || fail "the update log does not say when the unit was back"

# The unit restarts out of its update mode by itself, away for 4 s: the
# verdict is logged once it is back and has answered.
for _ in $(seq 600); do
    grep -q "the update took\|the update did not take\|could not be checked" "$UPDATE_LOG" && break
    sleep 0.1
done
grep -q "the update took: up to date" "$UPDATE_LOG" || fail "the update log does not say the update took"
dialog_key Return
wait_for_text "Up to date: the unit runs the firmware this updater carries"

stop_sim
[ "$SIM_STATUS" = 0 ] || fail "zarvik-sim found a fault"
grep -q "^FAULT" <<<"$REPORT" && fail "something other than firmware reached the unit in its update mode"
for image in RZ41_appap.syx RZ41_appga.syx RZ41_apptr.syx; do
    grep -q "$image" <<<"$REPORT" || fail "zarvik-sim did not receive the release's $image"
done
grep -q "Restart 1 (out of update mode): back with Zarvik Control 0.0.3.6 (updated)" <<<"$REPORT" ||
    fail "zarvik-sim did not restart out of its update mode with the update's versions"
log "PASS"

#!/bin/sh
# board.sh - a board's node script: runs orlix in host mode in a loop and
# acts on the errorlevel of each run.
#
#   ORLIX=/srv/bbs/node1 NODE=1 sh board.sh
#
# ORLIX       the node's home directory (ORLIX.CNF, ORLIX<n>.LOG, ORLIX.DAT,
#             the hand-off files ZUDAD<n>.BAT and DOVOI<n>.BAT, EXIT<n>.SEM)
# NODE        the node number of the PI directive or /PI switch, empty
#             without one
# ORLIX_BIN   the program (default: orlix on the PATH)
# IDLE_LIMIT  minutes of waiting after which orlix gives the node back
#             (/HOST:n, errorlevel 6); empty for none
# FAX_DIR     where faxes are received (the RP directive; default ORLIX)
#
# The hand-off files are one-line shell scripts that call EXEBBS.BAT (data
# callers and local logons) or EXEVOI.BAT (voice callers) in the home
# directory; write those two for your board. Every field in them that came
# from outside (caller ID, the modem's CONNECT text) is quoted, so they are
# safe to run. For a data caller, a local logon, a voice caller and a mail
# crash call orlix leaves DTR up when it ends, so the call stays on the line
# for the program this script starts next.
set -u

: "${ORLIX:?set ORLIX to the home directory of the node}"
NODE=${NODE:-}
ORLIX_BIN=${ORLIX_BIN:-orlix}
IDLE_LIMIT=${IDLE_LIMIT:-}
FAX_DIR=${FAX_DIR:-$ORLIX}
export ORLIX

log() {
    echo "board.sh[$NODE]: $*"
}

# A fax arrived (errorlevel 4): its line is the last one of FAXIN.LOG.
fax_arrived() {
    log "fax received: $(tail -n 1 "$FAX_DIR/FAXIN.LOG" 2>/dev/null)"
    # mail it, print it, file it ...
}

# The idle limit (errorlevel 6): the node is free for a while. The line
# stays busied out until the next orlix run initialises the modem again.
idle_limit() {
    log "idle limit reached"
    # e.g. pack the message base
}

# Scheduled events (EV=hh:mm,level), exit semaphores (EXIT<n>.SEM), Alt keys
# (KY=letter,level) and the mail crash errorlevel (CM=xx,level) all arrive
# here with their own errorlevel. Keep the numbers apart in ORLIX.CNF.
other_errorlevel() {
    case $1 in
        40) log "nightly event" ;;            # EV=03:30,40
        50) log "mail crash call" ;;          # CM=**,50: start the mailer on the open line
        60) log "Alt-D pressed" ;;            # KY=D,60
        99) log "stop requested"; exit 0 ;;   # EXIT99.SEM
        *)  log "errorlevel $1: nothing to do" ;;
    esac
}

while :; do
    "$ORLIX_BIN" "/HOST${IDLE_LIMIT:+:$IDLE_LIMIT}" "\$$ORLIX/ORLIX.CNF"
    level=$?
    case $level in
        0)  log "orlix ended without a result (Esc, a configuration or file error); stopping"
            exit 0 ;;
        1)  log "failed call or modem error; waiting calls again"
            sleep 5 ;;
        2)  sh "$ORLIX/ZUDAD$NODE.BAT" ;;    # data caller: EXEBBS.BAT speed port minutes ec callerid
        3)  sh "$ORLIX/ZUDAD$NODE.BAT" ;;    # local logon: EXEBBS.BAT LOCAL port minutes
        4)  fax_arrived ;;
        6)  idle_limit ;;
        8)  sh "$ORLIX/DOVOI$NODE.BAT" ;;    # voice caller: EXEVOI.BAT port dte-speed faxdir
        *)  other_errorlevel "$level" ;;
    esac
done

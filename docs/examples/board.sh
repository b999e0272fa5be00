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
# SWITCHES    more switches for orlix, e.g. /AT for a modem that reports
#             DATA before a data call (adaptive answering); empty for none
# RUNS        stop after this many runs of orlix (empty: never)
#
# After a fax (errorlevel 4) the script runs DOPRINT.BAT, the line orlix
# appended for each received fax: it first takes the file aside (a line
# orlix appends from then on starts a new DOPRINT.BAT, for the next time),
# then runs it and removes it; a DOPRINT.BAT that fails is kept aside under
# its own name. EXEPRINT.BAT in the home directory is the hook each line
# calls (docs/examples/EXEPRINT.BAT: a PDF beside the fax, on request a PNG
# and an e-mail).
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
SWITCHES=${SWITCHES:-}
RUNS=${RUNS:-}
export ORLIX

log() {
    echo "board.sh[$NODE]: $*"
}

# A fax arrived (errorlevel 4). Each DOPRINT.BAT line is
#   sh <home>/EXEPRINT.BAT <fax file> <remote id>
# with every word quoted for the shell; its FAXIN.LOG line is in the fax's
# directory.
fax_arrived() {
    hook="$ORLIX/DOPRINT.BAT"
    if [ ! -s "$hook" ]; then
        log "fax received, but DOPRINT.BAT names none"
        return
    fi
    aside=$(mktemp "$hook.XXXXXX") && mv -f "$hook" "$aside" || {
        log "DOPRINT.BAT cannot be taken aside; left as it is"
        return
    }
    while IFS= read -r line; do
        eval "set -- $line"
        [ $# -ge 3 ] || continue
        entry=$(grep -F "${3##*/}" "$(dirname "$3")/FAXIN.LOG" 2>/dev/null | tail -n 1 | tr -s ' ')
        log "fax received: $3 from $(printf '%s' "${4:-}" | tr '_' ' ')${entry:+ (FAXIN.LOG: $entry)}"
    done <"$aside"
    if sh "$aside"; then
        rm -f "$aside"
    else
        log "DOPRINT.BAT failed (status $?); its lines are kept in $aside"
    fi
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

runs=0
while :; do
    # shellcheck disable=SC2086
    "$ORLIX_BIN" "/HOST${IDLE_LIMIT:+:$IDLE_LIMIT}" $SWITCHES "\$$ORLIX/ORLIX.CNF"
    level=$?
    runs=$((runs + 1))
    log "orlix ended with errorlevel $level"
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
    if [ -n "$RUNS" ] && [ "$runs" -ge "$RUNS" ]; then
        log "$runs run(s) of orlix done; stopping"
        exit 0
    fi
done

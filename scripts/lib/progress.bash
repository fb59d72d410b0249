# Sourced by the scripts that run a long build (scripts/demo, scripts/bench):
# the compiler's output goes to a log, and the user sees how far the build is.

# build_with_progress WHO LOG COMMAND...: runs COMMAND, a build with cmake's
# makefiles, with its output in LOG, and prints how far it is every 10 s, so
# that a long build is never silent: "WHO: building, 95 s so far: 42% of the
# current target, last built mirelka". make builds the targets that it is
# given one after another, each with a percentage of its own.
# Returns COMMAND's status; what becomes of LOG is the caller's.
build_with_progress() {
  local who=$1 log=$2
  shift 2
  local start=$SECONDS
  "$@" 2>&1 | {
    local line pending= percent=0 built= next=$((SECONDS + 10)) fd
    exec {fd}>"$log"
    while :; do
      # A read that times out keeps the part of a line that came so far.
      if IFS= read -r -t $((next > SECONDS ? next - SECONDS : 1)) line; then
        line=$pending$line
        pending=
        printf '%s\n' "$line" >&"$fd"
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
          percent=${BASH_REMATCH[1]}
        fi
        if [[ $line =~ \ Built\ target\ (.*)$ ]]; then
          built=${BASH_REMATCH[1]}
        fi
      elif (($? > 128)); then
        pending+=$line
      else
        [ -z "$pending$line" ] || printf '%s\n' "$pending$line" >&"$fd"
        break
      fi
      if ((SECONDS >= next)); then
        echo "$who: building, $((SECONDS - start)) s so far: $percent% of the current target${built:+, last built $built}"
        next=$((SECONDS + 10))
      fi
    done
  }
}

# warnings_in LOG: how many warnings the compiler gave in LOG.
warnings_in() {
  grep -c 'warning: ' "$1" || true
}

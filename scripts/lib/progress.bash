# Sourced by the scripts that run a long build (scripts/demo, scripts/bench)
# and by scripts/build: the compiler's output goes to a log, and the user sees
# how far the build is.

# build_steps WHO DIR [TARGET...]: says how many steps (objects to compile,
# programs and libraries to link) a build of TARGET (default all) in DIR,
# configured with cmake's makefiles, has to run, counted in make's own dry
# run: "WHO: 130 build steps to run". build_with_progress counts against it.
build_steps() {
  local who=$1 dir=$2 steps
  shift 2
  steps=$(make -C "$dir" -n "$@" 2>/dev/null | grep -cE 'cmake_echo_color .*"(Building|Linking) ') || true
  echo "$who: ${steps:-0} build steps to run"
}

# build_with_progress WHO LOG COMMAND...: runs COMMAND, a build with cmake's
# makefiles, with its output in LOG, and prints how far it is every 10 s, so
# that a long build is never silent: "WHO: building, 95 s so far: step 42
# of 130 (32%), last built mirelka". The steps are make's, one an object
# compiled or a program or library linked, counted over the whole build
# against the count that COMMAND says first (build_steps).
# Returns COMMAND's status; what becomes of LOG is the caller's.
build_with_progress() {
  local who=$1 log=$2
  shift 2
  local start=$SECONDS
  "$@" 2>&1 | {
    local line pending= steps=0 step=0 built= next=$((SECONDS + 10)) fd progress
    exec {fd}>"$log"
    while :; do
      # A read that times out keeps the part of a line that came so far.
      if IFS= read -r -t $((next > SECONDS ? next - SECONDS : 1)) line; then
        line=$pending$line
        pending=
        printf '%s\n' "$line" >&"$fd"
        if [[ $line =~ ^\[\ *[0-9]+%\]\ (Building|Linking)\  ]]; then
          step=$((step + 1))
        elif [[ $line =~ \ Built\ target\ (.*)$ ]]; then
          built=${BASH_REMATCH[1]}
        elif [[ $line =~ :\ ([0-9]+)\ build\ steps\ to\ run$ ]]; then
          steps=${BASH_REMATCH[1]}
        fi
      elif (($? > 128)); then
        pending+=$line
      else
        [ -z "$pending$line" ] || printf '%s\n' "$pending$line" >&"$fd"
        break
      fi
      if ((SECONDS >= next)); then
        # make may run a step more than its dry run foresaw (a header
        # changed since the dependencies were last scanned).
        if ((steps >= step && steps > 0)); then
          progress="step $step of $steps ($((step * 100 / steps))%)"
        else
          progress="step $step"
        fi
        echo "$who: building, $((SECONDS - start)) s so far: $progress${built:+, last built $built}"
        next=$((SECONDS + 10))
      fi
    done
  }
}

# warnings_in LOG: how many warnings the compiler gave in LOG.
warnings_in() {
  grep -c 'warning: ' "$1" || true
}

# Sourced by the scripts that run a long build (scripts/demo, scripts/bench)
# and by scripts/build: the compiler's output goes to a log, and the user sees
# how far the build is.

# objects_to_compile WHO DIR [TARGET...]: says how many objects a build of
# TARGET (default all) in DIR, configured with cmake's makefiles, compiles,
# counted in make's own dry run: "WHO: 130 objects to compile".
# build_with_progress counts against it. (The dry run cannot tell which
# programs a rebuilt library will have relinked: the links are not counted.)
# Where DIR has been configured, it runs before cmake configures DIR again:
# that forgets the headers that each object was found to include, until the
# build scans them again, and the dry run would miss what a changed header
# has make compile.
objects_to_compile() {
  local who=$1 dir=$2 objects
  shift 2
  # Each target given walks the targets it needs again: an object counts once.
  objects=$(make -C "$dir" -n "$@" 2>/dev/null | grep -oE 'cmake_echo_color .*"Building [A-Z]+ object [^"]*"' |
    sort -u | wc -l) || true
  echo "$who: ${objects:-0} objects to compile"
}

# build_with_progress WHO LOG COMMAND...: runs COMMAND, a build with cmake's
# makefiles, with its output in LOG, and prints how far it is every 10 s, so
# that a long build is never silent: "WHO: building, 95 s so far: 42 of 130
# objects compiled (32%), last built mirelka", over the whole build, against
# the count that COMMAND says first (objects_to_compile); the programs are
# linked once the count is full.
# Returns COMMAND's status; what becomes of LOG is the caller's.
build_with_progress() {
  local who=$1 log=$2
  shift 2
  local start=$SECONDS
  "$@" 2>&1 | {
    local line pending= objects=0 compiled=0 built= next=$((SECONDS + 10)) fd progress
    exec {fd}>"$log"
    while :; do
      # A read that times out keeps the part of a line that came so far.
      if IFS= read -r -t $((next > SECONDS ? next - SECONDS : 1)) line; then
        line=$pending$line
        pending=
        printf '%s\n' "$line" >&"$fd"
        if [[ $line =~ ^\[\ *[0-9]+%\]\ Building\ [A-Z]+\ object\  ]]; then
          compiled=$((compiled + 1))
        elif [[ $line =~ \ Built\ target\ (.*)$ ]]; then
          built=${BASH_REMATCH[1]}
        elif [[ $line =~ :\ ([0-9]+)\ objects\ to\ compile$ ]]; then
          objects=${BASH_REMATCH[1]}
        fi
      elif (($? > 128)); then
        pending+=$line
      else
        [ -z "$pending$line" ] || printf '%s\n' "$pending$line" >&"$fd"
        break
      fi
      if ((SECONDS >= next)); then
        # make may compile more than its dry run foresaw (a header changed
        # since the dependencies were last scanned).
        if ((objects >= compiled && objects > 0)); then
          progress="$compiled of $objects objects compiled ($((compiled * 100 / objects))%)"
        else
          progress="$compiled objects compiled"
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

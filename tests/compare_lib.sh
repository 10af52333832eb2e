# shellcheck shell=bash
# What the before/after comparisons share, sourced by compare_builds.sh
# and compare_tonvex.sh: the list of inputs, a run in a scratch directory
# of its own, what two runs left that differs, the differing runs kept
# and the parallel loop over the inputs.
#   COMPARE_JOBS  parallel inputs (default 4)
#   COMPARE_KEEP  a directory where the first differing runs are kept

# Appends the MIDI files the arguments name to LIST, NUL-separated: a
# directory gives the files under it named *.mid in any case; a file is
# taken whatever its name. Returns 2 on a name that is neither.
compare_list_inputs() {  # LIST ARGS...
    local list=$1 arg
    shift
    for arg in "$@"; do
        if [ -d "$arg" ]; then
            find "$arg" -type f -iname '*.mid' -print0 | sort -z >>"$list"
        elif [ -f "$arg" ]; then
            printf '%s\0' "$arg" >>"$list"
        else
            echo "$0: no such file or directory: $arg" >&2
            return 2
        fi
    done
}

# Runs the command in DIR; leaves DIR.out, DIR.err and DIR.st beside it.
compare_run() {  # DIR COMMAND...
    local dir=$1
    shift
    (cd "$dir" && "$@") >"$dir.out" 2>"$dir.err" </dev/null
    echo $? >"$dir.st"
}

# Prints what differs between the runs in A and B, in this order:
# " status(OLD/NEW)", " stderr", " files", " stdout"; nothing if they match.
compare_what() {  # A B
    local a=$1 b=$2 what=""
    cmp -s "$a.st" "$b.st" || what+=" status($(cat "$a.st")/$(cat "$b.st"))"
    cmp -s "$a.err" "$b.err" || what+=" stderr"
    diff -rq "$a" "$b" >/dev/null 2>&1 || what+=" files"
    cmp -s "$a.out" "$b.out" || what+=" stdout"
    printf '%s' "$what"
}

# Copies the runs in A and B, with the lines that say what was run, into
# COMPARE_KEEP while it holds fewer than 20.
compare_keep() {  # A B LINES...
    [ -n "${COMPARE_KEEP:-}" ] || return 0
    [ "$(find "$COMPARE_KEEP" -maxdepth 1 -name 'run*' | wc -l)" -lt 20 ] || return 0
    local a=$1 b=$2 keep
    shift 2
    keep=$(mktemp -d "$COMPARE_KEEP/run.XXXXXX")
    cp -r "$a" "$a.out" "$a.err" "$a.st" "$b" "$b.out" "$b.err" "$b.st" "$keep/"
    printf '%s\n' "$@" >"$keep/what"
}

# Calls FUNCTION on each NUL-separated item of LIST, COMPARE_JOBS at once;
# FUNCTION and all it uses must be exported.
compare_each() {  # LIST FUNCTION
    # shellcheck disable=SC2016  # $1 is the child's own argument
    xargs -0 -P "${COMPARE_JOBS:-4}" -I{} bash -c "$2"' "$1"' _ {} <"$1"
}

# Prints the first 50 differences of a results file ("DIFF ..." lines).
compare_print_differences() {  # RESULTS
    grep '^DIFF ' "$1" | sed 's/^DIFF /difference: /' | head -50
}

export -f compare_run compare_what compare_keep
[ -z "${COMPARE_KEEP:-}" ] || mkdir -p "$COMPARE_KEEP"

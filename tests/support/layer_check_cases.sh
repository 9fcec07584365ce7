# The cases of a layer check's test, sourced by it. `layer_cases ROOT FOLDER CHECK` once,
# then per case `case_ NAME EXPECTED(pass|fail) MESSAGE FILE LINE`: scripts/CHECK runs on a
# copy of FOLDER holding LINE appended to FILE for that case only (nothing when FILE is empty),
# and `failed` is set when its verdict, or the message it must name, is not as expected.

layer_cases() {
    root=$1 folder=$2 check=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failed=0
    # Copied once, and linked once into the tree the cases run on; each case plants its
    # line in a copy of the file of its own and takes it out again afterwards.
    mkdir -p "$work/base/scripts"
    cp -r "$root/$folder" "$work/base/$folder"
    cp "$root/scripts/$check" "$work/base/scripts/"
    cp -al "$work/base" "$work/tree"
}

case_() {
    local name=$1 expected=$2 message=$3 file=$4 line=$5
    if [[ -n "$file" ]]; then
        mkdir -p "$(dirname "$work/tree/$file")"
        # A copy of its own, so the fault never reaches the copy the tree links to.
        if [[ -e "$work/base/$file" ]]; then cp --remove-destination "$work/base/$file" "$work/tree/$file"; fi
        echo "$line" >>"$work/tree/$file"
    fi
    local out rc=0
    out=$("$work/tree/scripts/$check" "$work/tree" 2>&1) || rc=$?
    if [[ -n "$file" ]]; then
        if [[ -e "$work/base/$file" ]]; then
            ln -f "$work/base/$file" "$work/tree/$file"
        else
            rm "$work/tree/$file"
            rmdir -p --ignore-fail-on-non-empty "$(dirname "$work/tree/$file")"
        fi
    fi
    if [[ $expected == pass && $rc -ne 0 ]] || [[ $expected == fail && $rc -eq 0 ]] ||
       [[ -n "$message" && $out != *"$message"* ]]; then
        echo "FAILED: $name (exit $rc): $out"
        failed=1
    fi
}

# The cases of a layer check's test, sourced by it. `layer_cases ROOT FOLDER CHECK` once,
# then per case `case_ NAME EXPECTED(pass|fail) MESSAGE FILE LINE`: scripts/CHECK runs on a
# fresh copy of FOLDER with LINE appended to FILE (nothing appended when FILE is empty),
# and `failed` is set when its verdict, or the message it must name, is not as expected.

layer_cases() {
    root=$1 folder=$2 check=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failed=0
    # Copied once; each case's tree links to this copy's files.
    mkdir -p "$work/base/scripts"
    cp -r "$root/$folder" "$work/base/$folder"
    cp "$root/scripts/$check" "$work/base/scripts/"
}

case_() {
    local name=$1 expected=$2 message=$3 file=$4 line=$5
    rm -rf "$work/tree" && cp -al "$work/base" "$work/tree"
    if [[ -n "$file" ]]; then
        mkdir -p "$(dirname "$work/tree/$file")"
        # The planted file is a copy of its own, so the fault stays in this case's tree.
        if [[ -e "$work/base/$file" ]]; then cp --remove-destination "$work/base/$file" "$work/tree/$file"; fi
        echo "$line" >>"$work/tree/$file"
    fi
    local out rc=0
    out=$("$work/tree/scripts/$check" "$work/tree" 2>&1) || rc=$?
    if [[ $expected == pass && $rc -ne 0 ]] || [[ $expected == fail && $rc -eq 0 ]] ||
       [[ -n "$message" && $out != *"$message"* ]]; then
        echo "FAILED: $name (exit $rc): $out"
        failed=1
    fi
}

#!/usr/bin/env bash
# The sentence check of app/ on a copy of the tree: it passes on the tree as it is, and
# fails, naming the sentence, where one is written again beside the table.
set -euo pipefail
source "$(dirname "$0")/../support/layer_check_cases.sh"
layer_cases "$1" app check-app-sentences

case_ "the tree as it is" pass "" "" ""
case_ "a window writes a sentence again" fail "the sentence \"Couldn't save. Your changes are still here.\"" \
    app/ui/panel/content_view.cpp 'const char* again = "Couldn'"'"'t save. Your changes are still here.";'
case_ "a drifted copy of its start" fail "korvel couldn't use the microphone" \
    app/measurement/measure_room.cpp '// "korvel couldn'"'"'t use the microphone. Check that it'"'"'s connected."'
case_ "a sentence the table does not hold" pass "" app/store/eq_store.cpp 'const char* other = "Not in the table.";'
exit $failed

# SPDX-License-Identifier: Zlib
# Completes each LINE as fish does on a TAB at its end, with the completion
# SCRIPT loaded; prints "== LINE", then one candidate per line.
#   fish complete.fish SCRIPT LINE...
source $argv[1]
for line in $argv[2..-1]
    echo "== $line"
    complete -C "$line" | string replace -r '\t.*' ''
end
# "string replace" fails when it replaced nothing (a line with no candidate).
true

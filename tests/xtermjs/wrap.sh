#!/bin/sh
# Runs the program as a user's shell would, with the terminal's modes written
# down before and after, and its exit status.
# Usage: wrap.sh PROGRAM DIR
dir=$2
stty -a > "$dir/stty-before"
LC_ALL=C.UTF-8 TERM=xterm-256color "$1"
echo $? > "$dir/status"
stty -a > "$dir/stty-after"
: > "$dir/done"
exec sleep 60

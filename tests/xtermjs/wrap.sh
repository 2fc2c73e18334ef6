#!/bin/sh
# Runs the program as a user's shell would, with the terminal's modes written
# down before and after, and its exit status. It starts from modes unlike
# raw mode's in every field the program sets (the pty refuses c_cflag
# changes), so that a restore that leaves one out shows.
# Usage: wrap.sh PROGRAM DIR
dir=$2
stty min 5 time 3 intr ^G 9600 iutf8
stty -a > "$dir/stty-before"
LC_ALL=C.UTF-8 TERM=xterm-256color "$1"
echo $? > "$dir/status"
stty -a > "$dir/stty-after"
: > "$dir/done"
exec sleep 60

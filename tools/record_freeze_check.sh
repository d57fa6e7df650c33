#!/bin/bash
# The record-folder stall test of test_session_lifecycle against a real file
# system: a loop-mounted ext4 in a mount namespace of its own, frozen with
# fsfreeze by the test while a manual and an alarm recording are on. Needs
# root (loop devices, mount, fsfreeze). Usage: tools/record_freeze_check.sh [build folder]
set -u
build=$(cd "${1:-build}" && pwd)
img=$(mktemp /tmp/hv-freeze-XXXXXX.img)
mnt=$(mktemp -d /tmp/hv-freeze-mnt-XXXXXX)
cleanup() { rm -f "$img"; rmdir "$mnt" 2>/dev/null; }
trap cleanup EXIT
truncate -s 128M "$img"
mkfs.ext4 -q -F "$img"
rc=0
unshare -m bash -c '
    set -u
    mount -o loop "$1" "$2" || exit 2
    HV_FSFREEZE_DIR="$2" HV_RECORD_AFTER_THAW_S="${HV_RECORD_AFTER_THAW_S:-8}" QT_QPA_PLATFORM=offscreen \
        "$3/tests/test_session_lifecycle" --gtest_filter="*RecordFolderDoesNotAnswer*"
    rc=$?
    fsfreeze -u "$2" 2>/dev/null
    umount "$2"
    exit $rc
' freeze-check "$img" "$mnt" "$build" || rc=$?
exit $rc

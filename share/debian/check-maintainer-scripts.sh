#!/usr/bin/env bash
# check-maintainer-scripts.sh WORK: runs the package's postinst and postrm against a udevadm that
# records what it is asked, in a mount namespace of their own where /sys holds three USB
# devices (the analyzer's boot loader 2047:0200, 2047:0201 and 1234:0200) and /run holds udev's
# control socket or not. Exits 77 (skipped) where no mount namespace can be made.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  work=$1
  unshare --mount --propagation private true 2> /dev/null || { echo "no mount namespace here: skipped"; exit 77; }
  exec unshare --mount --propagation private "$0" --inside "$work"
fi
work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/tools"
log=$work/udevadm.log
# A udevadm that records its arguments and answers with $UDEVADM_STATUS.
cat > "$work/bin/udevadm" << EOF
#!/bin/sh
echo "\$*" >> "$log"
exit \${UDEVADM_STATUS:-0}
EOF
chmod 755 "$work/bin/udevadm"
# What the scripts call besides udevadm, without it.
for tool in cat readlink; do ln -s "$(command -v $tool)" "$work/tools/$tool"; done

mount -t tmpfs none /sys
mount -t tmpfs none /run
usb=/sys/devices/pci0000:00/0000:00:14.0/usb1
mkdir -p /sys/bus/usb/devices
for device in 1-1:2047:0200 1-2:2047:0201 1-3:1234:0200; do
  IFS=: read -r name vendor product <<< "$device"
  mkdir -p "$usb/$name"
  echo "$vendor" > "$usb/$name/idVendor"
  echo "$product" > "$usb/$name/idProduct"
  ln -s "../../../devices/pci0000:00/0000:00:14.0/usb1/$name" "/sys/bus/usb/devices/$name"
done
reload="control --reload-rules"
trigger="trigger --action=change --subsystem-match=hidraw --parent-match=$usb/1-1"

udev() {
  rm -f /run/udev/control
  if [ "$1" = running ]; then
    mkdir -p /run/udev
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' /run/udev/control
  fi
}

failures=0
# case <udev> <path> <udevadm status> <script> <argument> <expected calls, one a line>
case_() {
  local state=$1 path=$2 status=$3 script=$4 argument=$5 expected=$6 actual rc
  udev "$state"
  rm -f "$log"
  # Twice: a second run asks the same and fails no more than the first.
  for run in 1 2; do
    rc=0
    env -i PATH="$path" UDEVADM_STATUS="$status" /bin/sh "$here/$script" "$argument" 2> /dev/null || rc=$?
    actual=$(cat "$log" 2> /dev/null || true)
    if [ $rc -ne 0 ] || [ "$actual" != "$expected" ]; then
      echo "FAIL: $script $argument (udev $state, PATH $path, udevadm answers $status), run $run: exit $rc"
      echo "  asked:    $(echo "$actual" | tr '\n' '|')"
      echo "  expected: $(echo "$expected" | tr '\n' '|')"
      failures=$((failures + 1))
    fi
    rm -f "$log"
  done
}

with=$work/bin:$work/tools
without=$work/tools
case_ running "$with" 0 postinst configure "$reload
$trigger"
case_ running "$with" 1 postinst configure "$reload"
case_ stopped "$with" 0 postinst configure ""
case_ running "$without" 0 postinst configure ""
case_ running "$with" 0 postinst abort-upgrade ""
case_ running "$with" 0 postrm remove "$reload"
case_ running "$with" 0 postrm purge "$reload"
case_ running "$with" 1 postrm purge "$reload"
case_ stopped "$with" 0 postrm purge ""
case_ running "$without" 0 postrm remove ""
case_ running "$with" 0 postrm upgrade ""

# Without the analyzer attached, the rules are reloaded and nothing is triggered.
rm "/sys/bus/usb/devices/1-1"
case_ running "$with" 0 postinst configure "$reload"

[ $failures -eq 0 ] || exit 1
echo "maintainer scripts: every case passed"

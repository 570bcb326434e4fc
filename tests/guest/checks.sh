# The checks run inside the guest, on the kernel's own 16550 (ttyS0, what COM1 names) and FTDI
# (ttyUSB0) drivers. Each prints "ok - ..." or "not ok - ..."; the exit status is the number
# that failed. A line "@@WORD ..." asks the host for something (tests/guest/run); "@@GATEWAY"
# waits for its "@@OK".
adapter=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_VSK0001-if00-port0
failed=0

pass() { echo "ok - $1"; }
fail() {
  echo "not ok - $1"
  shift
  [ $# -eq 0 ] || printf '%s\n' "$@" | sed 's/^/    /'
  failed=$((failed + 1))
}
# has TEXT PATTERN: TEXT holds a line matching the extended expression PATTERN.
has() { printf '%s\n' "$1" | grep -Eq -- "$2"; }
# check NAME TEXT PATTERN...: every PATTERN found in TEXT.
check() {
  name=$1 text=$2
  shift 2
  for pattern in "$@"; do
    if ! has "$text" "$pattern"; then
      fail "$name" "expected: $pattern" "got:" "$text"
      return
    fi
  done
  pass "$name"
}
gateway() {
  echo "@@GATEWAY $*"
  read -r answer
  [ "$answer" = "@@OK" ] || fail "the host put the gateway in place ($*): $answer"
}
# Waits up to 10 s for a path to appear (present=1) or go (present=0).
await() {
  i=0
  while [ $i -lt 200 ]; do
    if [ "$2" = 1 ] && [ -e "$1" ]; then return 0; fi
    if [ "$2" = 0 ] && [ ! -e "$1" ]; then return 0; fi
    sleep 0.05
    i=$((i + 1))
  done
  return 1
}
ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
# figure WHAT TEXT: the time from the kernel's first word of the removal to the first sign of
# the loss in the CLI's output, printed (a figure, not a check: an emulated guest's timing
# depends on the machine it runs on; the budget is 100 ms).
figure() {
  millis=$(printf '%s\n' "$2" | sed -n "s/^loss shown after: \([0-9.-]*\) ms from the kernel's USB disconnect.*/\1/p")
  echo "@@FIGURE $1: the loss shown ${millis:-?} ms after the kernel's USB disconnect"
}

started=$(ms)

# The port list: the adapter described, its stable name, the 16550; the three other UARTs the
# kernel reserves have no hardware and are left out.
list=$(guest_probe ports)
echo "$list" | sed 's/^/    /'
check "port list: the FTDI adapter described (maker, product, serial, 0403:6001)" "$list" \
  "^port: /dev/ttyUSB0	QEMU USB SERIAL, serial VSK0001, USB 0403:6001$"
check "port list: the adapter's by-id name" "$list" "^port: $adapter	the stable name of /dev/ttyUSB0$"
check "port list: the 16550 listed, by its driver" "$list" "^port: /dev/ttyS0	[a-z0-9_]+$"
if has "$list" "^port: /dev/ttyS[123]	"; then
  fail "port list: the UARTs without hardware left out" "$list"
else
  pass "port list: the UARTs without hardware left out"
fi

# FTDI, both models: the line, the modem lines, the gateway's answer, a second opener.
for model in VT-5340 VT-5120; do
  rate=250000
  [ $model = VT-5120 ] && rate=115200
  gateway usb $model
  out=$(guest_probe open /dev/ttyUSB0 $rate)
  check "FTDI $model: the line read back $rate 8N2 without flow control" "$out" \
    "^line: $rate 8N2 flow none$"
  check "FTDI $model: DTR and RTS inactive after the open" "$out" \
    "^modem lines: DTR inactive, RTS inactive$"
  check "FTDI $model: the gateway answers 1B" "$out" "^reply to 1B: 01 00$"
  check "FTDI $model: a second opener (an ordinary user) is told the port is busy" "$out" \
    "^second opener: Cannot open /dev/ttyUSB0: busy"
  out=$(veskor-cli send 1B --port ttyUSB0 --model $model 2>&1; echo "exit $?")
  check "FTDI $model: veskor-cli send 1B" "$out" "^01 00$" "^exit 0$"
done

# The 16550: VT-5120's 115200 runs; VT-5340's 250000 is more than its clock divides down to,
# and the kernel keeps the old rate without failing the call.
gateway uart VT-5120
out=$(veskor-cli send 1B --port COM1 --model VT-5120 2>&1; echo "exit $?")
check "16550 VT-5120: veskor-cli send 1B at 115200 8N2" "$out" "^01 00$" "^exit 0$"
out=$(veskor-cli send 1B --port COM1 --model VT-5340 2>&1; echo "exit $?")
check "16550 VT-5340: 250000 refused with exit 2, naming the rate asked and the rate kept" "$out" \
  "^exit 2$" "this port cannot run at 250000 bit/s; it stays at [0-9]+"
if has "$out" "Inappropriate ioctl|No such|Success"; then
  fail "16550 VT-5340: the reason comes from the call that failed" "$out"
else
  pass "16550 VT-5340: the reason comes from the call that failed"
fi

# The window on the 16550: VT-5120 connects; VT-5340 gets the box, and the log the reason.
out=$(guest_window COM1 VT-5120 2>/dev/null)
check "16550 VT-5120: the window connects" "$out" "^button: Disconnect$"
if has "$out" "^box: "; then fail "16550 VT-5120: the window raises no box" "$out"; else
  pass "16550 VT-5120: the window raises no box"; fi
out=$(guest_window COM1 VT-5340 2>/dev/null)
printf '%s\n' "$out" | grep -E '^(box|log): ' | sed 's/^/    /'
check "16550 VT-5340: the window's box and log line say why" "$out" "^button: Connect$" \
  "^box: Ошибка установки параметров порта$" \
  "^log: .*this port cannot run at 250000 bit/s; it stays at [0-9]+"

# Unplugged while listening, then in the middle of a replay; plugged back each time.
gateway usb VT-5340
replug() {
  what=$1
  await /dev/ttyUSB0 0 || fail "$what: the adapter went away"
  echo "@@PLUG"
  if ! await "$adapter" 1; then
    fail "$what: plugged back, the by-id name came back"
    return
  fi
  out=$(veskor-cli send 1B --port "$adapter" 2>&1; echo "exit $?")
  check "$what: plugged back, the same by-id name opens again at once" "$out" "^01 00$" "^exit 0$"
  list=$(guest_probe ports)
  check "$what: plugged back, the port list shows it again" "$list" "^port: $adapter	"
}
# "Read Packet" answers as many bytes as the packet holds, which the tool cannot know: it
# listens until its timeout, where "1B" would end as soon as its two bytes came.
out=$(guest_probe unplug /dev/ttyUSB0 300 veskor-cli send 45 --port ttyUSB0 --timeout 30000)
echo "$out" | sed 's/^/    /'
check "unplug while listening: one port lost report, the CLI exits 1" "$out" \
  "^reports: 1$" "^exit: 1$"
figure "unplug while listening" "$out"
# It was to listen for 30 s: ending long before shows it neither waited nor spun on the dead
# port (10 s is a bound for the failure, not an expected duration).
wall=$(printf '%s\n' "$out" | sed -n 's/^cpu: .* wall \([0-9]*\) ms$/\1/p')
if [ "${wall:-99999}" -lt 10000 ]; then pass "unplug while listening: the CLI ended on the loss"; else
  fail "unplug while listening: the CLI ended on the loss" "$out"; fi
replug "unplug while listening"

script=/tmp/replay.log
i=0
while [ $i -lt 3000 ]; do
  printf 'HEX---->: 1B\nHEX<----: 01 00\n'
  i=$((i + 1))
done >$script
out=$(guest_probe unplug /dev/ttyUSB0 400 veskor-cli replay $script --port "$adapter")
echo "$out" | sed 's/^/    /'
check "unplug during a replay: one port lost report, the CLI exits 1" "$out" \
  "^reports: 1$" "^exit: 1$"
answered=$(printf '%s\n' "$out" | sed -n 's/^answered before the loss: //p')
if [ "${answered:-0}" -gt 0 ] && [ "$answered" -lt 3000 ]; then
  pass "unplug during a replay: it came in the middle"
else
  fail "unplug during a replay: it came in the middle" "${answered:-no} frames answered"
fi
figure "unplug during a replay" "$out"
replug "unplug during a replay"

# Plugged back while a program still holds the old descriptor: the kernel gives the adapter
# another number, and the by-id name follows it.
guest_probe hold /dev/ttyUSB0 >/tmp/hold.out &
holder=$!
i=0
while ! grep -q holding /tmp/hold.out && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
echo "@@UNPLUG"
await /dev/ttyUSB0 0 || fail "unplug while held: the adapter went away"
echo "@@PLUG"
if await "$adapter" 1; then
  out=$(readlink "$adapter"; veskor-cli send 1B --port "$adapter" 2>&1; echo "exit $?")
  check "plugged back while the old descriptor is held: a new number, the by-id name opens" \
    "$out" "ttyUSB[1-9]$" "^01 00$" "^exit 0$"
else
  fail "plugged back while the old descriptor is held: the by-id name came back"
fi
kill $holder
wait $holder 2>/dev/null

# A flood at the gateway's rate (11 bits a byte at 250000 bit/s): every byte, in order.
gateway usb VT-5340 flood
out=$(guest_probe flood "$adapter" 250000 3)
check "flood through the adapter: every byte arrives, in order" "$out" \
  "^flood: [1-9][0-9]+ bytes, 0 out of order"
echo "    $out"

echo "@@CHECKS $(($(ms) - started)) ms"
exit $failed

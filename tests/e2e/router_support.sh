#!/bin/bash
# What the router lacks for the sets and mark rules is named once, right after the first
# start-up line, with what provides it; the start-up goes on as always.
#  - a kernel without the netfilter components: stand-ins for ipset and iptables, first in
#    PATH, refuse what the kernel would refuse (sets, the set match, CONNMARK);
#  - no netfilter programs at all: the tools are covered by /dev/null.
# Neither the probe's set nor its chain stays behind.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

COMPONENTS="компоненты прошивки «Netfilter subsystem kernel modules» и «Xtables-addons extension package for Netfilter»"
TAIL="Без этого адреса политик не попадут в наборы или не получат метку."

write_two_policy_lists

# The console log begins with the opening line and the warning, and the start-up goes on to
# its end.
assert_warning() {
  assert_text "$1: first lines of the console log" \
    "$(lines "Запуск приложения..." "Предупреждение: на роутере нет того, что нужно для маршрутизации политик: $2. $TAIL" "Остановка AdGuard...")" \
    "$(head -n 3 "$WORK/stdout")"
  assert_text "$1: warnings about the router" 1 "$(grep -c '^Предупреждение: на роутере нет' "$WORK/stdout")"
  console_has_line "Приложение успешно запущено" || fail "$1: the start-up did not finish"
}

step "a kernel without the netfilter components"
KERNEL_DIR=$WORK/no-kernel-support
mkdir -p "$KERNEL_DIR"
real_ipset=$(command -v ipset)
cat >"$KERNEL_DIR/ipset" <<WRAPPER
#!/bin/sh
for arg in "\$@"; do
  if [ "\$arg" = create ]; then
    echo "ipset v7.17: Kernel error received: Set type not supported" >&2
    exit 1
  fi
done
exec "$real_ipset" "\$@"
WRAPPER
for tool in iptables ip6tables; do
  real=$(command -v "$tool")
  cat >"$KERNEL_DIR/$tool" <<WRAPPER
#!/bin/sh
for arg in "\$@"; do
  case "\$arg" in set | CONNMARK)
    echo "$tool: No chain/target/match by that name." >&2
    exit 1
  esac
done
exec "$real" "\$@"
WRAPPER
done
chmod +x "$KERNEL_DIR"/*
PATH="$KERNEL_DIR:$PATH" start_service
wait_service_started
assert_warning "kernel" "наборы hash:net в ядре; цель CONNMARK в ядре ($COMPONENTS)"
if iptables -w -t mangle -S | grep -q pelmora-probe; then fail "the probe's chain stayed"; fi
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"

step "no netfilter programs"
# A real kernel but no tools: the probe's set and chain must not stay from the run before.
if ipset list -n | grep -qx pelmora-probe; then fail "the probe's set stayed"; fi
for tool in ipset iptables ip6tables; do
  mount --bind /dev/null "$(readlink -f "$(command -v "$tool")")"
done
start_service
wait_service_started
assert_warning "programs" \
  "программа ipset (пакет Entware «ipset»); программа iptables (пакет Entware «iptables»); программа ip6tables (пакет Entware «ip6tables»)"
stop_service TERM
assert_text "exit status" 0 "$SERVICE_STATUS"

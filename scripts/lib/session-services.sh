# Sourced by scripts/run and scripts/with-desktop-env: what both start inside their private session bus.
# Each function takes the run's throwaway folder for its logs and files.

# The accessibility bus, as every desktop session starts it; GTK's bridge joins it.
start_accessibility_bus() {
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1/at-spi.log" 2>&1 &
}

# A keyring of its own, unlocked with a password that unlocks only this throwaway keyring.
start_keyring() {
    eval "$(printf '%s' "$1" | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
}

# The development service on the application's origin (8443) and the local business page (8780), with the
# certificates in folder $2; its address is left in LUMETRA_DEVSERVICE_ORIGIN once it answers.
start_devservice() {
    local work=$1 certs=$2
    python3 devservice/lumetra-devservice --cert "$certs/server.pem" --key "$certs/server.key" \
        --port 8443 --business-port 8780 --port-file "$work/port" >"$work/devservice.log" 2>&1 &
    for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
    if [[ ! -s "$work/port" ]]; then
        echo "the development service did not start" >&2
        cat "$work/devservice.log" >&2
        return 1
    fi
    export LUMETRA_DEVSERVICE_ORIGIN="https://localhost:$(cat "$work/port")"
}

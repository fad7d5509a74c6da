# The programs of the build as the tests' shell scripts start them, sourced by those scripts. In a cross build the
# build's tests run under its emulator (WARDEN_EMULATOR, the emulator's command words, set by the build for its
# tests) and the kernel here runs none of the target's programs by itself; natively WARDEN_EMULATOR is empty and
# every program is started as it is.
#
#   run_target PROGRAM ARGS...   runs PROGRAM, under the emulator when it is an ELF program and there is one
#   target_words PROGRAM         the words that start PROGRAM so, one a line (mapfile -t them into an array)
#   emulate_in_place PROGRAM     emulated, moves PROGRAM aside and puts in its place a script that starts it under
#                                the emulator, for a program that another program (or a script) starts by its path
read -r -a warden_emulator <<<"${WARDEN_EMULATOR:-}"

is_elf() {
  [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]
}

run_target() {
  if [ ${#warden_emulator[@]} -gt 0 ] && is_elf "$1"; then
    "${warden_emulator[@]}" "$@"
  else
    "$@"
  fi
}

target_words() {
  if [ ${#warden_emulator[@]} -gt 0 ] && is_elf "$1"; then printf '%s\n' "${warden_emulator[@]}"; fi
  printf '%s\n' "$1"
}

emulate_in_place() {
  local program=$1
  [ ${#warden_emulator[@]} -gt 0 ] && is_elf "$program" || return 0
  mv "$program" "$program.target"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${warden_emulator[*]}" "$program.target" >"$program"
  chmod 755 "$program"
}

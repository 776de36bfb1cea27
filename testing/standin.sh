# shellcheck shell=bash
# For the shell scripts that run the API stand-in (testing/standin.py), which
# prints its port as the first line of its output.

# Prints the port once the stand-in has written it to its output file $1,
# waiting up to 30 s; fails without output if it never comes.
standin_port() {
  local port i
  for ((i = 0; i < 300; i++)); do
    port=$(sed -n '1{/^[0-9][0-9]*$/p}' "$1" 2>/dev/null)
    if [[ -n $port ]]; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

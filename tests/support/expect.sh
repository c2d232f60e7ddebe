# expect.sh - sourced by the shell tests: a named check of a command, counted in $fail
#
#   expect WHAT COMMAND [ARG...]   prints "ok   WHAT" when COMMAND succeeds, else
#                                  "FAIL WHAT" on standard error and sets fail=1
fail=0

expect() {
	local what=$1
	shift
	if "$@"; then
		echo "ok   $what"
	else
		echo "FAIL $what" >&2
		fail=1
	fi
}

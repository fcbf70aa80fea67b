# Shell tracking for zsh in a Vesk pane. Source it at an idle prompt (or from ~/.zshrc): it
# marks each prompt, the start of the typed line, each command with its text and each exit
# status (OSC 133 A, B, C and D) and reports the working directory (OSC 7). From those marks
# Vesk knows when the pane sits at an empty prompt, which is when an AI client with control
# access may type a command, and what ran last. Sourcing it again changes nothing.

[[ -o interactive ]] || return 0
(( ${+_vesk_tracking} )) && return 0
typeset -g _vesk_tracking=1
typeset -gi _vesk_command_ran=0

# Percent-encodes $1 byte by byte into REPLY: the marks travel inside an escape sequence, so a
# command line must carry no control characters, semicolons or bell.
_vesk_encode() {
    emulate -L zsh
    setopt no_multibyte
    local text=$1 out= c
    local -i i
    for (( i = 1; i <= ${#text}; i++ )); do
        c=${text[i]}
        case $c in
            [[:alnum:]/._~-]) out+=$c ;;
            *) printf -v c '%%%02X' $(( #c & 255 )); out+=$c ;;
        esac
    done
    REPLY=$out
}

# Waits (at most a second) until the terminal has read everything written before: it answers
# a device attributes query only after the output in front of it.
_vesk_sync() {
    [[ -t 0 && -t 1 ]] || return 0
    local c
    printf '\e[c'
    while read -rs -k 1 -t 1 c; do [[ $c == c ]] && break; done
}

_vesk_precmd() {
    local -i code=$?
    if (( _vesk_command_ran )); then
        printf '\e]133;D;%d\a' $code
        _vesk_command_ran=0
    fi
    _vesk_encode "$PWD"
    printf '\e]7;file://%s%s\a' "${HOST}" "$REPLY"
    printf '\e]133;A\a'
}

# Runs after every other precmd hook, so a theme that rebuilds PS1 there keeps the mark.
_vesk_mark_input() {
    [[ $PS1 == *$'%{\e]133;B\a%}' ]] || PS1+=$'%{\e]133;B\a%}'
}

_vesk_preexec() {
    _vesk_encode "$1"
    printf '\e]133;C;cmdline_url=%s\a' "$REPLY"
    _vesk_command_ran=1
}

# The exit status is read before any other hook can change it.
precmd_functions=(_vesk_precmd ${precmd_functions:#_vesk_precmd} _vesk_mark_input)
preexec_functions+=(_vesk_preexec)

# The line that sourced this file was typed at a prompt nobody had marked, so Vesk counts it as
# typed ahead into the next prompt. Mark that prompt now, wait until the terminal has read the
# mark, then mark this command as running: the prompt that follows starts empty.
printf '\e]133;A\a\e]133;B\a'
_vesk_sync
printf '\e]133;C\a'
_vesk_command_ran=1

#pragma once

// A stand-in shell that speaks prompt marks, for tests that need a shell at a known prompt:
// run with `/bin/sh -c scriptedShell`. It shows a prompt, reads a line, answers
// "ran:<length>", and prompts again; the line "hold" leaves the command running until the
// next line arrives.

namespace vesk::test {

inline constexpr const char *scriptedShell = R"(
prompt() { printf '\033]133;A\007$ \033]133;B\007'; }
stty -echo -icanon
prompt
while IFS= read -r line; do
  printf '\033]133;C\007'
  if [ "$line" = hold ]; then IFS= read -r line; fi
  printf 'ran:%s\r\n' "${#line}"
  printf '\033]133;D;0\007'
  prompt
done
)";

} // namespace vesk::test

# Warnings and sanitizers as INTERFACE targets: every target of the project
# links `torvane_options`, so one switch changes them all.
add_library(torvane_options INTERFACE)
target_compile_options(torvane_options INTERFACE -Wall -Wextra)
# Errors only for the project's own developers and CI: a packager's newer
# compiler may warn about something new, and must still build the release.
if(TORVANE_DEVELOPER)
  target_compile_options(torvane_options INTERFACE -Werror)
endif()

if(TORVANE_SANITIZE)
  target_compile_options(torvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(torvane_options INTERFACE -fsanitize=address,undefined)
endif()

# Hardening as Debian builds its packages: checked string and memory
# functions (they need the optimiser, and would hide calls from the
# sanitizers' interceptors) and a read-only relocation table resolved at start.
if(NOT TORVANE_SANITIZE AND NOT TORVANE_FUZZ)
  target_compile_definitions(torvane_options INTERFACE $<$<CONFIG:Release,RelWithDebInfo>:_FORTIFY_SOURCE=2>)
endif()
target_link_options(torvane_options INTERFACE LINKER:-z,relro,-z,now)
# Each function and object in a section of its own, so that the linker
# leaves out what a program never reaches (torvane's --gc-sections).
target_compile_options(torvane_options INTERFACE -ffunction-sections -fdata-sections)

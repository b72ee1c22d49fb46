# Warnings and sanitizers shared by every target of the project.

add_library(quorvik_options INTERFACE)
target_compile_options(quorvik_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(QUORVIK_WERROR)
    target_compile_options(quorvik_options INTERFACE -Werror)
endif()

if(QUORVIK_SANITIZE STREQUAL "address")
    set(_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(QUORVIK_SANITIZE STREQUAL "thread")
    set(_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUORVIK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVIK_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_san_flags)
    target_compile_options(quorvik_options INTERFACE ${_san_flags})
    target_link_options(quorvik_options INTERFACE ${_san_flags})
endif()

# Hardening, as Debian builds its own packages (dpkg-buildflags): a stack
# protector, checked C library calls where the compiler optimizes, and
# relocations made read-only and bound at start. The sanitizer builds go without.
if(QUORVIK_SANITIZE STREQUAL "")
    target_compile_options(quorvik_options INTERFACE -fstack-protector-strong
        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    target_link_options(quorvik_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

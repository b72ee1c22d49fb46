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
